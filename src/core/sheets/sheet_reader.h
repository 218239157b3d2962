#pragma once

// Internals shared by the .xlsx and .xls readers; not part of the core's interface.

#include "core/sheets/excel_io.h"
#include "core/stock/data.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <iconv.h>

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

// Each reader gives one worksheet (0-based, in workbook order) or the list of them.
// `rows`, when given, receives the sheet row (1-based) of each row of the table.
RawTable read_xlsx(const QString &path, int sheet = 0, std::vector<int> *rows = nullptr);
RawTable read_xls(const QString &path, int sheet = 0, std::vector<int> *rows = nullptr);
std::vector<SheetInfo> xlsx_sheets(const QString &path);
std::vector<SheetInfo> xls_sheets(const QString &path);
// Text tables (comma, semicolon or tab separated) and the first table of a web page.
RawTable read_csv(const QString &path, std::vector<int> *rows = nullptr);
RawTable read_html(const QString &path, std::vector<int> *rows = nullptr);

[[noreturn]] void fail_no_sheet(int sheet);

// The whole of a file that is read as text, refused unread past `max_bytes`; `what` names
// the file in the refusal ("صفحة الويب"). Throws VelmoraError.
QByteArray read_whole_file(const QString &path, qint64 max_bytes, QStringView what);

// The encodings a text table or a web page may come in: UTF-8 with or without a byte-order
// mark, UTF-16 with one, and Windows-1256 (Arabic) for text that is not valid UTF-8.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Windows1256 };
// Judged from the first bytes, or from all of them; `complete` says these are all.
TextEncoding detect_encoding(QByteArrayView bytes, bool complete);
// The text, without its byte-order mark.
QString decode_text(QByteArrayView bytes, TextEncoding encoding);
// The whole of a file as text, in the encoding detect_encoding finds, decoded once.
QString decode_whole_text(QByteArrayView bytes);
// The first bytes of a file as text, or a null text when they are not text (more than a
// few NUL bytes or other control characters).
QString decode_text_head(QByteArrayView head);

// Excel's grid: no reader accepts a cell beyond it.
inline constexpr int MAX_SHEET_ROWS = 1048576;
inline constexpr int MAX_SHEET_COLUMNS = 16384;
// A table of more cells than this (rows kept × width) is refused before it is built: their
// handles alone take 256 MB. A stock list of 1,000,000 drugs in six columns has 6,000,000.
inline constexpr std::int64_t MAX_TABLE_CELLS = 8'000'000;
// What a table may take in memory while it is built: its cells, its rows and the texts it
// holds of its own, together with a string table its cells share. A text table of
// 1,000,000 drugs (64 MB) takes about 360 MB. Past it the file is refused, so that a
// reader with its buffers stays within 512 MB.
inline constexpr std::int64_t MAX_TABLE_BYTES = 384ll << 20;
// What one text takes on the heap beside its handle, as malloc rounds it: the allocation
// header, two bytes a character and the terminator.
inline constexpr std::int64_t text_heap_bytes(qsizetype chars)
{
    return (16 + 2 * (std::int64_t(chars) + 1) + 8 + 15) / 16 * 16;
}

// A cell holds at most this many characters in Excel, and no field the program keeps is
// longer: a longer text is refused as soon as a reader has seen that much of it.
inline constexpr qsizetype MAX_CELL_CHARS = 32767;
// Refuses a cell longer than MAX_CELL_CHARS, at a 0-based row and column when they are
// known (-1 when not).
[[noreturn]] void fail_long_cell(int row = -1, int column = -1);

// Keeps a workbook's shared-string table within what a sheet can index (one text for each
// of its MAX_TABLE_CELLS cells at most) and within what the memory holds: each text costs
// its handle and its allocation, so that a table of millions of one-character texts is
// refused as surely as one of a few long ones. A table of 1,000,000 distinct drug names of
// 30 characters takes about 100 MB.
class StringTableBudget
{
public:
    static constexpr std::int64_t MAX_BYTES = 192ll << 20;

    explicit StringTableBudget(std::int64_t max_bytes = MAX_BYTES,
                               std::int64_t max_count = MAX_TABLE_CELLS)
        : m_max_bytes(max_bytes)
        , m_max_count(max_count)
    {
    }
    // Counts one more text of the table, before it is kept. Throws VelmoraError past either
    // limit.
    void add(qsizetype chars);
    // What the texts counted so far take.
    std::int64_t bytes() const { return m_bytes; }

private:
    std::int64_t m_max_bytes;
    std::int64_t m_max_count;
    std::int64_t m_bytes = 0;
    std::int64_t m_count = 0;
};

// Bytes in a code page iconv knows, through an open converter to UTF-16LE; a byte the code
// page does not define becomes U+FFFD.
QString decode_with(iconv_t cd, const std::uint8_t *data, std::size_t length);

// The exact, untrimmed texts that stand for a missing value.
bool is_missing_marker(QStringView text);

// Whether a number format code shows a date or a time: a date or time token (y m d h s,
// AM/PM) outside quotes, brackets and escapes. General, text and plain number codes do not.
bool is_date_format_code(QStringView code);

// Whether a built-in number format id (both .xlsx and BIFF) is a date or time format.
bool is_builtin_date_format(int id);

// A serial date number of either date system as a timestamp, to the nearest second.
// Returns an invalid Timestamp for a serial outside the years 1..9999.
Timestamp serial_to_timestamp(double serial, bool date1904);

// A numeric cell: an integer when the value is whole and fits, a real otherwise.
Cell number_cell(double value);

// The column letters of a 0-based column index: 0 -> "A", 27 -> "AB".
QString column_letters(int column);

// Collects the cells of one sheet in any row order, then builds the RawTable: row 0 gives
// the column names, wholly empty rows are left out, every row is padded to the width of
// the rightmost non-empty cell, and blank or repeated headings get distinct names.
class SheetBuilder
{
public:
    explicit SheetBuilder(std::int64_t max_bytes = MAX_TABLE_BYTES)
        : m_max_bytes(max_bytes)
    {
    }
    // Starts (or returns to) a 0-based sheet row. Throws beyond Excel's grid.
    void begin_row(int row);
    // Puts a cell into the current row at a 0-based column. Missing cells are ignored.
    // Throws beyond Excel's grid, past MAX_TABLE_CELLS or past the memory the builder may
    // take.
    void set(int column, Cell cell);
    // `rows`, when given, receives the sheet row (1-based) of each row of the table.
    RawTable finish(std::vector<int> *rows = nullptr);
    // Counts memory held beside the table for as long as it is built (the string table its
    // cells share) against the builder's memory. Throws past it.
    void hold(std::int64_t bytes);

private:
    // A row's cells lie densely up to about twice as many columns as it holds cells; a cell
    // further right waits in `far` until finish(), so that a few cells far out at column XFD
    // cost their own size, not the width of the grid.
    struct Row
    {
        int index;
        std::vector<Cell> cells;
        std::vector<std::pair<int, Cell>> far;
    };
    std::vector<Row> m_rows;
    bool m_sorted = true;
    int m_width = 0;
    std::int64_t m_cells = 0;
    // Texts of the table's own and memory held beside it; the cells and rows that finish()
    // builds are counted from the table's size.
    std::int64_t m_bytes = 0;
    std::int64_t m_max_bytes;

    void _count(std::int64_t bytes);
    void _check_memory() const;
};

// Short texts a table repeats from row to row (quantities, prices, dates), each kept once
// and shared by the cells that hold it: a text table's cells are all texts, and a text of
// a few characters costs its allocation several times over. Longer texts, and new ones once
// the pool is full, are copied as they come.
class ShortTextPool
{
public:
    static constexpr qsizetype MAX_CHARS = 16;
    static constexpr std::size_t MAX_TEXTS = 65536;

    QString get(QStringView text);
    // The same for a text already made: returned as it is unless the pool has it.
    QString get(QString &&text);

private:
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(QStringView text) const noexcept { return qHash(text); }
    };
    struct Equal
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };
    std::unordered_set<QString, Hash, Equal> m_texts;
};

// Names blank headings after their column ("عمود C") and repeated ones with a counter
// ("Name (2)"), so that every column name is distinct and non-empty.
void name_columns(std::vector<Cell> &columns);
