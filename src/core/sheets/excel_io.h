#pragma once

#include "core/base/progress.h"
#include "core/stock/data.h"
#include "core/text/numbers.h"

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

// A supplier's invoice puts a title, and blank rows, above its headings: the heading row is
// looked for among the first HEADER_ROWS rows of a sheet that hold cells.
inline constexpr int HEADER_ROWS = 20;

// The first rows of a sheet as read_raw gives it, kept so that the heading row can move among
// them: rows[0] is the heading row read_raw took (sheet row 1, its blank cells blank), then
// the rows under it.
struct SheetTop
{
    std::vector<std::vector<Cell>> rows;
    std::vector<int> sheet_rows; // the sheet row (1-based) of each
};

// `rows`, the sheet row of each row of raw; without them rows are numbered from 2.
SheetTop sheet_top(const RawTable &raw, const std::vector<int> *rows = nullptr);

// The row of the top (an index into top.rows) whose cells fit the most fields, as
// guess_mapping fits them: the first unless another fits more fields, and at least two.
int find_header_row(const SheetTop &top);

// The index into top.rows of a sheet row. Throws VelmoraError, naming the rows to choose
// from, when the sheet row is none of them.
int header_index(const SheetTop &top, int sheet_row);

// Makes top row `to` the heading row of a table whose heading row is top row `from`, `rows`
// being the sheet row of each row of the table: the rows above it leave the table, those
// under it come back, and its cells, named as read_raw names headings, become the columns.
void move_header_row(RawTable &raw, std::vector<int> &rows, const SheetTop &top, int from, int to);

// How the number texts of the quantity, cost and price columns are read (KEYS order; the
// other fields keep the point): each column's decimal sign is settled by its own texts (see
// DecimalEvidence), and where they settle nothing, by the file's leaning.
struct NumberColumns
{
    std::array<DecimalSign, 6> sign{};
    // A column whose texts read as two numbers and nothing settles which: `example` is one
    // of them, read with the column's sign.
    std::array<bool, 6> ambiguous{};
    std::array<QString, 6> example{};

    // The number a text of the field's column reads as.
    NumberText read(int key, QStringView text) const;
    // The same, only when normalize, which reads under the point alone, would read the text
    // otherwise or not at all.
    std::optional<NumberText> read_otherwise(int key, QStringView text) const;
};

NumberColumns number_columns(const RawTable &raw, const ColumnMapping &mapping);

// Rows built from the mapped columns, then normalized. Throws what normalize throws.
DrugTable apply_mapping(const RawTable &raw, const ColumnMapping &mapping);
// The same, with the number texts read as `numbers` says.
DrugTable apply_mapping(const RawTable &raw, const ColumnMapping &mapping,
                        const NumberColumns &numbers);

// Writes the inventory as a one-sheet .xlsx workbook. Throws VelmoraError; Cancelled when
// the progress says to stop, and then no file is left and an existing one is as it was.
void export_excel(const DrugTable &table, const QString &path, const Progress &progress = {});
