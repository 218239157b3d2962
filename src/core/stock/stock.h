#pragma once

#include "core/stock/drug.h"

#include <QDate>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// The stock classes (low, near expiry, expired) and the figures about a table that follow
// from them: the one place these rules are written.

// Whole calendar days from today (the clock's) to the expiry's date; absent for an absent
// expiry.
std::optional<qint64> days_left(const std::optional<Timestamp> &expiry);
std::optional<qint64> days_left(const std::optional<Timestamp> &expiry, QDate today);

// days_left of every row against one reading of today's date.
std::vector<std::optional<qint64>> days_series(const DrugTable &table);
std::vector<std::optional<qint64>> days_series(const DrugTable &table, QDate today);

inline bool is_low(const DrugRecord &r)
{
    return r.qty <= LOW_STOCK;
}
inline bool is_expired(std::optional<qint64> d)
{
    return d && *d < 0;
}
inline bool is_near_expiry(std::optional<qint64> d)
{
    return d && *d >= 0 && *d <= EXPIRY_DAYS;
}
// In the dashboard's expiry list: near expiry or already expired.
inline bool needs_attention(std::optional<qint64> d)
{
    return d && *d <= EXPIRY_DAYS;
}

// The four views of the stock the inventory page, the dashboard's cards and the command
// line offer.
enum class StockFilter { All, Low, Expiring, Expired };

// The key text of each filter, in enum order: 'all', 'low', 'expiring', 'expired'.
inline constexpr std::array<QStringView, 4> FILTER_KEYS = {u"all", u"low", u"expiring", u"expired"};

QStringView filter_key(StockFilter filter);
// The filter of a key text; absent for any other text.
std::optional<StockFilter> filter_from_key(QStringView key);

// Whether the record belongs to the filter's view, with d its days left.
bool passes(const DrugRecord &record, StockFilter filter, std::optional<qint64> d);
bool passes(const DrugRecord &record, StockFilter filter, QDate today);

// The inventory's search: whether the record's name or batch, folded as the search folds
// (core/text/fold.h), holds the text (already trimmed and folded); an empty text finds every
// record. The inventory page and velmora-cli search whole tables through FoldIndex, which
// answers the same.
bool matches_search(const DrugRecord &record, const QString &search);

// The dashboard's figures by key, with their captions, in card order.
inline constexpr std::array<std::pair<QStringView, QStringView>, 5> SUMMARY_FIGURES = {{
    {u"total", u"إجمالي الأدوية"},
    {u"low", u"نواقص المخزون"},
    {u"soon", u"قريبة الانتهاء"},
    {u"expired", u"منتهية الصلاحية"},
    {u"value", u"قيمة المخزون (بالتكلفة)"},
}};
// The titles of the two lists.
inline constexpr QStringView LOW_LIST_TITLE = u"أكثر النواقص إلحاحاً";
inline constexpr QStringView EXPIRY_LIST_TITLE = u"الأقرب انتهاءً";

// How many rows a dashboard list shows.
inline constexpr std::size_t SUMMARY_LIST_LIMIT = 8;

// The dashboard's figures and lists of a table against one day.
struct StockSummary
{
    qint64 total = 0;
    qint64 low = 0;
    qint64 soon = 0;
    qint64 expired = 0;
    // The sum of qty × cost, rounded once (a double nearest the exact sum); NaN when a
    // non-finite cost meets a non-zero quantity.
    double value = 0.0;
    // The exact sum rounded to a whole number, halves to even; absent when it is undefined
    // or outside the range of qint64.
    std::optional<qint64> rounded_value;
    // Row positions: the low rows by qty ascending, and the rows near or past expiry by
    // days left ascending, at most SUMMARY_LIST_LIMIT each; ties keep table order.
    std::vector<std::size_t> low_rows;
    std::vector<std::size_t> expiry_rows;
    // days left of every row, against the summary's day.
    std::vector<std::optional<qint64>> days;
};

StockSummary summarize(const DrugTable &table, QDate today);
StockSummary summarize(const DrugTable &table); // against today()

// A summary's figure by its key in SUMMARY_FIGURES, as the dashboard shows it ('1,234';
// the value '—' when it has no whole-number figure in range).
QString figure_text(const StockSummary &summary, QStringView key);

// The days left or past in words: 'بعد 3 يوم', 'منتهي منذ 5 يوم'.
QString when_text(qint64 days);

// The sum of qty × cost over some rows of a table, exact and rounded as rounded_value.
std::optional<qint64> value_at_cost(const DrugTable &table, const std::vector<std::size_t> &rows);

// The items of the dashboard's two lists: "{name}  —  الكمية: {qty}", the quantity in a
// left-to-right isolate, and for a row with days left "{name}  —  {date}  ({when})".
QString low_item(const DrugRecord &r);
QString expiry_item(const DrugRecord &r, qint64 days);
