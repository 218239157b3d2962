/*
 * Checks how a drug table becomes report data: which rows are listed and in what order, the bars
 * of the expiry chart, the stock value at cost, and the finished texts and flags of two reports.
 * Days are counted from one fixed date, so the results don't depend on the clock. Most tests are
 * table driven: a slot ending in _data fills named rows, then its partner runs once for each row
 * and fetches the columns by name. Expected row lists hold indexes into the table, not drugs.
 */
#include "core/stock/report_data.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

using Rows = std::vector<std::size_t>;
using Days = std::vector<std::optional<qint64>>;

// Test columns travel as QVariant values, so a type of our own has to be declared to Qt's
// meta-type system before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Days)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(StockFilter)

namespace {

// Every test counts against this day, a Friday in December: the chart's months cross a
// year and February.
const QDate TODAY(2026, 12, 18);
// Built from TODAY, so it has to stay below it: globals of one file are initialised in the order
// they are written.
const QDateTime MADE(TODAY, QTime(9, 5));

// Days count from TODAY and are negative in the past. Leaving them out gives no expiry at all,
// which differs from 0, a drug that expires today. The price is twice the cost unless a test sets
// it afterwards.
DrugRecord drug(const QString &name, qint64 qty, double cost = 1.0,
                std::optional<qint64> days = std::nullopt, const QString &batch = QString())
{
    DrugRecord r{name, qty, cost, cost * 2, std::nullopt, batch};
    if (days)
        r.expiry = make_timestamp(TODAY.addDays(*days));
    return r;
}

// One entry per table row, in table order, so the same index serves both the table and its days.
Days days_of(const DrugTable &table)
{
    Days days;
    for (const DrugRecord &r : table)
        days.push_back(days_left(r.expiry, TODAY));
    return days;
}

// Drops the flags, so the tests compare those cell by cell.
QStringList texts(const std::vector<ReportCell> &row)
{
    QStringList result;
    for (const ReportCell &cell : row)
        result << cell.text;
    return result;
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs a test with its data by name
// alone: renaming one of a pair without the other leaves QFETCH without its columns.
class TestReportData : public QObject
{
    Q_OBJECT

private slots:
    void reorder_order_data();
    void reorder_order();
    void expiry_order_data();
    void expiry_order();
    void shown_data();
    void shown();
    void chart_bars_data();
    void chart_bars();
    void value_at_cost_data();
    void value_at_cost();
    void expiry_report_rows();
    void inventory_report_rows_and_figures();
    void report_keys();
};

void TestReportData::reorder_order_data()
{
    QTest::addColumn<QList<qint64>>("quantities");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("lowest first, 10 in, 11 out") << QList<qint64>{11, 10, 3, 0} << Rows{3, 2, 1};
    QTest::newRow("negative before zero") << QList<qint64>{0, -5, 2} << Rows{1, 0, 2};
    // Rows 1 and 3 tie at 1, rows 0, 2 and 4 at 5; a sort that isn't stable could swap them.
    QTest::newRow("equal quantities keep table order")
        << QList<qint64>{5, 1, 5, 1, 5} << Rows{1, 3, 0, 2, 4};
    QTest::newRow("nothing low") << QList<qint64>{11, 400} << Rows{};
}

void TestReportData::reorder_order()
{
    QFETCH(QList<qint64>, quantities);
    QFETCH(Rows, rows);
    DrugTable table;
    for (qint64 qty : quantities)
        table.push_back(drug(u"d"_s, qty));
    QCOMPARE(reorder_rows(table), rows);
}

void TestReportData::expiry_order_data()
{
    QTest::addColumn<Days>("days");
    QTest::addColumn<Rows>("rows");
    // Both ends of the range: day 90 is listed and 91 is not. Row 3 expires today and comes before
    // row 2.
    QTest::newRow("90 in, 91 out, no expiry out") << Days{std::nullopt, 91, 90, 0} << Rows{3, 2};
    QTest::newRow("longest expired first") << Days{5, -1, -30, 0} << Rows{2, 1, 3, 0};
    QTest::newRow("equal days keep table order") << Days{7, -2, 7, -2} << Rows{1, 3, 0, 2};
}

void TestReportData::expiry_order()
{
    QFETCH(Days, days);
    QFETCH(Rows, rows);
    QCOMPARE(expiry_rows(days), rows);
}

void TestReportData::shown_data()
{
    QTest::addColumn<StockFilter>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("all") << StockFilter::All << QString() << Rows{0, 1, 2, 3};
    QTest::newRow("low") << StockFilter::Low << QString() << Rows{1, 2};
    QTest::newRow("expiring includes today") << StockFilter::Expiring << QString() << Rows{0};
    QTest::newRow("expired") << StockFilter::Expired << QString() << Rows{1};
    // Row 0 matches by its name, Panadol, and row 3 only by its batch, JAPAN-1.
    QTest::newRow("search name or batch, trimmed, any case")
        << StockFilter::All << u" PAN "_s << Rows{0, 3};
    // Rows 1 and 2 are low and rows 0 and 3 match the text; no row does both.
    QTest::newRow("search and filter combine") << StockFilter::Low << u"pan"_s << Rows{};
}

void TestReportData::shown()
{
    QFETCH(StockFilter, filter);
    QFETCH(QString, search);
    QFETCH(Rows, rows);
    const DrugTable table = {drug(u"Panadol"_s, 40, 1, 0), drug(u"Brufen"_s, 3, 1, -1),
                             drug(u"Cataflam"_s, 10), drug(u"Zyrtec"_s, 50, 1, 91, u"JAPAN-1"_s)};
    QCOMPARE(shown_rows(table, filter, search, TODAY), rows);
}

void TestReportData::chart_bars_data()
{
    QTest::addColumn<QDate>("expiry");
    QTest::addColumn<int>("bar"); // -1: in no bar
    // Yesterday lies in December 2026 as well, yet it goes to bar 0: the day decides what is past,
    // not the month.
    QTest::newRow("yesterday: past") << TODAY.addDays(-1) << 0;
    QTest::newRow("years ago: past") << QDate(2019, 1, 1) << 0;
    QTest::newRow("today: this month") << TODAY << 1;
    QTest::newRow("end of this month") << QDate(2026, 12, 31) << 1;
    QTest::newRow("first of next month, next year") << QDate(2027, 1, 1) << 2;
    QTest::newRow("end of February") << QDate(2027, 2, 28) << 3;
    QTest::newRow("last day of the twelfth month") << QDate(2027, 11, 30) << 12;
    // December again, a year on: comparing month numbers without the year would put it in bar 1.
    QTest::newRow("thirteenth month: none") << QDate(2027, 12, 1) << -1;
}

void TestReportData::chart_bars()
{
    QFETCH(QDate, expiry);
    QFETCH(int, bar);
    DrugTable table = {drug(u"no expiry"_s, 5), drug(u"d"_s, 4, 2.5)};
    // One minute before midnight: the time of day must not push an expiry into the next day or
    // month.
    table[1].expiry = make_timestamp(expiry, QTime(23, 59));
    const std::vector<ExpiryBar> bars = expiry_bars(table, days_of(table), TODAY);
    QCOMPARE(bars.size(), std::size_t(1 + CHART_MONTHS));
    QVERIFY(!bars[0].month.isValid());
    QCOMPARE(bars[1].month, QDate(2026, 12, 1));
    QCOMPARE(bars[12].month, QDate(2027, 11, 1));
    for (int i = 0; i < int(bars.size()); ++i)
        QCOMPARE(bars[std::size_t(i)].rows, i == bar ? Rows{1} : Rows{});
}

void TestReportData::value_at_cost_data()
{
    QTest::addColumn<QList<qint64>>("quantities");
    QTest::addColumn<QList<double>>("costs");
    QTest::addColumn<std::optional<qint64>>("value");
    // 1.25 + 1.25 = 2.5, which goes to 2; in the next row 7 x 0.5 = 3.5 goes to 4. Rounding half
    // up would give 3 and 4.
    QTest::newRow("half rounds to even, down")
        << QList<qint64>{1, 1} << QList<double>{1.25, 1.25} << std::optional<qint64>(2);
    QTest::newRow("half rounds to even, up")
        << QList<qint64>{7} << QList<double>{0.5} << std::optional<qint64>(4);
    QTest::newRow("negative stock lowers it")
        << QList<qint64>{10, -3} << QList<double>{2, 4} << std::optional<qint64>(8);
    // Zero times infinity is NaN and would spoil the whole sum, so a row without stock must add
    // nothing.
    QTest::newRow("infinite cost of no stock counts nothing")
        << QList<qint64>{0, 2} << QList<double>{std::numeric_limits<double>::infinity(), 3}
        << std::optional<qint64>(6);
    QTest::newRow("infinite cost on stock has no value")
        << QList<qint64>{1, 2} << QList<double>{std::numeric_limits<double>::infinity(), 3}
        << std::optional<qint64>();
    QTest::newRow("beyond qint64 has no value") << QList<qint64>{std::numeric_limits<qint64>::max()}
                                                << QList<double>{4} << std::optional<qint64>();
}

void TestReportData::value_at_cost()
{
    QFETCH(QList<qint64>, quantities);
    QFETCH(QList<double>, costs);
    QFETCH(std::optional<qint64>, value);
    DrugTable table;
    Rows rows;
    for (int i = 0; i < quantities.size(); ++i) {
        table.push_back(drug(u"d"_s, quantities[i], costs[i]));
        rows.push_back(std::size_t(i));
    }
    // A row left out is not counted.
    table.push_back(drug(u"left out"_s, 1000, 1000));
    // The leading :: is needed: inside the class the plain name means this test slot, which hides
    // the function under test.
    QCOMPARE(::value_at_cost(table, rows), value);
}

void TestReportData::expiry_report_rows()
{
    // Listed are gone (-5), soon (10) and edge (90), in that order. Later, at 200 days, and none,
    // without an expiry, stay out.
    const DrugTable table = {drug(u"later"_s, 30, 1, 200), drug(u"soon"_s, 4, 10.25, 10),
                             drug(u"gone"_s, 12, 3, -5, u"B1"_s), drug(u"none"_s, 1),
                             drug(u"edge"_s, 11, 2.5, 90)};
    const Report report = expiry_report(table, TODAY, MADE);
    QCOMPARE(report.made, u"2026-12-18 09:05"_s);
    QCOMPARE(report.rows.size(), std::size_t(3));
    QCOMPARE(texts(report.rows[0]),
             (QStringList{u"gone"_s, u"12"_s, u"B1"_s, u"2026-12-13"_s, u"منتهي منذ 5 يوم"_s}));
    QCOMPARE(texts(report.rows[1]),
             (QStringList{u"soon"_s, u"4"_s, QString(), u"2026-12-28"_s, u"بعد 10 يوم"_s}));
    QCOMPARE(texts(report.rows[2]).last(), u"بعد 90 يوم"_s);
    // The days and the date share the date's colour; the quantity its own.
    QCOMPARE(report.rows[0][3].flag, Flag::Red);
    QCOMPARE(report.rows[0][4].flag, Flag::Red);
    QCOMPARE(report.rows[0][1].flag, Flag::None);
    QCOMPARE(report.rows[1][1].flag, Flag::Red);
    QCOMPARE(report.rows[1][3].flag, Flag::Orange);
    // 12 x 3 + 4 x 10.25 + 11 x 2.5 = 104.5, to the even 104.
    QCOMPARE(report.figures[0].value, u"1"_s);
    // Soon and edge are still to expire; gone is counted in the figure before.
    QCOMPARE(report.figures[1].value, u"2"_s);
    QCOMPARE(report.figures[2].value, u"104"_s);
    // The chart counts the whole table, not only the listed rows.
    QCOMPARE(report.bars.size(), std::size_t(1 + CHART_MONTHS));
    QCOMPARE(report.bars[0].label, u"منتهية"_s);
    QCOMPARE(report.bars[0].drugs, 1);
    QCOMPARE(report.bars[0].value, u"36"_s);
    QCOMPARE(report.bars[1].label, u"2026-12"_s);
    QCOMPARE(report.bars[1].drugs, 1);
    // Bar 1 is December 2026, so bar 4 is March 2027: edge expires 90 days after 18 December, on
    // 18 March. Later, at 200 days, falls on 6 July, in bar 8, worth 30 x 1.
    QCOMPARE(report.bars[4].label, u"2027-03"_s);
    QCOMPARE(report.bars[4].drugs, 1);
    QCOMPARE(report.bars[8].label, u"2027-07"_s);
    QCOMPARE(report.bars[8].drugs, 1);
    QCOMPARE(report.bars[8].value, u"30"_s);
}

void TestReportData::inventory_report_rows_and_figures()
{
    DrugTable table = {drug(u"a"_s, 25, 1234.5, 200, u"P-1"_s), drug(u"b"_s, 4, 10, -1),
                       drug(u"c"_s, 11, 1, 3), drug(u"d"_s, -2, 1)};
    // Replaces the doubled cost of 2,469 from the helper, so a mix-up of cost and price would
    // show.
    table[0].price = 1500;
    // Rows as a view sorted them; the report keeps that order.
    const Report report = inventory_report(table, {2, 0}, TODAY, MADE);
    QCOMPARE(report.rows.size(), std::size_t(2));
    QCOMPARE(texts(report.rows[0]).first(), u"c"_s);
    QCOMPARE(texts(report.rows[1]), (QStringList{u"a"_s, u"25"_s, u"1,234.50"_s, u"1,500.00"_s,
                                                 u"2027-07-06"_s, u"P-1"_s}));
    QCOMPARE(report.rows[0][4].flag, Flag::Orange);
    QStringList figures;
    for (const ReportFigure &f : report.figures)
        figures << f.caption + u"="_s + f.value;
    // 25 x 1234.5 + 40 + 11 - 2 = 30911.5, to the even 30912.
    QCOMPARE(figures, (QStringList{u"=عرض 2 من 4 دواء"_s, u"إجمالي الأدوية=4"_s,
                                   u"نواقص المخزون=2"_s, u"قريبة الانتهاء=1"_s,
                                   u"منتهية الصلاحية=1"_s, u"قيمة المخزون (بالتكلفة)=30,912"_s}));
}

void TestReportData::report_keys()
{
    // Each kind must survive the trip to its key and back, so two kinds can't share a key.
    for (ReportKind kind : REPORT_KINDS)
        QCOMPARE(report_from_key(report_key(kind)), std::optional<ReportKind>(kind));
    QCOMPARE(report_key(ReportKind::Expiry), u"expiry"_s);
    QVERIFY(!report_from_key(u"Reorder"));
}

// Runs with a QCoreApplication only, so no display is needed. The moc include below is required
// because a class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestReportData)
#include "test_report_data.moc"
