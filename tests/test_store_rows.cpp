// What a change writes into a store another program shares: only its own rows, by their
// identity. Every other row keeps each of its bytes (blobs, text that is no valid UTF-8,
// values the program cannot read), the table keeps its schema, and undo, redo, a retry and
// a reload put rows back under the identity they had.

#include "core/inventory/inventory.h"
#include "core/store/store.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>

#include "support/drugs.h"
#include "support/sql.h"

using namespace Qt::StringLiterals;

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

class TestStoreRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void other_rows_keep_their_bytes_data();
    void other_rows_keep_their_bytes();
    void random_changes_keep_untouched_bytes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestStoreRows::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"pharmacy.db"_s);
}

void TestStoreRows::other_rows_keep_their_bytes_data()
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
void TestStoreRows::other_rows_keep_their_bytes()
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
void TestStoreRows::random_changes_keep_untouched_bytes()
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

QTEST_GUILESS_MAIN(TestStoreRows)
#include "test_store_rows.moc"
