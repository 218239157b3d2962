#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

// The search's folding: what a reader takes for the same text folds to the same key.
// - Unicode's compatibility caseless form (NFKC_Casefold): full case folding (final sigma to
//   sigma, ß and ẞ to ss), compatibility forms to their letters (the Arabic presentation
//   forms and the ligature ﻻ to their letters, full-width Latin to Latin), the invisible
//   format characters dropped;
// - Arabic: the hamza forms of alef (أ إ آ ٱ) to bare alef, alef maqsura (ى) to yeh, teh
//   marbuta (ة) at a word's end to heh, the diacritics (tashkeel) and the tatweel dropped;
// - the Arabic-Indic and Eastern Arabic-Indic digits to 0-9;
// - control characters dropped, and a run of spaces (of any width) folded to one space.
// A needle is folded as the texts it is looked for in, so that a plain substring test then
// decides.
QString fold(QStringView text);

// What the inventory page and the command line say when no drug passes the search and filter.
inline constexpr QStringView NOTHING_MATCHED = u"لا يوجد دواء يطابق البحث.";

// The folded name and batch of every row of a table, made once and kept in one buffer, so
// that a keystroke in the search looks for the folded needle without folding any row again.
// A row is anything with a `name` and a `batch` text (a DrugRecord).
class FoldIndex
{
public:
    // Folds every row.
    template <typename Rows> void assign(const Rows &rows)
    {
        std::size_t chars = 0;
        for (const auto &r : rows)
            chars += std::size_t(r.name.size() + r.batch.size()) + 2;
        _reset(std::size(rows), chars);
        for (const auto &r : rows)
            _push(r.name, r.batch);
    }
    // Folds one row again after an edit (row < size()).
    template <typename Row> void set_row(std::size_t row, const Row &record)
    {
        _set(row, record.name, record.batch);
    }
    void clear();

    std::size_t size() const { return m_spans.size(); }
    bool empty() const { return m_spans.empty(); }

    // One flag per row: whether the folded needle occurs in the row's folded name or batch.
    // An empty needle is in every row.
    void find(QStringView needle, std::vector<unsigned char> &hits) const;
    // The same for one row.
    bool contains(std::size_t row, QStringView needle) const;

    // The folded name and batch of a row, as a search sees them.
    QStringView name_key(std::size_t row) const;
    QStringView batch_key(std::size_t row) const;

private:
    struct Span
    {
        std::size_t begin;  // of the folded name in m_text
        std::size_t middle; // the separator between the name and the batch
        std::size_t end;    // one past the folded batch
    };

    void _reset(std::size_t rows, std::size_t chars);
    void _push(QStringView name, QStringView batch);
    void _set(std::size_t row, QStringView name, QStringView batch);
    Span _append(QStringView name, QStringView batch);

    // Name, a NUL (which no folded text holds, so no match crosses it), batch, a NUL; row by
    // row, with rows edited since the last assign appended and their old keys left unused.
    std::vector<char16_t> m_text;
    std::vector<Span> m_spans;
    // The rows in the order their keys stand in m_text.
    std::vector<std::size_t> m_order;
    std::size_t m_unused = 0;
};
