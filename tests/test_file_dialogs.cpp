#include "ui/file_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

struct Seen
{
    QString folder;   // where the dialog opened
    QString proposed; // the name it proposed
    QString question; // the text of a question it asked before accepting, if any
};

// Arms a timer that types a name into the file dialog about to open and accepts it, saying
// yes to a question about replacing a file.
void answer_with(const QString &name, Seen &seen)
{
    QTimer::singleShot(0, qApp, [name, &seen] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.folder = dialog->directory().absolutePath();
        auto *edit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        seen.proposed = edit->text();
        edit->setText(name);
        QTimer::singleShot(0, qApp, [&seen] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen.question = box->text();
                box->button(QMessageBox::Yes)->click();
            }
        });
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

} // namespace

class TestFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    void export_names_data();
    void export_names();
    void folder_of_the_last_choice();
    void import_shows_every_readable_file();
};

void TestFileDialogs::export_names_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("path"); // relative to the folder
    QTest::addColumn<bool>("asked");   // whether replacing an existing file was asked

    QTest::newRow("no suffix gets .xlsx") << u"stock"_s << u"stock.xlsx"_s << false;
    QTest::newRow("with .xlsx") << u"stock.xlsx"_s << u"stock.xlsx"_s << false;
    QTest::newRow("another suffix is left") << u"stock.v2"_s << u"stock.v2"_s << false;
    QTest::newRow("no suffix, the .xlsx exists: asked")
        << u"existing"_s << u"existing.xlsx"_s << true;
}

void TestFileDialogs::export_names()
{
    QFETCH(QString, typed);
    QFETCH(QString, path);
    QFETCH(bool, asked);

    QTemporaryDir dir;
    QFile existing(dir.filePath(u"existing.xlsx"_s));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    file_dialogs::set_last_folder(dir.path());

    Seen seen;
    answer_with(typed, seen);
    QCOMPARE(file_dialogs::export_path(nullptr), dir.filePath(path));
    QCOMPARE(seen.folder, QDir(dir.path()).absolutePath());
    QCOMPARE(seen.proposed, u"pharmacy_stock.xlsx"_s);
    QCOMPARE(!seen.question.isEmpty(), asked);
    if (asked)
        QVERIFY2(seen.question.contains(u"existing.xlsx"_s), qPrintable(seen.question));
}

// Each dialog opens where the previous one, import or export, left off.
void TestFileDialogs::folder_of_the_last_choice()
{
    QTemporaryDir first, second;
    QFile workbook(second.filePath(u"in.xlsx"_s));
    QVERIFY(workbook.open(QIODevice::WriteOnly));
    workbook.close();
    file_dialogs::set_last_folder(first.path());

    Seen seen;
    answer_with(second.filePath(u"in.xlsx"_s), seen);
    QCOMPARE(file_dialogs::import_path(nullptr), second.filePath(u"in.xlsx"_s));
    QCOMPARE(seen.folder, QDir(first.path()).absolutePath());
    QCOMPARE(file_dialogs::last_folder(), QDir(second.path()).absolutePath());

    answer_with(u"out"_s, seen);
    QCOMPARE(file_dialogs::export_path(nullptr), second.filePath(u"out.xlsx"_s));
    QCOMPARE(seen.folder, QDir(second.path()).absolutePath());

    // A cancelled dialog leaves the folder as it was.
    QTimer::singleShot(0, qApp, [] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    QCOMPARE(file_dialogs::import_path(nullptr), QString());
    QCOMPARE(file_dialogs::last_folder(), QDir(second.path()).absolutePath());
}

// The import's dialog opens on a filter that lets every kind of file it reads through.
void TestFileDialogs::import_shows_every_readable_file()
{
    QStringList patterns;
    QTimer::singleShot(0, qApp, [&patterns] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const QString filter = dialog->selectedNameFilter();
        const qsizetype open = filter.indexOf(u'(');
        patterns = filter.mid(open + 1, filter.lastIndexOf(u')') - open - 1).split(u' ');
        dialog->reject();
    });
    QCOMPARE(file_dialogs::import_path(nullptr), QString());
    QVERIFY(!patterns.isEmpty());
    for (const QString &suffix :
         {u"xlsx"_s, u"xlsm"_s, u"xls"_s, u"csv"_s, u"tsv"_s, u"txt"_s, u"htm"_s, u"html"_s})
        QVERIFY2(QDir::match(patterns, u"stock."_s + suffix), qPrintable(suffix));
}

QTEST_MAIN(TestFileDialogs)
#include "test_file_dialogs.moc"
