// Safety copies of the store: names, how many are kept, failures, restoring one.

#include "core/base/clock.h"
#include "core/inventory/inventory.h"
#include "core/store/storage.h"
#include "core/store/store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <numeric>

#include "support/copies.h"
#include "support/files.h"
#include "support/sql.h"

using namespace Qt::StringLiterals;

namespace {

DrugTable table_of(const QString &name, int rows = 1)
{
    DrugTable table;
    for (int i = 0; i < rows; ++i)
        table.push_back(DrugRecord{name, i, 1.5, 2.5, std::nullopt, u"b"_s});
    return table;
}

// The distinct drug names in a database file, or the error that reading it gave.
QString names_in(const QString &path)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT group_concat(DISTINCT name) FROM drugs", -1, &st,
                           nullptr) != SQLITE_OK)
        return u"error: "_s + QString::fromUtf8(sqlite3_errmsg(db.get()));
    QString names;
    if (sqlite3_step(st) == SQLITE_ROW)
        names = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

QString error_of(const std::function<void()> &action)
{
    try {
        action();
        return {};
    } catch (const VelmoraError &e) {
        return e.message();
    }
}

// A store that reads well (every row loads) but fails integrity_check: the page of an index
// is overwritten.
bool write_damaged_store(const QString &path)
{
    QFile::remove(path);
    if (!sql_error(path, "PRAGMA page_size=1024; CREATE TABLE drugs (name TEXT, qty INTEGER, "
                         "cost REAL, price REAL, expiry TEXT, batch TEXT); CREATE INDEX by_name "
                         "ON drugs(name); INSERT INTO drugs VALUES ('X', 1, 1, 2, NULL, '');")
             .isEmpty())
        return false;
    QFile file(path);
    // Pages: 1 the schema, 2 the table, 3 the index.
    return file.open(QIODevice::ReadWrite) && file.seek(2 * 1024 + 8) &&
           file.write(QByteArray(200, '\x5a')) == 200;
}

// Another program in the middle of a write on the store: its journal is beside the store,
// and with "spilled" part of its change is in the store file itself.
class Writer
{
public:
    Writer(const QString &path, bool spilled)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
        if (spilled)
            sqlite3_exec(m_db, "PRAGMA cache_size=2", nullptr, nullptr, nullptr);
        ok = sqlite3_exec(m_db,
                          "BEGIN IMMEDIATE; INSERT INTO drugs (name) VALUES ('theirs'); "
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 300) INSERT INTO drugs (name, batch) SELECT 'more', "
                          "printf('%.500c', 'b') FROM n;",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Writer() { sqlite3_close(m_db); }
    bool commit() { return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool ok = false;

private:
    sqlite3 *m_db = nullptr;
};

// The files in a folder, the copies' own record of their order aside.
QStringList files_in(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.removeAll(u"copies.index"_s);
    return files;
}

} // namespace

class TestBackups : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_dir.reset(); }

    void copy_name_and_content();
    void keeps_newest();
    void no_store_no_copy();
    void copy_failures_data();
    void copy_failures();
    void restore();
    void restore_oldest_copy();
    void restore_over_unreadable_store();
    void unreadable_store_kept_as_bytes();
    void restore_rejects_data();
    void restore_rejects();
    void rotation_data();
    void rotation();
    void order_made_not_named();
    void copy_tells_what_it_was_made_before();
    void failed_changes_keep_good_copies_data();
    void failed_changes_keep_good_copies();
    void held_store_data();
    void held_store();
    void restore_through_link();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBackups::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
}

void TestBackups::copy_name_and_content()
{
    save(table_of(u"A"_s, 50));
    const QDateTime before = QDateTime::currentDateTime();
    const QString copy = make_backup();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(QFileInfo(copy).path(), QFileInfo(db_path()).path() + u"/backups"_s);
    const QRegularExpressionMatch m =
        QRegularExpression(u"^pharmacy-(\\d{8}-\\d{6})\\.db$"_s).match(QFileInfo(copy).fileName());
    QVERIFY2(m.hasMatch(), qPrintable(copy));
    const QDateTime stamp = QDateTime::fromString(m.captured(1), u"yyyyMMdd-HHmmss"_s);
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
    QCOMPARE(names_in(copy), u"A"_s);
    QCOMPARE(load(), table_of(u"A"_s, 50)); // the store itself is untouched

    // Further copies within the same second get names of their own; newest listed first.
    QStringList made{copy};
    for (int i = 0; i < 3; ++i)
        made.prepend(make_backup());
    QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), 4);
    QCOMPARE(list_backups(), made);
}

void TestBackups::keeps_newest()
{
    save(table_of(u"A"_s));
    const QDir dir(backups_dir());
    QVERIFY(dir.mkpath(u"."_s));
    for (const QString &name :
         {u"pharmacy-20200101-000000.db"_s, u"pharmacy-20200101-000000-2.db"_s,
          u"pharmacy-notes.db"_s, u"readme.txt"_s})
        QVERIFY(write_all(dir.filePath(name), "old"));

    QStringList made;
    for (int i = 0; i < KEEP_BACKUPS + 1; ++i)
        made.prepend(make_backup());
    made.removeLast();
    QCOMPARE(list_backups(), made);
    QVERIFY(!dir.exists(u"pharmacy-20200101-000000.db"_s));
    QVERIFY(!dir.exists(u"pharmacy-20200101-000000-2.db"_s));
    // Files that are not copies are neither listed nor removed.
    QVERIFY(dir.exists(u"pharmacy-notes.db"_s) && dir.exists(u"readme.txt"_s));
}

void TestBackups::no_store_no_copy()
{
    QCOMPARE(make_backup(), QString());
    QVERIFY(list_backups().isEmpty());
}

void TestBackups::copy_failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("backups folder is a file") << u"backups file"_s;
    QTest::newRow("store is a folder") << u"store folder"_s;
}

void TestBackups::copy_failures()
{
    QFETCH(QString, fault);
    save(table_of(u"A"_s));
    const QString store = db_path();
    if (fault == u"backups file")
        QVERIFY(write_all(backups_dir(), "not a folder"));
    if (fault == u"store folder")
        QVERIFY(QFile::remove(store) && QDir().mkpath(store + u"/inside"_s));
    const QByteArray kept = read_all(store);

    const QString error = error_of([] { make_backup(); });
    QVERIFY2(error.contains(backups_dir()), qPrintable(error));
    QCOMPARE(read_all(store), kept);
    if (QFileInfo(backups_dir()).isDir())
        QCOMPARE(QDir(backups_dir()).entryList(QDir::Files), QStringList());
}

void TestBackups::restore()
{
    save(table_of(u"A"_s, 3));
    const QString copy_a = make_backup();
    save(table_of(u"B"_s, 5));

    QCOMPARE(error_of([&] { restore_backup(copy_a); }), QString());
    QCOMPARE(load(), table_of(u"A"_s, 3));
    const QStringList copies = list_backups();
    QCOMPARE(copies.size(), 2);
    QCOMPARE(names_in(copies[0]), u"B"_s); // the store it replaced
    QCOMPARE(copies[1], copy_a);
    QCOMPARE(names_in(copy_a), u"A"_s);
    QVERIFY(!QFileInfo::exists(db_path() + u".restore"_s));
}

void TestBackups::restore_oldest_copy()
{
    // With every place taken, keeping the current store removes the oldest copy: the one
    // being restored must still come back.
    save(table_of(u"old"_s));
    const QString oldest = make_backup();
    save(table_of(u"new"_s));
    for (int i = 1; i < KEEP_BACKUPS; ++i)
        make_backup();
    QCOMPARE(list_backups().last(), oldest);

    QCOMPARE(error_of([&] { restore_backup(oldest); }), QString());
    QCOMPARE(load(), table_of(u"old"_s));
    QCOMPARE(list_backups().size(), KEEP_BACKUPS);
    QCOMPARE(names_in(list_backups().first()), u"new"_s);
}

void TestBackups::restore_over_unreadable_store()
{
    save(table_of(u"A"_s));
    const QString copy = make_backup();
    const QByteArray garbage = QByteArray("not sqlite at all ").repeated(100);
    QVERIFY(write_all(db_path(), garbage));

    QCOMPARE(error_of([&] { restore_backup(copy); }), QString());
    QCOMPARE(load(), table_of(u"A"_s));
    const QStringList copies = list_backups();
    QCOMPARE(copies.size(), 2);
    QCOMPARE(read_all(copies[0]), garbage);
}

// A store SQLite cannot read is copied byte for byte, so that replacing it by an import or
// deleting from it is not blocked and nothing of it is lost.
void TestBackups::unreadable_store_kept_as_bytes()
{
    save(table_of(u"A"_s));
    const QByteArray garbage(4096, 'x');
    QVERIFY(write_all(db_path(), garbage));
    const QString copy = make_backup();
    QVERIFY(!copy.isEmpty());
    QCOMPARE(read_all(copy), garbage);
    QCOMPARE(read_all(db_path()), garbage);
    QCOMPARE(list_backups(), QStringList{copy});
}

void TestBackups::restore_rejects_data()
{
    // "<none>": no file; "<other>": no drugs table; "<shape>": a drugs table without a name
    // column; "<damaged>": reads, but fails integrity_check.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // part of the message
    QTest::newRow("missing file") << "<none>"_ba << u"غير موجود"_s;
    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("garbage") << QByteArray(3000, 'g') << QString();
    QTest::newRow("database without drugs table") << "<other>"_ba << u"جدول الأدوية"_s;
    QTest::newRow("drugs table of another shape") << "<shape>"_ba << u"بلا عمود للاسم"_s;
    QTest::newRow("truncated database") << "<truncated>"_ba << QString();
    QTest::newRow("fails integrity_check") << "<damaged>"_ba << u"تالف"_s;
}

void TestBackups::restore_rejects()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    save(table_of(u"good"_s, 2000));
    const QString candidate = m_dir->filePath(u"candidate.db"_s);
    if (content == "<other>") {
        QCOMPARE(sql_error(candidate, "CREATE TABLE stock (name TEXT)"), QString());
    } else if (content == "<shape>") {
        QCOMPARE(sql_error(candidate, "CREATE TABLE drugs (drug TEXT, qty INTEGER); INSERT INTO "
                                      "drugs VALUES ('A', 1);"),
                 QString());
    } else if (content == "<damaged>") {
        QVERIFY(write_damaged_store(candidate));
    } else if (content == "<truncated>") {
        const QByteArray whole = read_all(db_path());
        QVERIFY(write_all(candidate, whole.left(whole.size() / 2)));
    } else if (content != "<none>") {
        QVERIFY(write_all(candidate, content));
    }
    const QByteArray before = read_all(db_path());

    const QString error = error_of([&] { restore_backup(candidate); });
    QVERIFY2(error.contains(candidate) && error.contains(reason), qPrintable(error));
    QCOMPARE(read_all(db_path()), before);
    QVERIFY(list_backups().isEmpty());
    QVERIFY(!QFileInfo::exists(db_path() + u".restore"_s));
}

// Copies named "g<i>" (restorable) and "d<i>" (fail integrity_check, though they read: not
// the good one) after them, then one more copy of a store, good or damaged, at the clock's time:
// which are gone.
void TestBackups::rotation_data()
{
    QTest::addColumn<int>("good");
    QTest::addColumn<int>("damaged");
    QTest::addColumn<bool>("store_good");
    QTest::addColumn<bool>("clock_back"); // the new copy's time before every other copy's
    QTest::addColumn<QStringList>("removed");

    QTest::newRow("the oldest goes") << 20 << 0 << true << false << QStringList{u"g0"_s};
    QTest::newRow("clock set back: the copy just made stays")
        << 20 << 0 << true << true << QStringList{u"g0"_s};
    QTest::newRow("the newest good copy stays behind damaged ones")
        << 1 << 20 << false << false << QStringList{u"d0"_s, u"d1"_s};
    QTest::newRow("clock set back, store damaged")
        << 1 << 20 << false << true << QStringList{u"d0"_s, u"d1"_s};
    // Damaged copies do not count toward the copies kept: the one good copy older than them
    // stays, and the oldest damaged ones go.
    QTest::newRow("an older good copy stays over damaged ones")
        << 1 << 24 << true << false
        << QStringList{u"d0"_s, u"d1"_s, u"d2"_s, u"d3"_s, u"d4"_s, u"d5"_s};
}

void TestBackups::rotation()
{
    QFETCH(int, good);
    QFETCH(int, damaged);
    QFETCH(bool, store_good);
    QFETCH(bool, clock_back);
    QFETCH(QStringList, removed);

    SqliteStore store(m_dir->filePath(u"Velmora/pharmacy.db"_s));
    store.save(table_of(u"g"_s));
    QVERIFY(QDir().mkpath(store.copies_dir()));
    const QDir dir(store.copies_dir());
    QMap<QString, QString> labels; // file name -> label
    const QDateTime start(QDate(2026, 12, 18), QTime(9, 0));
    for (int i = 0; i < good + damaged; ++i) {
        const bool bad = i >= good;
        const QString label = bad ? u"d%1"_s.arg(i - good) : u"g%1"_s.arg(i);
        const QString name =
            u"pharmacy-"_s + start.addSecs(i).toString(u"yyyyMMdd-HHmmss"_s) + u".db"_s;
        if (bad)
            QVERIFY(write_damaged_store(dir.filePath(name)));
        else
            QVERIFY(QFile::copy(store.path(), dir.filePath(name)));
        labels[name] = label;
    }
    if (!store_good)
        QVERIFY(write_damaged_store(store.path()));

    ManualClock clock(clock_back ? start.addYears(-1) : start.addSecs(3600));
    ScopedClock scope(clock);
    const QString made = store.make_copy();
    QCOMPARE(store.inspect_copy(made).state, store_good ? LoadState::Ok : LoadState::Damaged);

    const QStringList listed = store.list_copies();
    QVERIFY(listed.contains(made));
    QCOMPARE(listed.size(), std::min(good + damaged + 1, KEEP_BACKUPS));
    QStringList gone;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        if (!dir.exists(it.key()))
            gone << it.value();
    }
    QCOMPARE(gone, removed);
}

// Copies are ordered as they were made, not by the times in their names: a clock that ran a
// year ahead and was put right must not make rotation remove the copy made since.
void TestBackups::order_made_not_named()
{
    SqliteStore store(m_dir->filePath(u"Velmora/pharmacy.db"_s));
    store.save(table_of(u"g"_s));
    const QDateTime right(QDate(2026, 12, 18), QTime(9, 0));
    ManualClock clock(right.addYears(1));
    ScopedClock scope(clock);
    QStringList ahead; // newest first
    for (int i = 0; i < KEEP_BACKUPS; ++i) {
        ahead.prepend(store.make_copy());
        clock.advance_secs(1);
    }
    clock.set(right);
    const QString before_import = store.make_copy(u"قبل استبدال المخزون من stock.xlsx"_s);
    clock.advance_secs(60);
    const QString latest = store.make_copy();

    QStringList expected = QStringList{latest, before_import} + ahead;
    expected.removeLast();
    expected.removeLast(); // the two made first, a year ahead, went
    QCOMPARE(store.list_copies(), expected);
    QCOMPARE(store.inspect_copy(before_import).what, u"قبل استبدال المخزون من stock.xlsx"_s);
}

// The copy a change makes says what it was made before, also for a store that reads it anew.
void TestBackups::copy_tells_what_it_was_made_before()
{
    SqliteStore store(m_dir->filePath(u"Velmora/pharmacy.db"_s));
    store.save(table_of(u"a"_s, 14));
    Inventory inventory(&store, store.load().table);
    std::vector<int> rows(12);
    std::iota(rows.begin(), rows.end(), 0);
    inventory.remove(rows);
    inventory.import_rows(table_of(u"b"_s, 3), false, u"stock.xlsx"_s);

    SqliteStore again(store.path());
    const QStringList copies = again.list_copies();
    QCOMPARE(copies.size(), 2);
    QCOMPARE(again.inspect_copy(copies[0]).what, u"قبل استبدال المخزون من stock.xlsx"_s);
    QCOMPARE(again.inspect_copy(copies[1]).what, u"قبل حذف 12 دواء"_s);
    QCOMPARE(again.inspect_copy(copies[1]).drugs, std::optional<std::size_t>(14));
}

// A copy made for a change that fails is removed again: retried failures leave the good
// copies where they were.
void TestBackups::failed_changes_keep_good_copies_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("replacing import, save fails") << u"replace"_s;
    QTest::newRow("removing several rows, save fails") << u"remove"_s;
    QTest::newRow("a step after the copy throws") << u"observer"_s;
}

void TestBackups::failed_changes_keep_good_copies()
{
    QFETCH(QString, change);
    SqliteStore store(m_dir->filePath(u"Velmora/pharmacy.db"_s));
    store.save(table_of(u"A"_s, 3));
    QStringList good;
    for (int i = 0; i < KEEP_BACKUPS; ++i)
        good.prepend(store.make_copy());
    QCOMPARE(store.list_copies(), good);
    if (change != u"observer")
        QVERIFY(write_all(store.path(), QByteArray(4096, 'x'))); // no database: saves fail

    for (int attempt = 0; attempt < KEEP_BACKUPS + 5; ++attempt) {
        Inventory inventory(&store, table_of(u"A"_s, 3));
        if (change == u"observer")
            inventory.set_observer({}, [](const Change &) { throw VelmoraError(u"view"_s); });
        QVERIFY_THROWS_EXCEPTION(
            VelmoraError, change == u"remove" ? inventory.remove({0, 1})
                                              : inventory.import_rows(table_of(u"B"_s), false));
    }
    QCOMPARE(store.list_copies(), good);
    QCOMPARE(store.inspect_copy(good.first()).state, LoadState::Ok);
    QCOMPARE(store.inspect_copy(good.first()).drugs.value_or(0), std::size_t(3));
    QCOMPARE(files_in(store.copies_dir()).size(), KEEP_BACKUPS); // no partial copy left
}

// Another program in the middle of a write. While its change is only in its journal, a
// copy reads what the store held before it; once pages of it are in the store file, no
// copy is made (a byte copy would be torn). Changes that need a copy and restore are
// refused, and that program's journal and change survive.
void TestBackups::held_store_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("spilled");
    QTest::addColumn<bool>("refused");
    for (const bool spilled : {false, true}) {
        const char *how = spilled ? "pages written" : "journal only";
        for (const char *action : {"copy", "replace", "restore"}) {
            const bool refused = spilled || qstrcmp(action, "copy") != 0;
            QTest::addRow("%s, %s", action, how)
                << QString::fromLatin1(action) << spilled << refused;
        }
    }
}

void TestBackups::held_store()
{
    QFETCH(QString, action);
    QFETCH(bool, spilled);
    QFETCH(bool, refused);
    SqliteStore store(m_dir->filePath(u"Velmora/pharmacy.db"_s), 100);
    store.save(table_of(u"A"_s, 3));
    const QString copy = store.make_copy();
    store.save(table_of(u"B"_s, 2));
    const QStringList copies = store.list_copies();

    Writer writer(store.path(), spilled);
    QVERIFY(writer.ok);
    const QString journal = store.path() + u"-journal"_s;
    const QByteArray journal_bytes = read_all(journal);
    QVERIFY(!journal_bytes.isEmpty());

    QString made;
    const QString error = error_of([&] {
        if (action == u"copy") {
            made = store.make_copy();
        } else if (action == u"replace") {
            Inventory inventory(&store, table_of(u"B"_s, 2));
            inventory.import_rows(table_of(u"C"_s), false);
        } else {
            store.restore_copy(copy);
        }
    });
    if (refused) {
        QVERIFY2(error.contains(u"مستخدم من برنامج آخر"_s), qPrintable(error));
        QCOMPARE(store.list_copies(), copies);
        QCOMPARE(files_in(store.copies_dir()).size(), copies.size());
    } else {
        QCOMPARE(error, QString());
        QCOMPARE(store.inspect_copy(made).state, LoadState::Ok);
        QCOMPARE(names_in(made), u"B"_s);
    }
    QCOMPARE(read_all(journal), journal_bytes);
    QVERIFY(!QFileInfo::exists(store.path() + u".restore"_s));

    QVERIFY(writer.commit());
    const LoadResult after = store.load();
    QCOMPARE(after.state, LoadState::Ok);
    QCOMPARE(after.table.size(), std::size_t(2 + 1 + 300));
    QCOMPARE(after.table[2].name, u"theirs"_s);
}

// A store that is a symbolic link: restore writes the file it points to, and the link stays.
void TestBackups::restore_through_link()
{
    const QString real = m_dir->filePath(u"elsewhere/pharmacy.db"_s);
    QVERIFY(QDir().mkpath(QFileInfo(real).path()));
    QVERIFY(QDir().mkpath(m_dir->filePath(u"Velmora"_s)));
    const QString link = m_dir->filePath(u"Velmora/pharmacy.db"_s);
    QVERIFY(QFile::link(real, link));
    SqliteStore store(link);
    store.save(table_of(u"A"_s, 3));
    const QString copy = store.make_copy();
    store.save(table_of(u"B"_s, 2));

    QCOMPARE(error_of([&] { store.restore_copy(copy); }), QString());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    QCOMPARE(SqliteStore(real).load().table, table_of(u"A"_s, 3));
    QCOMPARE(store.load().table, table_of(u"A"_s, 3));
    QCOMPARE(names_in(store.list_copies().first()), u"B"_s);
    QCOMPARE(files_in(QFileInfo(real).path()), QStringList{u"pharmacy.db"_s});
    QCOMPARE(files_in(QFileInfo(link).path()), QStringList{u"pharmacy.db"_s});
}

QTEST_GUILESS_MAIN(TestBackups)
#include "test_backups.moc"
