/*
 * Runs error messages through messages::in_arabic, then through a Banner and a Toast, and compares
 * the resulting Arabic wording and tooltips with fixed expectations. Qt Test pairs each slot with
 * the one of the same name ending in _data and calls it once per row of that table. The column
 * names given to addColumn must therefore match the variables named in QFETCH, in type as well.
 */
#include "ui/banner.h"
#include "ui/messages.h"
#include "ui/toast.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so the widgets built later start out
    // right-to-left.
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    void in_arabic_data();
    void in_arabic();
    void shown_with_the_original_data();
    void shown_with_the_original();
};

void TestMessages::in_arabic_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("read-only database")
        << u"تعذّر الكتابة في ملف البيانات: attempt to write a readonly database"_s
        << u"تعذّر الكتابة في ملف البيانات: ملف البيانات للقراءة فقط"_s;
    QTest::newRow("after a path, the path stays")
        << u"تعذّر قراءة /home/a/pharmacy.db: file is not a database"_s
        << u"تعذّر قراءة /home/a/pharmacy.db: الملف ليس ملف بيانات"_s;
    QTest::newRow("the system's errno text")
        << u"تعذّر استبدال ملف البيانات: Operation not permitted"_s
        << u"تعذّر استبدال ملف البيانات: العملية غير مسموح بها"_s;
    // The whole run from "connection to server" to the hint on the second line becomes one Arabic
    // phrase; host, address and port are dropped with it.
    QTest::newRow("libpq's lines, all of them")
        << u"تعذّر الوصول إلى الخادم: connection to server at \"db\" (10.0.0.5), port 5432 "
           "failed: Connection refused\n\tIs the server running on that host and accepting "
           "TCP/IP connections?"_s
        << u"تعذّر الوصول إلى الخادم: رفض الخادم الاتصال (أهو يعمل؟)"_s;
    // The parentheses around the second reason go too, and an Arabic comma joins the two.
    QTest::newRow("two reasons, in their order")
        << u"تعذّر الحفظ: disk I/O error (Disk quota exceeded)"_s
        << u"تعذّر الحفظ: خطأ في القراءة من القرص أو الكتابة عليه، تجاوزت حصة القرص"_s;
    // "Permission denied" alone has other Arabic, as the path row of the next table shows, so the
    // longer phrase has to win here. The "ERROR:" prefix and the table name disappear.
    QTest::newRow("the longer of two reasons in the same words")
        << u"تعذّر قراءة المخزون من الخادم: ERROR:  permission denied for table drugs"_s
        << u"تعذّر قراءة المخزون من الخادم: ليس لهذا المستخدم إذن بذلك على الخادم"_s;
    QTest::newRow("any case, no Arabic before")
        << u"FILE IS NOT A DATABASE"_s << u"الملف ليس ملف بيانات"_s;
    QTest::newRow("an unknown reason stays")
        << u"تعذّر الحفظ: something else went wrong"_s << u"تعذّر الحفظ: something else went wrong"_s;
    QTest::newRow("Arabic alone stays")
        << u"ملف البيانات مقفل من برنامج آخر"_s << u"ملف البيانات مقفل من برنامج آخر"_s;
}

void TestMessages::in_arabic()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(messages::in_arabic(message), shown);
}

void TestMessages::shown_with_the_original_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tooltip");
    // U+2066 and U+2069 isolate the path as left-to-right, so its slashes keep their order inside
    // Arabic text. The tooltip holds the message without these marks.
    QTest::newRow("a reason said in Arabic, the path isolated")
        << u"تعذّر فتح /srv/velmora/pharmacy.db: Permission denied"_s
        << u"تعذّر فتح \u2066/srv/velmora/pharmacy.db\u2069: لا يُسمح بالوصول"_s
        << u"تعذّر فتح /srv/velmora/pharmacy.db: Permission denied"_s;
    // The closing mark comes before the Arabic semicolon, which is not part of the path.
    QTest::newRow("Arabic already: no tooltip")
        << u"فشل التصدير: لا يُصدَّر إلى مجلد ملف البيانات /home/a/Velmora؛ اختر مكاناً آخر."_s
        << u"فشل التصدير: لا يُصدَّر إلى مجلد ملف البيانات \u2066/home/a/Velmora\u2069؛ اختر "
           "مكاناً آخر."_s
        << QString();
}

// The banner and the toast put the Arabic on screen and keep the system's words for the
// tooltip.
void TestMessages::shown_with_the_original()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QFETCH(QString, tooltip);

    QWidget window;
    window.resize(900, 500);
    Banner banner(&window);
    banner.show_notice(message, Banner::Kind::Error);
    QCOMPARE(banner.text_label()->text(), shown);
    QCOMPARE(banner.text_label()->toolTip(), tooltip);
    // text() gives back the message as passed in, without translation or isolation marks, unlike
    // the label.
    QCOMPARE(banner.text(), message);

    Toast toast(&window);
    toast.show_message(message, u"error"_s);
    QCOMPARE(toast.text_label()->text(), shown);
    QCOMPARE(toast.toolTip(), tooltip);

    // The next notice carries its own tooltip, or none.
    banner.show_notice(u"تم"_s, Banner::Kind::Info);
    toast.show_message(u"تم"_s, u"info"_s);
    // In the first row both tooltips were filled above, so this proves they are cleared; a null
    // QString equals an empty one.
    QCOMPARE(banner.text_label()->toolTip(), QString());
    QCOMPARE(toast.toolTip(), QString());
}

// Supplies main() with a QApplication, which widgets need.
QTEST_MAIN(TestMessages)
#include "test_messages.moc"
