#pragma once

// The corpus's expected tables and the comparison of a reader's table with one.

#include "core/sheets/sheet_reader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>

namespace tables {

using namespace Qt::StringLiterals;

inline Cell expected_cell(const QJsonValue &value)
{
    if (value.isNull())
        return {};
    const QJsonObject object = value.toObject();
    const QString type = object.value(u"t"_s).toString();
    const QJsonValue v = object.value(u"v"_s);
    if (type == u"s"_s)
        return v.toString();
    if (type == u"i"_s)
        return static_cast<qint64>(v.toInteger());
    if (type == u"r"_s)
        return v.toDouble();
    const QDateTime parsed = QDateTime::fromString(v.toString(), Qt::ISODate);
    return make_timestamp(parsed.date(), parsed.time());
}

inline QString describe(const Cell &cell)
{
    switch (cell.index()) {
    case 0:
        return u"missing"_s;
    case 1:
        return u"text '%1'"_s.arg(std::get<QString>(cell));
    case 2:
        return u"integer %1"_s.arg(std::get<qint64>(cell));
    case 3:
        return u"real %1"_s.arg(std::get<double>(cell), 0, 'g', 17);
    default:
        return u"date-time %1"_s.arg(std::get<Timestamp>(cell).toString(Qt::ISODate));
    }
}

// The table an expected-output file describes, in the reader's terms: its wholly missing
// rows dropped (the reader leaves them out) and its headings named as the reader names
// them, so that a blank heading (null there) is "عمود C" and a repeated one "X (2)".
inline RawTable expected_table(const QString &json_path)
{
    QFile file(json_path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(json_path));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    RawTable table;
    for (const QJsonValue &value : root.value(u"columns"_s).toArray())
        table.columns.push_back(expected_cell(value));
    name_columns(table.columns);
    for (const QJsonValue &row : root.value(u"rows"_s).toArray()) {
        std::vector<Cell> cells;
        bool empty = true;
        for (const QJsonValue &value : row.toArray()) {
            cells.push_back(expected_cell(value));
            empty = empty && is_missing(cells.back());
        }
        if (!empty)
            table.rows.push_back(std::move(cells));
    }
    return table;
}

// The first difference between two tables, or an empty text when they are equal.
inline QString difference(const RawTable &got, const RawTable &want)
{
    if (got.columns.size() != want.columns.size())
        return u"width %1, expected %2"_s.arg(got.columns.size()).arg(want.columns.size());
    for (std::size_t c = 0; c < want.columns.size(); ++c) {
        if (got.columns[c] != want.columns[c])
            return u"heading %1: %2, expected %3"_s.arg(
                column_letters(int(c)), describe(got.columns[c]), describe(want.columns[c]));
    }
    for (std::size_t r = 0; r < std::min(got.rows.size(), want.rows.size()); ++r) {
        if (got.rows[r].size() != want.columns.size())
            return u"data row %1 has %2 cells"_s.arg(r + 1).arg(got.rows[r].size());
        for (std::size_t c = 0; c < want.columns.size(); ++c) {
            if (got.rows[r][c] != want.rows[r][c])
                return u"data row %1, column %2: %3, expected %4"_s.arg(r + 1).arg(
                    column_letters(int(c)), describe(got.rows[r][c]), describe(want.rows[r][c]));
        }
    }
    if (got.rows.size() != want.rows.size())
        return u"%1 data rows, expected %2"_s.arg(got.rows.size()).arg(want.rows.size());
    return {};
}

} // namespace tables

using tables::describe;
using tables::difference;
using tables::expected_cell;
using tables::expected_table;
