/*
 * Reads number texts in two stages. scan_number checks a text against the grammar under one
 * decimal sign and leaves an ASCII copy with digit counts; number_value and whole_value turn that
 * result into a double or a 64-bit count without going back to the source text. read_number
 * chooses between the scans under the two signs. DecimalEvidence runs both scans over many texts
 * and counts which sign fits, which yields a sign that read_number can take.
 */
#include "core/text/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

constexpr qint64 I64_MAX = std::numeric_limits<qint64>::max();
constexpr qint64 I64_MIN = std::numeric_limits<qint64>::min();

// The white space a number may carry around it: spaces, tabs and line breaks.
bool _is_number_space(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f';
}

// The digit a character stands for in any of the three digit sets; -1 for none.
int _digit(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= 0x0660 && u <= 0x0669) // Arabic-Indic
        return u - 0x0660;
    if (u >= 0x06F0 && u <= 0x06F9) // Eastern Arabic-Indic (Persian, Urdu)
        return u - 0x06F0;
    return -1;
}

constexpr char16_t ARABIC_DECIMAL = 0x066B;
constexpr char16_t ARABIC_THOUSANDS = 0x066C;

bool _equals_ascii_nocase(QStringView text, std::u16string_view word)
{
    if (text.size() != qsizetype(word.size()))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text[i].unicode();
        if (u >= u'A' && u <= u'Z')
            u += u'a' - u'A';
        if (u != word[std::size_t(i)])
            return false;
    }
    return true;
}

} // namespace

NumberText scan_number(QStringView text, DecimalSign sign)
{
    const char16_t group_sign = sign == DecimalSign::Point ? u',' : u'.';
    const char16_t decimal_sign = sign == DecimalSign::Point ? u'.' : u',';
    // kind starts as BAD and turns FINITE only at the end, so each early return but the one for
    // infinity rejects the text.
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

    // Integer digits, with thousands separators only in whole groups of three after a
    // first group of one to three digits, and all of one kind.
    char16_t separator = 0;
    int group = 0; // digits since the last separator (or the start)
    while (i < end) {
        const char16_t u = text[i].unicode();
        const int d = _digit(u);
        if (d >= 0) {
            n.plain.push_back(char('0' + d));
            ++group;
        } else if (u == group_sign || u == ARABIC_THOUSANDS) {
            // The first separator must follow one to three digits, later ones exactly three:
            // '1,200,000' passes under the point, while ',5', '1200,300' and '1,20,300' fail.
            if ((separator && u != separator) || group == 0 || group > 3 ||
                (separator && group != 3))
                return n;
            separator = u;
            group = 0;
        } else {
            break;
        }
        ++i;
    }
    // No separator follows the last group, so it is checked here: '12,5' under the point ends with
    // a group of 1 and stays BAD.
    if (separator && group != 3)
        return n;
    n.digits = n.plain.size();
    // '1,250.5' under the point gives plain '1250.5', digits 4 and fraction 1. Only one decimal
    // sign is consumed, so '1.250.000' stops at its second point and fails the end check.
    if (i < end && (text[i] == decimal_sign || text[i] == ARABIC_DECIMAL)) {
        ++i;
        n.plain.push_back('.');
        while (i < end && _digit(text[i].unicode()) >= 0) {
            n.plain.push_back(char('0' + _digit(text[i].unicode())));
            ++n.fraction;
            ++i;
        }
        if (n.fraction == 0)
            n.plain.pop_back(); // "5." reads as 5
    }
    if (n.digits == 0 && n.fraction == 0)
        return n;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        n.plain.push_back('e');
        ++i;
        bool exp_negative = false;
        if (i < end && (text[i] == u'+' || text[i] == u'-')) {
            exp_negative = text[i] == u'-';
            n.plain.push_back(exp_negative ? '-' : '+');
            ++i;
        }
        const qsizetype exp_begin = i;
        qint64 exp = 0;
        while (i < end && _digit(text[i].unicode()) >= 0) {
            const int d = _digit(text[i].unicode());
            // The value stops growing once it reaches 1000000000, so no run of digits can overflow
            // it; plain still takes them all.
            if (exp < 1000000000)
                exp = exp * 10 + d;
            n.plain.push_back(char('0' + d));
            ++i;
        }
        if (i == exp_begin)
            return n;
        n.exponent = exp_negative ? -exp : exp;
        n.has_exponent = true;
    }
    if (i != end)
        return n;
    n.kind = NumberText::FINITE;
    return n;
}

namespace {

DecimalSign _other(DecimalSign sign)
{
    return sign == DecimalSign::Point ? DecimalSign::Comma : DecimalSign::Point;
}

bool _whole_count(const NumberText &n)
{
    return n.kind == NumberText::FINITE && n.fraction == 0 && !n.has_exponent;
}

} // namespace

NumberText read_number(QStringView text, DecimalSign sign, bool whole)
{
    // With whole set, '1,200' returns as 1200 here even in a comma column, which would make it
    // 1.2. '1.250' has a fraction under the point, so it goes on and gives 1250 in that column.
    NumberText point = scan_number(text, DecimalSign::Point);
    if (whole && _whole_count(point))
        return point;
    NumberText n = sign == DecimalSign::Point ? std::move(point) : scan_number(text, sign);
    if (n.kind != NumberText::BAD)
        return n;
    // Reached only when the asked sign fails: '12,5' under the point becomes 12.5 through the
    // comma.
    NumberText other = scan_number(text, _other(sign));
    return other.kind != NumberText::BAD ? other : n;
}

bool same_number(const NumberText &a, const NumberText &b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == NumberText::BAD)
        return true;
    if (a.kind == NumberText::INFINITE)
        return a.negative == b.negative;
    // The double alone would merge large neighbours: 9007199254740992 and 9007199254740993 round
    // to the same one, but their whole counts differ. The whole count alone would merge 1.2 and
    // 1.7.
    return number_value(a) == number_value(b) && whole_value(a) == whole_value(b);
}

void DecimalEvidence::add(QStringView text, bool whole)
{
    const NumberText as_point = scan_number(text, DecimalSign::Point);
    // read_number reads a whole count the same way under either sign, so it tells nothing about
    // the column.
    if (whole && _whole_count(as_point))
        return;
    const NumberText as_comma = scan_number(text, DecimalSign::Comma);
    const bool by_point = as_point.kind != NumberText::BAD;
    const bool by_comma = as_comma.kind != NumberText::BAD;
    // '5' reads alike both ways and an unreadable text reads neither way, so neither is counted.
    // '1,250' is 1250 or 1.25 and goes to either.
    if (by_point && !by_comma) {
        ++point;
    } else if (by_comma && !by_point) {
        ++comma;
    } else if (by_point && !same_number(as_point, as_comma)) {
        if (either++ == 0)
            example = text.trimmed().toString();
    }
}

DecimalSign DecimalEvidence::sign(DecimalSign lean) const
{
    if (comma != point)
        return comma > point ? DecimalSign::Comma : DecimalSign::Point;
    return lean;
}

double number_value(const NumberText &n)
{
    if (n.kind == NumberText::INFINITE)
        return n.negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
    if (n.kind != NumberText::FINITE)
        return 0.0;
    const char *first = n.plain.data();
    const char *last = first + n.plain.size();
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars reports overflow and underflow with this one code and leaves value untouched, so
    // the direction is worked out from the digits.
    if (ec == std::errc::result_out_of_range) {
        // The decimal magnitude of the first significant digit tells overflow from underflow.
        std::size_t lead = 0;
        while (lead < n.digits && n.plain[lead] == '0')
            ++lead;
        qint64 magnitude;
        if (lead < n.digits) {
            // '1e400' has one integer digit and no leading zero, so magnitude is 0 + 400 and the
            // result is infinite.
            magnitude = qint64(n.digits - lead) - 1 + n.exponent;
        } else {
            // plain[n.digits] is the '.', so the fraction starts one further on. '0.001e-400' has
            // two zeros, giving -3 - 400 = -403 and so zero.
            std::size_t zeros = 0;
            while (zeros < n.fraction && n.plain[n.digits + 1 + zeros] == '0')
                ++zeros;
            magnitude = -qint64(zeros + 1) + n.exponent;
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != last) {
        value = 0.0;
    }
    return n.negative ? -value : value;
}

qint64 whole_value(const NumberText &n)
{
    if (n.kind != NumberText::FINITE)
        return 0;
    // With an exponent the integer digits alone are not the value: '1.5e3' is 1500, not 1.
    if (n.has_exponent)
        return whole_value(number_value(n));
    const quint64 limit = n.negative ? quint64(I64_MAX) + 1 : quint64(I64_MAX);
    quint64 acc = 0;
    for (std::size_t k = 0; k < n.digits; ++k) {
        const quint64 d = quint64(n.plain[k] - '0');
        // Tests acc * 10 + d > limit without overflowing. For 9223372036854775808 the last step
        // has acc 922337203685477580 and d 8: the positive limit allows only ...579, so it
        // saturates, while the negative limit, one larger, lets it through to I64_MIN.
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

bool has_arabic_digits(QStringView text)
{
    // A digit _digit reads that is not an ASCII one.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() > u'9' && _digit(c.unicode()) >= 0; });
}

qint64 whole_value(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double while I64_MAX is not, so the test uses the first value out of
    // range; converting such a double would be undefined.
    if (value >= 9223372036854775808.0)
        return I64_MAX;
    if (value <= -9223372036854775808.0)
        return I64_MIN;
    return qint64(value); // the conversion truncates toward zero
}

QString latin_digits(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        const int d = _digit(c.unicode());
        if (d >= 0)
            c = QChar(u'0' + d);
    }
    return out;
}
