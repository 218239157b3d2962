// libFuzzer harness of read_raw: the input bytes become a workbook file named with
// FUZZ_SUFFIX (".xlsx", ".xls"), which read_raw reads for what it holds. Built with
// FUZZ_READER (read_csv, read_html), the file goes to that reader whatever it holds, so
// that every input reaches it. A VelmoraError is the reader's sound answer to a hostile
// file; anything else (a crash, a sanitizer report, another exception, a hang, memory
// beyond the limit) is a fault.

#include "core/sheets/excel_io.h"
#include "core/sheets/sheet_reader.h"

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
#ifdef FUZZ_READER
        const RawTable table = FUZZ_READER(path);
#else
        const RawTable table = read_raw(path);
#endif
        // Every row has exactly one cell per column.
        for (const auto &row : table.rows)
            if (row.size() != table.columns.size())
                std::abort();
    } catch (const VelmoraError &) {
    }
    return 0;
}
