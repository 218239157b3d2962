#include "core/excel_io.h"

#include "core/sheet_reader.h"

const std::array<std::vector<QStringView>, 6> SYNONYMS = {};

RawTable read_raw(const QString &path)
{
    if (path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), -1).toLower() == u"xlsx")
        return read_xlsx(path);
    return read_xls(path);
}

ColumnMapping guess_mapping(const std::vector<Cell> &)
{
    return {};
}

DrugTable apply_mapping(const RawTable &, const ColumnMapping &)
{
    return {};
}

void export_excel(const DrugTable &, const QString &)
{
    throw VelmoraError(QStringLiteral("التصدير غير متاح بعد."));
}
