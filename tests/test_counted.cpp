/*
 * Checks the Arabic wording that counted() gives for a number of drugs. Each row pairs a number
 * with the full text expected, covering the edges of the plural forms, digit grouping and negative
 * numbers.
 */
#include "core/text/counted.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// In order: one, two, 3 to 10, 11 to 99, and the rest. The first two have no %1, since the word
// itself says the number.
const CountWords DRUGS{u"دواء واحد", u"دواءين", u"%1 أدوية", u"%1 دواءً", u"%1 دواء"};

} // namespace

class TestCounted : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
};

void TestCounted::forms_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("words");

    QTest::newRow("0") << qint64(0) << u"0 دواء"_s;
    QTest::newRow("1") << qint64(1) << u"دواء واحد"_s;
    QTest::newRow("2") << qint64(2) << u"دواءين"_s;
    QTest::newRow("3") << qint64(3) << u"3 أدوية"_s;
    QTest::newRow("10") << qint64(10) << u"10 أدوية"_s;
    QTest::newRow("11") << qint64(11) << u"11 دواءً"_s;
    QTest::newRow("18") << qint64(18) << u"18 دواءً"_s;
    QTest::newRow("99") << qint64(99) << u"99 دواءً"_s;
    // Past 99 the last two digits choose the form: 103 goes by 03 and 111 by 11, while 100 and 102
    // take the last form. The words for one and two are not used for 102.
    QTest::newRow("100") << qint64(100) << u"100 دواء"_s;
    QTest::newRow("102") << qint64(102) << u"102 دواء"_s;
    QTest::newRow("103") << qint64(103) << u"103 أدوية"_s;
    QTest::newRow("111") << qint64(111) << u"111 دواءً"_s;
    QTest::newRow("1,001") << qint64(1001) << u"1,001 دواء"_s;
    QTest::newRow("100,000") << qint64(100000) << u"100,000 دواء"_s;
    QTest::newRow("-2") << qint64(-2) << u"دواءين"_s;
    // It ends in 08, so it takes the form for 3 to 10. Its absolute value does not fit in a
    // qint64, so plain negation would overflow.
    QTest::newRow("least qint64") << std::numeric_limits<qint64>::min()
                                  << u"-9,223,372,036,854,775,808 أدوية"_s;
}

void TestCounted::forms()
{
    QFETCH(qint64, n);
    QFETCH(QString, words);
    QCOMPARE(counted(n, DRUGS), words);
}

QTEST_GUILESS_MAIN(TestCounted)
#include "test_counted.moc"
