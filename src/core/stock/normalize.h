#pragma once

#include "core/stock/drug.h"
#include "core/text/cells.h"

#include <optional>
#include <vector>

// The rules that turn any incoming table into clean records. Throws VelmoraError when a
// quantity reads as an infinite number.
DrugTable normalize(const RawTable &raw);

// One optional timestamp per cell, in order: year-first ISO reading, then a lenient
// day-first reading of what is left.
std::vector<std::optional<Timestamp>> parse_dates(const std::vector<Cell> &column);

// The cells of a record, in KEYS order, as normalize reads them back into the same record.
void put_raw_row(std::vector<Cell> &row, const DrugRecord &record);

// The six columns and no rows.
DrugTable empty_df();
