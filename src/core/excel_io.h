#pragma once

#include "core/data.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

// The first sheet of a workbook: .xlsx by suffix (case-insensitive), anything else as a
// legacy .xls. Throws VelmoraError with a short Arabic description of what is wrong.
RawTable read_raw(const QString &path);

// Header words of each field, in KEYS order.
extern const std::array<std::vector<QStringView>, 6> SYNONYMS;

// For each field (KEYS order), the index of the RawTable column it is taken from, or none.
// Column names in a RawTable from read_raw are distinct, so an index names a column.
using ColumnMapping = std::array<std::optional<int>, 6>;

ColumnMapping guess_mapping(const std::vector<Cell> &columns);

// Rows built from the mapped columns, then normalized. Throws what normalize throws.
DrugTable apply_mapping(const RawTable &raw, const ColumnMapping &mapping);

// Writes the inventory as a one-sheet .xlsx workbook. Throws VelmoraError.
void export_excel(const DrugTable &table, const QString &path);
