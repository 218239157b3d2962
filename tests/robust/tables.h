#pragma once

// Tables the store tests and their helper program both build, so that each side knows
// exactly what the other saved.

#include "core/stock/data.h"

using namespace Qt::StringLiterals;

// rows drugs named "<tag>-<i>", every field different per row.
inline DrugTable tagged_table(const QString &tag, int rows)
{
    DrugTable table;
    table.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
        std::optional<Timestamp> expiry;
        if (i % 3)
            expiry = make_timestamp(QDate(2026, 1, 1).addDays(i % 900));
        table.push_back(DrugRecord{tag + u'-' + QString::number(i), i - 5, i * 0.25, i * 0.5 + 0.1,
                                   expiry, u"b"_s + QString::number(i % 97)});
    }
    return table;
}
