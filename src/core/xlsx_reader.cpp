/*
 * Refuses every xlsx path by throwing a VelmoraError, reading nothing.
 */
#include "core/sheet_reader.h"

RawTable read_xlsx(const QString &)
{
    throw VelmoraError(QStringLiteral("قراءة ملفات xlsx غير متاحة بعد."));
}
