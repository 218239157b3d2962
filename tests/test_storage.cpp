// The local store: where it lives, what a save and a load give back, which stored tables
// still load, and what happens to a store that cannot be read.

#include "core/store/storage.h"
#include "core/store/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

#include "support/drugs.h"
#include "support/files.h"
#include "support/sql.h"

using namespace Qt::StringLiterals;

namespace {

// The time defaults to midnight, which is also what an expiry carries after a load.
Timestamp at(int y, int m, int d, int hh = 0, int mm = 0)
{
    return make_timestamp(QDate(y, m, d), QTime(hh, mm));
}

// Puts a whole table on one line for failure messages. The expiry is printed with its time, so a
// record that differs only in the hour can be told apart.
QString describe(const DrugTable &table)
{
    QStringList rows;
    for (const DrugRecord &r : table)
        rows << u"[%1|%2|%3|%4|%5|%6]"_s.arg(r.name).arg(r.qty).arg(
            real_text(r.cost), real_text(r.price),
            r.expiry ? r.expiry->toString(u"yyyy-MM-dd hh:mm:ss"_s) : u"-"_s, r.batch);
    return rows.join(u' ');
}

// QFAIL records the failure and returns from this helper only; the calling test carries on with
// its next line.
void run_sql(const QString &path, const char *sql)
{
    const QString error = sql_error(path, sql);
    if (!error.isEmpty())
        QFAIL(qPrintable(error));
}

// Lists the stores that were put aside in a folder. The tests count them to tell whether a step
// made a new copy.
QStringList unreadable_copies(const QString &folder)
{
    return QDir(folder).entryList({u"pharmacy.db.unreadable-*"_s}, QDir::Files, QDir::Name);
}

} // namespace

// Each test, and each data row, works in its own temporary folder. The free functions db_path(),
// load() and save_error() take no path: they find the store through the APPDATA variable, which
// init() points at that folder.
class TestStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void first_start();
    void base_folder_data();
    void base_folder();
    void round_trip_data();
    void round_trip();
    void stored_table_data();
    void stored_table();
    void unreadable_store_data();
    void unreadable_store();
    void declared_types_data();
    void declared_types();

private:
    // Held by pointer so that init() can make a fresh folder each time and cleanup() can delete it
    // by resetting.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The working folder and HOME belong to the whole process and base_folder() changes both, so
    // they are saved here and put back after each test.
    QString m_cwd;
    QByteArray m_home;
    QString store() const { return m_dir->filePath(u"Velmora/pharmacy.db"_s); }
};

void TestStorage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_cwd = QDir::currentPath();
    m_home = qgetenv("HOME");
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
}

void TestStorage::cleanup()
{
    // Leave the temporary folder before it is deleted: base_folder() makes a folder inside it the
    // current one, and some systems refuse to remove a folder in use.
    QDir::setCurrent(m_cwd);
    qputenv("HOME", m_home);
    m_dir.reset();
}

void TestStorage::first_start()
{
    const QString base = m_dir->filePath(u"missing/parents"_s);
    qputenv("APPDATA", QFile::encodeName(base));
    // Loading with no store present is not an error: it makes the missing parent folders and the
    // file, and gives an empty table.
    QVERIFY(load().empty());
    const QString path = base + u"/Velmora/pharmacy.db"_s;
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(db_path(), path);

    // An empty new file is nothing to keep aside.
    QCOMPARE(save_error({drug(u"A"_s, 1, 1, 2)}), QString());
    QVERIFY(unreadable_copies(base + u"/Velmora"_s).isEmpty());
    QCOMPARE(load().size(), size_t(1));
}

void TestStorage::base_folder_data()
{
    QTest::addColumn<QString>("appdata");  // "<unset>" leaves the variable unset
    QTest::addColumn<QString>("expected"); // as db_path gives it; <tmp> is the work folder

    QTest::newRow("absolute") << u"<tmp>/base"_s << u"<tmp>/base/Velmora/pharmacy.db"_s;
    QTest::newRow("empty: working folder") << QString(u""_s) << u"Velmora/pharmacy.db"_s;
    QTest::newRow("relative to working folder") << u"rel/x"_s << u"rel/x/Velmora/pharmacy.db"_s;
    // A name SQLite would read as an address (a database in memory) is a folder name.
    QTest::newRow("SQLite address: a folder")
        << u"file:mem?mode=memory&x="_s << u"file:mem?mode=memory&x=/Velmora/pharmacy.db"_s;
    // An unset variable is a case of its own: the store then goes under HOME, which the test
    // points at <tmp>/home.
    QTest::newRow("unset: home") << u"<unset>"_s << u"<tmp>/home/Velmora/pharmacy.db"_s;
}

void TestStorage::base_folder()
{
    QFETCH(QString, appdata);
    QFETCH(QString, expected);
    const QString tmp = m_dir->path();
    // Both folders must exist first, since setCurrent() fails on a missing one.
    QVERIFY(QDir(tmp).mkpath(u"home"_s) && QDir(tmp).mkpath(u"cwd"_s));
    QVERIFY(QDir::setCurrent(tmp + u"/cwd"_s));
    qputenv("HOME", QFile::encodeName(tmp + u"/home"_s));
    if (appdata == u"<unset>")
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", QFile::encodeName(appdata.replace(u"<tmp>"_s, tmp)));
    expected.replace(u"<tmp>"_s, tmp);

    QCOMPARE(db_path(), expected);
    // Saving and loading through the path shows that it really reaches a file. A database in
    // memory would end with its connection and fail the file check below.
    const DrugTable table{drug(u"Panadol"_s, 3, 1.5, 2.5)};
    QCOMPARE(save_error(table), QString());
    QCOMPARE(load(), table);
    // Relative paths resolve against the working folder.
    QVERIFY(QFileInfo(QDir(tmp + u"/cwd"_s).absoluteFilePath(expected)).isFile());
}

void TestStorage::round_trip_data()
{
    QTest::addColumn<DrugTable>("table");
    QTest::addColumn<DrugTable>("expected");

    // The two equal Amoxicillin rows must both survive, so nothing may merge or reject duplicates.
    // 0.1 and 1e16 catch a store that writes numbers with too few digits, and the negative
    // quantity must come back unclamped.
    const DrugTable several{drug(u"باراسيتامول ٥٠٠"_s, 120, 3.25, 5.0, at(2027, 5, 31), u"B-17"_s),
                            drug(u"Amoxicillin"_s, -4, 0.1, 1e16),
                            drug(u"Amoxicillin"_s, -4, 0.1, 1e16),
                            drug(u"Zinc"_s, 0, 0.0, 0.0, at(1999, 12, 31), u""_s)};
    QTest::newRow("rows, order and exact values") << several << several;
    QTest::newRow("no expiry stays absent")
        << DrugTable{drug(u"A"_s, 1, 2, 3)} << DrugTable{drug(u"A"_s, 1, 2, 3)};
    // Only the calendar day is stored, so the time of day is lost on purpose in the expected
    // table.
    QTest::newRow("expiry at 14:30 reads back at 00:00")
        << DrugTable{drug(u"A"_s, 1, 2, 3, at(2027, 1, 9, 14, 30))}
        << DrugTable{drug(u"A"_s, 1, 2, 3, at(2027, 1, 9))};
    QTest::newRow("batch '7.0' reads back '7'") << DrugTable{drug(u"A"_s, 1, 2, 3, {}, u"7.0"_s)}
                                                << DrugTable{drug(u"A"_s, 1, 2, 3, {}, u"7"_s)};
    QTest::newRow("empty table") << DrugTable{} << DrugTable{};
}

void TestStorage::round_trip()
{
    QFETCH(DrugTable, table);
    QFETCH(DrugTable, expected);
    // A save replaces whatever the previous one left.
    QCOMPARE(save_error({drug(u"previous"_s, 9, 9, 9, at(2030, 1, 1), u"p"_s)}), QString());
    QCOMPARE(save_error(table), QString());
    const DrugTable loaded = load();
    // The tables are compared whole, so row order counts too; on a mismatch the loaded rows are
    // printed.
    QVERIFY2(loaded == expected, qPrintable(describe(loaded)));
}

// These tables are written with plain SQL instead of save_error(), to fix what load() accepts:
// columns are found by name, and values of another type are converted or replaced by a default
// rather than refused.
void TestStorage::stored_table_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<DrugTable>("expected");

    QTest::newRow("no batch column")
        << "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, expiry TEXT);"
           "INSERT INTO drugs VALUES ('A', 5, 1.5, 2.5, '2027-05-31');"_ba
        << DrugTable{drug(u"A"_s, 5, 1.5, 2.5, at(2027, 5, 31), u""_s)};
    // Names are trimmed before the test for blank, so the one made of spaces and a tab is dropped
    // along with the empty and NULL ones. Kept text loses its outer spaces, in the name and in the
    // batch.
    QTest::newRow("blank names dropped")
        << "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, expiry TEXT, "
           "batch TEXT);"
           "INSERT INTO drugs VALUES ('', 1, 1, 1, NULL, 'x'), (' \t ', 2, 2, 2, NULL, 'y'),"
           "(NULL, 3, 3, 3, '2027-01-01', 'z'), ('  Kept ', 4, 4, 4, NULL, ' b ');"_ba
        << DrugTable{drug(u"Kept"_s, 4, 4, 4, {}, u"b"_s)};
    // SQLite keeps 12.7 as a real even in an INTEGER column, because converting it would lose the
    // fraction. Loading cuts it to 12, and a whole real batch loses its ".0".
    QTest::newRow("real quantity 12.7 and real batch 7.0")
        << "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, expiry TEXT, "
           "batch TEXT);"
           "INSERT INTO drugs VALUES ('A', 12.7, 1, 1, NULL, 7.0);"_ba
        << DrugTable{drug(u"A"_s, 12, 1, 1, {}, u"7"_s)};
    QTest::newRow("reordered and extra columns")
        << "CREATE TABLE drugs (batch, note TEXT, price, name, qty, expiry, cost, id INTEGER);"
           "INSERT INTO drugs VALUES ('b1', 'ignore me', 9.5, 'A', 3, '2026-02-03', 4.25, 77);"_ba
        << DrugTable{drug(u"A"_s, 3, 4.25, 9.5, at(2026, 2, 3), u"b1"_s)};
    // A missing quantity or cost column reads as 0 and a missing expiry as no date. A NULL price
    // in a column that does exist also reads as 0.
    QTest::newRow("missing columns take defaults")
        << "CREATE TABLE drugs (name TEXT, price REAL);"
           "INSERT INTO drugs VALUES ('A', 2.5), ('B', NULL);"_ba
        << DrugTable{drug(u"A"_s, 0, 0, 2.5), drug(u"B"_s, 0, 0, 0)};
    // Without declared types SQLite stores each value as given, so the loader has to convert. ' 12
    // ' becomes 12 once trimmed, while '1,5' and 'abc' are not numbers and become 0. The date is
    // read day first, and the numeric name 3 becomes text.
    QTest::newRow("texts where numbers belong")
        << "CREATE TABLE drugs (name, qty, cost, price, expiry, batch);"
           "INSERT INTO drugs VALUES (3, ' 12 ', '1,5', 'abc', '31/05/2027', 815.0);"_ba
        << DrugTable{drug(u"3"_s, 12, 0, 0, at(2027, 5, 31), u"815"_s)};
}

void TestStorage::stored_table()
{
    QFETCH(QByteArray, sql);
    QFETCH(DrugTable, expected);
    run_sql(db_path(), sql.constData());
    const DrugTable loaded = load();
    QVERIFY2(loaded == expected, qPrintable(describe(loaded)));
}

void TestStorage::unreadable_store_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("garbage bytes") << QByteArray("this is not a database\n").repeated(300);
    // A database header over pages that hold nothing sound.
    QByteArray header("SQLite format 3\0", 16);
    // The explicit lengths matter: the bytes contain zeros, and without a length the array would
    // end at the first one.
    QTest::newRow("database header, garbage pages")
        << header + QByteArray("\x10\x00\x01\x01\x00\x40\x20\x20", 8) + QByteArray(8192, '\xa5');
    // This is a marker, not file content: unreadable_store() builds a sound database with some
    // other table when it sees it.
    QTest::newRow("database without a drugs table") << QByteArray("<other>");
}

// Runs the whole sequence twice on one store: damage it, see load and save refuse, put it aside,
// save anew. The second round shows that a later copy does not replace the earlier one.
void TestStorage::unreadable_store()
{
    QFETCH(QByteArray, content);
    const QString path = db_path();
    const QString folder = QFileInfo(path).path();
    // The content differs between rounds so that each copy can be matched to its own. For the
    // marker the file is removed first, because the store left by the previous step has a drugs
    // table and would still load.
    const auto make_unreadable = [&](const QByteArray &bytes, int round) {
        if (bytes == "<other>") {
            QFile::remove(path);
            run_sql(path, round == 1 ? "CREATE TABLE stock (x); INSERT INTO stock VALUES (1);"
                                     : "CREATE TABLE sales (y); INSERT INTO sales VALUES (2);");
        } else {
            QVERIFY(write_all(path, round == 1 ? bytes : bytes + "second"));
        }
    };
    // Raw content is compared byte for byte. A real database is checked by its row instead: stock
    // holds 1 in round 1 and sales holds 2 in round 2, so the value equals the round.
    const auto kept_whole = [&](const QString &aside, const QByteArray &bytes, int round) {
        if (bytes != "<other>")
            return read_all(aside) == (round == 1 ? bytes : bytes + "second");
        return query(aside, round == 1 ? "SELECT x FROM stock" : "SELECT y FROM sales") ==
               QStringList{QString::number(round)};
    };
    QCOMPARE(save_error({drug(u"lost?"_s, 1, 1, 1)}), QString());
    const DrugTable table{drug(u"A"_s, 1, 2, 3, at(2027, 5, 31), u"x"_s)};
    for (int round = 1; round <= 2; ++round) {
        make_unreadable(content, round);
        // Taken before the load, so the comparison below covers both the failed load and the
        // refused save.
        const QByteArray before = read_all(path);
        // An unreadable store is a failure with its reason, never an empty inventory.
        QVERIFY_THROWS_EXCEPTION(VelmoraError, load());
        QCOMPARE(unreadable_copies(folder).size(), round - 1); // loading alone changes nothing
        // Nothing is written over it until the user chooses to put it aside.
        QVERIFY(!save_error(table).isEmpty());
        QCOMPARE(read_all(path), before);

        // The store class offers the steps one by one: load() reports a state instead of throwing,
        // put_aside() returns where the old content went, and only then does save() write a new
        // store.
        SqliteStore store(path);
        QVERIFY(!readable(store.load().state));
        const QString aside = store.put_aside();
        QVERIFY(kept_whole(aside, content, round));
        store.save(table);
        QCOMPARE(unreadable_copies(folder).size(), round);
        QCOMPARE(load(), table);
        QCOMPARE(save_error(table), QString()); // a store that loaded is not put aside again
        QCOMPARE(unreadable_copies(folder).size(), round);
    }
}

// In these tables a column has no value to take a type from: no rows at all, no expiry, or no
// batch. The declared types must come out the same anyway.
void TestStorage::declared_types_data()
{
    QTest::addColumn<DrugTable>("table");
    QTest::newRow("empty table") << DrugTable{};
    QTest::newRow("no row has an expiry")
        << DrugTable{drug(u"A"_s, 1, 1, 1), drug(u"B"_s, 2, 2, 2, {}, u"7"_s)};
    QTest::newRow("every batch empty") << DrugTable{drug(u"A"_s, 1, 1, 1), drug(u"B"_s, 2, 2, 2)};
}

void TestStorage::declared_types()
{
    QFETCH(DrugTable, table);
    // The first save holds an expiry and a batch, so the counts below would show anything the
    // second save left behind.
    QCOMPARE(save_error({drug(u"old"_s, 1, 1, 1, at(2027, 1, 1), u"o"_s)}), QString());
    QCOMPARE(save_error(table), QString());
    const QString path = db_path();
    // The columns are checked in order as well as by type; query() joins the fields of a row with
    // a bar.
    QCOMPARE(query(path, "SELECT name, type FROM pragma_table_info('drugs')"),
             QStringList({u"name|TEXT"_s, u"qty|INTEGER"_s, u"cost|REAL"_s, u"price|REAL"_s,
                          u"expiry|TEXT"_s, u"batch|TEXT"_s}));
    // One table, no index, no key.
    QCOMPARE(query(path, "SELECT type, name FROM sqlite_master"), QStringList{u"table|drugs"_s});
    QCOMPARE(query(path, "SELECT count(*) FROM drugs"), QStringList{QString::number(table.size())});
    // An absent expiry must be stored as NULL, not as empty text, which this count would include.
    QCOMPARE(query(path, "SELECT count(*) FROM drugs WHERE expiry IS NOT NULL"),
             QStringList{u"0"_s});
    // An empty batch is empty text, also before any row with a batch has been written.
    QCOMPARE(query(path, "SELECT count(*) FROM drugs WHERE batch IS NULL OR name IS NULL"),
             QStringList{u"0"_s});
}

QTEST_GUILESS_MAIN(TestStorage)
#include "test_storage.moc"
