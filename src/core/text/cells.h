#pragma once

#include <QDateTime>
#include <QString>

#include <variant>
#include <vector>

// A calendar date with a time of day, local and without a time zone. It is held as a
// QDateTime in UTC so that no time-zone rule ever shifts it; only its wall-clock fields
// (date() and time()) mean anything. Build one with make_timestamp.
using Timestamp = QDateTime;
Timestamp make_timestamp(QDate date, QTime time = QTime(0, 0));

// An untyped cell: missing, text, integer, real or date-time.
using Cell = std::variant<std::monostate, QString, qint64, double, Timestamp>;

inline bool is_missing(const Cell &cell)
{
    return std::holds_alternative<std::monostate>(cell);
}

// A table before normalization: column names (cells too) and rows of cells. Every row
// has exactly columns.size() cells.
struct RawTable
{
    std::vector<Cell> columns;
    std::vector<std::vector<Cell>> rows;
    // The file's own form leans to the decimal comma (a text table separated by semicolons,
    // as spreadsheet programs write where the comma is the decimal sign): a column whose
    // number texts do not settle their decimal sign takes the comma.
    bool decimal_comma_likely = false;
};
