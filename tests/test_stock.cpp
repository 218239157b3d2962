/*
 * Checks the rules that mark drugs as low, expiring or expired, and the figures and short lists
 * that summarize builds from them. The data-driven tests build records with drug() and in_days()
 * and pass FIXTURE_DAY in explicitly, so the results do not depend on the real date. The last test
 * instead puts a fixed clock behind today() and moves it past midnight.
 */
#include "core/stock/stock.h"

#include <QTest>

#include <cmath>
#include <limits>

#include "support/drugs.h"

using namespace Qt::StringLiterals;

using Rows = std::vector<std::size_t>;
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestStock : public QObject
{
    Q_OBJECT

private slots:
    void filter_keys();
    void passes_data();
    void passes();
    void summary_data();
    void summary();
    void value_data();
    void value();
    void lists_keep_eight_in_order();
    void today_follows_the_clock_across_midnight();
};

void TestStock::filter_keys()
{
    for (StockFilter f :
         {StockFilter::All, StockFilter::Low, StockFilter::Expiring, StockFilter::Expired})
        QCOMPARE(filter_from_key(filter_key(f)), std::optional(f));
    QCOMPARE(filter_key(StockFilter::Expiring), u"expiring");
    QVERIFY(!filter_from_key(u"Low"));
    QVERIFY(!filter_from_key(u""));
}

// The rows sit on both sides of each limit: a quantity of 10 or less is low, 0 to 90 days ahead is
// expiring, and a past day is expired. Low is independent of the date, so the last row is both low
// and expired.
void TestStock::passes_data()
{
    QTest::addColumn<qint64>("qty");
    QTest::addColumn<std::optional<int>>("days");
    QTest::addColumn<bool>("low");
    QTest::addColumn<bool>("expiring");
    QTest::addColumn<bool>("expired");

    const std::optional<int> none;
    QTest::newRow("qty 10 is low") << qint64(10) << none << true << false << false;
    QTest::newRow("qty 11 is not") << qint64(11) << none << false << false << false;
    QTest::newRow("negative qty is low") << qint64(-3) << none << true << false << false;
    QTest::newRow("expires today") << qint64(50) << std::optional(0) << false << true << false;
    QTest::newRow("in 90 days") << qint64(50) << std::optional(90) << false << true << false;
    QTest::newRow("in 91 days") << qint64(50) << std::optional(91) << false << false << false;
    QTest::newRow("yesterday") << qint64(50) << std::optional(-1) << false << false << true;
    QTest::newRow("low and expired") << qint64(1) << std::optional(-5) << true << false << true;
}

void TestStock::passes()
{
    QFETCH(qint64, qty);
    QFETCH(std::optional<int>, days);
    QFETCH(bool, low);
    QFETCH(bool, expiring);
    QFETCH(bool, expired);

    // A time of day late in the evening counts the same calendar day.
    const std::optional<Timestamp> expiry =
        days ? std::optional(in_days(*days, FIXTURE_DAY, QTime(23, 59))) : std::nullopt;
    const DrugRecord r = drug(u"x"_s, qty, 1.0, 2.0, expiry);
    // The leading :: is needed because this test method has the same name and hides the free
    // function.
    QVERIFY(::passes(r, StockFilter::All, FIXTURE_DAY));
    QCOMPARE(::passes(r, StockFilter::Low, FIXTURE_DAY), low);
    QCOMPARE(::passes(r, StockFilter::Expiring, FIXTURE_DAY), expiring);
    QCOMPARE(::passes(r, StockFilter::Expired, FIXTURE_DAY), expired);
}

void TestStock::summary_data()
{
    QTest::addColumn<DrugTable>("table");
    // The texts must follow the order of SUMMARY_FIGURES, since summary() collects them by walking
    // that list.
    QTest::addColumn<QStringList>("figures"); // total, low, soon, expired, value
    QTest::addColumn<Rows>("low_rows");
    QTest::addColumn<Rows>("expiry_rows");

    QTest::newRow("empty") << DrugTable{} << QStringList{u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s}
                           << Rows{} << Rows{};
    // The value is 10 * 2.0 + 11 * 1.5 - 2 * 100.0 + 500 * 4.0 = 1836.5, shown as 1,836 because a
    // half goes to the even neighbour. Row 2 leads the low list with quantity -2. Row 3 expires
    // too far ahead and row 2 has no date, so the expiry list holds only 0 and 1, earliest first.
    QTest::newRow("mixed") << DrugTable{drug(u"a"_s, 10, 2.0, 3.0, in_days(-5)),
                                        drug(u"b"_s, 11, 1.5, 3.0, in_days(3)),
                                        drug(u"c"_s, -2, 100.0, 3.0),
                                        drug(u"d"_s, 500, 4.0, 3.0, in_days(200))}
                           << QStringList{u"4"_s, u"2"_s, u"1"_s, u"1"_s, u"1,836"_s} << Rows{2, 0}
                           << Rows{0, 1};
    // 0.5 and 2.5 round to the even neighbour.
    QTest::newRow("half to even") << DrugTable{drug(u"a"_s, 1, 0.5), drug(u"b"_s, 1, 2.0)}
                                  << QStringList{u"2"_s, u"2"_s, u"0"_s, u"0"_s, u"2"_s}
                                  << Rows{0, 1} << Rows{};
    // An infinite cost leaves no integer to show, so the value becomes a dash while the counts
    // still hold.
    QTest::newRow("no whole figure")
        << DrugTable{drug(u"a"_s, 1, std::numeric_limits<double>::infinity())}
        << QStringList{u"1"_s, u"1"_s, u"0"_s, u"0"_s, u"—"_s} << Rows{0} << Rows{};
}

void TestStock::summary()
{
    QFETCH(DrugTable, table);
    QFETCH(QStringList, figures);
    QFETCH(Rows, low_rows);
    QFETCH(Rows, expiry_rows);

    const StockSummary s = summarize(table, FIXTURE_DAY);
    QStringList seen;
    for (const auto &[key, caption] : SUMMARY_FIGURES)
        seen << figure_text(s, key);
    QCOMPARE(seen, figures);
    QCOMPARE(s.low_rows, low_rows);
    QCOMPARE(s.expiry_rows, expiry_rows);
}

void TestStock::value_data()
{
    QTest::addColumn<DrugTable>("table");
    QTest::addColumn<double>("value");
    QTest::addColumn<std::optional<qint64>>("rounded");

    // 0.1 is not exact in binary: ten of them sum to exactly the double nearest 1.0 only
    // when the sum is exact and rounded once.
    DrugTable tenths(10, drug(u"t"_s, 1, 0.1));
    QTest::newRow("ten tenths") << tenths << 1.0 << std::optional<qint64>(1);
    // A huge cost and its negative cancel exactly, leaving the small one.
    QTest::newRow("cancelling") << DrugTable{drug(u"a"_s, 1, 1e300), drug(u"b"_s, 3, 0.25),
                                             drug(u"c"_s, -1, 1e300)}
                                << 0.75 << std::optional<qint64>(1);
    QTest::newRow("negative") << DrugTable{drug(u"a"_s, -7, 1.5)} << -10.5
                              << std::optional<qint64>(-10);
    // Multiplying 0 by NaN would give NaN and spoil the sum, so a record with zero quantity must
    // add nothing.
    QTest::newRow("zero qty, nan cost")
        << DrugTable{drug(u"a"_s, 0, std::nan(""))} << 0.0 << std::optional<qint64>(0);
    // 1e19 is above the qint64 maximum of about 9.22e18: the double is kept and the rounded value
    // stays empty.
    QTest::newRow("beyond qint64")
        << DrugTable{drug(u"a"_s, 1, 1e19)} << 1e19 << std::optional<qint64>();
}

void TestStock::value()
{
    QFETCH(DrugTable, table);
    QFETCH(double, value);
    QFETCH(std::optional<qint64>, rounded);

    const StockSummary s = summarize(table, FIXTURE_DAY);
    QCOMPARE(s.value, value);
    QCOMPARE(s.rounded_value, rounded);
}

void TestStock::lists_keep_eight_in_order()
{
    DrugTable table;
    // Twelve low drugs, quantities 11 - i: the eight smallest are the last eight, and the
    // two of quantity 3 keep their table order.
    for (int i = 0; i < 12; ++i)
        table.push_back(drug(QString::number(i), 10 - i, 1.0, 1.0, in_days(12 - i)));
    // Row i starts with quantity 10 - i, so row 5 drops from 5 to 3 and ties with row 7. The low
    // list then runs -1, 0, 1, 2, 3, 3, 4, 6, with row 5 before row 7.
    table[5].qty = 3;
    const StockSummary s = summarize(table, FIXTURE_DAY);
    QCOMPARE(s.low, 12);
    QCOMPARE(s.low_rows, (Rows{11, 10, 9, 8, 5, 7, 6, 4}));
    QCOMPARE(s.expiry_rows, (Rows{11, 10, 9, 8, 7, 6, 5, 4}));
    // The two escapes are Unicode isolates: they keep the minus sign on the left of its digit
    // inside right-to-left text.
    QCOMPARE(low_item(table[11]), u"11  —  الكمية: \u2066-1\u2069"_s);
    // The day count comes from the caller and is not worked out from the date, so one record can
    // show both wordings here. Zero days still counts as ahead.
    QCOMPARE(expiry_item(table[11], -5), u"11  —  2026-06-16  (منتهي منذ 5 يوم)"_s);
    QCOMPARE(expiry_item(table[11], 0), u"11  —  2026-06-16  (بعد 0 يوم)"_s);
}

void TestStock::today_follows_the_clock_across_midnight()
{
    FixedToday fixed(QDate(2026, 12, 31));
    fixed.clock().set(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    const DrugRecord r = drug(u"x"_s, 50, 1.0, 1.0, make_timestamp(QDate(2026, 12, 31)));
    QCOMPARE(today(), QDate(2026, 12, 31));
    QVERIFY(::passes(r, StockFilter::Expiring, today()));
    QCOMPARE(summarize({r}).soon, 1);
    // One second turns 23:59:59 on 31 December into 1 January, and the same unchanged record goes
    // from expiring to expired.
    fixed.clock().advance_secs(1);
    QCOMPARE(today(), QDate(2027, 1, 1));
    QVERIFY(::passes(r, StockFilter::Expired, today()));
    QCOMPARE(summarize({r}).expired, 1);
}

QTEST_GUILESS_MAIN(TestStock)
#include "test_stock.moc"
