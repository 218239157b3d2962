#include "core/stock/data.h"

#include "core/text/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool _is_digit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

[[noreturn]] void _infinite_quantity()
{
    throw VelmoraError(u"الكمية لا نهائية ولا يمكن تحويلها إلى عدد صحيح"_s);
}

// Number texts read as core/numbers reads them: Arabic digits and grouped thousands too.
qint64 _read_qty_text(QStringView text)
{
    const NumberText n = scan_number(text);
    if (n.kind == NumberText::INFINITE)
        _infinite_quantity();
    return whole_value(n);
}

qint64 _read_qty(const Cell &cell)
{
    if (const auto *i = std::get_if<qint64>(&cell))
        return *i;
    if (const auto *d = std::get_if<double>(&cell)) {
        if (std::isinf(*d))
            _infinite_quantity();
        return whole_value(*d);
    }
    if (const auto *s = std::get_if<QString>(&cell))
        return _read_qty_text(*s);
    return 0;
}

double _read_real(const Cell &cell)
{
    if (const auto *d = std::get_if<double>(&cell))
        return std::isnan(*d) ? 0.0 : *d;
    if (const auto *i = std::get_if<qint64>(&cell))
        return double(*i);
    if (const auto *s = std::get_if<QString>(&cell))
        return number_value(scan_number(*s));
    return 0.0;
}

// --- Dates -----------------------------------------------------------------------------

// Reads between min_count and max_count ASCII digits at pos (as many as there are); unless
// `run_may_go_on`, no further digit may follow them.
bool _take_digits(QStringView s, qsizetype &pos, int min_count, int max_count, int &value,
                  bool run_may_go_on = false)
{
    int count = 0;
    int v = 0;
    while (pos < s.size() && count < max_count && _is_digit(s[pos])) {
        v = v * 10 + (s[pos].unicode() - u'0');
        ++pos;
        ++count;
    }
    if (count < min_count || (!run_may_go_on && pos < s.size() && _is_digit(s[pos])))
        return false;
    value = v;
    return true;
}

// A time-zone designator: 'Z', or a sign with hh, hh:mm or hhmm. It is read and dropped.
bool _skip_zone(QStringView s, qsizetype pos)
{
    if (pos == s.size())
        return true;
    if (s[pos] == u'Z' || s[pos] == u'z')
        return pos + 1 == s.size();
    if (s[pos] != u'+' && s[pos] != u'-')
        return false;
    ++pos;
    int hours = 0;
    if (!_take_digits(s, pos, 2, 2, hours, true) || hours > 23)
        return false;
    if (pos == s.size())
        return true;
    if (s[pos] == u':')
        ++pos;
    int minutes = 0;
    if (!_take_digits(s, pos, 2, 2, minutes) || minutes > 59)
        return false;
    return pos == s.size();
}

// A time of day from pos to the end: h:mm or hh:mm, optional :ss and fraction, optional zone.
bool _read_time(QStringView s, qsizetype pos, QTime &time)
{
    int h = 0, m = 0, sec = 0, ms = 0;
    if (!_take_digits(s, pos, 1, 2, h) || pos >= s.size() || s[pos] != u':')
        return false;
    ++pos;
    if (!_take_digits(s, pos, 2, 2, m))
        return false;
    if (pos < s.size() && s[pos] == u':') {
        ++pos;
        if (!_take_digits(s, pos, 2, 2, sec))
            return false;
        if (pos < s.size() && s[pos] == u'.') {
            ++pos;
            const qsizetype begin = pos;
            int scale = 100;
            while (pos < s.size() && _is_digit(s[pos])) {
                ms += (s[pos].unicode() - u'0') * scale;
                scale /= 10;
                ++pos;
            }
            if (pos == begin)
                return false;
        }
    }
    if (!_skip_zone(s, pos))
        return false;
    time = QTime(h, m, sec, ms);
    return time.isValid();
}

std::optional<Timestamp> _stamp(int year, int month, int day, QTime time = QTime(0, 0))
{
    const QDate date(year, month, day);
    if (year < 1 || !date.isValid())
        return std::nullopt;
    return make_timestamp(date, time);
}

bool _is_date_separator(QChar c)
{
    return c == u'-' || c == u'/' || c == u'.' || c == u' ';
}

// Year first: yyyy-m-d (one separator kind throughout), yyyymmdd, or yyyy-m alone, with
// an optional time after a space or a 'T'.
std::optional<Timestamp> _read_iso(QStringView s)
{
    if (s.size() < 6)
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!_is_digit(s[i]))
            return std::nullopt;
    const int year = (s[0].unicode() - u'0') * 1000 + (s[1].unicode() - u'0') * 100 +
                     (s[2].unicode() - u'0') * 10 + (s[3].unicode() - u'0');
    qsizetype pos = 4;
    int month = 0, day = 0;
    if (_is_digit(s[4])) {
        if (!_take_digits(s, pos, 4, 4, month))
            return std::nullopt;
        day = month % 100;
        month /= 100;
    } else {
        const QChar sep = s[4];
        if (!_is_date_separator(sep))
            return std::nullopt;
        ++pos;
        if (!_take_digits(s, pos, 1, 2, month))
            return std::nullopt;
        if (pos == s.size())
            return _stamp(year, month, 1);
        if (s[pos] != sep)
            return std::nullopt;
        ++pos;
        if (!_take_digits(s, pos, 1, 2, day))
            return std::nullopt;
    }
    if (pos == s.size())
        return _stamp(year, month, day);
    if (s[pos] != u' ' && s[pos] != u'T')
        return std::nullopt;
    QTime time;
    if (!_read_time(s, pos + 1, time))
        return std::nullopt;
    return _stamp(year, month, day, time);
}

// Day first, leniently: d/m/yyyy (or m/d/yyyy when the second number cannot be a month)
// with '/', '-', '.' or a space, an optional time after white space; or m/yyyy alone.
std::optional<Timestamp> _read_day_first(QStringView s)
{
    qsizetype pos = 0;
    int a = 0, b = 0, year = 0;
    if (!_take_digits(s, pos, 1, 2, a) || pos >= s.size() || !_is_date_separator(s[pos]))
        return std::nullopt;
    const QChar sep = s[pos];
    ++pos;
    const qsizetype second = pos;
    if (_take_digits(s, pos, 4, 4, year)) {
        if (pos != s.size() || a < 1 || a > 12)
            return std::nullopt;
        return _stamp(year, a, 1);
    }
    pos = second;
    if (!_take_digits(s, pos, 1, 2, b) || pos >= s.size() || s[pos] != sep)
        return std::nullopt;
    ++pos;
    if (!_take_digits(s, pos, 4, 4, year))
        return std::nullopt;
    int day = a, month = b;
    if (b < 1 || b > 12) {
        if (a < 1 || a > 12)
            return std::nullopt;
        day = b;
        month = a;
    }
    if (pos == s.size())
        return _stamp(year, month, day);
    if (!s[pos].isSpace())
        return std::nullopt;
    while (pos < s.size() && s[pos].isSpace())
        ++pos;
    QTime time;
    if (!_read_time(s, pos, time))
        return std::nullopt;
    return _stamp(year, month, day, time);
}

// An eight-digit whole number yyyymmdd.
std::optional<Timestamp> _read_number_date(qint64 value)
{
    if (value < 10000000 || value > 99999999)
        return std::nullopt;
    return _stamp(int(value / 10000), int(value / 100 % 100), int(value % 100));
}

// Both passes for one cell: they are independent from cell to cell.
std::optional<Timestamp> _read_expiry(const Cell &cell)
{
    if (const auto *t = std::get_if<Timestamp>(&cell)) {
        if (!t->isValid())
            return std::nullopt;
        return *t;
    }
    if (const auto *s = std::get_if<QString>(&cell)) {
        QStringView text = QStringView(*s).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        // A date written with Arabic-Indic digits is the same date.
        QString latin;
        if (has_arabic_digits(text)) {
            latin = latin_digits(text);
            text = latin;
        }
        if (auto iso = _read_iso(text))
            return iso;
        return _read_day_first(text);
    }
    if (const auto *i = std::get_if<qint64>(&cell))
        return _read_number_date(*i);
    if (const auto *d = std::get_if<double>(&cell)) {
        if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 1e9)
            return _read_number_date(qint64(*d));
    }
    return std::nullopt;
}

bool _is_line_break(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x0085 || u == 0x2028 ||
           u == 0x2029;
}

// A line break inside a cell (Alt+Enter in a spreadsheet program: "Panadol", a new line,
// "500 mg") is where the name went on in the cell: it and the white space around it read
// as one space, since the table shows a name on one line.
QString _one_line(QString text)
{
    if (std::none_of(text.cbegin(), text.cend(), _is_line_break))
        return text; // shares the cell's text
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (!text[i].isSpace()) {
            line += text[i++];
            continue;
        }
        const qsizetype start = i;
        bool breaks = false;
        while (i < text.size() && text[i].isSpace())
            breaks = _is_line_break(text[i++]) || breaks;
        if (breaks)
            line += u' ';
        else
            line += QStringView(text).sliced(start, i - start);
    }
    return line;
}

// The text form of a name or batch cell: the cell's text, trimmed, on one line.
QString _text_field(const Cell &cell)
{
    if (const auto *s = std::get_if<QString>(&cell))
        return _one_line(s->trimmed()); // shares the cell's text when there is nothing to do
    return cell_text(cell);
}

} // namespace

DrugTable normalize(const RawTable &raw)
{
    // First column whose heading is the key's text; -1 when there is none.
    std::array<qsizetype, 6> where;
    where.fill(-1);
    for (size_t k = 0; k < KEYS.size(); ++k) {
        for (size_t c = 0; c < raw.columns.size(); ++c) {
            const auto *heading = std::get_if<QString>(&raw.columns[c]);
            if (heading && *heading == KEYS[k]) {
                where[k] = qsizetype(c);
                break;
            }
        }
    }

    static const Cell MISSING;
    DrugTable table;
    table.reserve(raw.rows.size());
    for (const std::vector<Cell> &row : raw.rows) {
        const auto cell = [&](int k) -> const Cell & {
            const qsizetype c = where[size_t(k)];
            return c >= 0 && c < qsizetype(row.size()) ? row[size_t(c)] : MISSING;
        };
        DrugRecord r;
        r.name = _text_field(cell(COL_NAME));
        r.qty = _read_qty(cell(COL_QTY));
        r.cost = _read_real(cell(COL_COST));
        r.price = _read_real(cell(COL_PRICE));
        r.expiry = _read_expiry(cell(COL_EXPIRY));
        r.batch = _text_field(cell(COL_BATCH));
        if (r.batch.endsWith(u".0"))
            r.batch.chop(2);
        // Blank rows are dropped only after every field was read: an infinite quantity in
        // one of them still fails the whole table.
        if (!r.name.isEmpty())
            table.push_back(std::move(r));
    }
    return table;
}

std::vector<std::optional<Timestamp>> parse_dates(const std::vector<Cell> &column)
{
    std::vector<std::optional<Timestamp>> result;
    result.reserve(column.size());
    for (const Cell &cell : column)
        result.push_back(_read_expiry(cell));
    return result;
}

void put_raw_row(std::vector<Cell> &row, const DrugRecord &r)
{
    row.resize(KEYS.size());
    row[COL_NAME] = r.name;
    row[COL_QTY] = r.qty;
    row[COL_COST] = r.cost;
    row[COL_PRICE] = r.price;
    if (r.expiry)
        row[COL_EXPIRY] = *r.expiry;
    else
        row[COL_EXPIRY] = std::monostate{};
    row[COL_BATCH] = r.batch;
}

DrugTable empty_df()
{
    return {};
}
