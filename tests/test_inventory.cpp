#include "core/inventory.h"
#include "core/store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "support/drugs.h"

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(LoadState)

namespace {

// A store that keeps what it is given and fails when told to.
class FakeStore : public Store
{
public:
    QString location() const override { return u"fake"_s; }
    LoadResult load() override { return {stored, LoadState::Ok, {}, {}}; }
    SaveResult write(const Change &change, const DrugTable &after) override
    {
        log << u"write"_s;
        if (fail_write)
            throw VelmoraError(u"disk full"_s);
        kinds.push_back(change.kind);
        stored = after;
        return {};
    }
    QString copies_dir() const override { return {}; }
    QString make_pending_copy() override
    {
        log << u"copy"_s;
        if (fail_copy)
            throw VelmoraError(u"no room for the copy"_s);
        return u"copy-%1"_s.arg(log.size());
    }
    void keep_copy(const QString &) override { log << u"keep"_s; }
    void drop_copy(const QString &) override { log << u"drop"_s; }
    QStringList list_copies() const override { return {}; }
    CopyInfo inspect_copy(const QString &) const override { return {}; }
    void restore_copy(const QString &) override {}

    DrugTable stored;
    QStringList log;
    std::vector<Change::Kind> kinds;
    bool fail_write = false;
    bool fail_copy = false;
};

DrugTable three()
{
    return {drug(u"a"_s, 1), drug(u"b"_s, 2), drug(u"c"_s, 3)};
}

// The table before a change, rebuilt from the table after it and the change alone: what
// an undo would do.
DrugTable undo(DrugTable after, const Change &c)
{
    switch (c.kind) {
    case Change::Kind::Add:
    case Change::Kind::Append:
        for (auto row = c.rows.rbegin(); row != c.rows.rend(); ++row)
            after.erase(after.begin() + std::ptrdiff_t(*row));
        return after;
    case Change::Kind::Update:
        after[c.rows.front()] = c.previous.front();
        return after;
    case Change::Kind::Remove:
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            after.insert(after.begin() + std::ptrdiff_t(c.rows[i]), c.previous[i]);
        return after;
    case Change::Kind::Replace:
        return c.previous;
    }
    return after;
}

} // namespace

class TestInventory : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void failed_copy_changes_nothing_data();
    void failed_copy_changes_nothing();
    void failed_save_keeps_the_change();
    void failed_save_drops_its_copy_data();
    void failed_save_drops_its_copy();
    void restore_is_one_change();
    void sqlite_round_trip();
    void load_states_data();
    void load_states();
    void lock_fails_within_the_busy_timeout();
};

void TestInventory::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("count");

    QTest::newRow("add normalizes") << u"add"_s << QStringList{u"a"_s, u"b"_s, u"c"_s, u"New"_s}
                                    << QStringList{u"write"_s} << 1;
    QTest::newRow("add of a blank name adds nothing")
        << u"add blank"_s << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"write"_s} << 0;
    QTest::newRow("update") << u"update"_s << QStringList{u"a"_s, u" raw "_s, u"c"_s}
                            << QStringList{u"write"_s} << 1;
    QTest::newRow("remove one: no copy")
        << u"remove one"_s << QStringList{u"a"_s, u"c"_s} << QStringList{u"write"_s} << 1;
    QTest::newRow("remove two: copy first") << u"remove two"_s << QStringList{u"b"_s}
                                            << QStringList{u"copy"_s, u"write"_s, u"keep"_s} << 2;
    QTest::newRow("remove outside the table")
        << u"remove outside"_s << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"write"_s}
        << 0;
    QTest::newRow("append: no copy")
        << u"append"_s << QStringList{u"a"_s, u"b"_s, u"c"_s, u"x"_s, u"y"_s}
        << QStringList{u"write"_s} << 2;
    QTest::newRow("replace: copy first") << u"replace"_s << QStringList{u"x"_s, u"y"_s}
                                         << QStringList{u"copy"_s, u"write"_s, u"keep"_s} << 2;
}

void TestInventory::commands()
{
    QFETCH(QString, command);
    QFETCH(QStringList, after);
    QFETCH(QStringList, log);
    QFETCH(int, count);

    FakeStore store;
    Inventory inventory(&store, three());
    const DrugTable imported{drug(u"x"_s), drug(u"y"_s)};
    Outcome outcome;
    if (command == u"add")
        outcome = inventory.add(drug(u"  New "_s, 5));
    else if (command == u"add blank")
        outcome = inventory.add(drug(u"   "_s, 5));
    else if (command == u"update")
        outcome = inventory.update(1, drug(u" raw "_s, 7)); // as given, not normalized
    else if (command == u"remove one")
        outcome = inventory.remove({1});
    else if (command == u"remove two")
        outcome = inventory.remove({2, 0, 2});
    else if (command == u"remove outside")
        outcome = inventory.remove({-1, 3});
    else
        outcome = inventory.import_rows(imported, command == u"append");

    QCOMPARE(names(inventory.df()), after);
    QCOMPARE(names(store.stored), after);
    QCOMPARE(store.log, log);
    QCOMPARE(outcome.count, std::size_t(count));
    QCOMPARE(outcome.copy.isEmpty(), !log.contains(u"copy"_s));
    QCOMPARE(store.kinds, std::vector{outcome.change.kind});
    QVERIFY(!inventory.unsaved());
    QCOMPARE(undo(inventory.df(), outcome.change), three());
}

void TestInventory::failed_copy_changes_nothing_data()
{
    QTest::addColumn<bool>("remove");
    QTest::newRow("remove several") << true;
    QTest::newRow("replace") << false;
}

void TestInventory::failed_copy_changes_nothing()
{
    QFETCH(bool, remove);
    FakeStore store;
    store.fail_copy = true;
    Inventory inventory(&store, three());
    int seen = 0;
    inventory.set_observer([&](const Change &) { ++seen; }, [&](const Change &) { ++seen; });
    try {
        if (remove)
            inventory.remove({0, 1});
        else
            inventory.import_rows({drug(u"x"_s)}, false);
        QFAIL("no failure");
    } catch (const SaveFailed &) {
        QFAIL("a failed copy is no failed save");
    } catch (const VelmoraError &e) {
        QCOMPARE(e.message(), u"no room for the copy"_s);
    }
    QCOMPARE(inventory.df(), three());
    QCOMPARE(store.log, QStringList{u"copy"_s});
    QCOMPARE(seen, 0);
}

void TestInventory::failed_save_keeps_the_change()
{
    FakeStore store;
    store.fail_write = true;
    Inventory inventory(&store, three());
    QVERIFY_THROWS_EXCEPTION(SaveFailed, inventory.remove({0}));
    QCOMPARE(names(inventory.df()), (QStringList{u"b"_s, u"c"_s}));
    QVERIFY(inventory.unsaved());
    // The next save writes the whole table.
    store.fail_write = false;
    inventory.save();
    QVERIFY(!inventory.unsaved());
    QCOMPARE(names(store.stored), (QStringList{u"b"_s, u"c"_s}));
    QCOMPARE(store.kinds, std::vector{Change::Kind::Replace});
}

// The copy made for a change whose save fails is removed; the next save of that change,
// whichever command makes it, copies the store first.
void TestInventory::failed_save_drops_its_copy_data()
{
    QTest::addColumn<QString>("retry");
    QTest::newRow("saved again") << u"save"_s;
    QTest::newRow("another change") << u"add"_s;
}

void TestInventory::failed_save_drops_its_copy()
{
    QFETCH(QString, retry);
    FakeStore store;
    store.fail_write = true;
    Inventory inventory(&store, three());
    QVERIFY_THROWS_EXCEPTION(SaveFailed, inventory.import_rows({drug(u"x"_s)}, false));
    QCOMPARE(store.log, (QStringList{u"copy"_s, u"write"_s, u"drop"_s}));

    store.fail_write = false;
    store.log.clear();
    if (retry == u"save")
        inventory.save();
    else
        QVERIFY(!inventory.add(drug(u"y"_s)).copy.isEmpty());
    QCOMPARE(store.log, (QStringList{u"copy"_s, u"write"_s, u"keep"_s}));
    // Saved: later changes need no copy.
    store.log.clear();
    inventory.add(drug(u"z"_s));
    QCOMPARE(store.log, QStringList{u"write"_s});
}

// Restoring a copy is one Replace of the whole table, which carries the table before: an
// undo writes it back like any change.
void TestInventory::restore_is_one_change()
{
    QTemporaryDir dir;
    SqliteStore store(dir.filePath(u"pharmacy.db"_s));
    const DrugTable old{drug(u"old"_s, 4)};
    store.save(old);
    const QString copy = store.make_copy();
    store.save(three());
    Inventory inventory(&store, three());
    std::vector<Change::Kind> seen;
    inventory.set_observer([&](const Change &c) { seen.push_back(c.kind); },
                           [&](const Change &c) { seen.push_back(c.kind); });

    const Outcome outcome = inventory.restore_copy(copy);
    QCOMPARE(inventory.df(), old);
    QCOMPARE(store.load().table, old);
    QCOMPARE(outcome.count, std::size_t(1));
    QCOMPARE(outcome.change.kind, Change::Kind::Replace);
    QCOMPARE(seen, (std::vector{Change::Kind::Replace, Change::Kind::Replace}));
    QCOMPARE(undo(inventory.df(), outcome.change), three());
    store.save(undo(inventory.df(), outcome.change));
    QCOMPARE(store.load().table, three());

    // A copy that cannot be restored changes neither the store nor the table.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, inventory.restore_copy(dir.filePath(u"none.db"_s)));
    QCOMPARE(inventory.df(), old);
    QCOMPARE(seen.size(), std::size_t(2));
}

void TestInventory::sqlite_round_trip()
{
    QTemporaryDir dir;
    SqliteStore store(dir.filePath(u"pharmacy.db"_s));
    QCOMPARE(store.load().state, LoadState::NoStore);
    Inventory inventory(&store);
    inventory.import_rows({drug(u"x"_s, 1, 1.0, 2.0, in_days(3), u"B"_s), drug(u"y"_s)}, true);
    const LoadResult loaded = store.load();
    QCOMPARE(loaded.state, LoadState::Ok);
    QCOMPARE(loaded.table, inventory.df());
    // Replacing a store that exists keeps a copy of it.
    const Outcome outcome = inventory.import_rows({drug(u"z"_s)}, false);
    QCOMPARE(store.list_copies(), QStringList{outcome.copy});
    QCOMPARE(SqliteStore(outcome.copy).load().table, loaded.table);
}

void TestInventory::load_states_data()
{
    QTest::addColumn<QByteArray>("bytes"); // "<none>": no file; "<sql>...": made by SQLite
    QTest::addColumn<LoadState>("state");
    QTest::addColumn<bool>("copied"); // writes wait until the store is put aside

    QTest::newRow("no file") << "<none>"_ba << LoadState::NoStore << false;
    QTest::newRow("empty file") << QByteArray() << LoadState::NoStore << false;
    QTest::newRow("not a database") << QByteArray(4096, 'x') << LoadState::Damaged << true;
    QTest::newRow("another database")
        << "<sql>CREATE TABLE other (a);"_ba << LoadState::Foreign << true;
    QTest::newRow("a store") << "<sql>CREATE TABLE drugs (name TEXT); INSERT INTO drugs "
                                "VALUES ('A');"_ba
                             << LoadState::Ok << false;
}

void TestInventory::load_states()
{
    QFETCH(QByteArray, bytes);
    QFETCH(LoadState, state);
    QFETCH(bool, copied);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"pharmacy.db"_s);
    if (bytes.startsWith("<sql>")) {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, bytes.mid(5).constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    } else if (bytes != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    SqliteStore store(path);
    const LoadResult loaded = store.load();
    QCOMPARE(loaded.state, state);
    QCOMPARE(loaded.reason.isEmpty(), state == LoadState::Ok || state == LoadState::NoStore);
    QCOMPARE(loaded.table.size(), std::size_t(state == LoadState::Ok ? 1 : 0));
    if (copied) {
        // Nothing is written over a store that could not be read until the user chooses.
        QVERIFY_THROWS_EXCEPTION(StoreBlocked, store.save({drug(u"B"_s)}));
        QFile unchanged(path);
        QVERIFY(unchanged.open(QIODevice::ReadOnly));
        if (!bytes.startsWith("<sql>"))
            QCOMPARE(unchanged.readAll(), bytes);
        const QString aside = store.put_aside();
        QFile copy(aside);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        if (!bytes.startsWith("<sql>"))
            QCOMPARE(copy.readAll(), bytes);
        else
            QVERIFY(copy.readAll().startsWith("SQLite format 3"));
    }
    store.save({drug(u"B"_s)});
    QCOMPARE(store.load().table, DrugTable{drug(u"B"_s)});
}

void TestInventory::lock_fails_within_the_busy_timeout()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"pharmacy.db"_s);
    SqliteStore store(path, 50);
    store.save({drug(u"a"_s)});
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QElapsedTimer timer;
    timer.start();
    const LoadResult locked = store.load();
    QCOMPARE(locked.state, LoadState::Locked);
    QVERIFY(locked.table.empty());
    QVERIFY2(locked.reason.contains(u"50 ميلي ثانية"_s), qPrintable(locked.reason));
    QVERIFY_THROWS_EXCEPTION(StoreBlocked, store.save({drug(u"b"_s)}));
    // A locked store is never copied: it could be caught half-written.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, store.put_aside());
    QVERIFY_THROWS_EXCEPTION(VelmoraError, store.make_copy());
    QVERIFY(store.list_copies().isEmpty());
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    QCOMPARE(store.load().table, DrugTable{drug(u"a"_s)});
}

QTEST_GUILESS_MAIN(TestInventory)
#include "test_inventory.moc"
