#pragma once

#include "core/drug.h"

#include <QString>

#include <variant>
#include <vector>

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
};
