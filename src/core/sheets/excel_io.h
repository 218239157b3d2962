#pragma once

#include "core/base/progress.h"
#include "core/stock/data.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

// What a file to import holds, told by its first bytes and never by its name.
enum class FileKind {
    Xlsx, // a zip package: .xlsx, .xlsm, .xltx ... (macros are never run)
    Xls,  // an OLE2 compound file, or a bare BIFF2-BIFF4 worksheet
    Html, // a web page: what web systems save as an "Excel export"
    Text, // comma, semicolon or tab separated text
};

// Throws VelmoraError, saying what the file is, when it is none of the kinds above.
FileKind file_kind(const QString &path);

// One worksheet of a workbook, as the sheet choice shows it.
struct SheetInfo
{
    QString name;
    bool hidden = false;
};

// The worksheets in workbook order, hidden ones included; a text table or a web page is
// one sheet named after the file. Throws VelmoraError.
std::vector<SheetInfo> list_sheets(const QString &path);

// The sheet a user names: its name as the workbook lists it, or its number in workbook
// order counting from 1. Throws VelmoraError, naming the sheets, when none fits.
int sheet_index(const std::vector<SheetInfo> &sheets, const QString &name_or_number);

// One worksheet (0-based, in workbook order; the first by default) of a file of any
// FileKind; `rows`, when given, receives the sheet row (1-based) of each row of the table,
// wholly empty rows being left out. Throws VelmoraError with a short Arabic description
// of what is wrong.
RawTable read_raw(const QString &path, int sheet = 0, std::vector<int> *rows = nullptr);

// Header words of each field, in KEYS order.
extern const std::array<std::vector<QStringView>, 6> SYNONYMS;

// For each field (KEYS order), the index of the RawTable column it is taken from, or none.
// Column names in a RawTable from read_raw are distinct, so an index names a column.
using ColumnMapping = std::array<std::optional<int>, 6>;

ColumnMapping guess_mapping(const std::vector<Cell> &columns);

// Rows built from the mapped columns, then normalized. Throws what normalize throws.
DrugTable apply_mapping(const RawTable &raw, const ColumnMapping &mapping);

// Writes the inventory as a one-sheet .xlsx workbook. Throws VelmoraError; Cancelled when
// the progress says to stop, and then no file is left and an existing one is as it was.
void export_excel(const DrugTable &table, const QString &path, const Progress &progress = {});
