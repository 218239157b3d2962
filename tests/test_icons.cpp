/*
 * Checks the icon lookup from two sides: the icon names written in the sources must exist, and a
 * drawn icon must have the asked size and colour. names_used_exist() scans the source folder and
 * tries what it finds, so a mistyped name fails here and not on screen. coloured() draws single
 * icons and inspects their pixels.
 */
#include "ui/icons.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every "fa5s.…" name written in the program's sources.
QStringList names_in_sources()
{
    const QString src = QStringLiteral(VELMORA_TEST_DATA) + u"/../../src"_s;
    // Matches a name where it is written out whole; one put together at run time from pieces is
    // not caught.
    const QRegularExpression name(u"fa5s\\.[a-z0-9-]+"_s);
    QSet<QString> found;
    QDirIterator files(src, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch &m : name.globalMatch(text))
            found.insert(m.captured());
    }
    QStringList result(found.begin(), found.end());
    // A QSet has no fixed order; sorting keeps failure messages the same from run to run.
    result.sort();
    return result;
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void names_used_exist();
    void unknown_names();
    void coloured_data();
    void coloured();
};

void TestIcons::names_used_exist()
{
    const QStringList names = names_in_sources();
    // The sidebar and the dashboard alone name a dozen; finding none means a wrong folder.
    QVERIFY2(names.contains(u"fa5s.pills"_s), qPrintable(names.join(u' ')));
    for (const QString &name : names) {
        QVERIFY2(icons::icon_exists(name), qPrintable(name));
        QVERIFY2(!icons::icon(name, Qt::black).isNull(), qPrintable(name));
    }
}

void TestIcons::unknown_names()
{
    // A right prefix with an unknown name, a name without its prefix, another prefix and an empty
    // name must all be refused.
    QVERIFY(!icons::icon_exists(u"fa5s.no-such-icon"_s));
    QVERIFY(!icons::icon_exists(u"pills"_s));
    QVERIFY(!icons::icon_exists(u"fa5r.pills"_s));
    QVERIFY(!icons::icon_exists(QString()));
}

void TestIcons::coloured_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("side");

    QTest::newRow("pills blue") << u"fa5s.pills"_s << QColor(0x25, 0x63, 0xEB) << 30;
    QTest::newRow("triangle amber")
        << u"fa5s.exclamation-triangle"_s << QColor(0xD9, 0x77, 0x06) << 30;
    QTest::newRow("hourglass orange") << u"fa5s.hourglass-half"_s << QColor(0xEA, 0x58, 0x0C) << 30;
    QTest::newRow("circle red") << u"fa5s.times-circle"_s << QColor(0xDC, 0x26, 0x26) << 30;
    QTest::newRow("coins green") << u"fa5s.coins"_s << QColor(0x16, 0xA3, 0x4A) << 30;
    QTest::newRow("moon pale, small") << u"fa5s.moon"_s << QColor(0xE2, 0xE8, 0xF0) << 16;
    QTest::newRow("sun pale, large") << u"fa5s.sun"_s << QColor(0xE2, 0xE8, 0xF0) << 64;
}

void TestIcons::coloured()
{
    QFETCH(QString, name);
    QFETCH(QColor, color);
    QFETCH(int, side);

    const QPixmap pixmap = icons::pixmap(name, color, QSize(side, side));
    QCOMPARE(pixmap.size(), QSize(side, side));
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // At side 30 the check below wants more than 90 opaque pixels of 900; at side 16, more than
    // 25, since the division drops the fraction.
    int opaque = 0;
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) == 0)
                ++transparent;
            // Smoothed edge pixels are partly transparent and count as neither; the colour is
            // compared on fully opaque pixels, where blending cannot have altered it.
            if (qAlpha(px) != 255)
                continue;
            ++opaque;
            QCOMPARE(QColor(px).name(), color.name());
        }
    }
    // A glyph, not an empty square nor a filled one.
    QVERIFY2(opaque > side * side / 10, qPrintable(QString::number(opaque)));
    QVERIFY(transparent > 0);
}

// QPixmap needs a GUI application, which this macro creates before the tests run.
QTEST_MAIN(TestIcons)
#include "test_icons.moc"
