/*
 * Encodes UTF-16 text as NUL-terminated UTF-8 and writes numbers with commas between the
 * thousands. The encoder writes into storage that its object keeps and enlarges only when a text
 * needs more, so a returned view or pointer must be used before the next call on that object. The
 * number functions keep no state and return strings of their own.
 */
#include "core/text.h"

#include <QChar>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

using namespace Qt::StringLiterals;

std::string_view Utf8Buffer::encode(QStringView text)
{
    // One UTF-16 unit takes at most three bytes, and a surrogate pair four for its two units, so
    // the loop can write without checking bounds; the extra byte is for the NUL.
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
            const char32_t u = QChar::surrogateToUcs4(c, *p++);
            *out++ = char(0xF0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3F));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        } else {
            // A lone surrogate: Qt's own encoder decides what stands for it.
            m_rare = text.toUtf8();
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
    // Going from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
    // then at 1, giving 1,234,567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u"-"_s + digits : digits;
}

QString money_text(double value)
{
    // NaN and infinity leave early because their text has no point, and the split into whole part
    // and decimals below relies on one.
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
        // A comma goes in where a multiple of three digits is left: 1234567.5 has six left at i =
        // 1 and three at i = 4, giving 1,234,567.50.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            text += u',';
        text += QLatin1Char(whole[i]);
    }
    text += QLatin1StringView(digits.substr(point));
    return text;
}
