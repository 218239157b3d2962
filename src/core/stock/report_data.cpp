/*
 * Turns the drug table into printable reports of plain text, colour flags and bar heights. Row
 * selection comes first and yields table positions rather than copies, so the same positions can
 * then drive the cells, the flags and the value sums. Each builder starts from a shared head, then
 * fills figures, columns and rows, and the cells of a row must follow the order of the columns
 * declared just above them. Days to expiry are computed once per report against the given day, so
 * the builders that need them take both counts and flags from one series. Nothing is kept between
 * calls.
 */
#include "core/stock/report_data.h"

#include "core/text/fold.h"
#include "core/text/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Shown where a value at cost has no whole-number figure, as on the dashboard's card.
const QString NO_VALUE = u"—"_s;

// An absent value prints as a dash, which keeps it apart from a real total of 0.
QString _value_text(std::optional<qint64> value)
{
    return value ? grouped(*value) : NO_VALUE;
}

// Leaves chart_title empty, which means no chart; only the expiry report sets it.
Report _report(ReportKind kind, const QDateTime &made)
{
    Report report;
    report.kind = kind;
    report.title = report_title(kind);
    report.made = made.toString(u"yyyy-MM-dd HH:mm"_s);
    return report;
}

Flag _qty_flag(const DrugRecord &r)
{
    return is_low(r) ? Flag::Red : Flag::None;
}

// Expired is tested first, so red wins over orange; a drug without an expiry date gets no flag
// from its absent day count.
Flag _expiry_flag(std::optional<qint64> d)
{
    if (is_expired(d))
        return Flag::Red;
    if (is_near_expiry(d))
        return Flag::Orange;
    return Flag::None;
}

QString _expiry_text(const DrugRecord &r)
{
    return r.expiry ? date_text(r.expiry->date()) : QString();
}

// FIELDS is indexed without a bounds check, so field must be one of the FieldColumn positions, 0
// to 5.
QString _label(int field)
{
    return FIELDS[std::size_t(field)].toString();
}

struct KindTexts
{
    ReportKind kind;
    QStringView key;
    QStringView title;
};

constexpr std::array<KindTexts, 3> KIND_TEXTS = {{
    {ReportKind::Reorder, u"reorder", u"قائمة إعادة الطلب"},
    {ReportKind::Expiry, u"expiry", u"قائمة الأدوية المنتهية وقريبة الانتهاء"},
    {ReportKind::Inventory, u"inventory", u"تقرير المخزون"},
}};

const KindTexts &_texts(ReportKind kind)
{
    for (const KindTexts &texts : KIND_TEXTS) {
        if (texts.kind == kind)
            return texts;
    }
    // A kind missing from the table gets the last entry's texts, so Inventory has to stay last to
    // agree with the fallback in make_report.
    return KIND_TEXTS.back();
}

} // namespace

QString report_key(ReportKind kind)
{
    return _texts(kind).key.toString();
}

std::optional<ReportKind> report_from_key(QStringView key)
{
    for (const KindTexts &texts : KIND_TEXTS) {
        if (texts.key == key)
            return texts.kind;
    }
    return std::nullopt;
}

QString report_title(ReportKind kind)
{
    return _texts(kind).title.toString();
}

std::vector<std::size_t> reorder_rows(const DrugTable &table)
{
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (is_low(table[i]))
            rows.push_back(i);
    }
    // Positions are collected in ascending order, so stability keeps ties in table order:
    // quantities 4, 50, 0, 4 give rows 2, 0, 3.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](std::size_t a, std::size_t b) { return table[a].qty < table[b].qty; });
    return rows;
}

std::vector<std::size_t> expiry_rows(const std::vector<std::optional<qint64>> &days)
{
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (needs_attention(days[i]))
            rows.push_back(i);
    }
    // The comparison dereferences the day counts, which relies on needs_attention having kept out
    // rows without one. Days 5, none, -3, 5 give rows 2, 0, 3.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](std::size_t a, std::size_t b) { return *days[a] < *days[b]; });
    return rows;
}

std::vector<std::size_t> shown_rows(const DrugTable &table, StockFilter filter,
                                    const QString &search, QDate today)
{
    // matches_search folds the record's name and batch but not the search text, so the text must
    // be folded here, once for the whole loop. Blank input becomes empty and matches every row.
    const QString text = fold(trimmed(search));
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (matches_search(table[i], text) && passes(table[i], filter, today))
            rows.push_back(i);
    }
    return rows;
}

std::vector<ExpiryBar> expiry_bars(const DrugTable &table,
                                   const std::vector<std::optional<qint64>> &days, QDate today)
{
    std::vector<ExpiryBar> bars(1 + CHART_MONTHS);
    // Months are counted from day 1 because addMonths shortens a day the target month lacks, and
    // the bars need true first days.
    const QDate first(today.year(), today.month(), 1);
    for (int m = 0; m < CHART_MONTHS; ++m)
        bars[std::size_t(1 + m)].month = first.addMonths(m);
    for (std::size_t i = 0; i < table.size() && i < days.size(); ++i) {
        if (!days[i])
            continue;
        // Past expiries leave before the month arithmetic: one from earlier this month would
        // otherwise give months = 0 and land in the current month's bar. An expiry today has 0
        // days and stays in the current month.
        if (*days[i] < 0) {
            bars[0].rows.push_back(i);
            continue;
        }
        const QDate date = table[i].expiry->date();
        // With today in November 2025 and an expiry in February 2026 this is 12 + (2 - 11) = 3, so
        // the drug goes to bars[4], since bars[0] holds the expired ones.
        const int months = (date.year() - first.year()) * 12 + (date.month() - first.month());
        if (months >= 0 && months < CHART_MONTHS)
            bars[std::size_t(1 + months)].rows.push_back(i);
    }
    return bars;
}

Report reorder_report(const DrugTable &table, const QDateTime &made)
{
    Report report = _report(ReportKind::Reorder, made);
    const std::vector<std::size_t> rows = reorder_rows(table);
    report.figures = {
        {u"عدد الأدوية"_s, grouped(qint64(rows.size()))},
        {u"حد إعادة الطلب"_s, u"الكمية %1 أو أقل"_s.arg(LOW_STOCK)},
    };
    report.columns = {{_label(COL_NAME), 0.44, false},
                      {_label(COL_QTY), 0.14, true},
                      {_label(COL_BATCH), 0.22, false},
                      {_label(COL_COST), 0.20, true}};
    report.rows.reserve(rows.size());
    // These rows were chosen by is_low, the same test _qty_flag uses, so every quantity here is
    // flagged red.
    for (std::size_t i : rows) {
        const DrugRecord &r = table[i];
        report.rows.push_back(
            {{r.name}, {QString::number(r.qty), _qty_flag(r)}, {r.batch}, {money_text(r.cost)}});
    }
    return report;
}

Report expiry_report(const DrugTable &table, QDate today, const QDateTime &made)
{
    Report report = _report(ReportKind::Expiry, made);
    const std::vector<std::optional<qint64>> days = days_series(table, today);
    const std::vector<std::size_t> rows = expiry_rows(days);
    // The listed rows are either expired or near expiry, so the second figure is the remainder: 7
    // rows with 3 expired leave 4.
    const auto expired =
        std::count_if(rows.begin(), rows.end(), [&](std::size_t i) { return is_expired(days[i]); });
    report.figures = {
        {u"منتهية الصلاحية"_s, grouped(qint64(expired))},
        {u"قريبة الانتهاء"_s, grouped(qint64(rows.size()) - qint64(expired))},
        {u"قيمتها (بالتكلفة)"_s, _value_text(value_at_cost(table, rows))},
    };
    report.chart_title =
        u"الصلاحية في الأشهر الـ %1 القادمة: عدد الأدوية وقيمتها بالتكلفة"_s.arg(CHART_MONTHS);
    // The bars cover the whole table over CHART_MONTHS, beyond the EXPIRY_DAYS limit of the listed
    // rows, so they can count drugs the list omits. A month without drugs shows a value of 0, not
    // the dash.
    for (const ExpiryBar &bar : expiry_bars(table, days, today)) {
        report.bars.push_back({bar.month.isValid() ? bar.month.toString(u"yyyy-MM"_s) : u"منتهية"_s,
                               bar.drugs(), _value_text(value_at_cost(table, bar.rows))});
    }
    report.columns = {{_label(COL_NAME), 0.32, false},
                      {_label(COL_QTY), 0.10, true},
                      {_label(COL_BATCH), 0.16, false},
                      {_label(COL_EXPIRY), 0.17, true},
                      {u"المدة"_s, 0.25, false}};
    report.rows.reserve(rows.size());
    for (std::size_t i : rows) {
        const DrugRecord &r = table[i];
        const Flag flag = _expiry_flag(days[i]);
        report.rows.push_back({{r.name},
                               {QString::number(r.qty), _qty_flag(r)},
                               {r.batch},
                               {_expiry_text(r), flag},
                               {when_text(*days[i]), flag}});
    }
    return report;
}

Report inventory_report(const DrugTable &table, const std::vector<std::size_t> &rows, QDate today,
                        const QDateTime &made)
{
    Report report = _report(ReportKind::Inventory, made);
    // Summarized over the whole table, so the figures below the count line don't change with the
    // rows being shown.
    const StockSummary summary = summarize(table, today);
    const std::vector<std::optional<qint64>> &days = summary.days;
    report.figures = {{QString(), u"عرض %1 من %2 دواء"_s.arg(rows.size()).arg(table.size())}};
    for (const auto &[key, caption] : SUMMARY_FIGURES)
        report.figures.push_back({caption.toString(), figure_text(summary, key)});
    report.columns = {{_label(COL_NAME), 0.28, false},  {_label(COL_QTY), 0.10, true},
                      {_label(COL_COST), 0.15, true},   {_label(COL_PRICE), 0.15, true},
                      {_label(COL_EXPIRY), 0.16, true}, {_label(COL_BATCH), 0.16, false}};
    report.rows.reserve(rows.size());
    for (std::size_t i : rows) {
        // Skips a position outside the table before it indexes either table or days, which have
        // the same length.
        if (i >= table.size())
            continue;
        const DrugRecord &r = table[i];
        report.rows.push_back({{r.name},
                               {QString::number(r.qty), _qty_flag(r)},
                               {money_text(r.cost)},
                               {money_text(r.price)},
                               {_expiry_text(r), _expiry_flag(days[i])},
                               {r.batch}});
    }
    return report;
}

Report make_report(ReportKind kind, const DrugTable &table, const std::vector<std::size_t> &rows,
                   QDate today, const QDateTime &made)
{
    switch (kind) {
    case ReportKind::Reorder:
        return reorder_report(table, made);
    case ReportKind::Expiry:
        return expiry_report(table, today, made);
    case ReportKind::Inventory:
        // Inventory shares the return after the switch, so a value outside the enum also produces
        // the inventory report.
        break;
    }
    return inventory_report(table, rows, today, made);
}
