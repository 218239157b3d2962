// The lasting banner: its notice, its buttons, and its colours under both themes.

#include "ui/banner.h"
#include "ui/theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Lets a Banner::Kind be held in a QVariant, which is how addColumn() and QFETCH carry it from the
// data rows to the test. The macro specialises a Qt template, so it stands at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Banner::Kind)

namespace {

// Relative luminance as WCAG defines it: 0 for black and 1 for white, since the three weights add
// up to 1. Alpha is ignored.
double luminance(const QColor &c)
{
    // Undoes the sRGB curve of one channel. Values 0 to 10 take the straight part (10 / 255 =
    // 0.0392), 11 and above the power.
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The order of the two colours does not matter. The ratio runs from 1 for equal colours to 1.05 /
// 0.05 = 21 for black and white, and the 0.05 keeps the divisor above zero.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TestBanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    // Runs after every data row too, so a theme set on the whole application by one row does not
    // reach the next.
    void cleanup() { qApp->setStyleSheet(QString()); }
    void notice_and_clear();
    void actions();
    void action_that_replaces_the_notice();
    void readable_in_both_themes_data();
    void readable_in_both_themes();
};

void TestBanner::notice_and_clear()
{
    QWidget window;
    Banner banner(&window);
    // The window is not shown in this test, so isVisible() would be false throughout. isHidden()
    // tells the banner's own state.
    QVERIFY(banner.isHidden());
    QVERIFY(!banner.has_notice());

    const QString text = u"تعذّر قراءة ملف البيانات: <b>file is not a database</b>"_s;
    banner.show_notice(text, Banner::Kind::Error);
    QVERIFY(!banner.isHidden());
    QCOMPARE(banner.text(), text);
    QCOMPARE(banner.kind(), Banner::Kind::Error);
    // With Qt's automatic format the <b> in the notice could be taken as markup. Plain text keeps
    // the tags as letters.
    QCOMPARE(banner.text_label()->textFormat(), Qt::PlainText);
    QVERIFY(banner.text_label()->wordWrap());

    // A path reads left to right inside the Arabic text; the notice itself is unchanged.
    const QString notice = u"لا يمكن إنشاء ملفات في مجلد البيانات /home/a/Velmora: Read-only"_s;
    banner.show_notice(notice, Banner::Kind::Warning);
    // Only the label's copy gets the isolates U+2066 and U+2069. They close around the path before
    // the colon, and text() has to give the notice back without them.
    QCOMPARE(banner.text_label()->text(),
             u"لا يمكن إنشاء ملفات في مجلد البيانات \u2066/home/a/Velmora\u2069: Read-only"_s);
    QCOMPARE(banner.text(), notice);

    // It stays: nothing times it out.
    QTest::qWait(50);
    QVERIFY(!banner.isHidden());

    banner.clear();
    QVERIFY(banner.isHidden());
    QVERIFY(!banner.has_notice());
}

void TestBanner::actions()
{
    Banner banner;
    QSignalSpy spy(&banner, &Banner::action);
    banner.show_notice(u"فشل الحفظ"_s, Banner::Kind::Warning,
                       {{u"retry"_s, u"حاول مرة أخرى"_s}, {u"backup"_s, u"فتح نسخة احتياطية"_s}});
    QPushButton *retry = banner.button(u"retry"_s);
    QPushButton *backup = banner.button(u"backup"_s);
    QVERIFY(retry && backup);
    QCOMPARE(retry->text(), u"حاول مرة أخرى"_s);
    QCOMPARE(backup->text(), u"فتح نسخة احتياطية"_s);
    // Clicked in the reverse of the order they were given in, so the ids in the spy show which
    // button was pressed and not merely that one was.
    QTest::mouseClick(backup, Qt::LeftButton);
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), u"backup"_s);
    QCOMPARE(spy.at(1).at(0).toString(), u"retry"_s);
    // Clicking does not clear it; the program does once the trouble is over.
    QVERIFY(banner.has_notice());

    // A new notice brings its own buttons only.
    banner.show_notice(u"ملاحظة"_s, Banner::Kind::Info);
    // button() has to answer null for an id that the present notice does not have.
    QVERIFY(!banner.button(u"retry"_s));
    QVERIFY(!banner.button(u"backup"_s));
}

void TestBanner::action_that_replaces_the_notice()
{
    // Trying again may fail again: the handler shows a new notice while the clicked
    // button's signal is still running.
    Banner banner;
    int tries = 0;
    // The connection is direct, so this runs inside mouseClick(), before the click returns.
    connect(&banner, &Banner::action, &banner, [&](const QString &) {
        ++tries;
        banner.show_notice(u"فشل الحفظ مرة %1"_s.arg(tries), Banner::Kind::Error,
                           {{u"retry"_s, u"حاول مرة أخرى"_s}});
    });
    banner.show_notice(u"فشل الحفظ"_s, Banner::Kind::Error, {{u"retry"_s, u"حاول مرة أخرى"_s}});
    for (int i = 0; i < 3; ++i) {
        // Looked up again on each pass, because the handler has replaced the button of the pass
        // before.
        QTest::mouseClick(banner.button(u"retry"_s), Qt::LeftButton);
        // An object given to deleteLater() goes when its DeferredDelete event is delivered, and no
        // event loop runs between these clicks. Sending the events by hand lets replaced buttons
        // go before the next click and the final count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(tries, 3);
    QCOMPARE(banner.text(), u"فشل الحفظ مرة 3"_s);
    // Four notices were shown, each with one button. Only the last one's may remain.
    QCOMPARE(banner.findChildren<QPushButton *>().size(), 1);
}

void TestBanner::readable_in_both_themes_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<Banner::Kind>("kind");
    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        QTest::addRow("%s error", qPrintable(theme)) << theme << Banner::Kind::Error;
        QTest::addRow("%s warning", qPrintable(theme)) << theme << Banner::Kind::Warning;
        QTest::addRow("%s info", qPrintable(theme)) << theme << Banner::Kind::Info;
    }
}

void TestBanner::readable_in_both_themes()
{
    QFETCH(QString, theme);
    QFETCH(Banner::Kind, kind);
    qApp->setStyleSheet(stylesheet(theme));
    QWidget window;
    window.resize(800, 200);
    auto *banner = new Banner(&window);
    banner->show_notice(u"لا يمكن الكتابة في ملف البيانات"_s, kind,
                        {{u"retry"_s, u"حاول مرة أخرى"_s}});
    // The window has no layout, so the banner is sized by hand, and after show_notice() so that
    // the hint takes in the text and the button.
    banner->resize(800, banner->sizeHint().height());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const Banner::Colors colors = Banner::colors(kind);
    // 7 to 1 is the WCAG AAA level for normal text. On failure the message gives the ratio that
    // was found.
    QVERIFY2(contrast(colors.text, colors.background) >= 7.0,
             qPrintable(QString::number(contrast(colors.text, colors.background))));

    // What is drawn: the banner's own ground, and text in its own colour, whatever the
    // theme's colours for widgets, labels and buttons are.
    const QImage image = banner->grab().toImage();
    QCOMPARE(image.pixelColor(4, 4), colors.background);
    const QRect text = banner->text_label()->geometry();
    int text_pixels = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=. A pixel counts
    // at 4.5 rather than 7 because smoothed glyph edges are paler than the text colour.
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x)
            text_pixels += contrast(image.pixelColor(x, y), colors.background) >= 4.5;
    }
    QVERIFY2(text_pixels > 50, qPrintable(QString::number(text_pixels)));
    QPushButton *retry = banner->button(u"retry"_s);
    QCOMPARE(retry->palette().color(QPalette::ButtonText), colors.text);
}

QTEST_MAIN(TestBanner)
#include "test_banner.moc"
