/*
 * Checks that the stock table kept by Inventory, the store behind it and the undo history stay in
 * step through edits, imports, restores, failed saves and other counters' changes. A command
 * changes the table in memory and hands the store a Change together with the table after it; the
 * tests compare memory, store and what the Change alone rebuilds. FakeStore records the order of
 * calls and fails on demand, SqliteStore in a temporary directory shows what a real database gives
 * back, and the history tests that need no saving pass no store. A command that needs a copy has
 * it made before the write, and the copy is then kept or dropped by how the write ended.
 */
#include "core/inventory/inventory.h"
#include "core/store/store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "support/drugs.h"

using namespace Qt::StringLiterals;

// addColumn and QFETCH handle column values by meta type, so these types are declared for it. The
// macro specializes a Qt template and has to stand at global scope, ahead of the anonymous
// namespace.
Q_DECLARE_METATYPE(LoadState)
Q_DECLARE_METATYPE(Change::Kind)
Q_DECLARE_METATYPE(std::vector<std::size_t>)

namespace {

// Applies a change as a server would, row by row and knowing only what the change says: a
// whole table replaces only the table it names as previous.
void apply_rows(DrugTable &table, const Change &c)
{
    // A mismatch throws out of write() as a failing disk would, so the command under test ends in
    // an error instead of leaving a quietly different table.
    const auto refuse = [](const char *why) { throw VelmoraError(QString::fromLatin1(why)); };
    switch (c.kind) {
    case Change::Kind::Add:
    case Change::Kind::Append:
        // Positions are those the rows have after the change, in ascending order, so they go in
        // front to back. Rows {0, 2} put back into [b] give [a, b] and then [a, b, c]; back to
        // front, position 2 would lie past the end of a table of one.
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // A position equal to the size is allowed: that is a row added at the end.
            if (c.rows[i] > table.size())
                refuse("rows added past the end");
            table.insert(table.begin() + std::ptrdiff_t(c.rows[i]), c.records[i]);
        }
        return;
    case Change::Kind::Update:
        // The old row is compared before it is overwritten, so an update aimed at a shifted
        // position is caught. at() also throws when the position lies outside the table.
        if (c.previous.front() != table.at(c.rows.front()))
            refuse("update of another row");
        table[c.rows.front()] = c.records.front();
        return;
    case Change::Kind::Remove:
        // Positions are those before the removal, so rows go from the back: erasing 2 and then 0
        // from [a, b, c] leaves [b], while erasing 0 first would move c to position 1. The test
        // comes before the decrement, which ends the unsigned count at zero and skips an empty
        // list.
        for (std::size_t i = c.rows.size(); i-- > 0;) {
            if (c.previous[i] != table.at(c.rows[i]))
                refuse("removal of another row");
            table.erase(table.begin() + std::ptrdiff_t(c.rows[i]));
        }
        return;
    case Change::Kind::Replace:
        // A replacement carries the whole table before it, so a single differing record is enough
        // to refuse it.
        if (c.previous != table)
            refuse("replace of another table");
        table = c.records;
        return;
    }
}

// A store that keeps what it is given and fails when told to. With `rows` set it also
// keeps the table that the changes alone give, as a store writing row by row would.
class FakeStore : public Store
{
public:
    QString location() const override { return u"fake"_s; }
    LoadResult load() override { return {stored, LoadState::Ok, {}, {}}; }
    // The call is logged before it can fail, but kinds and stored change only once the write has
    // succeeded. A failed write therefore shows in the log while stored still holds the last table
    // saved.
    SaveResult write(const Change &change, const DrugTable &after) override
    {
        log << u"write"_s;
        if (fail_write)
            throw VelmoraError(u"disk full"_s);
        // Runs before kinds and stored are set, so a change that does not fit the rows is refused
        // with both as they were.
        if (rows)
            apply_rows(*rows, change);
        kinds.push_back(change.kind);
        stored = after;
        return {};
    }
    QString copies_dir() const override { return {}; }
    // Logged even when it fails, which lets a test see that the copy was tried and nothing
    // followed. The name carries the length of the log, so a copy made as the first call is
    // "copy-1".
    QString make_pending_copy(const QString &before) override
    {
        log << u"copy"_s;
        befores << before;
        if (fail_copy)
            throw VelmoraError(u"no room for the copy"_s);
        return u"copy-%1"_s.arg(log.size());
    }
    void keep_copy(const QString &) override { log << u"keep"_s; }
    void drop_copy(const QString &) override { log << u"drop"_s; }
    QStringList list_copies() const override { return {}; }
    CopyInfo inspect_copy(const QString &) const override { return {}; }
    void restore_copy(const QString &) override {}
    // Tells Inventory whether rows can be put back at any position. When it is false, an undone
    // removal adds its rows at the end.
    bool inserts_anywhere() const override { return anywhere; }

    // Starts empty, whatever table the Inventory is given, so a match after a command proves that
    // write() received the whole table and not just the changed rows.
    DrugTable stored;
    QStringList log;
    QStringList befores; // what each copy was made before
    // Holds successful writes only, oldest first; the last entry is the kind the store was told
    // most recently.
    std::vector<Change::Kind> kinds;
    // Has to be set to the Inventory's own starting table before the first command, because each
    // change is checked against the rows it claims to find.
    std::optional<DrugTable> rows;
    bool anywhere = true;
    bool fail_write = false;
    bool fail_copy = false;
};

// The quantities 1, 2 and 3 differ so that a comparison of whole tables notices swapped or
// overwritten rows, not just names.
DrugTable three()
{
    return {drug(u"a"_s, 1), drug(u"b"_s, 2), drug(u"c"_s, 3)};
}

// The table before a change, rebuilt from the table after it and the change alone: what
// an undo would do.
DrugTable undo(DrugTable after, const Change &c)
{
    // Mirrors apply_rows with the directions turned round: added rows are erased from the back,
    // removed rows are inserted from the front, and the positions in the change stay valid
    // throughout.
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
        // With rows {0, 2} removed from [a, b, c], the loop starts from [b], puts a at 0 and then
        // c at 2. The reverse order would insert at 2 in a table of one row, past its end.
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            after.insert(after.begin() + std::ptrdiff_t(c.rows[i]), c.previous[i]);
        return after;
    case Change::Kind::Replace:
        return c.previous;
    }
    // Reached only by a value outside the cases above; it gives the function a result on that path
    // too.
    return after;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus _data supplies its
// rows: the test runs once per row, with QFETCH reading the columns by name. The names of a pair
// must therefore change together.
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
    void undo_redo_data();
    void undo_redo();
    void history_reach_data();
    void history_reach();
    void new_change_drops_redo();
    void undo_beside_other_counters_data();
    void undo_beside_other_counters();
    void failed_undo_save_keeps_it();
    void undo_over_a_store_that_only_appends();
    void restore_undone();
    void undo_redo_saved_in_sqlite();
    void load_states_data();
    void load_states();
    void lock_fails_within_the_busy_timeout();
};

void TestInventory::commands_data()
{
    // The columns hold the command, the names left in the table, the store calls in order, and the
    // number of rows the outcome reports.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("count");

    QTest::newRow("add normalizes") << u"add"_s << QStringList{u"a"_s, u"b"_s, u"c"_s, u"New"_s}
                                    << QStringList{u"write"_s} << 1;
    // A command that changes no row still writes once and reports a count of 0; a removal outside
    // the table behaves alike.
    QTest::newRow("add of a blank name adds nothing")
        << u"add blank"_s << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"write"_s} << 0;
    // An update stores the record as given, so the spaces around the name survive, where an add
    // trims them.
    QTest::newRow("update") << u"update"_s << QStringList{u"a"_s, u" raw "_s, u"c"_s}
                            << QStringList{u"write"_s} << 1;
    QTest::newRow("remove one: no copy")
        << u"remove one"_s << QStringList{u"a"_s, u"c"_s} << QStringList{u"write"_s} << 1;
    // The test asks for rows {2, 0, 2}: unsorted and with a repeat. Row 2 counts once, so two rows
    // go, b stays and the count is 2.
    QTest::newRow("remove two: copy first") << u"remove two"_s << QStringList{u"b"_s}
                                            << QStringList{u"copy"_s, u"write"_s, u"keep"_s} << 2;
    // Asks for -1 and 3 in a table whose rows are 0 to 2; both are ignored rather than raised as
    // errors.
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

    // The Inventory keeps a pointer to the store, which is declared first so that it outlives it.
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
    // The outcome names a copy exactly when the store was asked to make one.
    QCOMPARE(outcome.copy.isEmpty(), !log.contains(u"copy"_s));
    // One entry means one write for the command, and the kind the caller is told is the kind the
    // store was told.
    QCOMPARE(store.kinds, std::vector{outcome.change.kind});
    QVERIFY(!inventory.unsaved());
    // The change must carry enough to rebuild the starting table exactly, including the cases
    // where nothing was added or removed.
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
    // Both callbacks count into the same number, so a call to either one, before or after the
    // failure, would show.
    inventory.set_observer([&](const Change &) { ++seen; }, [&](const Change &) { ++seen; });
    try {
        if (remove)
            inventory.remove({0, 1});
        else
            inventory.import_rows({drug(u"x"_s)}, false);
        QFAIL("no failure");
    } catch (const SaveFailed &) {
        // SaveFailed stands for a change that is kept in memory but not saved. Here the change
        // must not happen at all, so the store's own error has to arrive as it is.
        QFAIL("a failed copy is no failed save");
    } catch (const VelmoraError &e) {
        QCOMPARE(e.message(), u"no room for the copy"_s);
    }
    QCOMPARE(inventory.df(), three());
    // The log ends at the copy: without one, the write must never be tried.
    QCOMPARE(store.log, QStringList{u"copy"_s});
    QCOMPARE(seen, 0);
}

void TestInventory::failed_save_keeps_the_change()
{
    FakeStore store;
    store.fail_write = true;
    Inventory inventory(&store, three());
    // One row is removed, so no copy is involved and only the write can fail.
    QVERIFY_THROWS_EXCEPTION(SaveFailed, inventory.remove({0}));
    QCOMPARE(names(inventory.df()), (QStringList{u"b"_s, u"c"_s}));
    QVERIFY(inventory.unsaved());
    // The next save writes the whole table.
    store.fail_write = false;
    inventory.save();
    QVERIFY(!inventory.unsaved());
    QCOMPARE(names(store.stored), (QStringList{u"b"_s, u"c"_s}));
    // The failed write threw before its kind was recorded, so the single entry belongs to save():
    // a Replace, although the change itself was a removal.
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
    // The copy is dropped only after the write has failed; dropping it earlier would leave a write
    // that succeeds without its copy.
    QCOMPARE(store.log, (QStringList{u"copy"_s, u"write"_s, u"drop"_s}));

    store.fail_write = false;
    store.log.clear();
    // A plain add makes no copy. This one does because its write also carries the replacement that
    // was never saved, so its outcome names a copy and the log shows the full sequence.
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
    // The store first holds the old table, which the copy captures, and then the three rows. The
    // Inventory is given those same rows, so memory and store agree when the restore starts.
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
    // Counts the rows restored: the old table holds one.
    QCOMPARE(outcome.count, std::size_t(1));
    QCOMPARE(outcome.change.kind, Change::Kind::Replace);
    // One restore gives two entries, one from each callback of the observer.
    QCOMPARE(seen, (std::vector{Change::Kind::Replace, Change::Kind::Replace}));
    QCOMPARE(undo(inventory.df(), outcome.change), three());
    store.save(undo(inventory.df(), outcome.change));
    QCOMPARE(store.load().table, three());

    // A copy that cannot be restored changes neither the store nor the table.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, inventory.restore_copy(dir.filePath(u"none.db"_s)));
    QCOMPARE(inventory.df(), old);
    // Still two entries: a restore that fails calls neither callback.
    QCOMPARE(seen.size(), std::size_t(2));
}

void TestInventory::sqlite_round_trip()
{
    QTemporaryDir dir;
    SqliteStore store(dir.filePath(u"pharmacy.db"_s));
    // Opening a path that has no file is not an error; the first write creates the store.
    QCOMPARE(store.load().state, LoadState::NoStore);
    Inventory inventory(&store);
    inventory.import_rows({drug(u"x"_s, 1, 1.0, 2.0, in_days(3), u"B"_s), drug(u"y"_s)}, true);
    const LoadResult loaded = store.load();
    QCOMPARE(loaded.state, LoadState::Ok);
    QCOMPARE(loaded.table, inventory.df());
    // Replacing a store that exists keeps a copy of it.
    const Outcome outcome = inventory.import_rows({drug(u"z"_s)}, false);
    QCOMPARE(store.list_copies(), QStringList{outcome.copy});
    // A copy is a store of its own: opened by the path in the outcome, it holds the table from
    // before the replacement.
    QCOMPARE(SqliteStore(outcome.copy).load().table, loaded.table);
}

void TestInventory::undo_redo_data()
{
    QTest::addColumn<DrugTable>("start");
    QTest::addColumn<QString>("command");
    QTest::addColumn<Change::Kind>("undo_kind"); // as the store is told
    QTest::addColumn<Change::Kind>("redo_kind");
    QTest::addColumn<std::vector<std::size_t>>("shown"); // rows the undo puts back

    using K = Change::Kind;
    using Rows = std::vector<std::size_t>;
    // The batch "7.0" is a value that an add rewrites in rows already there. Undoing the add must
    // bring back the exact text, although the store is told only of one removed row.
    const DrugTable edited{drug(u"a"_s, 1, 1, 1, std::nullopt, u"7.0"_s), drug(u"b"_s, 2),
                           drug(u"c"_s, 3)};
    // An add drops the blank middle row as well, so more than the last row changes. No single-row
    // change describes that, which is why both directions are a Replace.
    const DrugTable blank{drug(u"a"_s, 1), drug(u"   "_s, 2), drug(u"c"_s, 3)};
    QTest::newRow("add") << three() << u"add"_s << K::Remove << K::Append << Rows{};
    QTest::newRow("add that normalizes an earlier row")
        << edited << u"add"_s << K::Remove << K::Append << Rows{};
    QTest::newRow("add that drops a blank row")
        << blank << u"add"_s << K::Replace << K::Replace << Rows{};
    QTest::newRow("update") << three() << u"update"_s << K::Update << K::Update << Rows{1};
    // Putting removed rows back is written as an Append even in the middle of the table; the
    // positions in the change say where they belong.
    QTest::newRow("remove one in the middle")
        << three() << u"remove 1"_s << K::Append << K::Remove << Rows{1};
    QTest::newRow("remove the last two")
        << three() << u"remove 1 2"_s << K::Append << K::Remove << Rows{1, 2};
    QTest::newRow("remove first and last")
        << three() << u"remove 0 2"_s << K::Append << K::Remove << Rows{0, 2};
    QTest::newRow("import append") << three() << u"append"_s << K::Remove << K::Append << Rows{};
    QTest::newRow("import replace")
        << three() << u"replace"_s << K::Replace << K::Replace << Rows{};
}

// Each change undone gives back the exact table before it, and redone the table after it,
// in memory, in the store, and in a store that writes only what each change says.
void TestInventory::undo_redo()
{
    QFETCH(DrugTable, start);
    QFETCH(QString, command);
    QFETCH(Change::Kind, undo_kind);
    QFETCH(Change::Kind, redo_kind);
    QFETCH(std::vector<std::size_t>, shown);

    FakeStore store;
    store.rows = start;
    Inventory inventory(&store, start);
    Outcome done;
    if (command == u"add")
        done = inventory.add(drug(u"New"_s, 9));
    else if (command == u"update")
        done = inventory.update(1, drug(u"b2"_s, 7, 1, 1, std::nullopt, u"7.0"_s));
    else if (command.startsWith(u"remove"))
        done = inventory.remove(command == u"remove 1"     ? std::vector<int>{1}
                                : command == u"remove 1 2" ? std::vector<int>{2, 1}
                                                           : std::vector<int>{0, 2});
    else
        done = inventory.import_rows({drug(u"x"_s), drug(u"y"_s)}, command == u"append");
    const DrugTable after = inventory.df();
    QVERIFY(after != start);
    // Each command gives a description, which the undo and the redo must repeat below.
    QVERIFY(!done.what.isEmpty());
    // What the changes alone give: the table after, but for rows an add normalized.
    const DrugTable rows_after = *store.rows;

    // The table in memory, in the store and as the changes alone give it.
    const auto holds = [&](const DrugTable &table, const DrugTable &rows, Change::Kind written) {
        // All three tables must match, and kinds.back() shows what the latest write was, so an
        // undo that reached memory but not the store fails here.
        return inventory.df() == table && store.stored == table && *store.rows == rows &&
               store.kinds.back() == written;
    };
    // The second round shows that a redo leaves a history that can be undone again, with the same
    // kinds and positions.
    for (int round = 0; round < 2; ++round) {
        const Outcome undone = inventory.undo();
        QVERIFY(holds(start, start, undo_kind));
        QCOMPARE(undone.what, done.what);
        // Only rows that come back or return to their old values are reported. Undoing an add or a
        // replacement reports none.
        QCOMPARE(undone.rows, shown);
        QVERIFY(!inventory.can_undo() && inventory.can_redo());

        const Outcome redone = inventory.redo();
        QVERIFY(holds(after, rows_after, redo_kind));
        QCOMPARE(redone.what, done.what);
        QVERIFY(inventory.can_undo() && !inventory.can_redo());
    }
    QVERIFY(!inventory.unsaved());
}

void TestInventory::history_reach_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("rows"); // of each imported table
    QTest::addColumn<int>("reach");

    QTest::newRow("25 edits") << u"update"_s << 25 << 0 << 25;
    QTest::newRow("120 edits: the newest 100") << u"update"_s << 120 << 0 << 100;
    QTest::newRow("5 imports of 1,000 rows") << u"replace"_s << 5 << 1000 << 5;
    // 21 tables of 15,000 rows are more than the history keeps beyond 20 changes.
    QTest::newRow("22 imports of 15,000 rows: the newest 20") << u"replace"_s << 22 << 15000 << 20;
}

void TestInventory::history_reach()
{
    QFETCH(QString, command);
    QFETCH(int, changes);
    QFETCH(int, rows);
    QFETCH(int, reach);

    // Without a store the commands work on memory alone, so 120 changes need no saving.
    Inventory inventory(nullptr, three());
    // Change i leaves a first row of quantity 100 + i.
    for (int i = 1; i <= changes; ++i) {
        if (command == u"update")
            inventory.update(0, drug(u"a"_s, 100 + i));
        else
            inventory.import_rows(DrugTable(std::size_t(rows), drug(u"x"_s, 100 + i)), false);
    }
    QCOMPARE(inventory.undo_count(), std::size_t(reach));
    for (int i = 0; i < reach; ++i)
        inventory.undo();
    QVERIFY(!inventory.can_undo());
    QVERIFY_THROWS_EXCEPTION(VelmoraError, inventory.undo());
    const qint64 first = inventory.df().front().qty;
    // With the whole history in reach, the first row is the original one with quantity 1. With 120
    // edits and a reach of 100, the oldest state left is the one after edit 20, whose quantity is
    // 100 + 120 - 100 = 120.
    QCOMPARE(first, reach == changes ? 1 : 100 + changes - reach);
    for (int i = 0; i < reach; ++i)
        inventory.redo();
    // Redoing as many steps leads back to the newest change, so the undos lost nothing on the way.
    QCOMPARE(inventory.df().front().qty, 100 + changes);
}

void TestInventory::new_change_drops_redo()
{
    FakeStore store;
    Inventory inventory(&store, three());
    int seen = 0;
    inventory.set_observer([&](const Change &) { ++seen; }, [&](const Change &) { ++seen; });
    // With an empty history both calls throw before any callback or store call, as the two checks
    // below confirm.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, inventory.redo());
    QVERIFY_THROWS_EXCEPTION(VelmoraError, inventory.undo());
    QCOMPARE(seen, 0);
    QVERIFY(store.log.isEmpty());

    inventory.add(drug(u"d"_s));
    inventory.add(drug(u"e"_s));
    inventory.undo();
    QCOMPARE(inventory.redo_count(), std::size_t(1));
    // Undoing the second add left one step to redo. This new change discards it, and the history
    // then holds two steps: the first add and this update.
    inventory.update(0, drug(u"a2"_s));
    QVERIFY(!inventory.can_redo());
    QVERIFY_THROWS_EXCEPTION(VelmoraError, inventory.redo());
    QCOMPARE(inventory.undo_count(), std::size_t(2));
    inventory.undo();
    inventory.undo();
    QCOMPARE(inventory.df(), three());
    QCOMPARE(store.stored, three());

    // A table put in place from elsewhere leaves nothing to undo; rows another counter
    // added leave this one's own add undoable.
    inventory.set_df({drug(u"z"_s)});
    QVERIFY(!inventory.can_undo() && !inventory.can_redo());
    inventory.add(drug(u"y"_s));
    RemoteChanges theirs;
    theirs.added = {drug(u"x"_s)};
    inventory.take_remote(theirs);
    QCOMPARE(names(inventory.df()), (QStringList{u"z"_s, u"y"_s, u"x"_s}));
    // The undo takes y out from between the other rows; x, which came from another counter, stays.
    inventory.undo();
    QCOMPARE(names(inventory.df()), (QStringList{u"z"_s, u"x"_s}));
}

void TestInventory::undo_beside_other_counters_data()
{
    // Positions refer to the table after this counter's own three changes: 0 a, 1 b2, 2 c, 3 e, 4
    // f.
    QTest::addColumn<QList<int>>("updated"); // rows another counter edited (to name + "9")
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("undone"); // the table once every undo allowed is done
    QTest::addColumn<QString>("refusal");    // why the next undo is refused; empty: none left
    // Own changes over a, b, c, d, e: b edited to b2, d removed, f added: a b2 c e f.
    QTest::newRow("another row edited")
        << QList<int>{0} << QList<int>{} << QStringList{}
        << QStringList{u"a9"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s} << QString();
    // The undos of the add and the removal touch other rows and go through. The oldest one would
    // overwrite b29 with b, so it is refused and the edit made elsewhere stays.
    QTest::newRow("the edited row edited again")
        << QList<int>{1} << QList<int>{} << QStringList{}
        << QStringList{u"a"_s, u"b29"_s, u"c"_s, u"d"_s, u"e"_s} << u"غيّر جهاز آخر"_s;
    // Rows 0 and 3 are a and e, which leaves b2, c, f. Undoing the add removes f; d then returns
    // at position 2 instead of its old 3, because a is gone from in front of it; last, b2 becomes
    // b again.
    QTest::newRow("rows before and after removed")
        << QList<int>{} << QList<int>{0, 3} << QStringList{} << QStringList{u"b"_s, u"c"_s, u"d"_s}
        << QString();
    // The newest change is the add of f, and f no longer exists. Its undo is refused at once, so
    // the two older changes stay as they are too.
    QTest::newRow("the added row removed")
        << QList<int>{} << QList<int>{4} << QStringList{}
        << QStringList{u"a"_s, u"b2"_s, u"c"_s, u"e"_s} << u"حذف جهاز آخر"_s;
    // Undoing the add takes out f and keeps g. Putting d back is then refused because rows were
    // added elsewhere since, and the edit of b stays behind it.
    QTest::newRow("rows added, a removal to put back")
        << QList<int>{} << QList<int>{} << QStringList{u"g"_s}
        << QStringList{u"a"_s, u"b2"_s, u"c"_s, u"e"_s, u"g"_s} << u"أضاف جهاز آخر"_s;
}

// This counter's changes stay undoable beside other counters' changes of other rows, the
// positions kept following rows they removed; an undo that would overwrite or bring back
// what they changed is refused with the reason, and so is every older one.
void TestInventory::undo_beside_other_counters()
{
    QFETCH(QList<int>, updated);
    QFETCH(QList<int>, removed);
    QFETCH(QStringList, added);
    QFETCH(QStringList, undone);
    QFETCH(QString, refusal);
    Inventory inventory(nullptr,
                        {drug(u"a"_s), drug(u"b"_s), drug(u"c"_s), drug(u"d"_s), drug(u"e"_s)});
    inventory.update(1, drug(u"b2"_s));
    inventory.remove({3});
    inventory.add(drug(u"f"_s));
    QCOMPARE(names(inventory.df()), (QStringList{u"a"_s, u"b2"_s, u"c"_s, u"e"_s, u"f"_s}));

    RemoteChanges theirs;
    // The new names are built from the table as it stands before take_remote() changes it, so row
    // 1 gives "b2" + "9".
    for (int row : updated)
        theirs.updated.emplace_back(row, drug(inventory.df()[std::size_t(row)].name + u"9"_s));
    theirs.removed = std::vector<int>(removed.begin(), removed.end());
    for (const QString &name : added)
        theirs.added.push_back(drug(name));
    inventory.take_remote(theirs);
    QVERIFY(!inventory.can_redo());

    // Undoes until a step is refused or none is left, and each way out checks that it was the
    // expected one. can_undo() stays true for a step that will be refused; otherwise the loop
    // would leave by the second way and fail there.
    for (;;) {
        try {
            inventory.undo();
        } catch (const VelmoraError &e) {
            QVERIFY2(!refusal.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(refusal), qPrintable(e.message()));
            break;
        }
        if (!inventory.can_undo()) {
            QVERIFY(refusal.isEmpty());
            break;
        }
    }
    // Checked after a refusal as well: the refused undo must have changed nothing.
    QCOMPARE(names(inventory.df()), undone);
}

void TestInventory::failed_undo_save_keeps_it()
{
    FakeStore store;
    Inventory inventory(&store, three());
    inventory.remove({0});
    store.fail_write = true;
    // The undo takes place in memory and in the history, so it can be redone, while the store
    // still holds the table after the removal.
    QVERIFY_THROWS_EXCEPTION(SaveFailed, inventory.undo());
    QCOMPARE(inventory.df(), three());
    QVERIFY(inventory.unsaved());
    QVERIFY(inventory.can_redo());
    QCOMPARE(names(store.stored), (QStringList{u"b"_s, u"c"_s}));

    QCOMPARE(inventory.pending().size(), std::size_t(1));
    // What waits to be saved is the undo itself: an Append that puts the row back.
    QCOMPARE(inventory.pending().front().kind, Change::Kind::Append);

    store.fail_write = false;
    inventory.save();
    QCOMPARE(store.stored, three());
    inventory.redo();
    QCOMPARE(names(store.stored), (QStringList{u"b"_s, u"c"_s}));

    // Refused because another program added a row: the undo lands on the store read again,
    // which keeps that row; the history, whose positions were of the old table, is gone.
    store.fail_write = true;
    QVERIFY_THROWS_EXCEPTION(SaveFailed, inventory.undo());
    store.fail_write = false;
    // No save() follows: reload() takes the new table, applies the waiting undo to it and writes
    // the result. Row a was first in the old table but now goes to the end, after the z added
    // elsewhere.
    inventory.reload({drug(u"b"_s, 2), drug(u"c"_s, 3), drug(u"z"_s)});
    QCOMPARE(names(store.stored), (QStringList{u"b"_s, u"c"_s, u"z"_s, u"a"_s}));
    QCOMPARE(inventory.df(), store.stored);
    QVERIFY(!inventory.can_undo() && !inventory.can_redo());
}

// Rows removed from the middle come back at the end, where such a store puts them, so that
// its rows and the table stay in the same order.
void TestInventory::undo_over_a_store_that_only_appends()
{
    FakeStore store;
    store.anywhere = false;
    Inventory inventory(&store, three());
    inventory.remove({0, 1});
    const Outcome undone = inventory.undo();
    QCOMPARE(names(inventory.df()), (QStringList{u"c"_s, u"a"_s, u"b"_s}));
    QCOMPARE(undone.change.kind, Change::Kind::Append);
    // Only c is left after the removal, so a and b land at 1 and 2, not at their old 0 and 1.
    QCOMPARE(undone.change.rows, (std::vector<std::size_t>{1, 2}));
    QCOMPARE(undone.rows, undone.change.rows);
    // The redo has to use these new positions. Removing 0 and 1 again would take c and a, and
    // leave b.
    inventory.redo();
    QCOMPARE(names(store.stored), QStringList{u"c"_s});
}

// A restored copy is undone like an import that replaced the stock, saved.
void TestInventory::restore_undone()
{
    QTemporaryDir dir;
    SqliteStore store(dir.filePath(u"pharmacy.db"_s));
    Inventory inventory(&store, {});
    inventory.import_rows(three(), true);
    const QString copy = store.make_copy();
    inventory.import_rows({drug(u"x"_s)}, false);
    const DrugTable replaced = inventory.df();
    // The restore replaces the single row x with the three rows from the copy and must enter the
    // history like any other change.
    const Outcome restored = inventory.restore_copy(copy);
    QCOMPARE(inventory.df(), three());
    QCOMPARE(restored.what, u"استرجاع نسخة احتياطية"_s);

    // undo() returns the description of the change it took back, not one of its own.
    QCOMPARE(inventory.undo().what, restored.what);
    QCOMPARE(inventory.df(), replaced);
    QCOMPARE(store.load().table, replaced);
    inventory.redo();
    QCOMPARE(store.load().table, three());
}

// Every step, undone and redone, is what the store holds when read again.
void TestInventory::undo_redo_saved_in_sqlite()
{
    QTemporaryDir dir;
    SqliteStore store(dir.filePath(u"pharmacy.db"_s));
    Inventory inventory(&store, {});
    // states[i] is the table after i changes, and states[0] is the empty one before the first.
    std::vector<DrugTable> states{inventory.df()};
    inventory.import_rows(three(), true);
    states.push_back(inventory.df());
    inventory.add(drug(u"d"_s, 4, 1.5, 2.5, in_days(30), u"L1"_s));
    states.push_back(inventory.df());
    inventory.update(1, drug(u"b2"_s, 20, 3.0, 4.0, std::nullopt, u"L7"_s));
    states.push_back(inventory.df());
    inventory.remove({0, 2});
    states.push_back(inventory.df());
    inventory.import_rows({drug(u"x"_s), drug(u"y"_s)}, false);
    states.push_back(inventory.df());

    // Six states stand for five changes. The index drops before the body runs, so the first undo
    // is compared with states[4] and the last with states[0].
    for (std::size_t i = states.size() - 1; i-- > 0;) {
        inventory.undo();
        QCOMPARE(store.load().table, states[i]);
    }
    QVERIFY(!inventory.can_undo());
    for (std::size_t i = 1; i < states.size(); ++i) {
        inventory.redo();
        QCOMPARE(store.load().table, states[i]);
    }
}

void TestInventory::load_states_data()
{
    QTest::addColumn<QByteArray>("bytes"); // "<none>": no file; "<sql>...": made by SQLite
    QTest::addColumn<LoadState>("state");
    QTest::addColumn<bool>("copied"); // writes wait until the store is put aside

    QTest::newRow("no file") << "<none>"_ba << LoadState::NoStore << false;
    // A file of zero bytes counts as no store: it can be written at once and gives no reason for
    // the user.
    QTest::newRow("empty file") << QByteArray() << LoadState::NoStore << false;
    QTest::newRow("not a database") << QByteArray(4096, 'x') << LoadState::Damaged << true;
    QTest::newRow("another database")
        << "<sql>CREATE TABLE other (a);"_ba << LoadState::Foreign << true;
    // One table named drugs with just a name column is enough to load as a store; the other
    // columns may be absent.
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
    // The marker is five characters long, and mid(5) passes on the SQL behind it. The connection
    // is closed before the store opens the same file.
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
    // A reason is given exactly for the states that keep the table from being read; a store that
    // does not exist yet has none.
    QCOMPARE(loaded.reason.isEmpty(), state == LoadState::Ok || state == LoadState::NoStore);
    QCOMPARE(loaded.table.size(), std::size_t(state == LoadState::Ok ? 1 : 0));
    if (copied) {
        // Nothing is written over a store that could not be read until the user chooses.
        QVERIFY_THROWS_EXCEPTION(StoreBlocked, store.save({drug(u"B"_s)}));
        QFile unchanged(path);
        QVERIFY(unchanged.open(QIODevice::ReadOnly));
        // For the SQL rows, bytes holds the script and not the file's content, so only the raw
        // rows can be compared byte for byte.
        if (!bytes.startsWith("<sql>"))
            QCOMPARE(unchanged.readAll(), bytes);
        // Putting the store aside returns the path of what was there and lifts the block, which
        // the save at the end relies on.
        const QString aside = store.put_aside();
        QFile copy(aside);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        if (!bytes.startsWith("<sql>"))
            QCOMPARE(copy.readAll(), bytes);
        else
            QVERIFY(copy.readAll().startsWith("SQLite format 3"));
    }
    // Every row ends here, so each state must lead to a store that can be written and read again.
    store.save({drug(u"B"_s)});
    QCOMPARE(store.load().table, DrugTable{drug(u"B"_s)});
}

void TestInventory::lock_fails_within_the_busy_timeout()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"pharmacy.db"_s);
    // The second argument is the time to wait for a lock, in milliseconds; the reason checked
    // below quotes it.
    SqliteStore store(path, 50);
    store.save({drug(u"a"_s)});
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the store from reading as well as
    // writing, so even load() meets the lock.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QElapsedTimer timer;
    timer.start();
    const LoadResult locked = store.load();
    // Locked is a state of its own, distinct from Damaged, and comes back as a result with an
    // empty table rather than as an exception.
    QCOMPARE(locked.state, LoadState::Locked);
    QVERIFY(locked.table.empty());
    QVERIFY2(locked.reason.contains(u"50 ميلي ثانية"_s), qPrintable(locked.reason));
    QVERIFY_THROWS_EXCEPTION(StoreBlocked, store.save({drug(u"b"_s)}));
    // A locked store is never copied: it could be caught half-written.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, store.put_aside());
    QVERIFY_THROWS_EXCEPTION(VelmoraError, store.make_copy());
    QVERIFY(store.list_copies().isEmpty());
    // Four calls above meet the lock. If each waited its 50 ms once, that would be 200 ms; the
    // limit of 1000 leaves room for a slow machine and still fails on a wait of seconds.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the lock is gone the same store object loads again, and it holds a: the save of b that
    // was refused left no trace.
    QCOMPARE(store.load().table, DrugTable{drug(u"a"_s)});
}

// The main function made here starts Qt without a GUI. The moc output is included after it because
// a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestInventory)
#include "test_inventory.moc"
