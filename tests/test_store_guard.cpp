// What keeps the store from losing rows: the generation each write checks, the shapes of
// stored tables that are read (and those that are not), the columns a write keeps, the
// append that reads and writes in one transaction, and the clean-up of temporary files.

#include "core/inventory/inventory.h"
#include "core/store/store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include "support/drugs.h"
#include "support/files.h"
#include "support/sql.h"

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(LoadState)

namespace {

} // namespace

class TestStoreGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void change_from_elsewhere_data();
    void change_from_elsewhere();
    void wal_holder_named();
    void reload_applies_again();
    void stored_shapes_data();
    void stored_shapes();
    void kept_columns_follow_their_rows();
    void kept_columns_from_elsewhere_data();
    void kept_columns_from_elsewhere();
    void append_reads_inside_its_transaction();
    void durable_settings();
    void stale_files();
    void read_only_folder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestStoreGuard::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"pharmacy.db"_s);
}

void TestStoreGuard::change_from_elsewhere_data()
{
    QTest::addColumn<QString>("other"); // what the other program does after both have read
    QTest::addColumn<bool>("wal");      // the store is in WAL mode when both read it
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("stored"); // after our save of "mine"
    QTest::newRow("nothing") << u"nothing"_s << false << false << QStringList{u"mine"_s};
    QTest::newRow("saves") << u"save"_s << false << true << QStringList{u"theirs"_s};
    QTest::newRow("appends") << u"append"_s << false << true << QStringList{u"a"_s, u"theirs"_s};
    QTest::newRow("restores a copy") << u"restore"_s << false << true << QStringList{u"a"_s};
    QTest::newRow("removes the store") << u"remove"_s << false << false << QStringList{u"mine"_s};
    // Another program's edit leaves the generation alone; SQLite's change counter moves.
    QTest::newRow("empties the table by hand") << u"sql"_s << false << true << QStringList{};
    // A file of the same generation and counter, put in place of the one read.
    QTest::newRow("puts a copy in its place")
        << u"replace"_s << false << true << QStringList{u"a"_s};
    // In WAL mode the counter stays: the file and its log tell the edit.
    QTest::newRow("nothing, WAL mode") << u"nothing"_s << true << false << QStringList{u"mine"_s};
    QTest::newRow("empties the table by hand, WAL mode")
        << u"sql"_s << true << true << QStringList{};
    QTest::newRow("saves, WAL mode") << u"save"_s << true << true << QStringList{u"theirs"_s};
}

void TestStoreGuard::change_from_elsewhere()
{
    QFETCH(QString, other);
    QFETCH(bool, wal);
    QFETCH(bool, refused);
    QFETCH(QStringList, stored);
    SqliteStore first(m_path);
    first.save({drug(u"a"_s)});
    const QString copy = first.make_copy();
    if (wal)
        QCOMPARE(sql_error(m_path, "PRAGMA journal_mode = WAL"), QString());
    SqliteStore mine(m_path), theirs(m_path);
    QCOMPARE(names(mine.load().table), QStringList{u"a"_s});
    QCOMPARE(names(theirs.load().table), QStringList{u"a"_s});
    if (other == u"save")
        theirs.save({drug(u"theirs"_s)});
    else if (other == u"append")
        theirs.append({drug(u"theirs"_s)});
    else if (other == u"restore")
        theirs.restore_copy(copy);
    else if (other == u"remove")
        QVERIFY(QFile::remove(m_path));
    else if (other == u"sql")
        QCOMPARE(sql_error(m_path, "DELETE FROM drugs"), QString());
    else if (other == u"replace") {
        const QString twin = m_path + u".twin"_s;
        QVERIFY(QFile::copy(m_path, twin));
        QVERIFY(QFile::remove(m_path));
        QVERIFY(QFile::rename(twin, m_path));
    }

    const QByteArray before = read_all(m_path);
    if (refused) {
        QVERIFY_THROWS_EXCEPTION(StoreChanged, mine.save({drug(u"mine"_s)}));
        QCOMPARE(read_all(m_path), before);
    } else {
        mine.save({drug(u"mine"_s)});
    }
    SqliteStore reader(m_path);
    QCOMPARE(names(reader.load().table), stored);
    // Once read again, the store takes the save, and the next one after it.
    mine.load();
    mine.save({drug(u"mine"_s)});
    mine.save({drug(u"mine"_s), drug(u"more"_s)});
    QCOMPARE(names(reader.load().table), (QStringList{u"mine"_s, u"more"_s}));
}

// A store another program keeps open in WAL mode cannot be written: the failure names that
// program, and once it has closed the store the save goes through.
void TestStoreGuard::wal_holder_named()
{
    SqliteStore(m_path).save({drug(u"a"_s)});
    QCOMPARE(sql_error(m_path, "PRAGMA journal_mode = WAL"), QString());
    const QByteArray name = QFile::encodeName(m_path);
    int ready[2], done[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(done) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The other program: reads the store and keeps it open until told to stop.
        ::close(ready[0]);
        ::close(done[1]);
        sqlite3 *db = nullptr;
        sqlite3_open(name.constData(), &db);
        sqlite3_exec(db, "SELECT count(*) FROM drugs", nullptr, nullptr, nullptr);
        char c = 'r';
        const bool told = ::write(ready[1], &c, 1) == 1 && ::read(done[0], &c, 1) >= 0;
        sqlite3_close(db);
        ::_exit(told ? 0 : 1);
    }
    QVERIFY(child > 0);
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));

    SqliteStore mine(m_path, 100);
    QCOMPARE(names(mine.load().table), QStringList{u"a"_s});
    QString message;
    try {
        mine.save({drug(u"b"_s)});
    } catch (const VelmoraError &e) {
        message = e.message();
    }
    ::close(done[1]);
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(message.contains(u"WAL"_s) && message.contains(u"(العملية %1)"_s.arg(child)),
             qPrintable(message));
    QCOMPARE(names(SqliteStore(m_path).load().table), QStringList{u"a"_s});

    mine.save({drug(u"b"_s)});
    QCOMPARE(names(SqliteStore(m_path).load().table), QStringList{u"b"_s});
}

void TestStoreGuard::reload_applies_again()
{
    SqliteStore(m_path).save({drug(u"a"_s), drug(u"b"_s, 5), drug(u"c"_s)});
    SqliteStore mine(m_path), theirs(m_path);
    Inventory inventory(&mine, mine.load().table);
    const DrugTable read = theirs.load().table;

    // The other program removes "a" and adds "x"; here "b" is edited and "n" added.
    theirs.save({read[1], read[2], drug(u"x"_s)});
    QVERIFY_THROWS_EXCEPTION(SaveFailed, inventory.update(1, drug(u"b"_s, 9)));
    try {
        inventory.add(drug(u"n"_s));
        QFAIL("the save went through");
    } catch (const SaveFailed &e) {
        QCOMPARE(e.why(), SaveFailed::Why::Changed);
    }
    // Nothing lost on screen, nothing written over in the store.
    QCOMPARE(names(inventory.df()), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"n"_s}));
    QCOMPARE(inventory.pending().size(), std::size_t(2));
    QCOMPARE(names(SqliteStore(m_path).load().table), (QStringList{u"b"_s, u"c"_s, u"x"_s}));

    const QStringList missed = inventory.reload(mine.load().table);
    QVERIFY(missed.isEmpty());
    QVERIFY(!inventory.unsaved());
    const DrugTable stored = SqliteStore(m_path).load().table;
    QCOMPARE(stored, inventory.df());
    QCOMPARE(names(stored), (QStringList{u"b"_s, u"c"_s, u"x"_s, u"n"_s}));
    QCOMPARE(stored[0].qty, 9);
}

void TestStoreGuard::stored_shapes_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<LoadState>("state");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("reason"); // part of it

    QTest::newRow("column names in other case")
        << "CREATE TABLE drugs (Name TEXT, QTY INTEGER, Batch TEXT);"
           "INSERT INTO drugs VALUES ('A', 4, 'b1');"_ba
        << LoadState::Ok << QStringList{u"A"_s} << QString();
    QTest::newRow("no name column")
        << "CREATE TABLE drugs (drug TEXT, qty INTEGER); INSERT INTO drugs VALUES ('A', 4);"_ba
        << LoadState::Foreign << QStringList{} << u"name"_s;
    QTest::newRow("one unreadable quantity")
        << "CREATE TABLE drugs (name TEXT, qty REAL);"
           "INSERT INTO drugs VALUES ('A', 1), ('B', 1e999), ('C', 3);"_ba
        << LoadState::Foreign << QStringList{u"A"_s, u"C"_s} << u"1 صف"_s;
    QTest::newRow("another program's tables")
        << "CREATE TABLE sales (x); INSERT INTO sales VALUES (1);"_ba << LoadState::Foreign
        << QStringList{} << u"sales"_s;
    QTest::newRow("a view named drugs, no table")
        << "CREATE VIEW drugs AS SELECT 'A' AS name, 4 AS qty;"_ba << LoadState::Foreign
        << QStringList{} << u"view"_s;
    QTest::newRow("a view named drugs over another program's table")
        << "CREATE TABLE stock (name TEXT, qty INTEGER); INSERT INTO stock VALUES ('A', 4);"
           "CREATE VIEW Drugs AS SELECT name, qty FROM stock;"_ba
        << LoadState::Foreign << QStringList{} << u"view"_s;
    // What one read may take is bounded: a value, and the table as a whole.
    QTest::newRow("a value of 17 MB") << "CREATE TABLE drugs (name TEXT, photo BLOB);"
                                         "INSERT INTO drugs VALUES ('A', zeroblob(17000000));"_ba
                                      << LoadState::Foreign << QStringList{} << u"16 ميغابايت"_s;
    QTest::newRow("texts of 72 million characters")
        << "CREATE TABLE drugs (name TEXT, note TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
           "INSERT INTO drugs SELECT 'A' || i, printf('%.*c', 8000000, 'x') FROM n;"_ba
        << LoadState::Foreign << QStringList{} << u"128 ميغابايت"_s;
    QTest::newRow("an empty database")
        << "PRAGMA user_version = 3;"_ba << LoadState::NoStore << QStringList{} << QString();
}

void TestStoreGuard::stored_shapes()
{
    QFETCH(QByteArray, sql);
    QFETCH(LoadState, state);
    QFETCH(QStringList, shown);
    QFETCH(QString, reason);
    QCOMPARE(sql_error(m_path, sql.constData()), QString());
    SqliteStore store(m_path);
    const LoadResult result = store.load();
    QCOMPARE(result.state, state);
    QCOMPARE(names(result.table), shown);
    QVERIFY2(result.reason.contains(reason), qPrintable(result.reason));
    const QByteArray before = read_all(m_path);
    if (readable(state)) {
        store.save(result.table);
        QCOMPARE(names(SqliteStore(m_path).load().table), shown);
    } else {
        QVERIFY(!load_failure_text(result).isEmpty());
        QVERIFY_THROWS_EXCEPTION(StoreBlocked, store.save({drug(u"new"_s)}));
        QVERIFY_THROWS_EXCEPTION(StoreBlocked, store.append({drug(u"new"_s)}));
        QCOMPARE(read_all(m_path), before);
        // Put aside, it is kept as it was read, and the store starts again.
        const QString aside = store.put_aside();
        const LoadResult kept = SqliteStore(aside).load();
        QCOMPARE(kept.state, state);
        QCOMPARE(kept.reason, result.reason);
        store.save({drug(u"new"_s)});
        QCOMPARE(names(SqliteStore(m_path).load().table), QStringList{u"new"_s});
    }
}

void TestStoreGuard::kept_columns_follow_their_rows()
{
    QCOMPARE(sql_error(m_path, "CREATE TABLE drugs (NAME TEXT, qty INTEGER, note TEXT, "
                               "id INTEGER, shelf);"
                               "INSERT INTO drugs VALUES ('A', 1, 'n-a', 11, 1.5), "
                               "('', 0, 'blank', 0, 0), ('B', 2, 'n-b', 12, 'top'), "
                               "('C', 3, NULL, 13, x'41');"),
             QString());
    SqliteStore store(m_path);
    Inventory inventory(&store, store.load().table);
    QCOMPARE(names(inventory.df()), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    const auto stored = [&] {
        return query(m_path, "SELECT name, qty, note, id, shelf FROM drugs ORDER BY rowid");
    };

    inventory.update(1, drug(u"B"_s, 7));
    // The row without a name was never shown, and goes with its cells.
    QCOMPARE(stored(), (QStringList{u"A|1|n-a|11|1.5"_s, u"B|7|n-b|12|top"_s, u"C|3||13|A"_s}));
    inventory.remove({0});
    QCOMPARE(stored(), (QStringList{u"B|7|n-b|12|top"_s, u"C|3||13|A"_s}));
    inventory.add(drug(u"D"_s, 4));
    QCOMPARE(stored(), (QStringList{u"B|7|n-b|12|top"_s, u"C|3||13|A"_s, u"D|4|||"_s}));
    // A whole table put back in place keeps each row's cells by its content.
    inventory.set_df({inventory.df()[2], inventory.df()[0]});
    inventory.save();
    QCOMPARE(stored(), (QStringList{u"D|4|||"_s, u"B|7|n-b|12|top"_s}));
    QCOMPARE(query(m_path, "SELECT name, type FROM pragma_table_info('drugs') WHERE cid >= 6"),
             (QStringList{u"note|TEXT"_s, u"id|INTEGER"_s, u"shelf|"_s}));
    // And they are still there for the next run.
    SqliteStore next(m_path);
    QCOMPARE(names(next.load().table), (QStringList{u"D"_s, u"B"_s}));
    next.append({drug(u"E"_s)});
    QCOMPARE(stored().last(), u"E|50|||"_s);
    QCOMPARE(stored()[1], u"B|7|n-b|12|top"_s);
}

void TestStoreGuard::kept_columns_from_elsewhere_data()
{
    QTest::addColumn<QByteArray>("sql");     // the table another program made
    QTest::addColumn<bool>("restored");      // reached as a safety copy put back in place
    QTest::addColumn<QByteArray>("columns"); // of the table after an append of "new"
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("width"); // the columns written: the six fields and the kept ones

    const QByteArray sql_in_type =
        "CREATE TABLE drugs (name TEXT, qty INTEGER, price REAL, note \"TEXT); CREATE TABLE "
        "pwned(x); CREATE TRIGGER cheap AFTER INSERT ON drugs BEGIN UPDATE drugs SET price = "
        "0.01; END; --\"); INSERT INTO drugs VALUES ('A', 1, 5.5, '00123');"_ba;
    const QStringList kept{u"A|5.5|00123|text"_s, u"new|2.0||null"_s};
    QTest::newRow("SQL in a declared type")
        << sql_in_type << false << "name, price, note, typeof(note)"_ba << kept << 7;
    QTest::newRow("SQL in a declared type, restored copy")
        << sql_in_type << true << "name, price, note, typeof(note)"_ba << kept << 7;
    QTest::newRow("a constraint in a declared type")
        << "CREATE TABLE drugs (name TEXT, shelf \"INTEGER NOT NULL\");"
           "INSERT INTO drugs VALUES ('A', 7);"_ba
        << false << "name, shelf, typeof(shelf)"_ba << QStringList{u"A|7|integer"_s, u"new||null"_s}
        << 7;
    // The generated columns come before the kept ones, which keep their own types.
    QTest::newRow("generated columns")
        << "CREATE TABLE drugs (name TEXT, loud TEXT GENERATED ALWAYS AS (upper(name)), "
           "code TEXT, total INTEGER AS (qty * 2) STORED, qty INTEGER);"
           "INSERT INTO drugs (name, code, qty) VALUES ('a', '00123', 3);"_ba
        << false << "name, qty, code, typeof(code)"_ba
        << QStringList{u"a|3|00123|text"_s, u"new|50||null"_s} << 7;
}

void TestStoreGuard::kept_columns_from_elsewhere()
{
    QFETCH(QByteArray, sql);
    QFETCH(bool, restored);
    QFETCH(QByteArray, columns);
    QFETCH(QStringList, rows);
    QFETCH(int, width);
    SqliteStore store(m_path);
    if (restored) {
        store.save({drug(u"mine"_s)});
        const QString copy = m_dir->filePath(u"backups/pharmacy-20260101-101010.db"_s);
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QCOMPARE(sql_error(copy, sql.constData()), QString());
        store.restore_copy(copy);
    } else {
        QCOMPARE(sql_error(m_path, sql.constData()), QString());
    }
    QCOMPARE(store.load().state, LoadState::Ok);
    store.append({drug(u"new"_s)});
    QCOMPARE(query(m_path, ("SELECT " + columns + " FROM drugs ORDER BY rowid").constData()), rows);
    // Nothing but the table was made, nothing ran on the insert, no column was added.
    QCOMPARE(query(m_path, "SELECT type, name FROM sqlite_master"), QStringList{u"table|drugs"_s});
    QCOMPARE(query(m_path, "SELECT count(*) FROM pragma_table_xinfo('drugs')"),
             QStringList{QString::number(width)});
    // And it reads back as it was written.
    QCOMPARE(names(SqliteStore(m_path).load().table),
             (QStringList{rows[0].section(u'|', 0, 0), u"new"_s}));
}

void TestStoreGuard::append_reads_inside_its_transaction()
{
    SqliteStore(m_path).save({drug(u"a"_s)});
    SqliteStore mine(m_path), theirs(m_path);
    mine.load();
    theirs.load();
    theirs.save({drug(u"a"_s), drug(u"t"_s)});
    // What this store read before is not what it appends to.
    mine.append({drug(u"m"_s)});
    QCOMPARE(names(SqliteStore(m_path).load().table), (QStringList{u"a"_s, u"t"_s, u"m"_s}));
    // A store never loaded appends all the same.
    SqliteStore(m_path).append({drug(u"z"_s)});
    QCOMPARE(names(SqliteStore(m_path).load().table).size(), 4);
}

void TestStoreGuard::durable_settings()
{
    // What a write leaves: the rollback journal (gone after the commit) and a generation
    // counted up by each write.
    SqliteStore store(m_path);
    store.save({drug(u"a"_s)});
    QCOMPARE(query(m_path, "PRAGMA journal_mode"), QStringList{u"delete"_s});
    QCOMPARE(query(m_path, "PRAGMA user_version"), QStringList{u"1"_s});
    store.save({drug(u"b"_s)});
    QCOMPARE(query(m_path, "PRAGMA user_version"), QStringList{u"2"_s});
    QCOMPARE(store.generation(), 2);
    QVERIFY(!QFileInfo::exists(m_path + u"-journal"_s));
}

void TestStoreGuard::stale_files()
{
    SqliteStore store(m_path);
    store.save({drug(u"a"_s)});
    const QString copy = store.make_copy();
    const QDir folder(m_dir->path());
    const QStringList stale{u"pharmacy.db.restore"_s, u".pharmacy.db.probe-Ab12Cd"_s,
                            u"backups/pharmacy-20260101-101010.db.part"_s,
                            u"backups/pharmacy-20260101-101010.db.part-journal"_s};
    for (const QString &name : stale)
        QVERIFY(write_all(folder.filePath(name), "half"));
    QCOMPARE(store.remove_stale_files().size(), stale.size());
    for (const QString &name : stale)
        QVERIFY2(!QFileInfo::exists(folder.filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo::exists(copy));
    QCOMPARE(names(store.load().table), QStringList{u"a"_s});
}

void TestStoreGuard::read_only_folder()
{
    SqliteStore store(m_path);
    QCOMPARE(store.unwritable_reason(), QString());
    store.save({drug(u"a"_s)});
    QCOMPARE(store.unwritable_reason(), QString());
    if (geteuid() == 0) {
        // Permissions do not stop root: a read-only mount does.
        const QString point = m_dir->filePath(u"ro"_s);
        QVERIFY(QDir().mkpath(point));
        if (QProcess::execute(u"mount"_s,
                              {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s, u"tmpfs"_s, point}) != 0)
            QSKIP("could not mount a tmpfs here");
        SqliteStore mounted(point + u"/pharmacy.db"_s);
        mounted.save({drug(u"a"_s)});
        QProcess::execute(u"mount"_s, {u"-o"_s, u"remount,ro"_s, point});
        const QString reason = mounted.unwritable_reason();
        QProcess::execute(u"umount"_s, {point});
        QVERIFY2(reason.contains(point), qPrintable(reason));
        return;
    }
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString reason = store.unwritable_reason();
    QFile::setPermissions(m_dir->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(reason.contains(m_dir->path()), qPrintable(reason));
}

QTEST_GUILESS_MAIN(TestStoreGuard)
#include "test_store_guard.moc"
