#include "core/fold.h"

#include <QChar>

#include <unicode/unorm2.h>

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

// Horspool's search for needle in [first, last): whether it occurs. The shift table is keyed
// by a character's low byte; characters that share one take the smallest shift, which keeps
// the search exact.
struct Needle
{
    explicit Needle(QStringView text)
        : chars(reinterpret_cast<const char16_t *>(text.utf16()))
        , size(std::size_t(text.size()))
    {
        shift.fill(size);
        for (std::size_t i = 0; i + 1 < size; ++i)
            shift[chars[i] & 0xFF] = size - 1 - i;
    }

    bool in(const char16_t *first, const char16_t *last) const
    {
        const std::size_t length = std::size_t(last - first);
        if (length < size)
            return false;
        if (size == 1)
            return std::find(first, last, chars[0]) != last;
        const char16_t tail = chars[size - 1];
        for (const char16_t *at = first; at + size <= last;) {
            const char16_t c = at[size - 1];
            if (c == tail && std::equal(chars, chars + size - 1, at))
                return true;
            at += shift[c & 0xFF];
        }
        return false;
    }

    const char16_t *chars;
    std::size_t size;
    std::array<std::size_t, 256> shift;
};

} // namespace

QString fold(QStringView text)
{
    QString out;
    _fold_append(text, out);
    return out;
}

void FoldIndex::assign(const DrugTable &table)
{
    clear();
    m_spans.reserve(table.size());
    std::size_t chars = 0;
    for (const DrugRecord &r : table)
        chars += std::size_t(r.name.size() + r.batch.size()) + 1;
    m_text.reserve(chars);
    for (const DrugRecord &r : table)
        _append(r);
}

void FoldIndex::set_row(std::size_t row, const DrugRecord &record)
{
    if (row >= m_spans.size())
        return;
    const Span old = m_spans[row];
    m_unused += old.end - old.begin;
    _append(record);
    m_spans[row] = m_spans.back();
    m_spans.pop_back();
    // Edits leave old keys behind; once they are most of the buffer, it is packed again.
    if (m_unused > m_text.size() / 2) {
        std::vector<char16_t> packed;
        packed.reserve(m_text.size() - m_unused);
        for (Span &span : m_spans) {
            const std::size_t begin = packed.size();
            packed.insert(packed.end(), m_text.begin() + std::ptrdiff_t(span.begin),
                          m_text.begin() + std::ptrdiff_t(span.end));
            span = {begin, begin + (span.middle - span.begin), begin + (span.end - span.begin)};
        }
        m_text = std::move(packed);
        m_unused = 0;
    }
}

void FoldIndex::clear()
{
    m_text.clear();
    m_spans.clear();
    m_unused = 0;
}

void FoldIndex::_append(const DrugRecord &record)
{
    Span span;
    span.begin = m_text.size();
    _fold_append(record.name, m_text);
    span.middle = m_text.size();
    m_text.push_back(u'\0');
    _fold_append(record.batch, m_text);
    span.end = m_text.size();
    m_spans.push_back(span);
}

void FoldIndex::find(QStringView needle, std::vector<unsigned char> &hits) const
{
    hits.assign(m_spans.size(), needle.isEmpty() ? 1 : 0);
    if (needle.isEmpty())
        return;
    const Needle search(needle);
    const char16_t *text = m_text.data();
    for (std::size_t row = 0; row < m_spans.size(); ++row) {
        const Span &span = m_spans[row];
        hits[row] = search.in(text + span.begin, text + span.end);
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
