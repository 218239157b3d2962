#include "core/base/clock.h"
#include "ui/toast.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Drives the banner through one step: "show" (a message), "half" (its fade half way),
// "end" (its fade to the end value), "timeout" (the display timer fires).
void step(Toast &toast, const QString &what)
{
    QPropertyAnimation *anim = toast.animation();
    if (what == u"show")
        toast.show_message(u"رسالة"_s, u"success"_s);
    else if (what == u"half")
        anim->setCurrentTime(anim->duration() / 2);
    else if (what == u"end")
        anim->setCurrentTime(anim->duration());
    else if (what == u"timeout")
        QVERIFY(QMetaObject::invokeMethod(toast.timer(), "timeout"));
    else
        QFAIL("unknown step");
}

} // namespace

class TestToast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    void kinds_data();
    void kinds();
    void states_data();
    void states();
    void geometry_data();
    void geometry();
    void stays_put_when_parent_resizes();
    void real_time_cycle();
    void parts_in_order();
    void undo_button_data();
    void undo_button();
    void hover_data();
    void hover();
};

void TestToast::kinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("icon");
    QTest::newRow("success") << u"success"_s << u"#16A34A"_s << u"✓"_s;
    QTest::newRow("error") << u"error"_s << u"#DC2626"_s << u"✕"_s;
    QTest::newRow("info") << u"info"_s << u"#2563EB"_s << u"ℹ"_s;
}

void TestToast::kinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, colour);
    QFETCH(QString, icon);

    QWidget parent;
    parent.resize(800, 600);
    Toast toast(&parent);
    QCOMPARE(toast.objectName(), u"toast"_s);
    QVERIFY(toast.isHidden());

    const QString text = u"<b>فشل</b> &amp; <i>x</i>"_s;
    toast.show_message(text, kind);
    QCOMPARE(toast.styleSheet(), u"#toast{background:"_s + colour +
                                     u";border-radius:10px;}QLabel{color:white;"
                                     "font-weight:600;font-size:13px;}"_s);
    QCOMPARE(toast.icon_label()->text(), icon);
    QCOMPARE(toast.text_label()->text(), text);
    // Markup in a message is shown as typed.
    QCOMPARE(toast.text_label()->textFormat(), Qt::PlainText);
    QCOMPARE(toast.icon_label()->textFormat(), Qt::PlainText);
    QVERIFY(!toast.text_label()->wordWrap());
    // The size was taken with the banner's own font in place.
    QCOMPARE(toast.text_label()->font().pixelSize(), 13);
    QCOMPARE(toast.text_label()->font().weight(), QFont::DemiBold);
    QCOMPARE(toast.size(), toast.sizeHint());
}

void TestToast::states_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<bool>("fading");    // an animation is running
    QTest::addColumn<double>("towards"); // its end value

    QTest::newRow("fading in") << QStringList{u"show"_s} << true << 0.0 << true << 1.0;
    QTest::newRow("shown") << QStringList{u"show"_s, u"end"_s} << true << 1.0 << false << 1.0;
    QTest::newRow("fading out") << QStringList{u"show"_s, u"end"_s, u"timeout"_s} << true << 1.0
                                << true << 0.0;
    QTest::newRow("hidden after fading out")
        << QStringList{u"show"_s, u"end"_s, u"timeout"_s, u"end"_s} << false << 0.0 << false << 0.0;
    QTest::newRow("message during fade-in starts from transparent")
        << QStringList{u"show"_s, u"half"_s, u"show"_s} << true << 0.0 << true << 1.0;
    QTest::newRow("message while shown")
        << QStringList{u"show"_s, u"end"_s, u"show"_s, u"half"_s} << true << 0.5 << true << 1.0;
    QTest::newRow("interrupted fade-out does not hide")
        << QStringList{u"show"_s, u"end"_s, u"timeout"_s, u"half"_s, u"show"_s} << true << 0.0
        << true << 1.0;
    QTest::newRow("interrupted fade-out, then shown")
        << QStringList{u"show"_s, u"end"_s, u"timeout"_s, u"half"_s, u"show"_s, u"end"_s} << true
        << 1.0 << false << 1.0;
    QTest::newRow("timeout during fade-in fades out from opaque")
        << QStringList{u"show"_s, u"half"_s, u"timeout"_s} << true << 1.0 << true << 0.0;
    QTest::newRow("message after hiding")
        << QStringList{u"show"_s, u"end"_s, u"timeout"_s, u"end"_s, u"show"_s, u"end"_s} << true
        << 1.0 << false << 1.0;
}

void TestToast::states()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, visible);
    QFETCH(double, opacity);
    QFETCH(bool, fading);
    QFETCH(double, towards);

    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    Toast toast(&parent);
    QCOMPARE(toast.animation()->duration(), 250);
    QCOMPARE(toast.timer()->interval(), 3200);
    QVERIFY(toast.timer()->isSingleShot());
    QCOMPARE(toast.timer()->timerType(), Qt::PreciseTimer);

    for (const QString &what : steps) {
        step(toast, what);
        if (what == u"show") {
            // Every message restarts the full display time.
            QVERIFY(toast.timer()->isActive());
            QVERIFY(toast.timer()->remainingTime() > 3000);
        }
    }
    QCOMPARE(toast.isVisible(), visible);
    QCOMPARE(toast.effect()->opacity(), opacity);
    QCOMPARE(toast.animation()->state() == QAbstractAnimation::Running, fading);
    QCOMPARE(toast.animation()->endValue().toDouble(), towards);
}

void TestToast::geometry_data()
{
    QTest::addColumn<int>("parent_width");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("shorter second message")
        << 800 << u"تمت إضافة الدواء بنجاح إلى المخزون"_s << u"تم الحذف"_s;
    QTest::newRow("longer second message") << 801 << u"تم"_s << u"تم حفظ التعديلات"_s;
    QTest::newRow("wider than the window")
        << 301 << u"تم"_s << u"فشل الحفظ: "_s + QString(200, u'x');
}

void TestToast::geometry()
{
    QFETCH(int, parent_width);
    QFETCH(QString, first);
    QFETCH(QString, second);

    QWidget parent;
    parent.resize(parent_width, 600);
    parent.show();
    Toast toast(&parent);

    int previous = -1;
    for (const QString &text : {first, second}) {
        toast.show_message(text, u"info"_s);
        const QSize size = toast.size();
        QCOMPARE(size, toast.sizeHint());
        QVERIFY(size.width() > toast.text_label()->fontMetrics().horizontalAdvance(text));
        const int offset = parent_width - size.width();
        const int x = offset >= 0 ? offset / 2 : -((1 - offset) / 2); // rounded down
        QCOMPARE(toast.pos(), QPoint(x, 600 - size.height() - 30));
        if (previous >= 0)
            QCOMPARE(size.width() < previous, second.size() < first.size());
        previous = size.width();
    }
}

void TestToast::stays_put_when_parent_resizes()
{
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    Toast toast(&parent);
    toast.show_message(u"تم الحذف"_s, u"success"_s);
    const QPoint where = toast.pos();
    parent.resize(1000, 700);
    QCoreApplication::processEvents();
    QCOMPARE(toast.pos(), where);
}

void TestToast::real_time_cycle()
{
    // The whole cycle at a twentieth of its length: 12 ms of fade, 160 ms shown.
    const ManualClock fast(QDateTime::currentDateTime(), 0.05);
    const ScopedClock scope(fast);
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    Toast toast(&parent);

    // When the toast was first fully shown and when it began to fade, as they happened: a
    // loaded machine can make them later, never earlier.
    QElapsedTimer clock;
    qint64 shown_at = -1;
    qint64 fading_at = -1;
    connect(toast.effect(), &QGraphicsOpacityEffect::opacityChanged, this, [&](qreal opacity) {
        if (opacity >= 1.0 && shown_at < 0)
            shown_at = clock.elapsed();
        else if (opacity < 1.0 && shown_at >= 0 && fading_at < 0)
            fading_at = clock.elapsed();
    });
    clock.start();
    toast.show_message(u"تم حفظ التعديلات"_s, u"success"_s);
    QCOMPARE(toast.animation()->duration(), 12);
    QCOMPARE(toast.timer()->interval(), 160);
    QTRY_VERIFY_WITH_TIMEOUT(shown_at >= 0, 1000);
    QVERIFY(toast.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!toast.isVisible(), 3000);
    // Held at full opacity its whole shown time, then faded out.
    QVERIFY2(fading_at >= 160, qPrintable(QString::number(fading_at)));
    QVERIFY(clock.elapsed() >= 160 + 12);
    QCOMPARE(toast.effect()->opacity(), 0.0);
}

// The layout and its labels come first, then the effect, the fade and the timer.
void TestToast::parts_in_order()
{
    QWidget parent;
    Toast toast(&parent);
    const QObjectList parts = toast.children();
    const qsizetype layout = parts.indexOf(toast.layout());
    const qsizetype text = parts.indexOf(toast.text_label());
    QVERIFY(layout >= 0 && text > layout);
    QVERIFY(parts.indexOf(toast.undo_button()) > text);
    for (QObject *later :
         {static_cast<QObject *>(toast.effect()), static_cast<QObject *>(toast.animation()),
          static_cast<QObject *>(toast.timer())})
        QVERIFY(parts.indexOf(later) > text);
}

void TestToast::undo_button_data()
{
    QTest::addColumn<QList<bool>>("messages"); // undoable or not, in order
    QTest::newRow("a change") << QList<bool>{true};
    QTest::newRow("an information") << QList<bool>{false};
    QTest::newRow("a change, then its undo") << QList<bool>{true, false};
    QTest::newRow("an error, then a change") << QList<bool>{false, true};
}

// A change's banner carries "تراجع" after its text, sized and centred with it; a click on it
// asks for the undo. Other messages have no button.
void TestToast::undo_button()
{
    QFETCH(QList<bool>, messages);

    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    Toast toast(&parent);
    QPushButton *button = toast.undo_button();
    QSignalSpy clicks(&toast, &Toast::undo_clicked);
    toast.show_message(u"تم الحذف"_s, u"success"_s);
    const int plain = toast.width();
    for (bool undoable : messages)
        toast.show_message(u"تم الحذف"_s, u"success"_s, undoable);
    const bool shown = messages.back();

    QCOMPARE(button->isVisible(), shown);
    QCOMPARE(button->text(), u"تراجع"_s);
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QCOMPARE(toast.size(), toast.sizeHint());
    QCOMPARE(toast.width() > plain + button->sizeHint().width(), shown);
    QCOMPARE(toast.pos().x(), (800 - toast.width()) / 2);
    // What it shows stands in the middle of the banner: as far from its left edge as from
    // its right one.
    QRect content = toast.icon_label()->geometry() | toast.text_label()->geometry();
    if (shown)
        content |= button->geometry();
    QCOMPARE(content.left(), toast.width() - 1 - content.right());
    if (!shown)
        return;
    // Right to left: the text stands right of the button.
    QVERIFY(button->geometry().right() < toast.text_label()->geometry().left());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    // A click elsewhere on the banner does nothing.
    QTest::mouseClick(toast.text_label(), Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
}

void TestToast::hover_data()
{
    QTest::addColumn<bool>("undoable");
    QTest::newRow("a change, held while the pointer is on it") << true;
    QTest::newRow("an information, gone in its time") << false;
}

// The banner of a change stays while the pointer rests on it, past its time, and goes its
// full time after the pointer has left; a banner without the button goes in its time.
void TestToast::hover()
{
    QFETCH(bool, undoable);
    const ManualClock fast(QDateTime::currentDateTime(), 0.05); // 160 ms shown, 12 ms fades
    const ScopedClock scope(fast);
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTest::mouseMove(&parent, QPoint(5, 5));
    Toast toast(&parent);
    toast.show_message(u"تم الحذف"_s, u"success"_s, undoable);
    QTest::mouseMove(toast.text_label(), toast.text_label()->rect().center());
    QTRY_VERIFY(toast.underMouse());

    QTest::qWait(600);
    QCOMPARE(toast.isVisible(), undoable);
    if (!undoable)
        return;
    QCOMPARE(toast.effect()->opacity(), 1.0);

    QTest::mouseMove(&parent, QPoint(5, 5));
    QTRY_VERIFY(!toast.underMouse());
    QElapsedTimer left;
    left.start();
    QTRY_VERIFY_WITH_TIMEOUT(!toast.isVisible(), 3000);
    QVERIFY2(left.elapsed() >= 160, qPrintable(QString::number(left.elapsed())));
}

QTEST_MAIN(TestToast)
#include "test_toast.moc"
