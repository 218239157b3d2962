// What keeps the store from losing rows: the generation each write checks, the shapes of
// stored tables that are read (and those that are not), the columns a write keeps, the
// append that reads and writes in one transaction, the clean-up of temporary files, and
// the writes of only a change's own rows, by identity, that leave every other byte as it
// was.

#include "core/inventory/inventory.h"
#include "core/store/store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "support/drugs.h"
#include "support/files.h"
#include "support/sql.h"

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(LoadState)

namespace {

// Every stored row by rowid: each column's type and bytes, so that a blob, a text that is
// no valid UTF-8 and a number stored as text all compare exactly.
std::map<qint64, QString> stored_bytes(const QString &path)
{
    const QStringList columns = query(path, "SELECT name FROM pragma_table_info('drugs')");
    QByteArray sql = "SELECT rowid";
    for (const QString &column : columns) {
        const QByteArray quoted = '"' + column.toUtf8() + '"';
        sql += ", typeof(" + quoted + ") || ':' || hex(" + quoted + ")";
    }
    std::map<qint64, QString> rows;
    for (const QString &row : query(path, (sql + " FROM drugs").constData()))
        rows[row.section(u'|', 0, 0).toLongLong()] = row.section(u'|', 1);
    return rows;
}

// What a schema holds: its tables, indexes and triggers as written.
QStringList schema(const QString &path)
{
    return query(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
}

// The rowids of the table's rows, in the table's order.
std::vector<qint64> ids(const DrugTable &table)
{
    std::vector<qint64> result;
    for (const DrugRecord &r : table)
        result.push_back(r.id);
    return result;
}

// Holds a write lock on the store for as long as it lives: a save meanwhile fails.
class WriteLock
{
public:
    explicit WriteLock(const QString &path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~WriteLock()
    {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;

private:
    sqlite3 *m_db = nullptr;
};

// Another program's table: its own key, a blob, a default, a CHECK, an index and a
// trigger, and in rows A to F values the program cannot read as they are.
constexpr const char *FOREIGN_TABLE =
    "CREATE TABLE drugs (code INTEGER PRIMARY KEY, name TEXT NOT NULL CHECK (length(name) > 0), "
    "qty, cost REAL, price REAL, expiry, batch TEXT, photo BLOB, shelf TEXT DEFAULT 'S1');"
    "CREATE INDEX drugs_by_name ON drugs (name);"
    "CREATE TABLE log (what TEXT);"
    "CREATE TRIGGER drugs_logged AFTER UPDATE ON drugs BEGIN INSERT INTO log VALUES (new.name); "
    "END;"
    "INSERT INTO drugs VALUES (10, 'A', 1, 1.5, 2.5, 46000, '7.0', x'00FF10', 'top');"
    "INSERT INTO drugs VALUES (11, 'B', '12 boxes', 1, 2, 1811635200, 'b', x'FFFE', NULL);"
    "INSERT INTO drugs VALUES (12, 'C', 2.6, 1, 2, 'May 2027', 'c', NULL, CAST(x'C328' AS TEXT));"
    "INSERT INTO drugs VALUES (13, 'D', 4, '1,5', 2, '2027-05-01', 'd', x'', 'mid');"
    "INSERT INTO drugs VALUES (14, 'E', 5, 1, 2, NULL, 6.0, x'41', 'low');"
    "INSERT INTO drugs VALUES (15, 'F', 6, 1, 2, '2027-06-01', 'f', x'C3', 'x');";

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
    void large_table_within_the_limit();
    void kept_columns_follow_their_rows();
    void kept_columns_from_elsewhere_data();
    void kept_columns_from_elsewhere();
    void append_reads_inside_its_transaction();
    void durable_settings();
    void stale_files();
    void read_only_folder();
    void other_rows_keep_their_bytes_data();
    void other_rows_keep_their_bytes();
    void random_changes_keep_untouched_bytes();
    void add_leaves_rows_it_normalizes();
    void rowids_given_anew_elsewhere_data();
    void rowids_given_anew_elsewhere();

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
    // A limit the rows below can pass without taking the default's memory.
    const qint64 limit = SqliteStore::read_limit;
    SqliteStore::read_limit = qint64(128) << 20;
    const auto restore = qScopeGuard([limit] { SqliteStore::read_limit = limit; });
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
    // The row without a name is never shown; no change of another row touches it.
    QCOMPARE(stored(), (QStringList{u"A|1|n-a|11|1.5"_s, u"|0|blank|0|0"_s, u"B|7|n-b|12|top"_s,
                                    u"C|3||13|A"_s}));
    inventory.remove({0});
    QCOMPARE(stored(), (QStringList{u"|0|blank|0|0"_s, u"B|7|n-b|12|top"_s, u"C|3||13|A"_s}));
    inventory.add(drug(u"D"_s, 4));
    QCOMPARE(stored(),
             (QStringList{u"|0|blank|0|0"_s, u"B|7|n-b|12|top"_s, u"C|3||13|A"_s, u"D|4|||"_s}));
    // A whole table put back in place keeps each row's cells by its identity, in its order;
    // what it leaves out goes, the row without a name too.
    inventory.set_df({inventory.df()[2], inventory.df()[0]});
    inventory.save();
    QCOMPARE(stored(), (QStringList{u"D|4|||"_s, u"B|7|n-b|12|top"_s}));
    // The table keeps its columns as they were; the fields it lacked come after them.
    QCOMPARE(
        query(m_path, "SELECT name, type FROM pragma_table_info('drugs')"),
        (QStringList{u"NAME|TEXT"_s, u"qty|INTEGER"_s, u"note|TEXT"_s, u"id|INTEGER"_s, u"shelf|"_s,
                     u"cost|REAL"_s, u"price|REAL"_s, u"expiry|TEXT"_s, u"batch|TEXT"_s}));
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
    // The columns after the append: the table's own and the fields it lacked.
    QTest::addColumn<int>("width");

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
    // The generated columns stay, and the kept ones keep their own types.
    QTest::newRow("generated columns")
        << "CREATE TABLE drugs (name TEXT, loud TEXT GENERATED ALWAYS AS (upper(name)), "
           "code TEXT, total INTEGER AS (qty * 2) STORED, qty INTEGER);"
           "INSERT INTO drugs (name, code, qty) VALUES ('a', '00123', 3);"_ba
        << false << "name, qty, code, typeof(code)"_ba
        << QStringList{u"a|3|00123|text"_s, u"new|50||null"_s} << 9;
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
    // Nothing but the table was made, nothing ran on the insert, no column but the missing
    // fields was added.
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

void TestStoreGuard::other_rows_keep_their_bytes_data()
{
    QTest::addColumn<QByteArray>("table"); // the other program's table, without rows
    QTest::addColumn<QByteArray>("odd");   // the row "odd", whose cells this program misreads

    const QByteArray plain = "CREATE TABLE drugs (name TEXT, qty, cost, price, expiry, batch, "
                             "photo BLOB, note TEXT);"_ba;
    const QByteArray keyed = "CREATE TABLE drugs (id INTEGER PRIMARY KEY, name TEXT, qty, cost, "
                             "price, expiry, batch, photo BLOB, note TEXT);"_ba;
    QTest::newRow("expiry as a spreadsheet serial")
        << plain << "(name, qty, expiry) VALUES ('odd', 3, 46000)"_ba;
    QTest::newRow("expiry in Unix time")
        << plain << "(name, qty, expiry) VALUES ('odd', 3, 1811635200)"_ba;
    QTest::newRow("expiry in words") << plain << "(name, expiry) VALUES ('odd', 'May 2027')"_ba;
    QTest::newRow("quantity in words") << plain << "(name, qty) VALUES ('odd', '12 boxes')"_ba;
    QTest::newRow("fractional quantity") << plain << "(name, qty) VALUES ('odd', 2.6)"_ba;
    QTest::newRow("batch of a number") << plain << "(name, batch) VALUES ('odd', '7.0')"_ba;
    QTest::newRow("blob and text that is no UTF-8")
        << plain << "(name, photo, note) VALUES ('odd', x'00FFC3', CAST(x'FFC328' AS TEXT))"_ba;
    QTest::newRow("blob, in a table of its own key")
        << keyed << "(id, name, photo) VALUES (40, 'odd', x'FF00')"_ba;
}

// Each change of other rows, a removal of the row itself and its undo, and an edit of one
// of its other fields leave its cells as they were.
void TestStoreGuard::other_rows_keep_their_bytes()
{
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, odd);
    QCOMPARE(sql_error(m_path, (table + "INSERT INTO drugs " + odd +
                                "; INSERT INTO drugs (name, qty) VALUES ('plain', 1);")
                                   .constData()),
             QString());
    const QStringList tables = schema(m_path);
    const auto before = stored_bytes(m_path);
    const qint64 odd_id = before.begin()->first;
    SqliteStore store(m_path);
    Inventory inventory(&store, store.load().table);
    QCOMPARE(names(inventory.df()), (QStringList{u"odd"_s, u"plain"_s}));

    inventory.update(1, drug(u"plain"_s, 9));
    inventory.add(drug(u"new"_s));
    inventory.remove({1});
    inventory.undo();
    QCOMPARE(stored_bytes(m_path).at(odd_id), before.at(odd_id));
    // The row removed and put back again, under its own rowid, every byte as it was.
    inventory.remove({0});
    QVERIFY(!stored_bytes(m_path).count(odd_id));
    inventory.undo();
    QCOMPARE(stored_bytes(m_path).at(odd_id), before.at(odd_id));
    inventory.redo();
    inventory.undo();
    QCOMPARE(stored_bytes(m_path).at(odd_id), before.at(odd_id));
    QCOMPARE(inventory.df().front().id, odd_id);
    // An edit of its price writes its price alone.
    DrugRecord priced = inventory.df().front();
    priced.price = 7.25;
    inventory.update(0, priced);
    const int price = query(m_path, "SELECT cid FROM pragma_table_info('drugs') WHERE name = "
                                    "'price'")
                          .value(0)
                          .toInt();
    QStringList cells = stored_bytes(m_path).at(odd_id).split(u'|');
    QCOMPARE(cells[price], u"real:372E3235"_s); // 7.25
    QStringList was = before.at(odd_id).split(u'|');
    cells.removeAt(price);
    was.removeAt(price);
    QCOMPARE(cells, was);
    QCOMPARE(schema(m_path), tables);
}

// A hundred random adds, edits, removals, undos and redos, some of them refused (the store
// locked, or changed by another program) and retried or reloaded: every row no change
// touched keeps each of its bytes, what is stored is what the window holds, row for row and
// rowid for rowid, and the table keeps its schema.
void TestStoreGuard::random_changes_keep_untouched_bytes()
{
    QCOMPARE(sql_error(m_path, FOREIGN_TABLE), QString());
    const QStringList tables = schema(m_path);
    const auto original = stored_bytes(m_path);
    SqliteStore store(m_path, 50);
    Inventory inventory(&store, store.load().table);
    QCOMPARE(inventory.df().size(), std::size_t(6));
    // Rows an edit reached (also one undone), and added rows: they may differ from before.
    std::set<qint64> touched;
    QRandomGenerator random(21);
    const auto some_row = [&] { return int(random.bounded(int(inventory.df().size()))); };
    int refused = 0, reloaded = 0, undone = 0;

    for (int step = 0; step < 100; ++step) {
        // 0, 1: an add; 2, 3: an edit; 4: a removal; 5 to 8: an undo or a redo, as there is
        // one (an add otherwise).
        int what = inventory.df().empty() ? 0 : random.bounded(9);
        const bool redo = random.bounded(2) && inventory.can_redo();
        if (what >= 5 && !redo && !inventory.can_undo())
            what = 0;
        const auto change = [&] {
            switch (what) {
            case 0:
            case 1:
                inventory.add(drug(u"n%1"_s.arg(step), step));
                break;
            case 2:
            case 3: {
                const int row = some_row();
                touched.insert(inventory.df()[std::size_t(row)].id);
                DrugRecord r = inventory.df()[std::size_t(row)];
                r.qty = step;
                inventory.update(std::size_t(row), r);
                break;
            }
            case 4:
                inventory.remove({some_row(), some_row()});
                break;
            default:
                if (redo) {
                    inventory.redo();
                } else {
                    inventory.undo();
                    ++undone;
                }
            }
        };
        const int trouble = random.bounded(10);
        if (trouble == 0) {
            // Locked by another program: the change stays in memory and is saved again.
            std::optional<WriteLock> lock(m_path);
            QVERIFY_THROWS_EXCEPTION(SaveFailed, change());
            lock.reset();
            inventory.save();
            ++refused;
        } else if (trouble == 1) {
            // Another program counts the generation up (an append of its own, say): the
            // change is refused, then applied again to the store as read anew.
            const int generation = query(m_path, "PRAGMA user_version").value(0).toInt();
            QCOMPARE(
                sql_error(
                    m_path,
                    ("PRAGMA user_version = " + QByteArray::number(generation + 1)).constData()),
                QString());
            try {
                change();
                QFAIL("the change was written over the other program's");
            } catch (const SaveFailed &e) {
                QCOMPARE(e.why(), SaveFailed::Why::Changed);
            }
            QVERIFY(inventory.reload(store.load().table).isEmpty());
            ++reloaded;
        } else {
            change();
        }
        QVERIFY(!inventory.unsaved());
        for (const DrugRecord &r : inventory.df()) {
            if (!original.count(r.id))
                touched.insert(r.id);
        }

        const auto now = stored_bytes(m_path);
        for (const auto &[id, bytes] : original) {
            if (!touched.count(id) && now.count(id))
                QVERIFY2(now.at(id) == bytes, qPrintable(u"step %1, rowid %2"_s.arg(step).arg(id)));
        }
        const DrugTable stored = SqliteStore(m_path).load().table;
        QVERIFY2(stored == inventory.df(), qPrintable(u"step %1"_s.arg(step)));
        QCOMPARE(ids(stored), ids(inventory.df()));
    }
    QCOMPARE(schema(m_path), tables);
    // Nothing ran in the store: the trigger is there, but never fired.
    QCOMPARE(query(m_path, "SELECT count(*) FROM log"), QStringList{u"0"_s});
    QVERIFY(refused > 0 && reloaded > 0 && undone > 0);
    qInfo("%d refused and saved again, %d reloaded, %d undone", refused, reloaded, undone);
}

// An add normalizes the table in memory (a batch "7.0" an edit set becomes "7"); in the
// store it writes the new row alone, and the edited row keeps its other cells.
void TestStoreGuard::add_leaves_rows_it_normalizes()
{
    QCOMPARE(sql_error(m_path, "CREATE TABLE drugs (name TEXT, batch TEXT, photo BLOB);"
                               "INSERT INTO drugs VALUES ('A', 'a', x'FF00'), ('B', 'b', x'C3');"),
             QString());
    SqliteStore store(m_path);
    Inventory inventory(&store, store.load().table);
    inventory.update(0, drug(u"A"_s, 50, 1.0, 2.0, std::nullopt, u"7.0"_s));
    inventory.add(drug(u"C"_s));
    QCOMPARE(inventory.df()[0].batch, u"7"_s);
    QCOMPARE(query(m_path, "SELECT name, batch, hex(photo) FROM drugs ORDER BY rowid"),
             (QStringList{u"A|7.0|FF00"_s, u"B|b|C3"_s, u"C||"_s}));
    // Undone, the add takes its row away and puts the batch back as the edit left it.
    inventory.undo();
    QCOMPARE(query(m_path, "SELECT name, batch, hex(photo) FROM drugs ORDER BY rowid"),
             (QStringList{u"A|7.0|FF00"_s, u"B|b|C3"_s}));
}

void TestStoreGuard::rowids_given_anew_elsewhere_data()
{
    QTest::addColumn<bool>("edit"); // an edit of "b", else a removal of "c"
    QTest::newRow("an edit") << true;
    QTest::newRow("a removal") << false;
}

// Another program removes a row and rebuilds the file (VACUUM, which leaves the generation
// alone): the rowids of the rows after it are given anew, each to the row that followed. A
// change by rowid would land on that row; it is refused instead, and nothing is written.
void TestStoreGuard::rowids_given_anew_elsewhere()
{
    QFETCH(bool, edit);
    QCOMPARE(sql_error(m_path, "CREATE TABLE drugs (name TEXT, qty INTEGER);"
                               "INSERT INTO drugs VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4);"),
             QString());
    SqliteStore store(m_path);
    Inventory inventory(&store, store.load().table);
    QCOMPARE(sql_error(m_path, "DELETE FROM drugs WHERE name = 'a'; VACUUM;"), QString());
    const QStringList rebuilt = query(m_path, "SELECT rowid, name, qty FROM drugs");
    QCOMPARE(rebuilt, (QStringList{u"1|b|2"_s, u"2|c|3"_s, u"3|d|4"_s}));
    try {
        if (edit)
            inventory.update(1, drug(u"b"_s, 9));
        else
            inventory.remove({2});
        QFAIL("the change was written by a rowid given to another row");
    } catch (const SaveFailed &e) {
        QCOMPARE(e.why(), SaveFailed::Why::Changed);
    }
    QCOMPARE(query(m_path, "SELECT rowid, name, qty FROM drugs"), rebuilt);
}

// A table of a large pharmacy's size is read whole: only what passes the limit is refused.
void TestStoreGuard::large_table_within_the_limit()
{
    QCOMPARE(
        sql_error(m_path,
                  "CREATE TABLE drugs (name TEXT, qty INTEGER, note TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
                  "INSERT INTO drugs SELECT 'A' || i, i, printf('%.*c', 8000000, 'x') FROM n;"),
        QString());
    const LoadResult read = SqliteStore(m_path).load();
    QCOMPARE(read.state, LoadState::Ok);
    QCOMPARE(read.table.size(), std::size_t(9));
    QCOMPARE(read.table[8].qty, 9);
}

QTEST_GUILESS_MAIN(TestStoreGuard)
#include "test_store_guard.moc"
