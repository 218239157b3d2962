/*
 * Turns numbers, dates and cells into text, and measures, encodes and cleans text. cell_text picks
 * the form by the type a Cell holds, handing doubles to real_text and timestamps to date_text with
 * the clock time added. grouped and money_text write numbers with thousands commas instead, and
 * isolated builds on as_written. The free functions keep no state; Utf8Buffer does, in two buffers
 * that a later encode may overwrite.
 */
#include "core/text/text.h"

#include <QChar>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// Fills from the right, so a short value gets leading zeros: 7 at width 2 gives '07'. A value
// wider than width would lose its leading digits, so the caller must keep it in range.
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

} // namespace

Timestamp make_timestamp(QDate date, QTime time)
{
    // UTC has no daylight-saving gaps, so a clock time reads back as it was given.
    return QDateTime(date, time, Qt::UTC);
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
    // 0.0 and -0.0 compare equal, so only the sign bit tells them apart.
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
    // from_chars takes no leading '+' for an integer, so it is skipped, while a '-' is kept:
    // 'e-05' gives -5.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    // Exponents from -4 to 15 are written out in full: 0.0001 stays '0.0001', while 0.00001
    // becomes '1e-05'.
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
        // 1234.5 has digits 12345 and exponent 3, so four digits stand before the point. 1200 has
        // only the digits 12, so zeros fill it up to '1200' and '.0' follows.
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
    // The fixed layout below has room for just four year digits.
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
        // A surrogate pair is two units for one code point, so its low half is taken off.
        if (c.isLowSurrogate())
            --n;
    }
    return n;
}

std::string_view Utf8Buffer::encode(QStringView text)
{
    // The worst case is three bytes for one unit, as a surrogate pair takes four bytes for two;
    // the extra byte is for the NUL.
    const std::size_t need = 3 * std::size_t(text.size()) + 1;
    if (m_bytes.size() < need)
        m_bytes.resize(need);
    char *out = m_bytes.data();
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (!QChar::isSurrogate(c)) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            // The pair D83D DE00 joins to U+1F600 and is written as F0 9F 98 80.
            const char32_t u = QChar::surrogateToUcs4(c, *p++);
            *out++ = char(0xF0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3F));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        } else {
            // A lone surrogate: Qt's own encoder decides what stands for it.
            m_rare = text.toUtf8();
            // The bytes written so far are dropped, as m_rare holds the whole text anew.
            return {m_rare.constData(), std::size_t(m_rare.size())};
        }
    }
    *out = '\0';
    return {m_bytes.data(), std::size_t(out - m_bytes.data())};
}

const char *Utf8Buffer::c_str(QStringView text)
{
    return encode(text).data(); // both forms end in a NUL
}

QString grouped(qint64 value)
{
    // The magnitude as unsigned, so that the smallest qint64 has one too.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    QString digits = QString::number(magnitude);
    // Going from the right, an insertion shifts only digits already grouped: 1234567 gets a comma
    // at 4, then at 1. Stopping before 0 keeps '123' bare.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u"-"_s + digits : digits;
}

QString money_text(double value)
{
    if (std::isnan(value))
        return u"nan"_s;
    if (std::isinf(value))
        return value < 0 ? u"-inf"_s : u"inf"_s;
    // Fixed notation of the largest double has 309 digits before the point.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (error != std::errc())
        return QString::number(value, 'f', 2);
    const std::string_view digits(buffer, std::size_t(end - buffer));
    // What rounds to zero (-0.0, -0.001) is not shown as negative.
    const bool zero = digits.find_first_not_of("-0.") == std::string_view::npos;
    const std::size_t sign = digits.front() == '-' ? 1 : 0;
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(sign, point - sign);

    QString text;
    text.reserve(qsizetype(digits.size() + whole.size() / 3 + 1));
    if (sign && !zero)
        text += u'-';
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes where a multiple of three digits is left: '1234' gets one at i = 1.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            text += u',';
        text += QLatin1Char(whole[i]);
    }
    text += QLatin1StringView(digits.substr(point));
    return text;
}

QString as_written(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            continue;
        out += c;
    }
    return out;
}

QString isolated(QStringView text)
{
    // The text is stripped first, or a U+2069 inside it would close the outer isolate early.
    return QChar(0x2068) + as_written(text) + QChar(0x2069);
}
