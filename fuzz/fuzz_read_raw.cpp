// libFuzzer harness of read_raw: the input bytes become a workbook file whose suffix
// (FUZZ_SUFFIX, ".xlsx" or ".xls") picks the reader. A VelmoraError is the reader's
// sound answer to a hostile file; anything else (a crash, a sanitizer report, another
// exception, a hang, memory beyond the limit) is a fault.

#include "core/sheets/excel_io.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>

namespace {

QString input_path()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("input" FUZZ_SUFFIX));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = input_path();
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    try {
        const RawTable table = read_raw(path);
        // Every row has exactly one cell per column.
        for (const auto &row : table.rows)
            if (row.size() != table.columns.size())
                std::abort();
    } catch (const VelmoraError &) {
    }
    return 0;
}
