#include "core/data.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>

using namespace Qt::StringLiterals;

Timestamp make_timestamp(QDate date, QTime time)
{
    return QDateTime(date, time, Qt::UTC);
}

namespace {

constexpr qint64 I64_MAX = std::numeric_limits<qint64>::max();
constexpr qint64 I64_MIN = std::numeric_limits<qint64>::min();

bool _is_digit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The white space a number may carry around it: spaces, tabs and line breaks.
bool _is_number_space(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f';
}

char16_t _ascii_lower(char16_t u)
{
    return (u >= u'A' && u <= u'Z') ? u + (u'a' - u'A') : u;
}

bool _equals_ascii_nocase(QStringView text, std::u16string_view word)
{
    if (text.size() != qsizetype(word.size()))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (_ascii_lower(text[i].unicode()) != word[size_t(i)])
            return false;
    return true;
}

// A number text split into its parts. The grammar: optional sign, ASCII digits with an
// optional fraction after a full stop (at least one digit in all), an optional exponent;
// spaces, tabs and line breaks around it. 'inf' and 'infinity' (any case, any sign) are
// the infinite numbers; everything else is unreadable.
struct NumberText
{
    enum Kind { BAD, FINITE, INFINITE } kind = BAD;
    bool negative = false;
    QStringView digits;        // integer digits
    QStringView fraction;      // digits after the full stop
    QStringView unsigned_text; // digits, fraction and exponent, without the sign
    qint64 exponent = 0;       // saturated at +-1e9
    bool has_exponent = false;
};

NumberText _scan_number(QStringView text)
{
    NumberText n;
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && _is_number_space(text[begin]))
        ++begin;
    while (end > begin && _is_number_space(text[end - 1]))
        --end;
    if (begin == end)
        return n;
    qsizetype i = begin;
    if (text[i] == u'+' || text[i] == u'-') {
        n.negative = text[i] == u'-';
        ++i;
    }
    const QStringView rest = text.sliced(i, end - i);
    if (_equals_ascii_nocase(rest, u"inf") || _equals_ascii_nocase(rest, u"infinity")) {
        n.kind = NumberText::INFINITE;
        return n;
    }
    const qsizetype int_begin = i;
    while (i < end && _is_digit(text[i]))
        ++i;
    n.digits = text.sliced(int_begin, i - int_begin);
    if (i < end && text[i] == u'.') {
        ++i;
        const qsizetype frac_begin = i;
        while (i < end && _is_digit(text[i]))
            ++i;
        n.fraction = text.sliced(frac_begin, i - frac_begin);
    }
    if (n.digits.isEmpty() && n.fraction.isEmpty())
        return n;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool exp_negative = false;
        if (i < end && (text[i] == u'+' || text[i] == u'-')) {
            exp_negative = text[i] == u'-';
            ++i;
        }
        const qsizetype exp_begin = i;
        qint64 exp = 0;
        while (i < end && _is_digit(text[i])) {
            if (exp < 1000000000)
                exp = exp * 10 + (text[i].unicode() - u'0');
            ++i;
        }
        if (i == exp_begin)
            return n;
        n.exponent = exp_negative ? -exp : exp;
        n.has_exponent = true;
    }
    if (i != end)
        return n;
    n.unsigned_text = text.sliced(int_begin, end - int_begin);
    n.kind = NumberText::FINITE;
    return n;
}

// The value of a finite number text, rounded to the nearest double; too large a value
// gives an infinity, too small a one zero.
double _to_double(const NumberText &n)
{
    char small[64];
    std::string large;
    char *buf = small;
    const qsizetype size = n.unsigned_text.size();
    if (size > qsizetype(sizeof small)) {
        large.resize(size_t(size));
        buf = large.data();
    }
    for (qsizetype i = 0; i < size; ++i)
        buf[i] = char(n.unsigned_text[i].unicode()); // ASCII only, checked by the scan
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(buf, buf + size, value);
    if (ec == std::errc::result_out_of_range) {
        // Decimal magnitude of the first significant digit decides overflow or underflow.
        qsizetype lead = 0;
        while (lead < n.digits.size() && n.digits[lead] == u'0')
            ++lead;
        qint64 magnitude;
        if (lead < n.digits.size()) {
            magnitude = n.digits.size() - lead - 1 + n.exponent;
        } else {
            qsizetype zeros = 0;
            while (zeros < n.fraction.size() && n.fraction[zeros] == u'0')
                ++zeros;
            magnitude = -(zeros + 1) + n.exponent;
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != buf + size) {
        value = 0.0;
    }
    return n.negative ? -value : value;
}

// A finite double truncated toward zero and held to the 64-bit range.
qint64 _clamp_to_int(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return I64_MAX;
    if (value <= -9223372036854775808.0)
        return I64_MIN;
    return qint64(value); // the conversion truncates toward zero
}

[[noreturn]] void _infinite_quantity()
{
    throw VelmoraError(u"الكمية لا نهائية ولا يمكن تحويلها إلى عدد صحيح"_s);
}

qint64 _read_qty_text(QStringView text)
{
    const NumberText n = _scan_number(text);
    if (n.kind == NumberText::INFINITE)
        _infinite_quantity();
    if (n.kind == NumberText::BAD)
        return 0;
    if (n.has_exponent)
        return _clamp_to_int(_to_double(n));
    // Integer digits read exactly; the fraction only truncates away.
    const quint64 limit = n.negative ? quint64(I64_MAX) + 1 : quint64(I64_MAX);
    quint64 acc = 0;
    for (QChar c : n.digits) {
        const quint64 d = c.unicode() - u'0';
        if (acc > (limit - d) / 10) {
            acc = limit;
            break;
        }
        acc = acc * 10 + d;
    }
    if (!n.negative)
        return qint64(acc);
    return acc == quint64(I64_MAX) + 1 ? I64_MIN : -qint64(acc);
}

qint64 _read_qty(const Cell &cell)
{
    if (const auto *i = std::get_if<qint64>(&cell))
        return *i;
    if (const auto *d = std::get_if<double>(&cell)) {
        if (std::isinf(*d))
            _infinite_quantity();
        return _clamp_to_int(*d);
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
    if (const auto *s = std::get_if<QString>(&cell)) {
        const NumberText n = _scan_number(*s);
        if (n.kind == NumberText::INFINITE)
            return n.negative ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
        if (n.kind == NumberText::FINITE)
            return _to_double(n);
    }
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
        const QStringView text = QStringView(*s).trimmed();
        if (text.isEmpty())
            return std::nullopt;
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

void _put_digits(char16_t *out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

QString _date_time_text(const Timestamp &t)
{
    if (!t.isValid())
        return {};
    const QTime time = t.time();
    return date_text(t.date()) + u' ' +
           QString::asprintf("%02d:%02d:%02d", time.hour(), time.minute(), time.second());
}

// The text form of a name or batch cell: the cell's text, trimmed.
QString _text_field(const Cell &cell)
{
    if (const auto *s = std::get_if<QString>(&cell))
        return s->trimmed(); // shares the cell's text when there is nothing to trim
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

DrugTable empty_df()
{
    return {};
}

QString trimmed(QStringView text)
{
    return text.trimmed().toString();
}

QString lowered(QStringView text)
{
    return text.toString().toLower();
}

QString real_text(double value)
{
    if (std::isnan(value))
        return u"nan"_s;
    if (std::isinf(value))
        return value < 0 ? u"-inf"_s : u"inf"_s;
    if (value == 0.0)
        return std::signbit(value) ? u"-0.0"_s : u"0.0"_s;

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char *end = res.ptr;
    const char *e = buf;
    while (e < end && *e != 'e')
        ++e;
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    if (exponent >= 16 || exponent < -4)
        return QString::fromLatin1(buf, end - buf);

    const bool negative = buf[0] == '-';
    char digits[32];
    int count = 0;
    for (const char *p = buf + (negative ? 1 : 0); p < e; ++p)
        if (*p != '.')
            digits[count++] = *p;

    char out[64];
    int n = 0;
    if (negative)
        out[n++] = '-';
    if (exponent < 0) {
        out[n++] = '0';
        out[n++] = '.';
        for (int i = 0; i < -exponent - 1; ++i)
            out[n++] = '0';
        for (int i = 0; i < count; ++i)
            out[n++] = digits[i];
    } else {
        for (int i = 0; i <= exponent; ++i)
            out[n++] = i < count ? digits[i] : '0';
        out[n++] = '.';
        if (count > exponent + 1) {
            for (int i = exponent + 1; i < count; ++i)
                out[n++] = digits[i];
        } else {
            out[n++] = '0';
        }
    }
    return QString::fromLatin1(out, n);
}

QString date_text(QDate date)
{
    if (!date.isValid())
        return {};
    const int year = date.year();
    if (year < 1 || year > 9999)
        return date.toString(u"yyyy-MM-dd"_s);
    QString text(10, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    _put_digits(out, year, 4);
    out[4] = u'-';
    _put_digits(out + 5, date.month(), 2);
    out[7] = u'-';
    _put_digits(out + 8, date.day(), 2);
    return text;
}

QString cell_text(const Cell &cell)
{
    if (const auto *s = std::get_if<QString>(&cell))
        return *s;
    if (const auto *i = std::get_if<qint64>(&cell))
        return QString::number(*i);
    if (const auto *d = std::get_if<double>(&cell))
        return real_text(*d);
    if (const auto *t = std::get_if<Timestamp>(&cell))
        return _date_time_text(*t);
    return {};
}

qsizetype code_points(QStringView text)
{
    qsizetype n = text.size();
    for (QChar c : text) {
        if (c.isLowSurrogate())
            --n;
    }
    return n;
}
