/*
 * Tests the drug table as the views see it: DrugModel supplies texts, sort keys, colours and
 * change signals, and DrugProxy on top of it sorts, searches and filters by mode. Most tests build
 * a small table, change it through the model and compare the names or source rows the proxy then
 * shows, so a change has to pass through the model's signals to be seen. Dates are counted from
 * FIXTURE_DAY, which the m_today member makes the current day; the midnight test moves that clock
 * and puts it back. Several tests also attach QAbstractItemModelTester, which checks the model's
 * rules during each later change.
 */
#include "ui/table_model.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "support/drugs.h"

using namespace Qt::StringLiterals;

// Lets the row positions in operations_data() travel through QVariant as a test column. It stands
// at global scope, before its first use, as the macro requires.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Reads the names in the order the given model shows them, so with a proxy it gives the sorted and
// filtered view. The overload that takes a table, used on model.df(), gives the table's own order.
QStringList names(const QAbstractItemModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.index(row, COL_NAME).data().toString();
    return result;
}

// Search and filter fixture: one row per class.
DrugTable stock()
{
    // Tests address these rows by position, so their order matters: 0 Panadol, 1 Aspirin, 2 the
    // Arabic name, 3 Zinc, 4 Iron. The values sit on the limits: quantities 10 and 11 on either
    // side of low stock, expiry after 90 and 91 days on either side of near expiry.
    return {
        drug(u"Panadol"_s, 5, 1234.0, 1234.0, in_days(0), u"B-1"_s),
        drug(u"Aspirin"_s, 11, 1.0, 2.0, in_days(-1), u"JAPAN-1"_s),
        drug(u"بنادول"_s, -5, 1.0, 2.0, in_days(91), u""_s),
        drug(u"Zinc"_s, 10, 1.0, 2.0, std::nullopt, u"z9"_s),
        drug(u"Iron"_s, 200, 1.0, 2.0, in_days(90), u"ir"_s),
    };
}

} // namespace

class TestTableModel : public QObject
{
    Q_OBJECT

private slots:
    void money_data();
    void money();
    void cells_data();
    void cells();
    void colours_data();
    void colours();
    void headers();
    void operations_data();
    void operations();
    void update_in_place();
    void undo_signals_data();
    void undo_signals();
    void testers();
    void filter_data();
    void filter();
    void filter_follows_update();
    void filter_crosses_midnight();
    void sorting_data();
    void sorting();
    void sorting_follows_changes();
    void sorting_keeps_ties_data();
    void sorting_keeps_ties();
    void search_sees_edits_made_while_keys_fold();
    void remote_changes_keep_order_and_selection();

private:
    // Every fixture is written against FIXTURE_DAY.
    FixedToday m_today;
};

// Rounding works on the stored binary value. 2.675 is held slightly below its decimal form and
// gives 2.67, while -0.005 is held slightly beyond it and gives -0.01. A result that rounds to
// zero loses its sign.
void TestTableModel::money_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("thousands") << 1234.5 << u"1,234.50"_s;
    QTest::newRow("zero") << 0.0 << u"0.00"_s;
    QTest::newRow("negative") << -3.0 << u"-3.00"_s;
    QTest::newRow("negative zero") << -0.0 << u"0.00"_s;
    QTest::newRow("negative, rounds to zero") << -0.004 << u"0.00"_s;
    QTest::newRow("negative, rounds away from zero") << -0.005 << u"-0.01"_s;
    QTest::newRow("exact binary value rounds down") << 2.675 << u"2.67"_s;
    QTest::newRow("millions, negative") << -1234567.891 << u"-1,234,567.89"_s;
    // Rounding has to come before grouping: the value has three digits before the point, and gains
    // a fourth, and so a comma, only once rounded.
    QTest::newRow("below a thousand") << 999.999 << u"1,000.00"_s;
    // Beyond the range of a 64-bit integer, so the digits cannot be produced by a cast to one.
    QTest::newRow("huge") << 1e21 << u"1,000,000,000,000,000,000,000.00"_s;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << u"inf"_s;
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << u"-inf"_s;
}

void TestTableModel::money()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(money_text(value), text);
}

// Each cell has two values: the text to show (DisplayRole) and the key to sort by (UserRole). The
// key keeps the full number or time that the text shortens, and names and batches are lowered in
// it.
void TestTableModel::cells_data()
{
    QTest::addColumn<DrugRecord>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("display");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<QVariant>("alignment");

    const QVariant centre = int(Qt::AlignCenter);
    const DrugRecord r = drug(u"Panadol Extra"_s, 1234, 1234.5, -3.0,
                              make_timestamp(QDate(2027, 5, 31), QTime(14, 30)), u"JAPAN-1"_s);
    // The last column is an invalid QVariant: a name has no alignment entry of its own, while the
    // other columns are centred.
    QTest::newRow("name") << r << int(COL_NAME) << QVariant(u"Panadol Extra"_s)
                          << QVariant(u"panadol extra"_s) << QVariant();
    QTest::newRow("qty") << r << int(COL_QTY) << QVariant(u"1234"_s)
                         << QVariant::fromValue<qlonglong>(1234) << centre;
    QTest::newRow("negative qty") << drug(u"x"_s, -5) << int(COL_QTY) << QVariant(u"-5"_s)
                                  << QVariant::fromValue<qlonglong>(-5) << centre;
    QTest::newRow("cost") << r << int(COL_COST) << QVariant(u"1,234.50"_s) << QVariant(1234.5)
                          << centre;
    QTest::newRow("price") << r << int(COL_PRICE) << QVariant(u"-3.00"_s) << QVariant(-3.0)
                           << centre;
    QTest::newRow("expiry with a time shows its date")
        << r << int(COL_EXPIRY) << QVariant(u"2027-05-31"_s)
        << QVariant(make_timestamp(QDate(2027, 5, 31), QTime(14, 30))) << centre;
    // The key for no date is the last day of the year 9999, which puts undated rows after ordinary
    // dates when sorting, while the cell stays empty.
    QTest::newRow("absent expiry") << drug(u"x"_s) << int(COL_EXPIRY) << QVariant(u""_s)
                                   << QVariant(make_timestamp(QDate(9999, 12, 31))) << centre;
    QTest::newRow("batch") << r << int(COL_BATCH) << QVariant(u"JAPAN-1"_s)
                           << QVariant(u"japan-1"_s) << centre;
    // A direction override in a name never reorders what the cell shows.
    QTest::newRow("name with an override")
        << drug(u"Panadol\u202Egnp.exe"_s) << int(COL_NAME) << QVariant(u"Panadolgnp.exe"_s)
        << QVariant(u"panadol\u202Egnp.exe"_s) << QVariant();
    // Only the shown text loses the direction marks; the key still holds them, so what is
    // displayed cannot be used in its place.
    QTest::newRow("batch with an embedding")
        << drug(u"x"_s, 1, 0, 0, std::nullopt, u"\u202BLOT-1\u202C"_s) << int(COL_BATCH)
        << QVariant(u"LOT-1"_s) << QVariant(u"\u202Blot-1\u202C"_s) << centre;
}

void TestTableModel::cells()
{
    QFETCH(DrugRecord, row);
    QFETCH(int, column);
    QFETCH(QVariant, display);
    QFETCH(QVariant, key);
    QFETCH(QVariant, alignment);

    DrugModel model({row});
    const QModelIndex index = model.index(0, column);
    QCOMPARE(index.data(Qt::DisplayRole), display);
    QCOMPARE(index.data(Qt::UserRole), key);
    // QVariant can call two numbers of different types equal, so the type is compared as well: a
    // quantity key must be a qlonglong, not an int.
    QCOMPARE(index.data(Qt::UserRole).metaType(), key.metaType());
    QCOMPARE(index.data(Qt::TextAlignmentRole), alignment);
    // An invalid index has to give an empty QVariant rather than reach into the table.
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

// Pins the limits of each colour. Quantities up to and including 10 are red, negative ones too; a
// past expiry is red, and one from today to 90 days ahead is orange.
void TestTableModel::colours_data()
{
    QTest::addColumn<DrugRecord>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QColor>("colour"); // invalid: no foreground entry

    QTest::newRow("qty 10") << drug(u"a"_s, 10) << int(COL_QTY) << RED;
    QTest::newRow("qty 11") << drug(u"a"_s, 11) << int(COL_QTY) << QColor();
    QTest::newRow("qty -5") << drug(u"a"_s, -5) << int(COL_QTY) << RED;
    QTest::newRow("yesterday") << drug(u"a"_s, 50, 1, 1, in_days(-1)) << int(COL_EXPIRY) << RED;
    // Expiry is judged by day: a drug that runs out at 23:59 today is near expiry, like one with
    // today's date alone.
    QTest::newRow("today at 23:59")
        << drug(u"a"_s, 50, 1, 1, in_days(0, FIXTURE_DAY, QTime(23, 59))) << int(COL_EXPIRY)
        << ORANGE;
    QTest::newRow("90 days") << drug(u"a"_s, 50, 1, 1, in_days(90)) << int(COL_EXPIRY) << ORANGE;
    QTest::newRow("91 days") << drug(u"a"_s, 50, 1, 1, in_days(91)) << int(COL_EXPIRY) << QColor();
    QTest::newRow("no expiry") << drug(u"a"_s) << int(COL_EXPIRY) << QColor();
    QTest::newRow("low stock colours only qty") << drug(u"a"_s, 0) << int(COL_NAME) << QColor();
    // This row and the next have no stock and a past expiry, so both colour rules apply to the
    // drug, and still neither cell is coloured.
    QTest::newRow("cost never") << drug(u"a"_s, 0, -1, -1, in_days(-1)) << int(COL_COST)
                                << QColor();
    QTest::newRow("batch never") << drug(u"a"_s, 0, -1, -1, in_days(-1)) << int(COL_BATCH)
                                 << QColor();
}

void TestTableModel::colours()
{
    QFETCH(DrugRecord, row);
    QFETCH(int, column);
    QFETCH(QColor, colour);

    DrugModel model({row});
    const QVariant value = model.index(0, column).data(Qt::ForegroundRole);
    // Compares presence first, since an invalid expected colour means the cell must return no
    // foreground at all, not some default colour.
    QCOMPARE(value.isValid(), colour.isValid());
    if (colour.isValid())
        QCOMPARE(value.value<QColor>(), colour);
}

void TestTableModel::headers()
{
    DrugModel model({});
    for (int c = 0; c < model.columnCount(); ++c)
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), FIELDS[std::size_t(c)]);
    QCOMPARE(model.columnCount(), 6);
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // Column 6 is one past the last of the six, so the header has to check its range before it
    // looks up a name.
    QVERIFY(!model.headerData(6, Qt::Horizontal).isValid());
}

// Adding drops one trailing ".0" from each batch in the whole table, old rows included: "5.0"
// becomes "5", but "7.0.0" becomes "7.0" and would change again with another add. The new name is
// also trimmed.
void TestTableModel::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<std::vector<int>>("positions");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("batches");

    // The table before: a '5.0' batch that add normalizes once more.
    QTest::newRow("add appends and normalizes everything")
        << u"add"_s << std::vector<int>{} << QStringList{u"a"_s, u"b"_s, u"c"_s, u"New"_s}
        << QStringList{u"5"_s, u"x"_s, u"7.0"_s, u"12"_s};
    // Positions refer to the table before the removal, in whatever order they come: 2 and 0 take
    // out "c" and "a" and leave "b".
    QTest::newRow("remove in any order")
        << u"remove"_s << std::vector<int>{2, 0} << QStringList{u"b"_s} << QStringList{u"x"_s};
    // Unlike an add, a removal leaves the batches as they were, "7.0.0" included.
    QTest::newRow("remove nothing")
        << u"remove"_s << std::vector<int>{} << QStringList{u"a"_s, u"b"_s, u"c"_s}
        << QStringList{u"5.0"_s, u"x"_s, u"7.0.0"_s};
    QTest::newRow("set_df keeps the table as given")
        << u"set_df"_s << std::vector<int>{} << QStringList{u" raw "_s} << QStringList{u"1.0"_s};
}

void TestTableModel::operations()
{
    QFETCH(QString, operation);
    QFETCH(std::vector<int>, positions);
    QFETCH(QStringList, names);
    QFETCH(QStringList, batches);

    DrugModel model({drug(u"a"_s, 1, 1, 1, std::nullopt, u"5.0"_s),
                     drug(u"b"_s, 1, 1, 1, std::nullopt, u"x"_s),
                     drug(u"c"_s, 1, 1, 1, std::nullopt, u"7.0.0"_s)});
    QSignalSpy resets(&model, &DrugModel::modelReset);
    if (operation == u"add")
        model.add(drug(u"  New "_s, 3, 1, 1, std::nullopt, u"12.0"_s));
    else if (operation == u"remove")
        model.remove(positions);
    else
        model.set_df({drug(u" raw "_s, 1, 1, 1, std::nullopt, u"1.0"_s)});

    // Exactly one reset for each operation, and that includes a removal with no positions.
    QCOMPARE(resets.count(), 1);
    // The fetched column named "names" hides the helper inside this function, hence the leading
    // colons.
    QCOMPARE(::names(model.df()), names);
    QStringList stored;
    for (const DrugRecord &r : model.df())
        stored << r.batch;
    QCOMPARE(stored, batches);
}

// An edit must not reset the model, since a reset makes the views drop their selection. It reports
// one dataChanged from the first to the last column of the row.
void TestTableModel::update_in_place()
{
    DrugModel model({drug(u"a"_s), drug(u"b"_s)});
    QSignalSpy resets(&model, &DrugModel::modelReset);
    QSignalSpy changes(&model, &DrugModel::dataChanged);

    const DrugRecord edited = drug(u"b2"_s, 3, 4.5, 6.25, std::nullopt, u"7.0"_s);
    model.update(1, edited);

    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 1);
    const QList<QVariant> args = changes.first();
    QCOMPARE(args.at(0).toModelIndex(), model.index(1, 0));
    QCOMPARE(args.at(1).toModelIndex(), model.index(1, 5));
    // In Qt an empty list of roles means that all roles may have changed. This is needed because
    // an edit can alter the text, the key and the colour together.
    QVERIFY(args.at(2).value<QList<int>>().isEmpty());
    QCOMPARE(model.df()[1], edited); // '7.0' is not normalized by an edit
    QCOMPARE(model.df()[0].name, u"a"_s);
}

void TestTableModel::undo_signals_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("reset"); // otherwise dataChanged of the one row

    QTest::newRow("add") << u"add"_s << true;
    QTest::newRow("update") << u"update"_s << false;
    QTest::newRow("remove") << u"remove"_s << true;
    QTest::newRow("import") << u"import"_s << true;
}

// Undo and redo tell the views as the change itself did: a reset, or dataChanged of the row.
void TestTableModel::undo_signals()
{
    QFETCH(QString, operation);
    QFETCH(bool, reset);

    DrugModel model(stock());
    // Attached before the change, so the tester watches the change itself as well as the undo and
    // redo.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    if (operation == u"add")
        model.add(drug(u"Added"_s, 1));
    else if (operation == u"update")
        model.update(2, drug(u"Edited"_s, 3));
    else if (operation == u"remove")
        model.remove({1, 3});
    else
        model.import_rows({drug(u"x"_s)}, true);
    // Taken after the change, to compare with the table that redo brings back; undo is compared
    // with a fresh stock().
    const DrugTable after = model.df();

    for (bool back : {true, false}) {
        // New spies for each direction, so that the counts start from zero and the signals of the
        // undo are not added to those of the redo.
        QSignalSpy resets(&model, &DrugModel::modelReset);
        QSignalSpy changes(&model, &DrugModel::dataChanged);
        back ? model.undo() : model.redo();
        QCOMPARE(model.df(), back ? stock() : after);
        QCOMPARE(resets.count(), reset ? 1 : 0);
        QCOMPARE(changes.count(), reset ? 0 : 1);
        if (!reset) {
            QCOMPARE(changes.first().at(0).toModelIndex(), model.index(2, 0));
            QCOMPARE(changes.first().at(1).toModelIndex(), model.index(2, 5));
        }
    }
}

// Runs the changes with sorting, mode and search all active, so that each one goes through the
// proxy's row mapping while both testers watch. The row count at the end shows that no row got
// lost on the way.
void TestTableModel::testers()
{
    DrugModel model(stock());
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester model_tester(&model,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxy_tester(&proxy,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);

    proxy.sort(COL_EXPIRY, Qt::DescendingOrder);
    proxy.set_mode(u"low"_s);
    proxy.set_text(u"a"_s);
    model.update(0, drug(u"Panadol"_s, 500));
    model.add(drug(u"Added"_s, 1));
    model.remove({0, 2});
    // The table is emptied while the filters are still set, then filled again once they are
    // cleared: both ends of a mapping without rows.
    model.set_df({});
    proxy.set_text({});
    proxy.set_mode(u"all"_s);
    model.set_df(stock());
    QCOMPARE(proxy.rowCount(), int(stock().size()));
}

// The expected names stand in the table's order, since filter() never sorts the proxy.
void TestTableModel::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("shown");

    const QStringList all = names(stock());
    QTest::newRow("all") << u""_s << u"all"_s << all;
    QTest::newRow("unknown mode shows all") << u""_s << u"x"_s << all;
    // Panadol has 5, the Arabic name -5 and Zinc 10; Aspirin with 11 is the first quantity left
    // out.
    QTest::newRow("low: 10, 5 and -5")
        << u""_s << u"low"_s << QStringList{u"Panadol"_s, u"بنادول"_s, u"Zinc"_s};
    QTest::newRow("expiring: today and 90 days")
        << u""_s << u"expiring"_s << QStringList{u"Panadol"_s, u"Iron"_s};
    QTest::newRow("expired: yesterday") << u""_s << u"expired"_s << QStringList{u"Aspirin"_s};
    // Panadol matches by its name, Aspirin only by its batch JAPAN-1.
    QTest::newRow("name or batch")
        << u"pan"_s << u"all"_s << QStringList{u"Panadol"_s, u"Aspirin"_s};
    QTest::newRow("trimmed, any case")
        << u" PaN \t"_s << u"all"_s << QStringList{u"Panadol"_s, u"Aspirin"_s};
    // Aspirin passes the search through its batch but has 11 in stock, so the mode drops it: a row
    // must pass both.
    QTest::newRow("search and mode combine") << u"pan"_s << u"low"_s << QStringList{u"Panadol"_s};
    QTest::newRow("Arabic") << u"بنا"_s << u"all"_s << QStringList{u"بنادول"_s};
    // The text typed has a vowel mark and a stretching character that the stored name lacks, so
    // folding has to remove both before the comparison.
    QTest::newRow("Arabic folded: tashkeel and tatweel")
        << u"بَنـادول"_s << u"all"_s << QStringList{u"بنادول"_s};
    QTest::newRow("Latin folded: full case folding")
        << u"PANADOL"_s << u"all"_s << QStringList{u"Panadol"_s};
    // Panadol's price is shown as 1,234.00, so a search through the displayed cells would wrongly
    // find it.
    QTest::newRow("prices are not searched") << u"1,234"_s << u"all"_s << QStringList{};
    QTest::newRow("no match") << u"qq"_s << u"expired"_s << QStringList{};
}

void TestTableModel::filter()
{
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(QStringList, shown);

    DrugModel model(stock());
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    proxy.set_text(text);
    proxy.set_mode(mode);
    QCOMPARE(proxy.mode(), mode);
    QCOMPARE(names(proxy), shown);
}

// Edits have to move a row into and out of the filter without another set_mode() or set_text():
// the proxy must react to dataChanged alone.
void TestTableModel::filter_follows_update()
{
    DrugModel model(stock());
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    proxy.set_mode(u"low"_s);
    QCOMPARE(proxy.rowCount(), 3);

    // From 5 to 500 the drug is no longer low, so its row leaves the view.
    model.update(0, drug(u"Panadol"_s, 500));
    QCOMPARE(names(proxy), (QStringList{u"بنادول"_s, u"Zinc"_s}));
    // From 200 to 1 Iron comes in, and takes its table position, after Zinc.
    model.update(4, drug(u"Iron"_s, 1));
    QCOMPARE(names(proxy), (QStringList{u"بنادول"_s, u"Zinc"_s, u"Iron"_s}));

    // The search finds an edited row by its new name, folded, and no longer by its old one.
    proxy.set_mode(u"all"_s);
    // Typed with a bare alef, while the name set below begins with an alef that carries a hamza;
    // they match only when folded. The count of 0 first shows that no row matched before the edit.
    proxy.set_text(u"اموكس"_s);
    QCOMPARE(proxy.rowCount(), 0);
    model.update(4, drug(u"أموكسيسيلين"_s, 1));
    QCOMPARE(names(proxy), QStringList{u"أموكسيسيلين"_s});
    proxy.set_text(u"iron"_s);
    QCOMPARE(proxy.rowCount(), 0);
}

void TestTableModel::sorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("sorted");

    // Both "next" drugs expire on the same day, at 1:00 and 12:00, so the key needs the time of
    // day. The two undated rows tie and keep the table's order, "none-b" first.
    QTest::newRow("expiry ascending: by time of day, absent last")
        << int(COL_EXPIRY) << int(Qt::AscendingOrder)
        << QStringList{u"D1"_s,        u"Late"_s,   u"early-next"_s,
                       u"noon-next"_s, u"none-b"_s, u"none-a"_s};
    // Compared by character code, the capital L of "Late" would come before the small e of
    // "early-next".
    QTest::newRow("name ignores case") << int(COL_NAME) << int(Qt::AscendingOrder)
                                       << QStringList{u"D1"_s,     u"early-next"_s, u"Late"_s,
                                                      u"none-a"_s, u"none-b"_s,     u"noon-next"_s};
    QTest::newRow("qty descending, negative last")
        << int(COL_QTY) << int(Qt::DescendingOrder)
        << QStringList{u"noon-next"_s, u"early-next"_s, u"Late"_s,
                       u"D1"_s,        u"none-a"_s,     u"none-b"_s};
    // The prices run -2, 1.5, 9, 20, 100, 1000. As text, 1000 would come before 20.
    QTest::newRow("price numerically, not as text")
        << int(COL_PRICE) << int(Qt::AscendingOrder)
        << QStringList{u"none-a"_s,    u"D1"_s,         u"Late"_s,
                       u"noon-next"_s, u"early-next"_s, u"none-b"_s};
}

void TestTableModel::sorting()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, sorted);

    const QDate day = FIXTURE_DAY;
    // The rows are mixed so that the table's order matches none of the expected ones, and a sort
    // that did nothing would fail every row.
    DrugModel model({
        drug(u"none-b"_s, -1, 1, 1000, std::nullopt),
        drug(u"noon-next"_s, 300, 1, 20, make_timestamp(day.addDays(2), QTime(12, 0))),
        drug(u"Late"_s, 20, 1, 9, make_timestamp(day.addDays(1), QTime(23, 0))),
        drug(u"none-a"_s, 0, 1, -2, std::nullopt),
        drug(u"early-next"_s, 200, 1, 100, make_timestamp(day.addDays(2), QTime(1, 0))),
        drug(u"D1"_s, 10, 1, 1.5, make_timestamp(day.addDays(1), QTime(1, 0))),
    });
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    proxy.sort(column, Qt::SortOrder(order));
    QCOMPARE(names(proxy), sorted);
}

// A sorted view stays sorted by the current values through every kind of change.
void TestTableModel::sorting_follows_changes()
{
    DrugModel model(stock());
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    proxy.sort(COL_NAME, Qt::AscendingOrder);
    // Works out the order from the model's current table at each call, so the same check serves
    // after every change. The sort is stable to keep equal names in the table's order.
    const auto expected = [&] {
        QStringList sorted = names(model.df());
        std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
            return lowered(a) < lowered(b);
        });
        return sorted;
    };
    QCOMPARE(names(proxy), expected());

    // A copy of row 0 with a new name is written over row 4, so the last row of the table has to
    // move to the front of the view.
    DrugRecord renamed = model.df()[0];
    renamed.name = u"aaa first"_s;
    model.update(4, renamed);
    QCOMPARE(names(proxy), expected());
    model.add(drug(u"Bismuth"_s));
    QCOMPARE(names(proxy), expected());
    model.remove({0, 2});
    QCOMPARE(names(proxy), expected());
    model.set_df({drug(u"b"_s), drug(u"C"_s), drug(u"a"_s)});
    QCOMPARE(names(proxy), (QStringList{u"a"_s, u"b"_s, u"C"_s}));

    // Sorting by expiry follows an edit of a date.
    proxy.sort(COL_EXPIRY, Qt::AscendingOrder);
    // Row 1 is "C". No other row has a date, and undated rows come last, so a single date is
    // enough to bring it to the top.
    DrugRecord dated = model.df()[1];
    dated.expiry = in_days(-3);
    model.update(1, dated);
    QCOMPARE(names(proxy).first(), u"C"_s);
}

void TestTableModel::sorting_keeps_ties_data()
{
    QTest::addColumn<int>("column");
    // Relies on the column constants being consecutive from COL_NAME to COL_BATCH, so that every
    // column is tested.
    for (int column = COL_NAME; column <= COL_BATCH; ++column)
        QTest::newRow(qPrintable(FIELDS[std::size_t(column)].toString())) << column;
}

// Rows whose keys are equal stand in the table's order both ways; after an edit the rows stay
// in key order, and the next sort puts ties in the table's order again.
void TestTableModel::sorting_keeps_ties()
{
    QFETCH(int, column);
    const Timestamp noon = make_timestamp(FIXTURE_DAY.addDays(3), QTime(12, 0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each column has its own ties: "A" and "a" in rows 1, 2 and 5, the costs 0.0 and -0.0, the
    // same noon in three rows. Cost and price also hold a value that is not a number.
    DrugModel model({
        drug(u"b"_s, 2, 0.0, 5.0, noon, u"x"_s),
        drug(u"A"_s, 1, 2.0, nan, std::nullopt, u"Y"_s),
        drug(u"a"_s, 2, -0.0, 5.0, noon, u"y"_s),
        drug(u"B"_s, 1, nan, -3.5, std::nullopt, u"X"_s),
        drug(u"c"_s, 2, 2.0, 5.0, noon, u"x"_s),
        drug(u"a"_s, 3, -1.0, -3.5, make_timestamp(FIXTURE_DAY.addDays(3), QTime(1, 0)), u"z"_s),
    });
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    // The order of the keys: money that is not a number after every figure, no expiry after
    // every date.
    const auto before = [column](const DrugRecord &a, const DrugRecord &b) {
        // A plain x < y is false both ways when either side is NaN, which would make it tie with
        // every figure and break the strict order a sort needs. Here money(2, NaN) is true,
        // money(NaN, 2) is false, and two NaN tie.
        const auto money = [](double x, double y) {
            return !std::isnan(x) && (std::isnan(y) || x < y);
        };
        const auto when = [](const DrugRecord &r) {
            // An absent date counts as the largest possible time, so undated rows tie with each
            // other and come after the rest.
            return r.expiry ? r.expiry->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
        };
        switch (column) {
        case COL_NAME:
            return lowered(a.name) < lowered(b.name);
        case COL_QTY:
            return a.qty < b.qty;
        case COL_COST:
            return money(a.cost, b.cost);
        case COL_PRICE:
            return money(a.price, b.price);
        case COL_EXPIRY:
            return when(a) < when(b);
        default:
            return lowered(a.batch) < lowered(b.batch);
        }
    };
    // Descending swaps the arguments instead of reversing the result, which keeps ties in the
    // table's order. With quantities 2, 1, 2, 1, 2, 3 the rows go 1, 3, 0, 2, 4, 5 ascending and
    // 5, 0, 2, 4, 1, 3 descending; a reversal would give 5, 4, 2, 0, 3, 1.
    const auto expected = [&](Qt::SortOrder order) {
        std::vector<int> rows(model.df().size());
        std::iota(rows.begin(), rows.end(), 0);
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            const DrugRecord &x = model.df()[std::size_t(a)], &y = model.df()[std::size_t(b)];
            return order == Qt::AscendingOrder ? before(x, y) : before(y, x);
        });
        return rows;
    };
    // Gives table row numbers rather than names, because rows with equal keys can only be told
    // apart by position.
    const auto shown = [&] {
        std::vector<int> rows;
        for (int row = 0; row < proxy.rowCount(); ++row)
            rows.push_back(proxy.mapToSource(proxy.index(row, 0)).row());
        return rows;
    };
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        proxy.sort(column, order);
        QCOMPARE(shown(), expected(order));
    }
    // An edited row goes among its equals; a sort again puts ties back in the table's order.
    const auto in_key_order = [&](Qt::SortOrder order) {
        const std::vector<int> rows = shown();
        // The size is checked first, since a view that had lost a row could still be in order.
        // is_sorted() accepts equal keys in any sequence, which is all that is promised straight
        // after an edit.
        return rows.size() == model.df().size() &&
               std::is_sorted(rows.begin(), rows.end(), [&](int a, int b) {
                   const DrugRecord &x = model.df()[std::size_t(a)];
                   const DrugRecord &y = model.df()[std::size_t(b)];
                   return order == Qt::AscendingOrder ? before(x, y) : before(y, x);
               });
    };
    // Row 0 becomes equal to row 5 while the view is still sorted descending from the last round
    // of the loop.
    model.update(0, model.df()[5]);
    QVERIFY(in_key_order(Qt::DescendingOrder));
    proxy.sort(column, Qt::AscendingOrder);
    QCOMPARE(shown(), expected(Qt::AscendingOrder));
}

// Another counter's changes come row by row into a sorted, searched view: the view stays in
// key order, shows what passes the search, and the selection stays on the drugs it was on.
void TestTableModel::remote_changes_keep_order_and_selection()
{
    DrugModel model(stock());
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.sort(COL_QTY, Qt::DescendingOrder);
    proxy.set_text(u"i"_s); // Aspirin, Zinc, Iron
    QCOMPARE(names(proxy), (QStringList{u"Iron"_s, u"Aspirin"_s, u"Zinc"_s}));
    QItemSelectionModel selection(&proxy);
    // Takes a table row and maps it through the proxy at the time of the call, since the view's
    // row depends on the sort and the search.
    const auto select = [&](int model_row) {
        selection.select(proxy.mapFromSource(model.index(model_row, 0)),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select(1); // Aspirin
    select(3); // Zinc
    // NoUpdate moves the current row without touching the two rows selected above.
    selection.setCurrentIndex(proxy.mapFromSource(model.index(3, 0)),
                              QItemSelectionModel::NoUpdate);

    RemoteChanges theirs;
    // Positions are those of the table before any of these changes: Iron is still 4 here although
    // row 0 is removed in the same batch.
    theirs.updated = {{4, drug(u"Iron"_s, 1)}}; // Iron goes to the end
    theirs.removed = {0};                       // Panadol, not shown
    // The three additions cover separate cases: Vitamin ties with Aspirin at 11 and goes after it,
    // Ginkgo comes first with 500, and Oak does not match the search.
    theirs.added = {drug(u"Vitamin"_s, 11), drug(u"Ginkgo"_s, 500), drug(u"Oak"_s, 3)};
    // This has to reach the proxy as row changes: a model reset would clear the selection and the
    // current index checked below.
    model.take_remote(theirs);

    QCOMPARE(names(proxy),
             (QStringList{u"Ginkgo"_s, u"Aspirin"_s, u"Vitamin"_s, u"Zinc"_s, u"Iron"_s}));
    QStringList selected;
    for (const QModelIndex &index : selection.selectedRows())
        selected << index.data().toString();
    // selectedRows() promises no particular order, so the names are sorted before they are
    // compared.
    selected.sort();
    QCOMPARE(selected, (QStringList{u"Aspirin"_s, u"Zinc"_s}));
    QCOMPARE(selection.currentIndex().data().toString(), u"Zinc"_s);
}

// The keys are folded off the window's thread from the table as it was set; a row edited
// before the first search is found by its new name and not by its old one.
void TestTableModel::search_sees_edits_made_while_keys_fold()
{
    DrugModel model(stock());
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    DrugRecord renamed = model.df()[3];
    renamed.name = u"أموكسيسيلين"_s;
    model.update(3, renamed);
    // The first search comes only after the edit, so it has to combine the keys folded from the
    // earlier table with the one changed since.
    proxy.set_text(u"اموكس"_s);
    QCOMPARE(names(proxy), QStringList{u"أموكسيسيلين"_s});
    // Row 3 was Zinc until the edit, so any match here would come from a key of the old name.
    proxy.set_text(u"zinc"_s);
    QCOMPARE(proxy.rowCount(), 0);
    // A new table under the same search: its keys must replace the earlier ones, and the filter
    // has to run again without a new text.
    model.set_df({drug(u"Zinc"_s)});
    QCOMPARE(names(proxy), QStringList{u"Zinc"_s});
}

// A drug expiring today is near expiry until midnight and expired from then on, for the
// filter (at its next pass) and for the colour alike.
void TestTableModel::filter_crosses_midnight()
{
    // One second before midnight, so that the single step below changes the date.
    m_today.clock().set(QDateTime(FIXTURE_DAY, QTime(23, 59, 59)));
    DrugModel model(
        {drug(u"today"_s, 50, 1, 1, in_days(0)), drug(u"later"_s, 50, 1, 1, in_days(5))});
    DrugProxy proxy;
    proxy.setSourceModel(&model);
    proxy.set_mode(u"expiring"_s);
    QCOMPARE(names(proxy), (QStringList{u"today"_s, u"later"_s}));
    QCOMPARE(model.data(model.index(0, COL_EXPIRY), Qt::ForegroundRole).value<QColor>(), ORANGE);

    m_today.clock().advance_secs(1);
    // The same mode is set again on purpose. Time passing sends no signal, so this call makes the
    // proxy filter anew and must not be skipped because the mode is unchanged.
    proxy.set_mode(u"expiring"_s);
    QCOMPARE(names(proxy), QStringList{u"later"_s});
    proxy.set_mode(u"expired"_s);
    QCOMPARE(names(proxy), QStringList{u"today"_s});
    // The colour is asked from the model directly and depends on the clock at that moment, with no
    // change to the row.
    QCOMPARE(model.data(model.index(0, COL_EXPIRY), Qt::ForegroundRole).value<QColor>(), RED);
    // The clock belongs to the test object and is shared with the tests that run later, which
    // count on FIXTURE_DAY as the current day.
    m_today.clock().set(QDateTime(FIXTURE_DAY, QTime(12, 0)));
}

QTEST_MAIN(TestTableModel)
#include "test_table_model.moc"
