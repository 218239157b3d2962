#include "core/text/fold.h"

#include <QChar>

#include <unicode/unorm2.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>

namespace {

constexpr char16_t ALEF = u'\u0627';
constexpr char16_t TEH_MARBUTA = u'\u0629';
constexpr char16_t HEH = u'\u0647';

// What the Arabic pass does with each character of the Arabic block (U+0600 to U+06FF):
// 0 keeps it, DROP drops it, any other value replaces it.
constexpr char16_t DROP = 0xFFFF;

std::array<char16_t, 256> _arabic_table()
{
    std::array<char16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // The diacritics: every combining mark of the block (harakat, tanween, shadda, sukun,
        // the dagger alef, the Quranic marks).
        if (QChar(char16_t(0x600 + i)).category() == QChar::Mark_NonSpacing)
            table[std::size_t(i)] = DROP;
    }
    for (char16_t alef : {u'\u0622', u'\u0623', u'\u0625', u'\u0671'})
        table[alef - 0x600u] = ALEF;
    table[0x49] = u'\u064A'; // alef maqsura, yeh
    table[0x40] = DROP;      // tatweel
    table[0x1C] = DROP;      // the Arabic letter mark, a direction mark
    for (int d = 0; d < 10; ++d) {
        table[std::size_t(0x60 + d)] = char16_t(u'0' + d); // Arabic-Indic
        table[std::size_t(0xF0 + d)] = char16_t(u'0' + d); // Eastern Arabic-Indic
    }
    return table;
}

const std::array<char16_t, 256> ARABIC = _arabic_table();

// Whether the text needs Unicode's normalization: all of ASCII, and the Arabic block but for
// the characters that compose with a letter before them (madda and hamza above and below)
// and those with a compatibility form (the high hamza letters), are their own NFKC_Casefold
// apart from ASCII's upper case, which the Arabic pass lowers.
bool _needs_icu(QStringView text)
{
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80)
            continue;
        if (c >= 0x600 && c <= 0x6FF && !(c >= 0x653 && c <= 0x655) && !(c >= 0x675 && c <= 0x678))
            continue;
        return true;
    }
    return false;
}

QString _nfkc_casefold(QStringView text)
{
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2 *form = unorm2_getNFKCCasefoldInstance(&error);
    if (U_FAILURE(error))
        return text.toString().toCaseFolded();
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    const int length = int(std::min<qsizetype>(text.size(), INT32_MAX / 4));
    // Case folding and compatibility forms lengthen a text three times at most (ﷺ is the
    // longest, eighteen characters, and is handled by the retry).
    QString out(qsizetype(length) * 3 + 16, Qt::Uninitialized);
    int written = unorm2_normalize(form, source, length, reinterpret_cast<UChar *>(out.data()),
                                   int(out.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        out.resize(written);
        written = unorm2_normalize(form, source, length, reinterpret_cast<UChar *>(out.data()),
                                   int(out.size()), &error);
    }
    if (U_FAILURE(error))
        return text.toString().toCaseFolded();
    out.resize(written);
    return out;
}

// The Arabic pass, digits and controls, and ASCII lower-casing, written to out; returns the
// number of characters written.
qsizetype _fold_into(QStringView in, char16_t *out)
{
    char16_t *o = out;
    for (QChar qc : in) {
        char16_t c = qc.unicode();
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                continue;
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + 32);
        } else if (c >= 0x600 && c <= 0x6FF) {
            const char16_t mapped = ARABIC[c - 0x600u];
            if (mapped == DROP)
                continue;
            if (mapped)
                c = mapped;
        } else if (c <= 0x9F) {
            continue; // C1 controls
        }
        // A run of spaces reads as one (the other widths are spaces by now).
        if (c == u' ' && o != out && o[-1] == u' ')
            continue;
        *o++ = c;
    }
    const qsizetype n = o - out;
    // Teh marbuta at a word's end (where no letter follows it) reads as heh.
    for (qsizetype i = 0; i < n; ++i) {
        if (out[i] == TEH_MARBUTA && (i + 1 == n || !QChar::isLetter(out[i + 1])))
            out[i] = HEH;
    }
    return n;
}

template <typename Out> void _fold_append(QStringView text, Out &out)
{
    QString normalized;
    if (_needs_icu(text)) {
        normalized = _nfkc_casefold(text);
        text = normalized;
    }
    const std::size_t at = out.size();
    out.resize(at + std::size_t(text.size()));
    const qsizetype n = _fold_into(text, reinterpret_cast<char16_t *>(out.data()) + at);
    out.resize(at + std::size_t(n));
}

// The search for a needle in a text.
struct Needle
{
    static constexpr std::size_t NONE = std::size_t(-1);

    explicit Needle(QStringView text)
        : chars(reinterpret_cast<const char16_t *>(text.utf16()))
        , size(std::size_t(text.size()))
    {
    }

    // The first position at or after from where the needle starts in [text, text + length);
    // NONE when there is none. Eight places at a time are tested for the needle's first and
    // last characters together; only where both match are the characters between compared.
    std::size_t next(const char16_t *text, std::size_t from, std::size_t length) const
    {
        if (size == 0 || length < size || from > length - size)
            return NONE;
        const std::size_t last_start = length - size;
        std::size_t at = from;
#ifdef __SSE2__
        const __m128i first = _mm_set1_epi16(short(chars[0]));
        const __m128i last = _mm_set1_epi16(short(chars[size - 1]));
        for (; at + 7 <= last_start; at += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + size - 1));
            unsigned mask = unsigned(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last))));
            while (mask) {
                const int bit = __builtin_ctz(mask);
                const std::size_t pos = at + std::size_t(bit) / 2;
                if (size <= 2 || std::equal(chars + 1, chars + size - 1, text + pos + 1))
                    return pos;
                mask &= ~(3u << bit);
            }
        }
#endif
        for (; at <= last_start; ++at) {
            if (text[at] == chars[0] && text[at + size - 1] == chars[size - 1] &&
                (size <= 2 || std::equal(chars + 1, chars + size - 1, text + at + 1)))
                return at;
        }
        return NONE;
    }

    bool in(const char16_t *first, const char16_t *last) const
    {
        return next(first, 0, std::size_t(last - first)) != NONE;
    }

    const char16_t *chars;
    std::size_t size;
};

} // namespace

QString fold(QStringView text)
{
    QString out;
    _fold_append(text, out);
    return out;
}

void FoldIndex::_reset(std::size_t rows, std::size_t chars)
{
    clear();
    m_spans.reserve(rows);
    m_order.reserve(rows);
    m_text.reserve(chars);
}

void FoldIndex::_push(QStringView name, QStringView batch)
{
    m_order.push_back(m_spans.size());
    m_spans.push_back(_append(name, batch));
}

void FoldIndex::_set(std::size_t row, QStringView name, QStringView batch)
{
    if (row >= m_spans.size())
        return;
    const Span old = m_spans[row];
    // Rows stand in m_order by where their keys begin; the row's keys move to the end.
    const auto at = std::lower_bound(
        m_order.begin(), m_order.end(), old.begin,
        [&](std::size_t r, std::size_t begin) { return m_spans[r].begin < begin; });
    m_order.erase(at);
    m_order.push_back(row);
    m_unused += old.end + 1 - old.begin;
    m_spans[row] = _append(name, batch);
    // Edits leave old keys behind; once they are most of the buffer, it is packed again.
    if (m_unused > m_text.size() / 2) {
        std::vector<char16_t> packed;
        packed.reserve(m_text.size() - m_unused);
        for (std::size_t r = 0; r < m_spans.size(); ++r) {
            Span &span = m_spans[r];
            const std::size_t begin = packed.size();
            packed.insert(packed.end(), m_text.begin() + std::ptrdiff_t(span.begin),
                          m_text.begin() + std::ptrdiff_t(span.end + 1));
            span = {begin, begin + (span.middle - span.begin), begin + (span.end - span.begin)};
            m_order[r] = r;
        }
        m_text = std::move(packed);
        m_unused = 0;
    }
}

void FoldIndex::clear()
{
    m_text.clear();
    m_spans.clear();
    m_order.clear();
    m_unused = 0;
}

FoldIndex::Span FoldIndex::_append(QStringView name, QStringView batch)
{
    Span span;
    span.begin = m_text.size();
    _fold_append(name, m_text);
    span.middle = m_text.size();
    m_text.push_back(u'\0');
    _fold_append(batch, m_text);
    span.end = m_text.size();
    m_text.push_back(u'\0'); // no match runs on into the next row
    return span;
}

// One pass of the search over the whole buffer: at each occurrence, the row whose keys hold
// it is marked and the search goes on after that row's keys. Keys left by edits belong to no
// row; an occurrence there is passed over.
void FoldIndex::find(QStringView needle, std::vector<unsigned char> &hits) const
{
    hits.assign(m_spans.size(), needle.isEmpty() ? 1 : 0);
    if (needle.isEmpty())
        return;
    const Needle search(needle);
    const char16_t *text = m_text.data();
    std::size_t k = 0;
    std::size_t cursor = 0;
    while (k < m_order.size()) {
        const std::size_t at = search.next(text, cursor, m_text.size());
        if (at == Needle::NONE)
            break;
        while (k < m_order.size() && m_spans[m_order[k]].end <= at)
            ++k;
        if (k == m_order.size())
            break;
        const Span &span = m_spans[m_order[k]];
        if (span.begin <= at) {
            hits[m_order[k]] = 1;
            cursor = span.end;
            ++k;
        } else {
            cursor = at + 1;
        }
    }
}

bool FoldIndex::contains(std::size_t row, QStringView needle) const
{
    if (needle.isEmpty())
        return true;
    const Span &span = m_spans.at(row);
    return Needle(needle).in(m_text.data() + span.begin, m_text.data() + span.end);
}

QStringView FoldIndex::name_key(std::size_t row) const
{
    const Span &span = m_spans.at(row);
    return QStringView(m_text.data() + span.begin, qsizetype(span.middle - span.begin));
}

QStringView FoldIndex::batch_key(std::size_t row) const
{
    const Span &span = m_spans.at(row);
    return QStringView(m_text.data() + span.middle + 1, qsizetype(span.end - span.middle - 1));
}
