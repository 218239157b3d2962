#pragma once

// What the printed reports hold: the rows each one lists, in its order, the figures at its
// top and the bars of the expiry chart, as plain text and numbers. Laying them out on
// pages is the renderer's work.

#include "core/stock/stock.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

// The three reports, with their key texts 'reorder', 'expiry', 'inventory'.
enum class ReportKind { Reorder, Expiry, Inventory };

inline constexpr std::array<ReportKind, 3> REPORT_KINDS = {ReportKind::Reorder, ReportKind::Expiry,
                                                           ReportKind::Inventory};

QString report_key(ReportKind kind);
std::optional<ReportKind> report_from_key(QStringView key);
// The Arabic title printed at the top of the report.
QString report_title(ReportKind kind);

// Rows with qty <= LOW_STOCK, the lowest quantity first; equal quantities keep the table's
// order.
std::vector<std::size_t> reorder_rows(const DrugTable &table);

// Rows expired or expiring within EXPIRY_DAYS, the soonest first (so the longest expired
// lead); equal days keep the table's order. `days` is days_series of the table.
std::vector<std::size_t> expiry_rows(const std::vector<std::optional<qint64>> &days);

// The rows the inventory page shows for a stock filter and a search text (trimmed and
// lower-cased here, matched in name or batch), in the table's order.
std::vector<std::size_t> shown_rows(const DrugTable &table, StockFilter filter,
                                    const QString &search, QDate today);

// One bar of the expiry chart: the drugs whose expiry falls in one calendar month (or
// already passed, for the first bar); value_at_cost of its rows is the bar's value.
struct ExpiryBar
{
    QDate month;                   // the month's first day; invalid for the bar of past expiries
    std::vector<std::size_t> rows; // table positions, in table order
    qint64 drugs() const { return qint64(rows.size()); }
};

inline constexpr int CHART_MONTHS = 12;

// 1 + CHART_MONTHS bars: every expired drug, then the current month (from today on) and
// the eleven after it. Expiries later than that and drugs without one are in no bar.
std::vector<ExpiryBar> expiry_bars(const DrugTable &table,
                                   const std::vector<std::optional<qint64>> &days, QDate today);

// How a cell is flagged: as the table colours it (red or orange) or not at all.
enum class Flag { None, Red, Orange };

struct ReportCell
{
    QString text;
    Flag flag = Flag::None;
};

// A column of the report's table: its heading, its share of the table's width and whether
// it holds figures (laid out left to right and centred) or text (in its own direction).
struct ReportColumn
{
    QString heading;
    double share = 1.0;
    bool figure = false;
};

// A line of the report's head: a caption and its figure.
struct ReportFigure
{
    QString caption;
    QString value;
};

// One bar as drawn: its label under it, its height (the number of drugs) and the value at
// cost written under the label.
struct ChartBar
{
    QString label;
    qint64 drugs = 0;
    QString value;
};

// A report ready to be laid out: everything is text but the bars' heights.
struct Report
{
    ReportKind kind = ReportKind::Inventory;
    QString title;
    QString made; // 'yyyy-mm-dd hh:mm'
    std::vector<ReportFigure> figures;
    QString chart_title; // empty: no chart
    std::vector<ChartBar> bars;
    std::vector<ReportColumn> columns;
    std::vector<std::vector<ReportCell>> rows;
};

// The three reports over a table. `made` is when the report is made; `today` the day the
// stock classes are counted against. The inventory report lists exactly `rows` (table
// positions, in the order the user sees them) and counts them against the whole table; its
// first figure, without a caption, is the count line of the inventory page.
Report reorder_report(const DrugTable &table, const QDateTime &made);
Report expiry_report(const DrugTable &table, QDate today, const QDateTime &made);
Report inventory_report(const DrugTable &table, const std::vector<std::size_t> &rows, QDate today,
                        const QDateTime &made);
// One of the three; `rows` is used by the inventory report only.
Report make_report(ReportKind kind, const DrugTable &table, const std::vector<std::size_t> &rows,
                   QDate today, const QDateTime &made);
