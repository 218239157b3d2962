// Changes the store did not take, applied again to the table the store holds now.

#include "core/stock/reapply.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Lets a list of changes travel as a test data column; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(std::vector<Change>)

namespace {

// All other fields are fixed, so two drugs of the same name and quantity are lookalikes, which the
// tests need.
DrugRecord drug(const QString &name, qint64 qty = 5)
{
    return {name, qty, 1.0, 2.0, std::nullopt, QString()};
}

// "A B:7 C#3": drugs by name, with a quantity after a colon (5 when none) and the row's
// identity in the store after a hash (none when there is none).
DrugTable table(const QString &text)
{
    DrugTable t;
    for (const QString &item : text.split(u' ', Qt::SkipEmptyParts)) {
        // The hash is split off before the colon: "B:9#2" gives "B:9" and "2", then "B" and "9".
        const QStringList identity = item.split(u'#');
        const QStringList parts = identity[0].split(u':');
        t.push_back(drug(parts[0], parts.size() > 1 ? parts[1].toLongLong() : 5));
        if (identity.size() > 1)
            t.back().id = identity[1].toLongLong();
    }
    return t;
}

std::vector<qint64> ids(const DrugTable &table)
{
    std::vector<qint64> result;
    for (const DrugRecord &r : table)
        result.push_back(r.id);
    return result;
}

Change add(const QString &rows_after, std::size_t at)
{
    Change c;
    c.kind = Change::Kind::Add;
    c.records = table(rows_after);
    c.rows = {at};
    return c;
}

// The row is the position at the time of the edit, and `before` is what it held then; reapply()
// needs both to find the row again.
Change update(std::size_t row, const QString &before, const QString &after)
{
    Change c;
    c.kind = Change::Kind::Update;
    c.rows = {row};
    c.previous = table(before);
    c.records = table(after);
    return c;
}

// The two lists run in parallel: the drug at rows[i] was previous[i].
Change remove(std::vector<std::size_t> rows, const QString &before)
{
    Change c;
    c.kind = Change::Kind::Remove;
    c.rows = std::move(rows);
    c.previous = table(before);
    return c;
}

Change replace(const QString &before, const QString &after)
{
    Change c;
    c.kind = Change::Kind::Replace;
    c.previous = table(before);
    c.records = table(after);
    return c;
}

} // namespace

class TestReapply : public QObject
{
    Q_OBJECT

private slots:
    void reapply_data();
    void reapply();
    void applied_changes_name_fresh_positions();
};

void TestReapply::reapply_data()
{
    QTest::addColumn<QString>("fresh"); // the store now, after the other program's changes
    QTest::addColumn<std::vector<Change>>("pending");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("missed");

    QTest::newRow("add after the other's add")
        << u"A B X"_s << std::vector{add(u"C"_s, 2)} << u"A B X C"_s << 0;
    // Position 1 now holds A, which is not what was edited, so B is found by its content at
    // position 2.
    QTest::newRow("edit of a row that moved")
        << u"X A B"_s << std::vector{update(1, u"B"_s, u"B:9"_s)} << u"X A B:9"_s << 0;
    QTest::newRow("edit of a row the other changed")
        << u"A B:7"_s << std::vector{update(1, u"B"_s, u"B:9"_s)} << u"A B:7"_s << 1;
    QTest::newRow("edit of a row the other removed")
        << u"A"_s << std::vector{update(1, u"B"_s, u"B:9"_s)} << u"A"_s << 1;
    QTest::newRow("edit prefers the row at its position among equal ones")
        << u"B A B"_s << std::vector{update(2, u"B"_s, u"B:9"_s)} << u"B A B:9"_s << 0;
    QTest::newRow("removal of rows that moved")
        << u"X A B C"_s << std::vector{remove({0, 2}, u"A C"_s)} << u"X B"_s << 0;
    // Misses are counted by row, not by change: B is gone and missed, yet C of the same removal is
    // still taken out.
    QTest::newRow("removal of a row already gone")
        << u"A C"_s << std::vector{remove({1, 2}, u"B C"_s)} << u"A"_s << 1;
    // Position 0 still holds a B, position 1 now holds X. The second removal has to take another
    // B, not count the first one twice.
    QTest::newRow("removal of two equal rows takes two")
        << u"B X B B"_s << std::vector{remove({0, 1}, u"B B"_s)} << u"X B"_s << 0;
    // A replacement does not look for its old rows: X, added by the other program, goes too, and
    // nothing is missed.
    QTest::newRow("replace puts the import in place again")
        << u"A X"_s << std::vector{replace(u"A"_s, u"N M"_s)} << u"N M"_s << 0;
    // C was added at position 1 but lands at 2. The edit must search the table as the addition
    // left it, not the fresh one.
    QTest::newRow("add then edit of the added row")
        << u"A X"_s << std::vector{add(u"C"_s, 1), update(1, u"C"_s, u"C:1"_s)} << u"A X C:1"_s
        << 0;
    QTest::newRow("nothing pending") << u"A B"_s << std::vector<Change>{} << u"A B"_s << 0;
    // Rows the store knows are found by their identity, never by a lookalike.
    QTest::newRow("edit of a row that moved, not of the lookalike at its place")
        << u"X#9 B#3 B#2"_s << std::vector{update(1, u"B#2"_s, u"B:9"_s)} << u"X#9 B#3 B:9#2"_s
        << 0;
    QTest::newRow("edit of a row the other removed, not of its lookalike")
        << u"A#1 B#3"_s << std::vector{update(1, u"B#2"_s, u"B:9"_s)} << u"A#1 B#3"_s << 1;
    // Identity 2 is found, but its quantity is 7 where the edit started from 5. The other
    // program's change is kept and the edit reported as missed.
    QTest::newRow("edit of a row whose content the other changed")
        << u"A#1 B:7#2"_s << std::vector{update(1, u"B#2"_s, u"B:9"_s)} << u"A#1 B:7#2"_s << 1;
    QTest::newRow("removal of a row the other removed, not of its lookalike")
        << u"B#3 X#4"_s << std::vector{remove({0}, u"B#2"_s)} << u"B#3 X#4"_s << 1;
    // Position 0 holds a lookalike with identity 2; the row to remove, identity 1, has moved to
    // position 2.
    QTest::newRow("removal of rows that moved, by identity")
        << u"B#2 X#4 B#1"_s << std::vector{remove({0}, u"B#1"_s)} << u"B#2 X#4"_s << 0;
}

void TestReapply::reapply()
{
    QFETCH(QString, fresh);
    QFETCH(std::vector<Change>, pending);
    QFETCH(QString, expected);
    QFETCH(int, missed);
    // The leading colons are needed: inside the class the plain name means this test method.
    const Reapplied result = ::reapply(table(fresh), pending);
    QCOMPARE(result.table, table(expected));
    // Identities are compared on their own, so that a lookalike changed in place of the right row
    // shows up. "B:9" carries none, yet "B:9#2" is expected: an edit keeps the identity of the
    // row.
    QCOMPARE(ids(result.table), ids(table(expected)));
    QCOMPARE(result.missed.size(), missed);
    for (const QString &line : result.missed)
        QVERIFY2(line.contains(u"«"_s), qPrintable(line));
}

void TestReapply::applied_changes_name_fresh_positions()
{
    // The changes as applied describe the fresh table, so that they can be written and
    // undone there.
    const Reapplied result =
        ::reapply(table(u"X A B C"_s), {remove({0, 2}, u"A C"_s), update(0, u"B"_s, u"B:3"_s)});
    QCOMPARE(result.changes.size(), std::size_t(2));
    // Each change names positions in the table as it stood just before that change. In "X A B C"
    // the removed A and C are at 1 and 3; once they are gone "X B" is left, so the edit recorded
    // at row 0 now names row 1.
    QCOMPARE(result.changes[0].rows, (std::vector<std::size_t>{1, 3}));
    QCOMPARE(result.changes[0].previous, table(u"A C"_s));
    QCOMPARE(result.changes[1].rows, std::vector<std::size_t>{1});
    QCOMPARE(result.table, table(u"X B:3"_s));
}

QTEST_GUILESS_MAIN(TestReapply)
#include "test_reapply.moc"
