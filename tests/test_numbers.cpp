/*
 * Runs written numbers through the number functions, one table row at a time: Qt Test calls each
 * "_data" method first, then the test of the same name once per row, so the columns must match the
 * QFETCH names and types. scan_number() turns a text into a NumberText, whose kind says whether it
 * was readable, and number_value() or whole_value() turns that into a double or a qint64.
 * read_number() does the scanning for a column whose decimal sign is known, and DecimalEvidence
 * finds that sign from the texts of a column.
 */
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
    void decimal_comma_data();
    void decimal_comma();
    void column_reading_data();
    void column_reading();
    void decimal_evidence_data();
    void decimal_evidence();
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
    // The first group may have one to three digits and each later one exactly three, so "12,345.5"
    // gives 12345.5 while "1,20" and "1234,567" further down are refused.
    QTest::newRow("comma thousands, fraction") << u"12,345.5"_s << true << 12345.5;
    QTest::newRow("signed thousands") << u"-1,000,000"_s << true << -1e6;
    // With the point as decimal sign the comma can only part thousands, and a group of one digit
    // is none. The text is refused rather than taken for 1.5 or 15.
    QTest::newRow("decimal comma is not read") << u"1,5"_s << false << 0.0;
    QTest::newRow("short group") << u"1,20"_s << false << 0.0;
    QTest::newRow("long first group") << u"1234,567"_s << false << 0.0;
    QTest::newRow("Indian grouping") << u"12,34,567"_s << false << 0.0;
    // Both groups have the right length here; it is the change of separator within one number that
    // makes it unreadable.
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
    // An unreadable text must give exactly zero: QCOMPARE allows doubles a relative tolerance
    // only, which leaves no room around 0.0.
    QCOMPARE(number_value(number), value);
}

void TestNumbers::whole_values_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    // Truncation goes towards zero; rounding down would give -8.
    QTest::newRow("fraction truncates") << u"-7.9"_s << qint64(-7);
    // This is 2^53 + 1, which a double cannot hold: going through one would give 9007199254740992.
    // Whole digits therefore have to reach the qint64 without that detour.
    QTest::newRow("exact beyond a double") << u"9007199254740993"_s << qint64(9007199254740993);
    QTest::newRow("grouped Arabic") << u"١٬٠٠٠٬٠٠١"_s << qint64(1000001);
    QTest::newRow("saturates") << u"99999999999999999999"_s << std::numeric_limits<qint64>::max();
    // The lowest value has a magnitude one above the highest, so reading the digits as a positive
    // qint64 and negating afterwards would overflow.
    QTest::newRow("lowest") << u"-9223372036854775808"_s << std::numeric_limits<qint64>::min();
    // The exponent counts before the fraction is cut off: 1.5e3 is 1500, whereas cutting first
    // would leave 1e3.
    QTest::newRow("through the exponent") << u"1.5e3"_s << qint64(1500);
    // Zero also stands for "not a number" here, so a caller who must tell "x" from "0" has to look
    // at the kind.
    QTest::newRow("unreadable") << u"x"_s << qint64(0);
}

void TestNumbers::whole_values()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QCOMPARE(whole_value(scan_number(text)), value);
}

// Read with the decimal comma, ',' and '.' trade places; the Arabic signs do not.
void TestNumbers::decimal_comma_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<double>("value");
    QTest::newRow("fraction") << u"12,5"_s << true << 12.5;
    // The same text is 1250 when read with the decimal point. Nothing in it decides between the
    // two, only the sign passed to scan_number().
    QTest::newRow("three decimals of a dinar") << u"1,250"_s << true << 1.25;
    QTest::newRow("point thousands and fraction") << u"-1.250,5"_s << true << -1250.5;
    QTest::newRow("point thousands") << u"1.250.000"_s << true << 1250000.0;
    QTest::newRow("Arabic signs") << u"١٬٢٥٠٫٥"_s << true << 1250.5;
    // The point now parts thousands, and one digit after it is no group. scan_number() does not
    // fall back to the other sign; read_number() does.
    QTest::newRow("point fraction") << u"12.5"_s << false << 0.0;
    QTest::newRow("two decimal signs") << u"1,2,5"_s << false << 0.0;
}

void TestNumbers::decimal_comma()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(double, value);
    const NumberText number = scan_number(text, DecimalSign::Comma);
    QCOMPARE(number.kind == NumberText::FINITE, readable);
    QCOMPARE(number_value(number), value);
}

// A text in a column of a known decimal sign: what reads one way only is read so; what
// reads both ways follows the column; a whole count's thousands stay thousands.
void TestNumbers::column_reading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("comma"); // the column's sign
    QTest::addColumn<bool>("whole");
    QTest::addColumn<double>("value");
    // "12,5" fails as thousands, so the comma can only be a decimal sign, whatever the column
    // says.
    QTest::newRow("comma fraction in a column of points") << u"12,5"_s << false << false << 12.5;
    QTest::newRow("both ways in a column of points") << u"1,250"_s << false << false << 1250.0;
    QTest::newRow("both ways in a column of commas") << u"1,250"_s << true << false << 1.25;
    QTest::newRow("point fraction in a column of commas") << u"12.5"_s << true << false << 12.5;
    // As a fraction this would be 1.2 and count as 1. For a whole column the reading as thousands
    // wins, even where the column's sign is the comma.
    QTest::newRow("count: comma thousands") << u"1,200"_s << true << true << 1200.0;
    QTest::newRow("count: point thousands") << u"1.200"_s << true << true << 1200.0;
    // Too short for a thousands group, so it is read as 2.5 and then truncated by whole_value().
    QTest::newRow("count: comma fraction") << u"2,5"_s << true << true << 2.0;
    QTest::newRow("unreadable") << u"12 kg"_s << true << false << 0.0;
}

void TestNumbers::column_reading()
{
    QFETCH(QString, text);
    QFETCH(bool, comma);
    QFETCH(bool, whole);
    QFETCH(double, value);
    const NumberText n = read_number(text, comma ? DecimalSign::Comma : DecimalSign::Point, whole);
    // Counts go through whole_value() so that the truncation is tested too; the cast only lets
    // both kinds share one column of expected values.
    QCOMPARE(whole ? double(whole_value(n)) : number_value(n), value);
}

void TestNumbers::decimal_evidence_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("lean"); // the file leans to the comma
    QTest::addColumn<bool>("comma");
    QTest::addColumn<bool>("ambiguous");
    // "1,250" alone could be either, but the two others read only with a decimal comma. They
    // outweigh the leaning to the point and leave nothing ambiguous.
    QTest::newRow("dinars settled by a comma fraction")
        << QStringList{u"12,5"_s, u"0,75"_s, u"1,250"_s} << false << false << true << false;
    QTest::newRow("settled by point thousands")
        << QStringList{u"1.250"_s, u"3.100,25"_s} << false << false << true << false;
    QTest::newRow("settled by a point fraction")
        << QStringList{u"12.5"_s, u"1,250"_s} << false << true << false << false;
    // Two texts speak for the comma and one for the point, so contradicting texts are counted
    // against each other, and the result is not called ambiguous.
    QTest::newRow("the majority settles")
        << QStringList{u"12,5"_s, u"0,75"_s, u"3.5"_s} << false << false << true << false;
    // "1,250" reads both ways and "7" has no sign at all. The leaning decides, and ambiguous()
    // reports that it had to.
    QTest::newRow("nothing settles: the leaning")
        << QStringList{u"1,250"_s, u"7"_s} << false << true << true << true;
    QTest::newRow("nothing settles, no leaning")
        << QStringList{u"1,250"_s} << false << false << false << true;
    QTest::newRow("counts: thousands tell nothing")
        << QStringList{u"1,200"_s, u"2,500"_s} << true << false << false << false;
    // The leaning decides here as well, but no text would change its value with the sign, so this
    // is not ambiguous.
    QTest::newRow("plain numbers tell nothing")
        << QStringList{u"12"_s, u"abc"_s, u""_s} << false << true << true << false;
}

void TestNumbers::decimal_evidence()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, whole);
    QFETCH(bool, lean);
    QFETCH(bool, comma);
    QFETCH(bool, ambiguous);
    DecimalEvidence evidence;
    for (const QString &text : texts)
        evidence.add(text, whole);
    // The leaning is passed only when the sign is asked for, after all texts were added; it plays
    // no part in collecting them.
    QCOMPARE(evidence.sign(lean ? DecimalSign::Comma : DecimalSign::Point) == DecimalSign::Comma,
             comma);
    QCOMPARE(evidence.ambiguous(), ambiguous);
}

void TestNumbers::digits_and_limits()
{
    QCOMPARE(latin_digits(u"٣١/٠٥/٢٠٢٧"), u"31/05/2027"_s);
    QCOMPARE(latin_digits(u"۲۰۲۷-۰۵-۳۱ x"), u"2027-05-31 x"_s);
    QCOMPARE(scan_number(u"inf").kind, NumberText::INFINITE);
    QVERIFY(std::isinf(number_value(scan_number(u"-Infinity"))));
    // Out of range upwards must stay huge, and the comparison accepts infinity too; out of range
    // downwards, in the next check, becomes zero.
    QVERIFY(number_value(scan_number(u"1e999")) > 1e308);
    QCOMPARE(number_value(scan_number(u"1e-999")), 0.0);
}

QTEST_GUILESS_MAIN(TestNumbers)
#include "test_numbers.moc"
