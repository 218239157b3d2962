/*
 * Checks record_problem() on a good record and on variants that differ from it in one field.
 * record_data() builds the variants, and record() runs once for each, comparing whether the answer
 * is empty with whether the record should be kept.
 */
#include "core/stock/checks.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(DrugRecord)

class TestChecks : public QObject
{
    Q_OBJECT

private slots:
    void record_data()
    {
        QTest::addColumn<DrugRecord>("record");
        QTest::addColumn<bool>("kept");

        const DrugRecord good{u"Panadol"_s, 12, 3.5, 5.0, std::nullopt, u"B-1"_s};
        // Changes a copy and leaves `good` as it is, so a refused row can be refused for its one
        // changed field alone.
        auto with = [&](auto change) {
            DrugRecord r = good;
            change(r);
            return r;
        };
        QTest::newRow("ordinary") << good << true;
        QTest::newRow("negative quantity") << with([](DrugRecord &r) { r.qty = -7; }) << true;
        QTest::newRow("quantity at the limit")
            << with([](DrugRecord &r) { r.qty = MAX_QTY; }) << true;
        QTest::newRow("quantity past the limit")
            << with([](DrugRecord &r) { r.qty = MAX_QTY + 1; }) << false;
        // The largest qint64 is what a conversion that clamps would leave behind. It has to fail
        // like any other quantity past the limit.
        QTest::newRow("saturated quantity")
            << with([](DrugRecord &r) { r.qty = std::numeric_limits<qint64>::max(); }) << false;
        QTest::newRow("blank name") << with([](DrugRecord &r) { r.name = u"  "_s; }) << false;
        QTest::newRow("NUL in name")
            << with([](DrugRecord &r) { r.name = u"Pan"_s + QChar(0) + u"adol"_s; }) << false;
        QTest::newRow("line break in batch")
            << with([](DrugRecord &r) { r.batch = u"B\n1"_s; }) << false;
        QTest::newRow("Arabic name with tashkeel")
            << with([](DrugRecord &r) { r.name = u"بَنادول"_s; }) << true;
        QTest::newRow("longest name")
            << with([](DrugRecord &r) { r.name = QString(MAX_TEXT_LENGTH, u'x'); }) << true;
        QTest::newRow("name too long")
            << with([](DrugRecord &r) { r.name = QString(MAX_TEXT_LENGTH + 1, u'x'); }) << false;
        QTest::newRow("infinite cost")
            << with([](DrugRecord &r) { r.cost = std::numeric_limits<double>::infinity(); })
            << false;
        // Every ordered comparison with NaN is false, so a check of the form "greater than the
        // limit" would let it through.
        QTest::newRow("price not a number")
            << with([](DrugRecord &r) { r.price = std::nan(""); }) << false;
        // Finite, so a test for infinity and NaN alone would keep it. The size has to be checked
        // too.
        QTest::newRow("huge price") << with([](DrugRecord &r) { r.price = 1e308; }) << false;
        QTest::newRow("negative cost") << with([](DrugRecord &r) { r.cost = -3; }) << true;
    }

    void record()
    {
        QFETCH(DrugRecord, record);
        QFETCH(bool, kept);
        // An empty answer means no problem. The wording of a refusal is not compared.
        QCOMPARE(record_problem(record).isEmpty(), kept);
    }
};

QTEST_GUILESS_MAIN(TestChecks)
#include "test_checks.moc"
