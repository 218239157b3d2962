/*
 * Checks the Arabic wording that Qt's own widgets show once the translations are loaded: first
 * joined_arabic() on plain strings, then the buttons of message boxes and file dialogs, then the
 * context menu of a line edit. initTestCase() loads the translation into the application before
 * the other tests run, and the widget tests depend on that. If Qt's Arabic file is absent, the
 * skip there skips the whole class.
 */
#include "ui/translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void buttons_data();
    void buttons();
    void text_field_menu();
};

void TestTranslations::initTestCase()
{
    QApplication::setLayoutDirection(Qt::RightToLeft);
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_ar.qm"_s))
        QSKIP("Qt's Arabic translation is not installed");
    // Comes before any widget is made, since the buttons and menu entries below take their texts
    // when they are created.
    load_qt_translations(qApp);
}

void TestTranslations::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter at the start") << u"&نعم"_s << u"نعم"_s;
    QTest::newRow("letter inside the word") << u"ا&فتح"_s << u"افتح"_s;
    QTest::newRow("letter in the second word") << u"لا لل&كلّ"_s << u"لا للكلّ"_s;
    // In a Qt label "&&" stands for one drawn ampersand, not for a shortcut letter, so both
    // characters have to remain.
    QTest::newRow("a real ampersand stays") << u"نسخ && لصق"_s << u"نسخ && لصق"_s;
    // This replacement applies to the whole text; the next row shows the same word left alone when
    // more follows it.
    QTest::newRow("cut short") << u"ألغِ"_s << u"إلغاء"_s;
    QTest::newRow("cut short, inside a longer text stays") << u"ألغِ الكل"_s << u"ألغِ الكل"_s;
    QTest::newRow("latin keeps its letter") << u"&Open"_s << u"&Open"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestTranslations::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(joined_arabic(text), shown);
}

void TestTranslations::buttons_data()
{
    QTest::addColumn<QString>("where");
    // One number serves both classes: QMessageBox and QDialogButtonBox give their standard buttons
    // the same values.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("question: yes") << u"question"_s << int(QDialogButtonBox::Yes) << u"نعم"_s;
    QTest::newRow("question: no") << u"question"_s << int(QDialogButtonBox::No) << u"لا"_s;
    QTest::newRow("question: cancel")
        << u"question"_s << int(QDialogButtonBox::Cancel) << u"إلغاء"_s;
    QTest::newRow("open dialog: open") << u"open"_s << int(QDialogButtonBox::Open) << u"افتح"_s;
    QTest::newRow("open dialog: cancel")
        << u"open"_s << int(QDialogButtonBox::Cancel) << u"إلغاء"_s;
    QTest::newRow("save dialog: save") << u"save"_s << int(QDialogButtonBox::Save) << u"احفظ"_s;
}

// Qt's own buttons on the program's questions and file dialogs, as they are drawn.
void TestTranslations::buttons()
{
    QFETCH(QString, where);
    QFETCH(int, button);
    QFETCH(QString, text);

    QAbstractButton *found = nullptr;
    QMessageBox box(QMessageBox::Question, u"x"_s, u"x"_s,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QFileDialog dialog(nullptr, u"x"_s, QDir::tempPath());
    if (where == u"question") {
        found = box.button(QMessageBox::StandardButton(button));
    } else {
        // A native dialog has no Qt button box to search, so this is set before the dialog is
        // shown.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The accept mode decides whether the dialog's accepting button is Open or Save.
        dialog.setAcceptMode(where == u"open" ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *buttons = dialog.findChild<QDialogButtonBox *>(u"buttonBox"_s);
        QVERIFY(buttons);
        found = buttons->button(QDialogButtonBox::StandardButton(button));
    }
    QVERIFY(found);
    QCOMPARE(found->text(), text);
}

// The right-click menu of a text field, as the user opens it: no entry has a shortcut letter
// inside its Arabic word.
void TestTranslations::text_field_menu()
{
    QLineEdit field(u"نص"_s);
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    // The caller owns this menu. Declared after the field, it is deleted first.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    int arabic = 0;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        QVERIFY2(!action->text().contains(u'&'), qPrintable(action->text()));
        // Counts entries holding an alef or a lam, so that an empty or untranslated menu cannot
        // pass. A word such as "نسخ" has neither and is not counted, hence a minimum instead of an
        // exact number.
        arabic += action->text().contains(u"ا"_s) || action->text().contains(u"ل"_s);
    }
    QVERIFY(arabic >= 3);
}

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
