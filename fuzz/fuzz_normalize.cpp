// libFuzzer harness of normalize and parse_dates. The input is a list of cells separated
// by the byte 0x1e; the first byte of a cell gives its kind:
//   'i' an integer (the next 8 bytes), 'r' a real (the next 8 bytes, any bit pattern),
//   'd' a date-time (from the next 6 bytes, always a valid date), 'm' a missing cell,
//   anything else: the whole cell as UTF-8 text.
// The cells fill the rows of a table whose columns are the six keys, rotated by the
// first input byte, and one extra column. A VelmoraError (an infinite quantity) is sound.

#include "core/stock/data.h"

#include <cstdint>
#include <cstring>

namespace {

Cell make_cell(const char *p, std::size_t n)
{
    std::uint8_t bytes[8] = {};
    if (n > 1)
        std::memcpy(bytes, p + 1, std::min<std::size_t>(n - 1, 8));
    switch (n ? p[0] : 0) {
    case 'i': {
        qint64 v;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    case 'r': {
        double v;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    case 'd':
        return make_timestamp(
            QDate(1 + (bytes[0] | bytes[1] << 8) % 9999, 1 + bytes[2] % 12, 1 + bytes[3] % 28),
            QTime(bytes[4] % 24, bytes[5] % 60));
    case 'm':
        return Cell();
    default:
        return QString::fromUtf8(p, qsizetype(n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<Cell> cells;
    for (std::size_t start = 0; start <= size;) {
        const void *found = std::memchr(text + start, 0x1e, size - start);
        const std::size_t end = found ? std::size_t(static_cast<const char *>(found) - text) : size;
        cells.push_back(make_cell(text + start, end - start));
        start = end + 1;
    }

    const std::vector<std::optional<Timestamp>> dates = parse_dates(cells);
    if (dates.size() != cells.size())
        std::abort();

    RawTable raw;
    const int rotate = size ? data[0] % 6 : 0;
    for (int c = 0; c < 6; ++c)
        raw.columns.emplace_back(KEYS[(c + rotate) % 6].toString());
    raw.columns.emplace_back(QStringLiteral("extra"));
    const std::size_t width = raw.columns.size();
    for (std::size_t i = 0; i < cells.size(); i += width) {
        std::vector<Cell> row(width);
        for (std::size_t c = 0; c < width && i + c < cells.size(); ++c)
            row[c] = cells[i + c];
        raw.rows.push_back(std::move(row));
    }
    try {
        const DrugTable table = normalize(raw);
        if (table.size() > raw.rows.size())
            std::abort();
        // Names are trimmed and never empty (a batch may end in white space once its
        // trailing ".0" is gone).
        for (const DrugRecord &r : table)
            if (r.name.isEmpty() || r.name != trimmed(r.name))
                std::abort();
        // Day counts over whatever dates came through.
        for (const std::optional<qint64> &d : days_series(table))
            if (d && (is_expired(d) == is_near_expiry(d)) && *d >= 0 && *d <= EXPIRY_DAYS)
                std::abort();
    } catch (const VelmoraError &) {
    }
    return 0;
}
