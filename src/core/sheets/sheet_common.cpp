#include "core/sheets/sheet_reader.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The serial day number, in the 1900 system, of Excel's fictitious 29 February 1900.
constexpr qint64 LEAP_BUG_SERIAL = 60;
// Serials are refused beyond this many days either side of the epoch: far past year 9999,
// yet small enough that the count of seconds stays exact in a double.
constexpr double MAX_SERIAL_DAYS = 4'000'000.0;

// Whether the bytes are UTF-8: no stray or missing continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF. A character the end cuts short counts only when the
// bytes are `complete`, not when they are the head of a longer file.
bool _valid_utf8(QByteArrayView bytes, bool complete)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        char32_t code = 0;
        char32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - p <= more)
            return !complete &&
                   std::all_of(p + 1, end, [](unsigned char b) { return (b & 0xC0) == 0x80; });
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[k] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

[[noreturn]] void _grid_error()
{
    throw VelmoraError(u"الورقة أكبر من حدود Excel (1048576 صفاً و16384 عموداً)."_s);
}

} // namespace

QString decode_with(iconv_t cd, const std::uint8_t *data, std::size_t length)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::vector<char16_t> out(length * 2 + 4);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(data));
    std::size_t in_left = length;
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t out_left = out.size() * sizeof(char16_t);
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // A byte the code page does not define: show it as the replacement character.
        const char16_t replacement = 0xFFFD;
        if (out_left < sizeof replacement)
            break;
        std::memcpy(out_ptr, &replacement, sizeof replacement);
        out_ptr += sizeof replacement;
        out_left -= sizeof replacement;
        ++in;
        --in_left;
    }
    const std::size_t units = (out.size() * sizeof(char16_t) - out_left) / sizeof(char16_t);
    return QString(reinterpret_cast<const QChar *>(out.data()), static_cast<qsizetype>(units));
}

QByteArray read_whole_file(const QString &path, qint64 max_bytes, QStringView what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError(u"تعذّر فتح الملف: %1."_s.arg(file.errorString()));
    if (file.size() > max_bytes)
        throw VelmoraError(
            u"%1 أكبر مما يمكن استيراده (أكثر من %2 ميغابايت)."_s.arg(what).arg(max_bytes >> 20));
    return file.readAll();
}

void fail_long_cell(int row, int column)
{
    const QString where = row >= 0 && column >= 0
                              ? u" (الخلية %1%2)"_s.arg(column_letters(column)).arg(row + 1)
                              : QString();
    throw VelmoraError(
        u"في الملف خلية أطول من %1 حرفاً%2، وهو أكثر مما تحمله خلية في Excel."_s.arg(MAX_CELL_CHARS)
            .arg(where));
}

void StringTableBudget::add(qsizetype chars)
{
    m_bytes += std::int64_t(sizeof(QString)) + text_heap_bytes(chars);
    if (++m_count > m_max_count)
        throw VelmoraError(u"جدول النصوص المشتركة في الملف أكبر مما يمكن استيراده "
                           u"(أكثر من %1 نص)."_s.arg(m_max_count));
    if (m_bytes > m_max_bytes)
        throw VelmoraError(u"جدول النصوص المشتركة في الملف أكبر مما يمكن استيراده "
                           u"(أكثر من %1 ميغابايت)."_s.arg(m_max_bytes >> 20));
}

void fail_no_sheet(int sheet)
{
    throw VelmoraError(u"لا توجد في الملف ورقة رقم %1."_s.arg(sheet + 1));
}

TextEncoding detect_encoding(QByteArrayView bytes, bool complete)
{
    if (bytes.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LE;
    if (bytes.startsWith("\xFE\xFF"))
        return TextEncoding::Utf16BE;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8;
    return _valid_utf8(bytes, complete) ? TextEncoding::Utf8 : TextEncoding::Windows1256;
}

QString decode_text(QByteArrayView bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        QStringDecoder decoder(encoding == TextEncoding::Utf16LE ? QStringConverter::Utf16LE
                                                                 : QStringConverter::Utf16BE);
        return decoder.decode(bytes.sliced(2));
    }
    case TextEncoding::Windows1256: {
        static const iconv_t cd = iconv_open("UTF-16LE", "CP1256");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return QString::fromLatin1(bytes);
        return decode_with(cd, reinterpret_cast<const std::uint8_t *>(bytes.data()),
                           std::size_t(bytes.size()));
    }
    default:
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes = bytes.sliced(3);
        return QString::fromUtf8(bytes);
    }
}

QString decode_whole_text(QByteArrayView bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return decode_text(bytes, detect_encoding(bytes, true));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    return _valid_utf8(bytes, true) ? QString::fromUtf8(bytes)
                                    : decode_text(bytes, TextEncoding::Windows1256);
}

QString decode_text_head(QByteArrayView head)
{
    const TextEncoding encoding = detect_encoding(head, false);
    QString text = decode_text(head, encoding);
    // Text tables hold tabs and line breaks, and now and then a form feed or a stray
    // control character (a NUL among them, whose row the checks refuse); binary files hold
    // many.
    qsizetype controls = 0;
    for (QChar c : std::as_const(text)) {
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f')
            ++controls;
    }
    if (controls > text.size() / 100 + 1)
        return {};
    if (text.isNull())
        text = u""_s;
    return text;
}

bool is_missing_marker(QStringView text)
{
    static constexpr QStringView MARKERS[] = {
        u"",     u"#N/A",   u"#N/A N/A", u"#NA",  u"-1.#IND", u"-1.#QNAN", u"-NaN",
        u"-nan", u"1.#IND", u"1.#QNAN",  u"<NA>", u"N/A",     u"NA",       u"NULL",
        u"NaN",  u"None",   u"n/a",      u"nan",  u"null",
    };
    // Every cell of a text table asks: compare in place, without a copy or a hash. No
    // marker is longer than eight characters.
    if (text.size() > 8)
        return false;
    for (QStringView marker : MARKERS) {
        if (marker.size() == text.size() && marker == text)
            return true;
    }
    return false;
}

bool is_date_format_code(QStringView code)
{
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        switch (c.unicode()) {
        case '"': // a quoted literal runs to the next quote
            i = code.indexOf(u'"', i + 1);
            if (i < 0)
                return false;
            break;
        case '[': // colours, conditions, locales ([$-409]) and elapsed-time units
            i = code.indexOf(u']', i + 1);
            if (i < 0)
                return false;
            break;
        case '\\': // an escaped literal character
        case '_':  // a space as wide as the next character
        case '*':  // the next character repeated to fill the cell
            ++i;
            break;
        default:
            switch (c.toLower().unicode()) {
            case 'y':
            case 'm':
            case 'd':
            case 'h':
            case 's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

bool is_builtin_date_format(int id)
{
    // 14-22 dates and times, 45-47 minutes and elapsed time; 27-36 and 50-58 the East Asian
    // date formats; 71-81 the Thai dates and times.
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

Timestamp serial_to_timestamp(double serial, bool date1904)
{
    if (!std::isfinite(serial) || std::fabs(serial) > MAX_SERIAL_DAYS)
        return {};
    // Round the whole value to the second first, so 0.9999999 becomes the next day.
    const auto total = static_cast<qint64>(std::llround(serial * 86400.0));
    qint64 days = total / 86400;
    qint64 seconds = total % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(seconds));
    QDate date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days);
    } else if (days >= 1 && days < LEAP_BUG_SERIAL) {
        // Excel counts 1900 as a leap year: day 1 is 1900-01-01, so before the false
        // 29 February its days run one ahead of a true count from 1899-12-30.
        date = QDate(1899, 12, 31).addDays(days);
    } else if (days == LEAP_BUG_SERIAL) {
        // Excel shows 1900-02-29, a day that does not exist: take the day before it.
        date = QDate(1900, 2, 28);
    } else {
        // From 1900-03-01 on, and for a time of day alone (day 0), 1899-12-30 is day 0.
        date = QDate(1899, 12, 30).addDays(days);
    }
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return {};
    return make_timestamp(date, time);
}

Cell number_cell(double value)
{
    // 2^63 is exact in a double; every whole double below it in magnitude fits a qint64.
    constexpr double LIMIT = 9223372036854775808.0;
    if (std::isfinite(value) && value == std::trunc(value) && value > -LIMIT && value < LIMIT)
        return static_cast<qint64>(value);
    return value;
}

QString column_letters(int column)
{
    QString letters;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

void SheetBuilder::begin_row(int row)
{
    if (row < 0 || row >= MAX_SHEET_ROWS)
        _grid_error();
    if (!m_rows.empty() && m_rows.back().index == row)
        return;
    // A row that received no cell is reused, so empty rows cost nothing.
    if (m_rows.empty() || !m_rows.back().cells.empty() || !m_rows.back().far.empty()) {
        m_rows.push_back(Row{row, {}, {}});
        _check_memory();
    } else
        m_rows.back().index = row;
    if (m_rows.size() >= 2 && m_rows[m_rows.size() - 2].index >= row)
        m_sorted = false;
}

void SheetBuilder::set(int column, Cell cell)
{
    if (column < 0 || column >= MAX_SHEET_COLUMNS)
        _grid_error();
    if (is_missing(cell))
        return;
    if (m_rows.empty())
        begin_row(0);
    const auto *text = std::get_if<QString>(&cell);
    if (text && text->size() > MAX_CELL_CHARS)
        fail_long_cell(m_rows.back().index, column);
    // A text shared with a string table is counted there, once.
    if (text && text->isDetached())
        _count(text_heap_bytes(text->size()));
    Row &row = m_rows.back();
    const auto held = static_cast<int>(row.cells.size());
    if (column >= held) {
        const int width = std::max(m_width, column + 1);
        // The table finish() builds has (rows with a cell) × width cells; refuse it now
        // rather than after it has taken the memory. The current row counts as kept.
        const auto rows = static_cast<std::int64_t>(m_rows.size());
        if (rows * width > MAX_TABLE_CELLS)
            throw VelmoraError(u"الجدول في الملف أكبر مما يمكن استيراده (أكثر من %1 خلية)."_s.arg(
                MAX_TABLE_CELLS));
        const bool wider = width > m_width;
        m_width = width;
        if (wider)
            _check_memory();
        if (column > 2 * held + 16) {
            row.far.emplace_back(column, std::move(cell));
            ++m_cells;
            return;
        }
        m_cells += column + 1 - held;
        // Room for the table's width at once, not a cell at a time, within the bound that
        // keeps a sparse row cheap.
        const auto room =
            static_cast<std::size_t>(std::max(column + 1, std::min(m_width, 2 * held + 17)));
        // Grown geometrically: a first row as wide as the grid, cell by cell, would
        // otherwise move its cells once for every cell.
        if (row.cells.capacity() < room)
            row.cells.reserve(std::max(room, 2 * row.cells.capacity()));
        row.cells.resize(column + 1);
    }
    row.cells[column] = std::move(cell);
}

void SheetBuilder::hold(std::int64_t bytes)
{
    _count(bytes);
}

void SheetBuilder::_count(std::int64_t bytes)
{
    m_bytes += bytes;
    _check_memory();
}

// What the table will take once finish() has padded every row to the width, with what the
// builder holds besides.
void SheetBuilder::_check_memory() const
{
    const auto rows = std::int64_t(m_rows.size());
    const std::int64_t cells = rows * m_width * std::int64_t(sizeof(Cell));
    if (cells + rows * std::int64_t(sizeof(Row)) + m_bytes > m_max_bytes)
        throw VelmoraError(
            u"الجدول في الملف أكبر مما يمكن استيراده (أكثر من %1 ميغابايت في الذاكرة)."_s.arg(
                m_max_bytes >> 20));
}

RawTable SheetBuilder::finish(std::vector<int> *rows)
{
    if (!m_sorted) {
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [](const Row &a, const Row &b) { return a.index < b.index; });
        // A row that was left and later resumed comes as two pieces: merge them, the
        // later piece's cells winning.
        std::vector<Row> merged;
        merged.reserve(m_rows.size());
        for (Row &row : m_rows) {
            if (!merged.empty() && merged.back().index == row.index) {
                auto &into = merged.back().cells;
                if (into.size() < row.cells.size())
                    into.resize(row.cells.size());
                for (std::size_t c = 0; c < row.cells.size(); ++c) {
                    if (!is_missing(row.cells[c]))
                        into[c] = std::move(row.cells[c]);
                }
                for (auto &far : row.far)
                    merged.back().far.push_back(std::move(far));
            } else {
                merged.push_back(std::move(row));
            }
        }
        m_rows = std::move(merged);
        m_sorted = true;
    }

    RawTable table;
    if (m_width == 0)
        return table; // nothing in the sheet: no columns and no rows
    const auto width = static_cast<std::size_t>(m_width);

    // Far cells take their places now that the width is known; within a row a later cell
    // of the same column wins, as in the dense part.
    for (Row &row : m_rows) {
        if (row.far.empty())
            continue;
        row.cells.resize(width);
        for (auto &[column, cell] : row.far)
            row.cells[static_cast<std::size_t>(column)] = std::move(cell);
        row.far = {};
    }

    std::size_t first = 0;
    if (!m_rows.empty() && m_rows.front().index == 0) {
        table.columns = std::move(m_rows.front().cells);
        first = 1;
    }
    table.columns.resize(width);
    name_columns(table.columns);

    // Below the heading row, a marker text of a missing value is a missing cell; a row
    // left with nothing in it is dropped.
    table.rows.reserve(m_rows.size() - first);
    for (std::size_t r = first; r < m_rows.size(); ++r) {
        std::vector<Cell> &cells = m_rows[r].cells;
        bool empty = true;
        for (Cell &cell : cells) {
            if (const auto *text = std::get_if<QString>(&cell); text && is_missing_marker(*text))
                cell = std::monostate{};
            else if (!is_missing(cell))
                empty = false;
        }
        if (empty)
            continue;
        cells.resize(width);
        table.rows.push_back(std::move(cells));
        if (rows)
            rows->push_back(m_rows[r].index + 1);
    }
    m_rows.clear();
    m_width = 0;
    m_cells = 0;
    m_bytes = 0;
    return table;
}

QString ShortTextPool::get(QStringView text)
{
    if (text.size() > MAX_CHARS)
        return text.toString();
    if (const auto found = m_texts.find(text); found != m_texts.end())
        return *found;
    QString copy = text.toString();
    if (m_texts.size() < MAX_TEXTS)
        m_texts.insert(copy);
    return copy;
}

QString ShortTextPool::get(QString &&text)
{
    if (text.size() > MAX_CHARS)
        return std::move(text);
    if (const auto found = m_texts.find(QStringView(text)); found != m_texts.end())
        return *found;
    if (m_texts.size() < MAX_TEXTS)
        m_texts.insert(text);
    return std::move(text);
}

// Every column name must be distinct and non-empty, since columns are chosen by name.
// A blank heading (a missing cell or the empty text) is named "عمود " and its column
// letters ("عمود C"). A heading whose text form was already used by a column to its left
// becomes that text with the first counter " (2)", " (3)" ... that gives a name no other
// heading has or will have ("Name", "Name" -> "Name", "Name (2)"). Other headings keep
// their cell as it stands, a number included.
void name_columns(std::vector<Cell> &columns)
{
    std::vector<QString> bases;
    std::vector<bool> blanks;
    bases.reserve(columns.size());
    QSet<QString> reserved;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Cell &cell = columns[c];
        const auto *text = std::get_if<QString>(&cell);
        const bool blank = is_missing(cell) || (text && text->isEmpty());
        blanks.push_back(blank);
        bases.push_back(blank ? u"عمود "_s + column_letters(static_cast<int>(c)) : cell_text(cell));
        reserved.insert(bases.back());
    }
    // The next counter to try for each repeated base, so that many equal headings cost
    // one look-up each rather than a search from 2 every time.
    QSet<QString> taken;
    QHash<QString, int> next;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        QString name = bases[c];
        if (taken.contains(name)) {
            int &n = next[name];
            for (n = std::max(n, 2);; ++n) {
                // Both parts in one step: a heading that holds "%1" stays as it is.
                QString candidate = u"%1 (%2)"_s.arg(bases[c], QString::number(n));
                if (!taken.contains(candidate) && !reserved.contains(candidate)) {
                    name = std::move(candidate);
                    ++n;
                    break;
                }
            }
            columns[c] = name;
        } else if (blanks[c]) {
            columns[c] = name;
        }
        taken.insert(name);
    }
}
