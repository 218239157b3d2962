// The window over a store that cannot be read, cannot be written, or was changed by another
// program: what it says, that it writes nothing until the user chooses, and that each
// choice loses nothing.

#include "core/store/storage.h"
#include "core/store/store.h"
#include "ui/banner.h"
#include "ui/inventory_page.h"
#include "ui/main_window.h"
#include "ui/table_model.h"
#include "ui/toast.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>
#include <unistd.h>

#include "support/drugs.h"
#include "support/files.h"
#include "support/mount.h"
#include "support/sql.h"
#include "support/store_window.h"

using namespace Qt::StringLiterals;

namespace {

// Reads through a new store object, so the answer is what the file holds and not what a window has
// in memory. The order counts too, as callers compare whole lists.
QStringList stored_names()
{
    return names(SqliteStore(db_path()).load().table);
}

// Adds a drug through the model; the failure's kind, or -1 when it was saved.
int add(MainWindow &window, const QString &name)
{
    // A failed save does not take the drug back out of the model: callers find the name in df()
    // even when a kind is returned. Exceptions of another type are not caught here.
    try {
        window.model()->add(drug(name));
        return -1;
    } catch (const SaveFailed &e) {
        return int(e.why());
    }
}

// A failed check here leaves this helper, not the test that called it; the test is still marked as
// failed.
void click(Banner *banner, const QString &id)
{
    QPushButton *button = banner->button(id);
    QVERIFY2(button, qPrintable(id));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks the button of that object name in the next message box.
void answer_box(const QString &button)
{
    // Call this before the action that opens the box. The box blocks its caller in an event loop
    // of its own, and that loop is what runs this timer.
    QTimer::singleShot(0, qApp, [button] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Without the wanted button the box is closed, so the test goes on to fail in its own
            // checks instead of waiting for an answer.
            if (auto *b = box->findChild<QPushButton *>(button))
                b->click();
            else
                box->close();
        }
    });
}

} // namespace

class TestWindowStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    void init();
    void readable_store_shows_no_banner();
    void unreadable_at_start_data();
    void unreadable_at_start();
    void changed_elsewhere();
    void read_only_store();
    void close_with_unsaved_changes();
    void no_export_into_the_store_folder();
    void no_store_folder();
    void values_it_cannot_keep_named();

private:
    // Replaced before each test, which deletes the folder of the test before it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWindowStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The store is found through this variable. Tests that need it elsewhere set it again before
    // they open a window.
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
}

void TestWindowStore::readable_store_shows_no_banner()
{
    // Written before the window is made, because the window reads the store as it opens.
    save({drug(u"a"_s)});
    StoreWindow window;
    QVERIFY(!window.banner()->has_notice());
    QCOMPARE(add(window, u"b"_s), -1);
    QCOMPARE(stored_names(), (QStringList{u"a"_s, u"b"_s}));
    QVERIFY(!window.banner()->has_notice());
}

void TestWindowStore::unreadable_at_start_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    // The names still expected on screen: none where the table cannot be read at all, the good
    // rows where one value is at fault.
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("damaged") << u"damaged"_s << u"تالف"_s << QStringList{};
    QTest::newRow("no name column") << u"foreign"_s << u"ليس على الشكل"_s << QStringList{};
    QTest::newRow("one unreadable quantity")
        << u"quantity"_s << u"ليس على الشكل"_s << QStringList{u"a"_s};
    QTest::newRow("locked past the busy timeout") << u"locked"_s << u"مقفل"_s << QStringList{};
}

void TestWindowStore::unreadable_at_start()
{
    QFETCH(QString, fault);
    QFETCH(QString, says);
    QFETCH(QStringList, shown);
    const QString path = db_path();
    save({drug(u"a"_s)});
    // Taken while the file is still whole, before the fault is made.
    SqliteStore(path).make_copy();
    sqlite3 *other = nullptr;
    if (fault == u"damaged") {
        // 15 characters 100 times give 1500 bytes that do not start with the header of an SQLite
        // file, so SQLite refuses to open it as a database.
        QVERIFY(write_all(path, QByteArray("not a database ").repeated(100)));
    } else if (fault == u"foreign") {
        // The file remains a valid database; what it lacks is the column the drugs' names are read
        // from.
        QCOMPARE(sql_error(path, "ALTER TABLE drugs RENAME COLUMN name TO drug"), QString());
    } else if (fault == u"quantity") {
        // 1e999 is beyond the range of a double and SQLite stores it as infinity. Row b is then
        // unreadable while row a still loads.
        QCOMPARE(sql_error(path, "INSERT INTO drugs (name, qty) VALUES ('b', 1e999)"), QString());
    } else {
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
        // The second connection holds its lock while the window starts and until the ROLLBACK
        // below.
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Taken after the fault, so the later comparisons show that the window left the faulty file as
    // it found it.
    const QByteArray before = read_all(path);

    StoreWindow window;
    Banner *banner = window.banner();
    QVERIFY(banner->has_notice());
    QCOMPARE(banner->kind(), Banner::Kind::Error);
    QVERIFY2(banner->text().contains(says), qPrintable(banner->text()));
    QVERIFY(banner->button(u"retry"_s));
    QVERIFY(banner->button(u"copies"_s));
    // A locked file is whole and needs just another try, so putting it aside is not offered.
    QCOMPARE(banner->button(u"aside"_s) != nullptr, fault != u"locked");
    QCOMPARE(names(window.model()->df()), shown);

    // A change is kept on screen and nothing is written.
    QCOMPARE(add(window, u"n"_s), int(SaveFailed::Why::Blocked));
    QCOMPARE(names(window.model()->df()), shown + QStringList{u"n"_s});
    QVERIFY(banner->has_notice());
    if (fault != u"locked")
        QCOMPARE(read_all(path), before);

    if (fault == u"locked") {
        // The lock has to be gone before the click, or the new read would meet it again.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // Read again: the change made meanwhile is applied to what the store holds.
        click(banner, u"retry"_s);
        QCOMPARE(stored_names(), (QStringList{u"a"_s, u"n"_s}));
    } else {
        click(banner, u"aside"_s);
        // The new file starts from what was on screen: a and n for the unreadable quantity, n
        // alone for the damaged file.
        QCOMPARE(stored_names(), shown + QStringList{u"n"_s});
        const QStringList aside =
            QDir(QFileInfo(path).path()).entryList({u"pharmacy.db.unreadable-*"_s}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        if (fault == u"damaged")
            QCOMPARE(read_all(QFileInfo(path).path() + u'/' + aside[0]), before);
    }
    QVERIFY(!banner->has_notice());
    QCOMPARE(names(window.model()->df()), stored_names());
    // Saving works again without a further choice, whichever button ended the notice.
    QCOMPARE(add(window, u"later"_s), -1);
}

void TestWindowStore::changed_elsewhere()
{
    save({drug(u"a"_s)});
    StoreWindow window;
    // A second store object plays the other program. Its save puts x into the file after the
    // window has read it, so the window's next save meets content it does not know.
    SqliteStore other(db_path());
    other.load();
    other.save({drug(u"a"_s), drug(u"x"_s)});

    QCOMPARE(add(window, u"n"_s), int(SaveFailed::Why::Changed));
    Banner *banner = window.banner();
    QVERIFY2(banner->text().contains(u"تغيّر ملف البيانات من برنامج آخر"_s),
             qPrintable(banner->text()));
    // Neither side is lost at this point: the file keeps the other program's x, the screen keeps
    // the user's n.
    QCOMPARE(stored_names(), (QStringList{u"a"_s, u"x"_s}));
    QCOMPARE(names(window.model()->df()), (QStringList{u"a"_s, u"n"_s}));

    click(banner, u"reload"_s);
    // Reload reads a and x from the file, then applies the pending n on top, which is why n comes
    // last. The result is also written, as the next check shows.
    QCOMPARE(names(window.model()->df()), (QStringList{u"a"_s, u"x"_s, u"n"_s}));
    QCOMPARE(stored_names(), (QStringList{u"a"_s, u"x"_s, u"n"_s}));
    QVERIFY(!banner->has_notice());
    QVERIFY(!window.model()->inventory().unsaved());
}

void TestWindowStore::read_only_store()
{
    // Permission bits do not hold root back, so a read-only file would still be written; a
    // read-only mount refuses root as well.
    if (geteuid() != 0)
        QSKIP("a read-only mount needs root");
    Mount disk{m_dir->filePath(u"disk"_s)};
    const QString &point = disk.point;
    QVERIFY(QDir().mkpath(point));
    disk.mounted = run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s, u"tmpfs"_s, point});
    if (!disk.mounted)
        QSKIP("could not mount a tmpfs here");
    // Gives mount's exit code, 0 on success. The mode is joined into a single option, such as
    // "remount,ro".
    const auto remount = [&](const char *how) {
        return QProcess::execute(u"mount"_s, {u"-o"_s, u"remount,"_s + QLatin1String(how), point});
    };
    qputenv("APPDATA", QFile::encodeName(point));
    // The store has to be made while the mount is still writable.
    save({drug(u"a"_s)});
    QCOMPARE(remount("ro"), 0);
    {
        StoreWindow window;
        Banner *banner = window.banner();
        // Said at once, before any change is lost.
        QCOMPARE(banner->kind(), Banner::Kind::Warning);
        QVERIFY2(banner->text().contains(u"لا يمكن حفظ أي تغيير"_s), qPrintable(banner->text()));

        // Failed, not Blocked: the store was read without trouble, so the save is attempted and
        // the disk refuses it.
        QCOMPARE(add(window, u"n"_s), int(SaveFailed::Why::Failed));
        QCOMPARE(banner->kind(), Banner::Kind::Error);
        QVERIFY2(banner->text().contains(u"لم يُحفظ التعديل"_s), qPrintable(banner->text()));
        click(banner, u"retry"_s);
        QVERIFY(banner->has_notice()); // still read-only

        QCOMPARE(remount("rw"), 0);
        // The same button now succeeds. The drug n stayed in the model through the failed save and
        // the failed retry, and reaches the file here.
        click(banner, u"retry"_s);
        QVERIFY(!banner->has_notice());
        QCOMPARE(stored_names(), (QStringList{u"a"_s, u"n"_s}));
    }
}

void TestWindowStore::close_with_unsaved_changes()
{
    save({drug(u"a"_s)});
    StoreWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SqliteStore other(db_path());
    other.load();
    // Replaces a by x behind the window's back, so the add below is refused and leaves an unsaved
    // change to ask about.
    other.save({drug(u"x"_s)});
    QCOMPARE(add(window, u"n"_s), int(SaveFailed::Why::Changed));

    // Set up first, because close() does not return until the box is answered.
    answer_box(u"stay"_s);
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(stored_names(), QStringList{u"x"_s});

    answer_box(u"closeAnyway"_s);
    QVERIFY(window.close());
    // Closing anyway gives up n; it does not overwrite the x of the other program.
    QCOMPARE(stored_names(), QStringList{u"x"_s});

    // With nothing unsaved no question is asked.
    StoreWindow calm;
    calm.show();
    // No answer is set up here, so a question would keep close() waiting.
    QVERIFY(calm.close());
}

void TestWindowStore::no_export_into_the_store_folder()
{
    save({drug(u"a"_s)});
    const QString path = db_path();
    const QByteArray before = read_all(path);
    StoreWindow window;
    // The store file itself and a file in a folder below it: both places are refused.
    for (const QString &target : {path, QFileInfo(path).path() + u"/backups/stock.xlsx"_s}) {
        window.export_file(target);
        QVERIFY2(window.toast()->text_label()->text().contains(u"لا يُصدَّر إلى مجلد ملف البيانات"_s),
                 qPrintable(window.toast()->text_label()->text()));
        QVERIFY(!QFileInfo::exists(QFileInfo(path).path() + u"/backups/stock.xlsx"_s));
    }
    QCOMPARE(read_all(path), before);
    // The temporary folder is not the store's own folder, so the same call succeeds here.
    window.export_file(m_dir->filePath(u"stock.xlsx"_s));
    QVERIFY(QFileInfo(m_dir->filePath(u"stock.xlsx"_s)).isFile());
}

// APPDATA names a file: no folder can be made for the store. The banner says so, a drug
// added through the page stays unsaved with only the error shown, and closing asks first.
void TestWindowStore::no_store_folder()
{
    const QString file = m_dir->filePath(u"not-a-folder"_s);
    QVERIFY(write_all(file, "x"));
    qputenv("APPDATA", QFile::encodeName(file));
    // As the program opens it.
    const std::unique_ptr<Store> store = open_window_store();
    // The window works through a plain pointer to the store, so the store is declared first and
    // outlives it.
    MainWindow window(store.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Banner *banner = window.banner();
    QVERIFY(banner->has_notice());
    QVERIFY2(banner->text().contains(file + u" ملف وليس مجلداً"_s), qPrintable(banner->text()));
    // The wording for a file of the wrong shape, as in unreadable_at_start(), would hide the real
    // cause here.
    QVERIFY2(!banner->text().contains(u"ليس على الشكل"_s), qPrintable(banner->text()));

    window.go(1);
    // Queued before the click below, which opens a modal dialog and returns after that dialog has
    // closed. The dialog's event loop runs this, fills in the name and confirms.
    QTimer::singleShot(0, qApp, [] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(u"nameEdit"_s);
        QVERIFY(name);
        name->setFocus();
        QTest::keyClicks(name, u"Aspirin"_s);
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"primary"_s), Qt::LeftButton);
    });
    QTest::mouseClick(window.inventory()->findChild<QPushButton *>(u"primary"_s), Qt::LeftButton);
    QCOMPARE(names(window.model()->df()), QStringList{u"Aspirin"_s});
    QVERIFY(window.model()->inventory().unsaved());
    QVERIFY(window.toast()->isVisible());
    // The background of an error toast, as test_toast.cpp pairs them. The green of a success would
    // claim that the drug had been saved.
    QVERIFY2(window.toast()->styleSheet().contains(u"#DC2626"_s),
             qPrintable(window.toast()->text_label()->text()));
    QVERIFY(window.toast()->text_label()->text().contains(u"ملف وليس مجلداً"_s));
    QCOMPARE(banner->kind(), Banner::Kind::Error);

    answer_box(u"stay"_s);
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    answer_box(u"closeAnyway"_s);
    QVERIFY(window.close());
}

// A store whose last read met values it could not keep as they are (a server another
// program wrote to).
class OddValuesStore : public SqliteStore
{
public:
    using SqliteStore::SqliteStore;
    // The lines are made up regardless of the file, so a store that reads well can still drive the
    // banner's warning.
    QStringList unread() const override
    {
        QStringList lines;
        // Seven lines are more than the banner spells out: it names the first five and counts the
        // rest, 7 - 5 = 2.
        for (int i = 1; i <= 7; ++i)
            lines << u"«دواء %1»: تاريخ الانتهاء 275760-09-13"_s.arg(i);
        return lines;
    }
};

void TestWindowStore::values_it_cannot_keep_named()
{
    save({drug(u"a"_s)});
    OddValuesStore store(db_path());
    MainWindow window(&store);
    Banner *banner = window.banner();
    QCOMPARE(banner->kind(), Banner::Kind::Warning);
    QVERIFY2(banner->text().contains(u"«دواء 1»: تاريخ الانتهاء 275760-09-13"_s) &&
                 banner->text().contains(u"«دواء 5»"_s) &&
                 !banner->text().contains(u"«دواء 6»"_s) && banner->text().contains(u"و2 غيرها"_s),
             qPrintable(banner->text()));
    // Nothing is waiting to be saved here, so the notice can simply be dismissed.
    click(banner, u"dismiss"_s);
    QVERIFY(!banner->has_notice());
}

QTEST_MAIN(TestWindowStore)
#include "test_window_store.moc"
