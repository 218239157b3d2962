#include "core/text/numbers.h"

#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

// Number texts as people write them, Arabic digits and thousands separators included.
class TestNumbers : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void whole_values_data();
    void whole_values();
    void digits_and_limits();
};

void TestNumbers::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << u" 12 "_s << true << 12.0;
    QTest::newRow("exponent") << u"1e3"_s << true << 1000.0;
    QTest::newRow("fraction") << u"-2.50"_s << true << -2.5;
    QTest::newRow("leading point") << u".5"_s << true << 0.5;
    QTest::newRow("trailing point") << u"5."_s << true << 5.0;
    QTest::newRow("Arabic-Indic digits") << u"١٢"_s << true << 12.0;
    QTest::newRow("Eastern Arabic-Indic digits") << u"۱۲۳"_s << true << 123.0;
    QTest::newRow("Arabic decimal sign") << u"٢٫٥"_s << true << 2.5;
    QTest::newRow("Arabic thousands") << u"١٬٢٠٠"_s << true << 1200.0;
    QTest::newRow("Arabic thousands and fraction") << u"١٬٢٣٤٬٥٦٧٫٥"_s << true << 1234567.5;
    QTest::newRow("comma thousands") << u"1,200"_s << true << 1200.0;
    QTest::newRow("comma thousands, fraction") << u"12,345.5"_s << true << 12345.5;
    QTest::newRow("signed thousands") << u"-1,000,000"_s << true << -1e6;
    QTest::newRow("decimal comma is not read") << u"1,5"_s << false << 0.0;
    QTest::newRow("short group") << u"1,20"_s << false << 0.0;
    QTest::newRow("long first group") << u"1234,567"_s << false << 0.0;
    QTest::newRow("Indian grouping") << u"12,34,567"_s << false << 0.0;
    QTest::newRow("separators mixed") << u"1,234٬567"_s << false << 0.0;
    QTest::newRow("separator first") << u",200"_s << false << 0.0;
    QTest::newRow("separator in the fraction") << u"1.234,5"_s << false << 0.0;
    QTest::newRow("unit after") << u"12 kg"_s << false << 0.0;
    QTest::newRow("word") << u"abc"_s << false << 0.0;
    QTest::newRow("empty") << u""_s << false << 0.0;
    QTest::newRow("exponent without digits") << u"1e"_s << false << 0.0;
}

void TestNumbers::reads()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(double, value);
    const NumberText number = scan_number(text);
    QCOMPARE(number.kind == NumberText::FINITE, readable);
    QCOMPARE(number_value(number), value);
}

void TestNumbers::whole_values_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::newRow("fraction truncates") << u"-7.9"_s << qint64(-7);
    QTest::newRow("exact beyond a double") << u"9007199254740993"_s << qint64(9007199254740993);
    QTest::newRow("grouped Arabic") << u"١٬٠٠٠٬٠٠١"_s << qint64(1000001);
    QTest::newRow("saturates") << u"99999999999999999999"_s << std::numeric_limits<qint64>::max();
    QTest::newRow("lowest") << u"-9223372036854775808"_s << std::numeric_limits<qint64>::min();
    QTest::newRow("through the exponent") << u"1.5e3"_s << qint64(1500);
    QTest::newRow("unreadable") << u"x"_s << qint64(0);
}

void TestNumbers::whole_values()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QCOMPARE(whole_value(scan_number(text)), value);
}

void TestNumbers::digits_and_limits()
{
    QCOMPARE(latin_digits(u"٣١/٠٥/٢٠٢٧"), u"31/05/2027"_s);
    QCOMPARE(latin_digits(u"۲۰۲۷-۰۵-۳۱ x"), u"2027-05-31 x"_s);
    QCOMPARE(scan_number(u"inf").kind, NumberText::INFINITE);
    QVERIFY(std::isinf(number_value(scan_number(u"-Infinity"))));
    QVERIFY(number_value(scan_number(u"1e999")) > 1e308);
    QCOMPARE(number_value(scan_number(u"1e-999")), 0.0);
}

QTEST_GUILESS_MAIN(TestNumbers)
#include "test_numbers.moc"
