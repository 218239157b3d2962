#include "core/stock/stock.h"

#include "core/base/clock.h"
#include "core/text/fold.h"
#include "core/text/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The sum of qty × cost over a table, computed exactly, rounded once at the end.
//
// Every double is m × 2^e with an integer |m| < 2^53 and -1127 <= e <= 971 (subnormals
// included, after scaling m to 53 bits). A quantity has |qty| <= 2^63, so |qty × m| < 2^116
// is an exact unsigned __int128. The accumulator is one fixed-point integer of LIMBS × 64
// bits in two's complement whose bit k weighs 2^(k - FRACTION_BITS): every product lands on
// it exactly (its lowest bit, 2^-1127, is above bit 0; its highest, below 2^1088, is far
// below the top), and even 2^64 rows of the largest product (< 2^(1088 + 64) in all) leave
// the sign bit clear of overflow. No step rounds, so the total is the true sum and the
// final rounding (halves to even) is the only one.
class ExactSum
{
public:
    // Adds qty × cost. A non-finite cost on a non-zero quantity has no value: it makes the
    // sum undefined. No stock contributes nothing, whatever its cost.
    void add(qint64 qty, double cost)
    {
        if (qty == 0 || cost == 0.0)
            return;
        if (!std::isfinite(cost)) {
            m_undefined = true;
            return;
        }
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(cost), &exponent); // [0.5, 1)
        // Exact: fraction has at most 53 significant bits.
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        const int shift = exponent - 53 + FRACTION_BITS;
        const std::uint64_t magnitude =
            qty < 0 ? 0 - static_cast<std::uint64_t>(qty) : static_cast<std::uint64_t>(qty);
        const unsigned __int128 product = static_cast<unsigned __int128>(magnitude) * mantissa;
        const bool negative = (qty < 0) != (cost < 0);
        _add_shifted(product, shift, negative);
    }

    // The sum rounded to a whole number, halves to the even neighbour; absent when it is
    // undefined or outside the range of qint64.
    std::optional<qint64> rounded() const
    {
        if (m_undefined)
            return std::nullopt;
        // floor(sum) is the integer above the fraction bits (an arithmetic shift); it fits
        // qint64 when every bit from FRACTION_BITS + 63 upward equals the sign.
        const bool sign = _bit(LIMBS * 64 - 1);
        for (int k = FRACTION_BITS + 63; k < LIMBS * 64; ++k) {
            if (_bit(k) != sign)
                return std::nullopt;
        }
        std::uint64_t low = 0;
        for (int k = 0; k < 64; ++k)
            low |= static_cast<std::uint64_t>(_bit(FRACTION_BITS + k)) << k;
        const auto whole = static_cast<qint64>(low); // two's complement, C++20
        // The fraction, 0 <= f < 1, against one half: its top bit and whether any other
        // is set.
        const bool half_bit = _bit(FRACTION_BITS - 1);
        bool below_half = false;
        for (int k = 0; k < FRACTION_BITS - 1 && !below_half; ++k)
            below_half = _bit(k);
        const bool up = half_bit && (below_half || (whole & 1) != 0);
        if (!up)
            return whole;
        if (whole == std::numeric_limits<qint64>::max())
            return std::nullopt;
        return whole + 1;
    }

    // The sum as the nearest double (halves to even); NaN when it is undefined.
    double nearest() const
    {
        if (m_undefined)
            return std::numeric_limits<double>::quiet_NaN();
        // The magnitude, from two's complement.
        std::array<std::uint64_t, LIMBS> magnitude = m_limbs;
        const bool negative = _bit(LIMBS * 64 - 1);
        if (negative) {
            std::uint64_t carry = 1;
            for (std::uint64_t &limb : magnitude) {
                limb = ~limb + carry;
                carry = carry && limb == 0;
            }
        }
        int top = LIMBS * 64 - 1;
        while (top >= 0 && !((magnitude[top / 64] >> (top % 64)) & 1U))
            --top;
        if (top < 0)
            return 0.0;
        // The 64 bits from the top one down, the bits below folded into the lowest: one
        // conversion then rounds as the whole number would.
        const auto bit = [&](int k) -> std::uint64_t {
            return k >= 0 ? (magnitude[k / 64] >> (k % 64)) & 1U : 0;
        };
        std::uint64_t head = 0;
        for (int k = 0; k < 64; ++k)
            head |= bit(top - 63 + k) << k;
        for (int k = top - 64; k >= 0 && !(head & 1U); --k)
            head |= bit(k);
        const double value = std::ldexp(static_cast<double>(head), top - 63 - FRACTION_BITS);
        return negative ? -value : value;
    }

private:
    static constexpr int LIMBS = 40;           // 2560 bits
    static constexpr int FRACTION_BITS = 1200; // bits below the units

    bool _bit(int k) const { return (m_limbs[k / 64] >> (k % 64)) & 1U; }

    // Adds or subtracts value × 2^shift, carrying or borrowing to the top limb.
    void _add_shifted(unsigned __int128 value, int shift, bool negative)
    {
        // value < 2^117 and the offset inside a limb < 64: three limbs hold it.
        const int first = shift / 64;
        const int offset = shift % 64;
        std::array<std::uint64_t, 3> part{};
        part[0] = static_cast<std::uint64_t>(value << offset);
        const unsigned __int128 rest = offset == 0 ? value >> 64 : value >> (64 - offset);
        part[1] = static_cast<std::uint64_t>(rest);
        part[2] = static_cast<std::uint64_t>(rest >> 64);
        std::uint64_t carry = 0;
        for (int i = first; i < LIMBS; ++i) {
            const std::uint64_t term = i - first < 3 ? part[i - first] : 0;
            if (term == 0 && carry == 0 && i - first >= 3)
                break;
            const std::uint64_t limb = m_limbs[i];
            if (!negative) {
                const std::uint64_t sum = limb + term;
                const std::uint64_t next = (sum < limb) + (sum + carry < sum);
                m_limbs[i] = sum + carry;
                carry = next;
            } else {
                const std::uint64_t diff = limb - term;
                const std::uint64_t next = (limb < term) + (diff < carry);
                m_limbs[i] = diff - carry;
                carry = next;
            }
        }
    }

    std::array<std::uint64_t, LIMBS> m_limbs{};
    bool m_undefined = false;
};

// Puts the first SUMMARY_LIST_LIMIT positions of the stable order by `less` at the front,
// in that order, and drops the rest; positions are ascending on entry, so a tie goes to the
// smaller one.
template <typename Less> void _stable_head(std::vector<std::size_t> &rows, Less less)
{
    const std::size_t keep = std::min(rows.size(), SUMMARY_LIST_LIMIT);
    std::partial_sort(
        rows.begin(), rows.begin() + std::ptrdiff_t(keep), rows.end(),
        [&](std::size_t a, std::size_t b) { return less(a, b) || (!less(b, a) && a < b); });
    rows.resize(keep);
}

} // namespace

std::optional<qint64> days_left(const std::optional<Timestamp> &expiry)
{
    if (!expiry)
        return std::nullopt;
    return days_left(expiry, today());
}

std::optional<qint64> days_left(const std::optional<Timestamp> &expiry, QDate day)
{
    if (!expiry)
        return std::nullopt;
    return day.daysTo(expiry->date());
}

std::vector<std::optional<qint64>> days_series(const DrugTable &table)
{
    return days_series(table, today());
}

std::vector<std::optional<qint64>> days_series(const DrugTable &table, QDate day)
{
    std::vector<std::optional<qint64>> result;
    result.reserve(table.size());
    for (const DrugRecord &r : table)
        result.push_back(days_left(r.expiry, day));
    return result;
}

QStringView filter_key(StockFilter filter)
{
    return FILTER_KEYS[std::size_t(filter)];
}

std::optional<StockFilter> filter_from_key(QStringView key)
{
    for (std::size_t i = 0; i < FILTER_KEYS.size(); ++i) {
        if (FILTER_KEYS[i] == key)
            return StockFilter(i);
    }
    return std::nullopt;
}

bool passes(const DrugRecord &record, StockFilter filter, std::optional<qint64> d)
{
    switch (filter) {
    case StockFilter::Low:
        return is_low(record);
    case StockFilter::Expiring:
        return is_near_expiry(d);
    case StockFilter::Expired:
        return is_expired(d);
    case StockFilter::All:
        break;
    }
    return true;
}

bool passes(const DrugRecord &record, StockFilter filter, QDate day)
{
    return passes(record, filter, days_left(record.expiry, day));
}

bool matches_search(const DrugRecord &record, const QString &search)
{
    return search.isEmpty() || fold(record.name).contains(search) ||
           fold(record.batch).contains(search);
}

StockSummary summarize(const DrugTable &table)
{
    return summarize(table, today());
}

StockSummary summarize(const DrugTable &table, QDate day)
{
    StockSummary s;
    s.days = days_series(table, day);
    s.total = qint64(table.size());
    ExactSum value;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const DrugRecord &r = table[i];
        if (is_low(r)) {
            ++s.low;
            s.low_rows.push_back(i);
        }
        if (is_near_expiry(s.days[i]))
            ++s.soon;
        if (is_expired(s.days[i]))
            ++s.expired;
        if (needs_attention(s.days[i]))
            s.expiry_rows.push_back(i);
        value.add(r.qty, r.cost);
    }
    s.value = value.nearest();
    s.rounded_value = value.rounded();
    // The first rows of a stable sort: rows that tie keep their table order, and only the
    // head of the order is sorted.
    _stable_head(s.low_rows,
                 [&](std::size_t a, std::size_t b) { return table[a].qty < table[b].qty; });
    _stable_head(s.expiry_rows,
                 [&](std::size_t a, std::size_t b) { return *s.days[a] < *s.days[b]; });
    return s;
}

QString low_item(const DrugRecord &r)
{
    // The quantity in a left-to-right isolate (U+2066 … U+2069): in the right-to-left line a
    // negative one would otherwise put its minus after the digits ('5-').
    const QString qty = u"\u2066"_s + QString::number(r.qty) + u"\u2069"_s;
    // One pass of arg: a name holding "%2" stays as it is.
    return u"%1  —  الكمية: %2"_s.arg(r.name, qty);
}

QString when_text(qint64 days)
{
    return days < 0 ? u"منتهي منذ %1 يوم"_s.arg(-days) : u"بعد %1 يوم"_s.arg(days);
}

std::optional<qint64> value_at_cost(const DrugTable &table, const std::vector<std::size_t> &rows)
{
    ExactSum value;
    for (std::size_t i : rows) {
        if (i < table.size())
            value.add(table[i].qty, table[i].cost);
    }
    return value.rounded();
}

QString expiry_item(const DrugRecord &r, qint64 days)
{
    return u"%1  —  %2  (%3)"_s.arg(r.name, date_text(r.expiry->date()), when_text(days));
}

QString figure_text(const StockSummary &s, QStringView key)
{
    if (key == u"total")
        return grouped(s.total);
    if (key == u"low")
        return grouped(s.low);
    if (key == u"soon")
        return grouped(s.soon);
    if (key == u"expired")
        return grouped(s.expired);
    // Shown when the total has no whole-number figure in range: a cost that is infinite or
    // not a number on a non-zero quantity, or a total beyond ±9.2 × 10^18.
    return s.rounded_value ? grouped(*s.rounded_value) : u"—"_s;
}
