/*
 * Refuses every xls path by throwing a VelmoraError, reading nothing.
 */
#include "core/sheet_reader.h"

RawTable read_xls(const QString &)
{
    throw VelmoraError(QStringLiteral("قراءة ملفات xls غير متاحة بعد."));
}
