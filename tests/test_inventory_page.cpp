/*
 * Drives an InventoryPage over a DrugModel with clicks, key presses and direct calls, then checks
 * the widgets, the model and the signals that come out. Small helpers build the drug tables, find
 * buttons by their text and translate model rows to view rows. Two numberings run side by side:
 * positions in the model, and positions in the page's proxy, which sorts and filters. Tests name
 * drugs by model row and go through the proxy to reach what the view shows. Each test builds its
 * own model and page, so what they share is the fixed day, the APPDATA folder, the layout
 * direction and the application's style sheet.
 */
#include "core/text/fold.h"
#include "ui/inventory_page.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <optional>

#include "support/drugs.h"
#include "support/modal.h"

using namespace Qt::StringLiterals;

namespace {

// A drug at half its price in cost, expiring `days` after the fixtures' day.
DrugRecord priced(const QString &name, qint64 qty, double price, std::optional<int> days,
                  const QString &batch = {})
{
    // A missing `days` becomes a missing expiry, not day zero; 0 means the fixtures' day itself
    // and a negative number a day before it.
    return drug(name, qty, price / 2, price, days ? std::optional(in_days(*days)) : std::nullopt,
                batch);
}

// 120 drugs, 7 of them low in stock; names 'Panadol 0'.. for every tenth row.
DrugTable many()
{
    // The count tests lean on these numbers. Quantities run 0 to 6 in the first seven rows and
    // jump to 57 in row 7, so the low filter lets exactly seven through. Twelve names start with
    // Panadol, rows 0, 10 and so on to 110, and only row 0 is both a Panadol and low. Row i
    // expires i days ahead, so no row is past its date.
    DrugTable df;
    for (int i = 0; i < 120; ++i) {
        const QString name = i % 10 == 0 ? u"Panadol %1"_s.arg(i) : u"Drug %1"_s.arg(i);
        df.push_back(priced(name, i < 7 ? i : 50 + i, i, 200, u"B%1"_s.arg(i)));
    }
    return df;
}

// Four drugs that differ in what the page filters on: Alpha is low in stock and near its expiry,
// Beta has no expiry, Gamma expired three days ago and Delta has 400 days left. By price they run
// Beta 10, Gamma 20, Alpha 30, Delta 40, which is neither the model's order nor its reverse, so a
// mix-up of model and view rows shows.
DrugTable few()
{
    return {priced(u"Alpha"_s, 5, 30.0, 10), priced(u"Beta"_s, 50, 10.0, std::nullopt, u"b"_s),
            priced(u"Gamma"_s, 60, 20.0, -3), priced(u"Delta"_s, 70, 40.0, 400)};
}

// The text has to match exactly, and the page's button labels begin with a space. Without a match
// the result is null, which callers use unchecked, so a renamed button has to be renamed in the
// tests as well.
QPushButton *button(const QWidget &page, const QString &text)
{
    for (QPushButton *b : page.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Takes model rows and maps them through the proxy, so the same numbers name the same drugs under
// any sort order. The rows must pass the current filter, as a hidden row has no index in the view.
void select_rows(InventoryPage &page, const QList<int> &model_rows)
{
    // The calls below only add to the selection, so what was selected before has to go first.
    page.view()->clearSelection();
    for (int row : model_rows) {
        const QModelIndex index = page.proxy()->mapFromSource(page.model()->index(row, 0));
        page.view()->selectionModel()->select(index, QItemSelectionModel::Select |
                                                         QItemSelectionModel::Rows);
    }
}

// The line the page should show for `shown` rows out of `total`. The total is the whole model's
// row count, not the number the filter lets through.
QString count_text(int shown, int total)
{
    return u"عرض %1 من %2 دواء"_s.arg(shown).arg(total);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data runs before the test of the same name and fills its table; the test then
// runs once for each row. A new test therefore needs its declaration here, and a table needs
// exactly its test's name plus _data.
class TestInventoryPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout();
    void unsorted_until_clicked();
    void header_clicks_data();
    void header_clicks();
    void selected_rows_keep_colours_data();
    void selected_rows_keep_colours();
    void count_line_data();
    void count_line();
    void set_filter();
    void selected_rows_under_sort();
    void commands_data();
    void commands();
    void keyboard_data();
    void keyboard();
    void escape_clears_the_search();
    void tab_into_table_data();
    void tab_into_table();
    void nothing_matched_data();
    void nothing_matched();
    void columns_fit_widest_data();
    void columns_fit_widest();
    void name_column_keeps_width_data();
    void name_column_keeps_width();
    void show_row_data();
    void show_row();

private:
    // Lives as long as the test object, so the folder outlasts the tests and is deleted after the
    // last of them.
    QTemporaryDir m_appdata;
    // Every fixture is written against FIXTURE_DAY.
    FixedToday m_today;
};

void TestInventoryPage::initTestCase()
{
    // A failure in initTestCase keeps the tests from running, so none of them goes on without its
    // own folder.
    QVERIFY(m_appdata.isValid());
    // Set before any page exists, so that whatever reads APPDATA during the tests gets the
    // temporary folder and not the user's own.
    qputenv("APPDATA", m_appdata.path().toUtf8());
    QApplication::setLayoutDirection(Qt::RightToLeft);
}

void TestInventoryPage::layout()
{
    // The page keeps a pointer to the model. Declaring the model first makes it outlive the page,
    // as locals are destroyed in reverse order; the tests below keep to this order too.
    DrugModel model(few());
    InventoryPage page(&model);
    QCOMPARE(page.objectName(), u"page"_s);
    QCOMPARE(page.findChild<QLabel *>(u"pageTitle"_s)->text(), u"المخزون"_s);
    QCOMPARE(page.search()->placeholderText(), u"ابحث بالاسم أو رقم التشغيلة…"_s);
    QVERIFY(page.search()->isClearButtonEnabled());

    QCOMPARE(page.filter_combo()->count(), 4);
    const QStringList modes = {u"all"_s, u"low"_s, u"expiring"_s, u"expired"_s};
    const QStringList labels = {u"كل الأدوية"_s, u"مخزون منخفض"_s, u"قريبة الانتهاء"_s,
                                u"منتهية الصلاحية"_s};
    // The item data are the mode names that set_filter() takes and the proxy reports, so their
    // order and spelling matter beyond this combo box.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(page.filter_combo()->itemData(i).toString(), modes[i]);
        QCOMPARE(page.filter_combo()->itemText(i), labels[i]);
    }
    QCOMPARE(page.filter_combo()->currentIndex(), 0);

    QCOMPARE(button(page, u" إضافة"_s)->objectName(), u"primary"_s);
    QCOMPARE(button(page, u" تعديل"_s)->objectName(), QString());
    QCOMPARE(button(page, u" حذف"_s)->objectName(), u"danger"_s);
    for (const QString &text : {u" إضافة"_s, u" تعديل"_s, u" حذف"_s})
        QVERIFY(!button(page, text)->icon().isNull());

    QTableView *view = page.view();
    QCOMPARE(view->model(), page.proxy());
    QCOMPARE(page.proxy()->sourceModel(), &model);
    QVERIFY(view->isSortingEnabled());
    QVERIFY(view->alternatingRowColors());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(view->verticalHeader()->isHidden());
    QCOMPARE(view->horizontalHeader()->sectionResizeMode(COL_NAME), QHeaderView::Stretch);
    // Every other column as wide as its heading and its cells, and again after an edit.
    const QAbstractItemView *cells = view;
    QHeaderView *header = view->horizontalHeader();
    // Column 0, the name, is left out: it stretches to fill the room and does not follow its
    // contents.
    for (int c = 1; c < 6; ++c) {
        QVERIFY(header->sectionSize(c) >= header->sectionSizeHint(c));
        // Asked through the base class pointer, because QTableView overrides sizeHintForColumn()
        // as a protected method.
        QVERIFY(header->sectionSize(c) >= cells->sizeHintForColumn(c));
    }
    const int batch_width = header->sectionSize(COL_BATCH);
    DrugRecord longer = model.df()[1];
    longer.batch = u"A-VERY-LONG-BATCH-NUMBER-2026-0001"_s;
    model.update(1, longer);
    // QTRY_VERIFY keeps the event loop running while it waits, so the column may also grow in a
    // deferred call after the edit.
    QTRY_VERIFY(header->sectionSize(COL_BATCH) > batch_width);
    QVERIFY(header->sectionSize(COL_BATCH) >= cells->sizeHintForColumn(COL_BATCH));
    QCOMPARE(page.count_label()->objectName(), u"muted"_s);
    QCOMPARE(page.count_label()->text(), count_text(4, 4));
}

void TestInventoryPage::unsorted_until_clicked()
{
    DrugModel model(few());
    InventoryPage page(&model);
    page.resize(900, 500);
    page.show();
    QHeaderView *header = page.view()->horizontalHeader();
    // Sorting is enabled, yet no column is sorted: a sort column of -1 makes the proxy keep the
    // model's order, which the loop below confirms by the names.
    QVERIFY(!header->isSortIndicatorShown());
    QCOMPARE(page.proxy()->sortColumn(), -1);
    QStringList shown;
    for (int r = 0; r < page.proxy()->rowCount(); ++r)
        shown << page.proxy()->index(r, 0).data().toString();
    QCOMPARE(shown, names(model.df()));

    // The middle of the heading, in the coordinates of the header's viewport. A click near an edge
    // would take hold of the resize handle instead of sorting.
    const int x = header->sectionViewportPosition(COL_PRICE) + header->sectionSize(COL_PRICE) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    QCOMPARE(page.proxy()->sortColumn(), int(COL_PRICE));
    QCOMPARE(page.proxy()->sortOrder(), Qt::AscendingOrder);
    QVERIFY(header->isSortIndicatorShown());
    // Beta costs 10.0, the lowest price of the four, and stands second in the model, so it comes
    // first only if the sort really happened.
    QCOMPARE(page.proxy()->index(0, 0).data().toString(), u"Beta"_s);
}

void TestInventoryPage::header_clicks_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("styled");
    // Starts after the name column. Each heading is tried plain and with the style sheet, which
    // can change the sizes a header and its cells ask for.
    for (int column = COL_QTY; column <= COL_BATCH; ++column) {
        const QString field = FIELDS[std::size_t(column)].toString();
        QTest::addRow("%s", qPrintable(field)) << column << false;
        QTest::addRow("%s styled", qPrintable(field)) << column << true;
    }
}

// Two clicks at the same place on a heading sort its column up, then down: the first click
// leaves every column where it was. The rows are many and their figures differ in width from
// one end of the table to the other, as the rows a view measures change with the order.
void TestInventoryPage::header_clicks()
{
    QFETCH(int, column);
    QFETCH(bool, styled);
    if (styled)
        qApp->setStyleSheet(stylesheet(u"light"_s));
    // A failed check returns from the test at once, so the guard and not a last line takes the
    // style sheet off the application; otherwise it would carry over into later tests.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet({}); });
    DrugTable df;
    for (int i = 0; i < 3000; ++i) {
        // The last 100 rows are wide and also sort last: their names start with z, and their
        // figures and dates are larger. An ascending sort thus keeps the narrow rows on top and a
        // descending one brings the wide rows up.
        const bool wide = i >= 2900;
        df.push_back(drug(wide ? u"z%1"_s.arg(i) : u"a%1"_s.arg(i), wide ? 12345678 + i : i % 9,
                          wide ? 123456789.5 : 1.0, wide ? 987654321.25 : 2.0,
                          in_days(wide ? 4000 : i % 50),
                          wide ? u"LONG-BATCH-%1"_s.arg(i) : u"b"_s));
    }
    DrugModel model(df);
    InventoryPage page(&model);
    page.resize(1000, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QHeaderView *header = page.view()->horizontalHeader();
    // The left edge of each column before the first click, to compare with after it.
    QVector<int> places;
    for (int c = 0; c < header->count(); ++c)
        places << header->sectionViewportPosition(c);
    // Worked out once and used for both clicks. If the first click shifted the columns, the second
    // could land on a neighbouring heading and sort that one up instead of this one down.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(page.proxy()->sortColumn(), column);
    QCOMPARE(page.proxy()->sortOrder(), Qt::AscendingOrder);
    // Lets any resizing that the sort has queued take place before the columns are measured again.
    QApplication::processEvents();
    QVector<int> after;
    for (int c = 0; c < header->count(); ++c)
        after << header->sectionViewportPosition(c);
    QCOMPARE(after, places);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(page.proxy()->sortColumn(), column);
    QCOMPARE(page.proxy()->sortOrder(), Qt::DescendingOrder);
}

void TestInventoryPage::selected_rows_keep_colours_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<int>("column");
    QTest::addColumn<QColor>("colour");
    // The colour also decides the expiry of the drug under test: ORANGE gives one ten days ahead,
    // RED one three days past. The quantity is 5 in every case, which is low.
    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        QTest::addRow("%s, low quantity", qPrintable(theme)) << theme << int(COL_QTY) << RED;
        QTest::addRow("%s, expired", qPrintable(theme)) << theme << int(COL_EXPIRY) << RED;
        QTest::addRow("%s, near expiry", qPrintable(theme)) << theme << int(COL_EXPIRY) << ORANGE;
    }
}

// A selected row draws its warning figures in their colours, as an unselected one does.
void TestInventoryPage::selected_rows_keep_colours()
{
    QFETCH(QString, theme);
    QFETCH(int, column);
    QFETCH(QColor, colour);
    qApp->setStyleSheet(stylesheet(theme));
    const auto plain = qScopeGuard([] { qApp->setStyleSheet({}); });
    const int days = colour == ORANGE ? 10 : -3;
    DrugModel model(DrugTable{drug(u"Alpha"_s, 5, 1.0, 2.0, in_days(days))});
    InventoryPage page(&model);
    page.resize(900, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTableView *view = page.view();
    // Taken before the click and used for both counts, so the same area is compared with and
    // without the selection.
    const QRect cell = view->visualRect(page.proxy()->index(0, column));

    // The pixels of the cell in the colour, give or take the edges' smoothing.
    const auto coloured = [&] {
        // Grabs what is really painted, so a style sheet that overrides the model's text colour
        // for selected rows is caught, which asking the model for its colour would miss.
        const QImage image = view->viewport()->grab(cell).toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The comparison adds 1 or 0 to the count. A pixel that is off by 10, 15 and 10 in
                // red, green and blue sums to 35 and counts; one off by 20, 10 and 10 sums to 40
                // and does not.
                n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                         std::abs(c.blue() - colour.blue()) <
                     40;
            }
        }
        return n;
    };
    const int unselected = coloured();
    // Without this, a cell that never showed the colour would pass the last check as 0 against 0.
    QVERIFY(unselected > 0);
    // Clicks the name cell, not the measured one: the whole row is selected, while the current
    // cell, which a style may frame, lies outside the measured area.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(page.proxy()->index(0, COL_NAME)).center());
    QCOMPARE(page._selected_rows(), std::vector<int>{0});
    // Half is enough, because smoothed edges blend with the selection's background and fewer of
    // their pixels stay close to the colour. With 41 pixels before, 20 must remain.
    QVERIFY(coloured() >= unselected / 2);
}

void TestInventoryPage::count_line_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("shown");

    QTest::newRow("start") << u""_s << u"all"_s << 120;
    QTest::newRow("low") << u""_s << u"low"_s << 7;
    QTest::newRow("search") << u"pan"_s << u"all"_s << 12;
    // Spaces around the text and its case must not matter. Of the twelve Panadol rows only Panadol
    // 0, with quantity 0, is also low.
    QTest::newRow("search and low") << u" PAN "_s << u"low"_s << 1;
    QTest::newRow("nothing") << u"zzz"_s << u"expired"_s << 0;
}

void TestInventoryPage::count_line()
{
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(int, shown);

    DrugModel model(many());
    InventoryPage page(&model);
    page.show();
    // Types key by key, as a user does, so the count has to follow the text as it changes; an
    // empty text types nothing.
    QTest::keyClicks(page.search(), text);
    page.filter_combo()->setCurrentIndex(page.filter_combo()->findData(mode));
    QCOMPARE(page.proxy()->rowCount(), shown);
    QCOMPARE(page.count_label()->text(), count_text(shown, 120));

    // The clear button shows every row of the current filter again.
    if (!text.isEmpty()) {
        // The clear button is an internal child of QLineEdit, reachable only by its type.
        auto *clear = page.search()->findChild<QToolButton *>();
        QVERIFY(clear);
        QTest::mouseClick(clear, Qt::LeftButton);
        QVERIFY(page.search()->text().isEmpty());
        // Clearing the search leaves the filter on, so the count returns to the filter's own
        // total. For the expired filter that is 0, since row 0 expires on the fixtures' day itself
        // and does not yet count as expired.
        const int all = mode == u"low" ? 7 : mode == u"all" ? 120 : 0;
        QCOMPARE(page.count_label()->text(), count_text(all, 120));
    }
}

void TestInventoryPage::set_filter()
{
    DrugModel model(many());
    InventoryPage page(&model);
    // Created after the page, so changes made while the page is built are not counted.
    QSignalSpy switched(page.filter_combo(), &QComboBox::currentIndexChanged);

    page.set_filter(u"low"_s);
    QCOMPARE(page.proxy()->mode(), u"low"_s);
    QCOMPARE(page.count_label()->text(), count_text(7, 120));
    page.set_filter(u"low"_s);
    // Setting the mode that is already set changes no index, so two calls give one signal.
    QCOMPARE(switched.count(), 1);
    // An unknown mode falls back to showing all drugs, and the combo box and the proxy have to
    // agree on it.
    page.set_filter(u"nonsense"_s);
    QCOMPARE(page.filter_combo()->currentIndex(), 0);
    QCOMPARE(page.proxy()->mode(), u"all"_s);
    QCOMPARE(page.count_label()->text(), count_text(120, 120));
}

void TestInventoryPage::selected_rows_under_sort()
{
    DrugModel model(few());
    InventoryPage page(&model);
    page.view()->sortByColumn(COL_PRICE, Qt::DescendingOrder);
    // View order: Delta (3), Alpha (0), Gamma (2), Beta (1).
    auto *selection = page.view()->selectionModel();
    // Picks view rows 0 and 2, Delta and Gamma. The result must be their model rows, 3 and 2; a
    // method that returned view rows would give 0 and 2.
    selection->select(page.proxy()->index(0, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(page.proxy()->index(2, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(page._selected_rows(), (std::vector<int>{3, 2}));
}

void TestInventoryPage::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("reply"); // save, cancel, yes, no; empty: no box expected
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("check_row");
    QTest::addColumn<DrugRecord>("check");

    const QStringList start = names(few());
    const DrugRecord none;
    // An added drug goes to the end, so it is model row 4. The dialog is given no cost or price,
    // so both are 0.0, and the batch typed as 12.0 is expected to be stored as 12.
    QTest::newRow("add") << u"add"_s << u"all"_s << QList<int>{} << u"save"_s << QString()
                         << QStringList{u"reset"_s, u"changed"_s, u"success: تمت إضافة الدواء"_s}
                         << start + QStringList{u"Aspirin"_s} << 4
                         << DrugRecord{u"Aspirin"_s, 3, 0.0, 0.0, make_timestamp(QDate(2031, 1, 1)),
                                       u"12"_s};
    QTest::newRow("add cancelled") << u"add"_s << u"all"_s << QList<int>{} << u"cancel"_s
                                   << QString() << QStringList{} << start << -1 << none;
    // Cost and price stay Gamma's own, 10.0 and 20.0, as the dialog's other fields are not
    // touched. An edit keeps the batch as typed, 12.0, where an added drug has 12, and it reports
    // an update instead of a reset.
    QTest::newRow("edit") << u"edit"_s << u"all"_s << QList<int>{2} << u"save"_s << QString()
                          << QStringList{u"update"_s, u"changed"_s, u"success: تم حفظ التعديلات"_s}
                          << QStringList{u"Alpha"_s, u"Beta"_s, u"Aspirin"_s, u"Delta"_s} << 2
                          << DrugRecord{u"Aspirin"_s, 3, 10.0, 20.0, std::nullopt, u"12.0"_s};
    // Gamma is the only expired drug, and the edit takes its expiry away, so the row leaves the
    // view during the command. The change must still land in model row 2.
    QTest::newRow("edit moves the row out of the filter")
        << u"edit"_s << u"expired"_s << QList<int>{2} << u"save"_s << QString()
        << QStringList{u"update"_s, u"changed"_s, u"success: تم حفظ التعديلات"_s}
        << QStringList{u"Alpha"_s, u"Beta"_s, u"Aspirin"_s, u"Delta"_s} << 2
        << DrugRecord{u"Aspirin"_s, 3, 10.0, 20.0, std::nullopt, u"12.0"_s};
    QTest::newRow("edit cancelled") << u"edit"_s << u"all"_s << QList<int>{2} << u"cancel"_s
                                    << QString() << QStringList{} << start << -1 << none;
    QTest::newRow("edit two") << u"edit"_s << u"all"_s << QList<int>{0, 1} << QString() << QString()
                              << QStringList{u"info: اختر دواءً واحداً للتعديل"_s} << start << -1
                              << none;
    QTest::newRow("edit none") << u"edit"_s << u"all"_s << QList<int>{} << QString() << QString()
                               << QStringList{u"info: اختر دواءً واحداً للتعديل"_s} << start << -1
                               << none;
    // The rows are given out of order on purpose: removing positions one at a time must not shift
    // those still to go. The log allows a single reset for all three.
    QTest::newRow("delete three") << u"delete"_s << u"all"_s << QList<int>{3, 0, 1} << u"yes"_s
                                  << u"هل تريد حذف 3 دواء؟"_s
                                  << QStringList{u"reset"_s, u"changed"_s, u"success: تم الحذف"_s}
                                  << QStringList{u"Gamma"_s} << -1 << none;
    QTest::newRow("delete answered no")
        << u"delete"_s << u"all"_s << QList<int>{1} << u"no"_s << u"هل تريد حذف 1 دواء؟"_s
        << QStringList{} << start << -1 << none;
    // Enter pressed out of habit takes the default answer, which keeps the drug.
    QTest::newRow("delete answered with Enter")
        << u"delete"_s << u"all"_s << QList<int>{1} << u"enter"_s << u"هل تريد حذف 1 دواء؟"_s
        << QStringList{} << start << -1 << none;
    QTest::newRow("delete none") << u"delete"_s << u"all"_s << QList<int>{} << QString()
                                 << QString() << QStringList{u"info: لم يتم تحديد أي دواء"_s}
                                 << start << -1 << none;
}

void TestInventoryPage::commands()
{
    QFETCH(QString, command);
    QFETCH(QString, mode);
    QFETCH(QList<int>, selected);
    QFETCH(QString, reply);
    QFETCH(QString, asked);
    QFETCH(QStringList, log);
    QFETCH(QStringList, after);
    QFETCH(int, check_row);
    QFETCH(DrugRecord, check);

    DrugModel model(few());
    InventoryPage page(&model);
    page.show();
    // Commands act on model positions whatever the view's order.
    page.view()->sortByColumn(COL_PRICE, Qt::DescendingOrder);
    // Filter first, then select: a row can only be selected while the view shows it.
    page.set_filter(mode);
    select_rows(page, selected);

    // Connected after the sort, the filter and the selection, so the log holds only what the
    // command causes. It is compared as a list, so the order counts as well: the model changes
    // first, then the page reports it, then the message follows.
    QStringList seen;
    connect(&model, &DrugModel::modelReset, &page, [&] { seen << u"reset"_s; });
    connect(&model, &DrugModel::dataChanged, &page, [&] { seen << u"update"_s; });
    connect(&page, &InventoryPage::changed, &page, [&] { seen << u"changed"_s; });
    connect(&page, &InventoryPage::notify, &page,
            [&](const QString &text, const QString &kind) { seen << kind + u": "_s + text; });

    QString question;
    // Has to exist before the button is clicked, because a modal box holds up the click until
    // something answers it.
    const Answer modal([&](QWidget *w) {
        // Tried before QDialog, since a QMessageBox is a QDialog too and would otherwise be taken
        // for the edit dialog.
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            question = box->text();
            QCOMPARE(box->windowTitle(), u"تأكيد الحذف"_s);
            if (reply == u"enter")
                QTest::keyClick(box, Qt::Key_Return);
            else
                box->button(reply == u"yes" ? QMessageBox::Yes : QMessageBox::No)->click();
            return;
        }
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY(dialog);
        // Covers cancel and also an empty reply, so a dialog that opens against expectation is
        // dismissed and does not block the run.
        if (reply != u"save") {
            dialog->reject();
            return;
        }
        // The spaces around the name are there to be trimmed: the tables expect plain Aspirin.
        dialog->findChild<QLineEdit *>(u"nameEdit"_s)->setText(u"  Aspirin "_s);
        dialog->findChild<QLineEdit *>(u"batchEdit"_s)->setText(u"12.0"_s);
        dialog->findChild<QSpinBox *>(u"qtyBox"_s)->setValue(3);
        dialog->findChild<QDateEdit *>(u"expiryEdit"_s)->setDate(QDate(2031, 1, 1));
        // The date above is set in both cases, but with the box unticked the drug must be saved
        // with no expiry.
        if (command == u"edit")
            dialog->findChild<QCheckBox *>(u"hasExpiry"_s)->setChecked(false);
        // Looked up inside the dialog, as the page's own add button has the same object name.
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"primary"_s), Qt::LeftButton);
    });

    if (command == u"add")
        QTest::mouseClick(button(page, u" إضافة"_s), Qt::LeftButton);
    else if (command == u"edit")
        QTest::mouseClick(button(page, u" تعديل"_s), Qt::LeftButton);
    else
        QTest::mouseClick(button(page, u" حذف"_s), Qt::LeftButton);
    if (reply.isEmpty()) {
        // No box should come up: give the poll its chance, then make sure none did.
        QTest::qWait(50);
        QVERIFY(!modal.seen());
    } else {
        QVERIFY(modal.seen());
    }

    // The question stays empty unless a message box came up, so this also catches a box that the
    // row does not expect.
    QCOMPARE(question, asked);
    QCOMPARE(seen, log);
    QCOMPARE(names(model.df()), after);
    if (check_row >= 0)
        QCOMPARE(model.df()[std::size_t(check_row)], check);
    // The count line is never stale, after a reset or an edit.
    QCOMPARE(page.count_label()->text(), count_text(page.proxy()->rowCount(), model.rowCount()));
}

void TestInventoryPage::keyboard_data()
{
    // Key and modifiers travel as plain integers and are cast back in the test. An empty `opens`
    // means that no dialog may appear.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("on_view");
    QTest::addColumn<QString>("opens");

    QTest::newRow("Return edits") << int(Qt::Key_Return) << 0 << true << u"تعديل دواء"_s;
    // The Enter key of the number pad has its own key code and arrives with the keypad modifier,
    // so it is tried apart from Return.
    QTest::newRow("Enter edits") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true
                                 << u"تعديل دواء"_s;
    QTest::newRow("Return in the search box stays there")
        << int(Qt::Key_Return) << 0 << false << QString();
}

void TestInventoryPage::keyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, on_view);
    QFETCH(QString, opens);

    DrugModel model(few());
    InventoryPage page(&model);
    page.show();
    page.activateWindow();
    // Focus is only reported for a widget in the active window, so the checks on focusWidget()
    // would fail without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Selected in the search box case too, so that a Return reaching the table would have a drug
    // to edit and would be noticed.
    select_rows(page, {1});
    // The cast gives both branches one type; a table view pointer and a line edit pointer have no
    // common one by themselves.
    QWidget *target = on_view ? static_cast<QWidget *>(page.view()) : page.search();
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QString title;
    const Answer modal([&](QWidget *w) {
        title = w->windowTitle();
        w->close();
    });
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::qWait(50);
    QCOMPARE(modal.seen(), !opens.isEmpty());
    QCOMPARE(title, opens);
    // The dialog was closed without saving, so the table must be unchanged.
    QCOMPARE(names(model.df()), names(few()));
}

// Escape in the search box empties it and shows every drug of the filter again.
void TestInventoryPage::escape_clears_the_search()
{
    DrugModel model(many());
    InventoryPage page(&model);
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // With a filter on, the count afterwards tells the cases apart: 7 if Escape clears the search
    // alone, 120 if it dropped the filter too.
    page.set_filter(u"low"_s);
    page.search()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), page.search());
    QTest::keyClicks(page.search(), u"zzz"_s);
    QCOMPARE(page.count_label()->text(), count_text(0, 120));
    QTest::keyClick(page.search(), Qt::Key_Escape);
    QCOMPARE(page.search()->text(), QString());
    QCOMPARE(page.count_label()->text(), count_text(7, 120));
    QCOMPARE(page.filter_combo()->currentData().toString(), u"low"_s);
    QCOMPARE(QApplication::focusWidget(), page.search());
}

void TestInventoryPage::tab_into_table_data()
{
    QTest::addColumn<int>("selected"); // the model row selected before, -1 for none
    QTest::addColumn<int>("current");  // the model row current once the table has the focus
    // Sorted by falling price, the top row is Delta, model row 3. A current row of 0 here would
    // mean that model and view rows were confused.
    QTest::newRow("nothing selected: the first row") << -1 << 3;
    QTest::newRow("a selection is kept") << 2 << 2;
}

// Tab into the table makes a row current and selected, so that Enter acts on it; the next
// Tab leaves the table instead of walking its cells.
void TestInventoryPage::tab_into_table()
{
    QFETCH(int, selected);
    QFETCH(int, current);

    DrugModel model(few());
    InventoryPage page(&model);
    page.proxy()->sort(COL_PRICE, Qt::DescendingOrder); // Delta, Alpha, Gamma, Beta
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    if (selected >= 0)
        select_rows(page, {selected});
    page.search()->setFocus();
    // Tabs on from the search box through whatever lies between. The limit of ten ends the loop if
    // the table is never reached, and the next check then fails.
    for (int i = 0; i < 10 && QApplication::focusWidget() != page.view(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), page.view());
    QCOMPARE(page._selected_rows(), std::vector<int>{current});
    // select_rows() selects without moving the current index, so in the second case it is the page
    // that must make the selected row current when the focus arrives.
    QCOMPARE(page.proxy()->mapToSource(page.view()->currentIndex()).row(), current);

    QString title;
    const Answer modal([&](QWidget *w) { title = w->windowTitle(); });
    QTest::keyClick(page.view(), Qt::Key_Return);
    QTRY_VERIFY(modal.seen());
    QCOMPARE(title, u"تعديل دواء"_s);

    // The focus is put back on the table before the second Tab, as the dialog may have taken it.
    page.view()->setFocus();
    const QModelIndex before = page.view()->currentIndex();
    QTest::keyClick(page.view(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != page.view());
    // The current cell is unchanged, which shows that Tab moved the focus and did not step to the
    // next cell.
    QCOMPARE(page.view()->currentIndex(), before);
}

void TestInventoryPage::nothing_matched_data()
{
    QTest::addColumn<DrugTable>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("said");

    QTest::newRow("rows shown") << few() << u"alp"_s << u"all"_s << false;
    QTest::newRow("search finds nothing") << few() << u"zzz"_s << u"all"_s << true;
    // The one drug expires 400 days ahead, so the filter alone empties the view while the search
    // box is blank.
    QTest::newRow("filter lets nothing through")
        << DrugTable{priced(u"Alpha"_s, 50, 1.0, 400)} << QString() << u"expired"_s << true;
    QTest::newRow("an empty inventory is no failed search")
        << DrugTable{} << u"zzz"_s << u"all"_s << false;
}

// One line over the empty table says that nothing matched.
void TestInventoryPage::nothing_matched()
{
    QFETCH(DrugTable, table);
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(bool, said);

    DrugModel model(table);
    InventoryPage page(&model);
    // isVisible() is false for any child of a window that is not shown, so without this the label
    // would count as hidden in every case.
    page.show();
    page.search()->setText(text);
    page.set_filter(mode);
    QCOMPARE(page.nothing_label()->isVisible(), said);
    QCOMPARE(page.nothing_label()->text(), NOTHING_MATCHED.toString());
    // It goes once the search finds a drug again.
    page.search()->clear();
    // Both the search and the filter have to go, as either can empty the table. With the empty
    // inventory the label simply stays hidden.
    page.set_filter(u"all"_s);
    QVERIFY(!page.nothing_label()->isVisible());
}

void TestInventoryPage::columns_fit_widest_data()
{
    QTest::addColumn<int>("wide"); // the row with the widest texts, of 400
    QTest::newRow("among the first rows") << 3;
    // Row 350 lies far below what a window 500 pixels high can show, so widths measured from the
    // visible rows alone would be too small for it.
    QTest::newRow("far past the first rows") << 350;
}

// Every column but the name fits its widest cell wherever that row stands; a search that
// hides it leaves the widths as they are, and an edit that widens a cell widens its column.
void TestInventoryPage::columns_fit_widest()
{
    QFETCH(int, wide);
    DrugTable df;
    for (int i = 0; i < 400; ++i)
        df.push_back(priced(u"Drug %1"_s.arg(i), 5, 2.0, 30, u"B"_s));
    df[std::size_t(wide)] = drug(u"Wide"_s, -1234567890, -7654321.25, 98765432.5, in_days(30),
                                 u"LOT-2026-000000000000-XYZ"_s);
    DrugModel model(df);
    InventoryPage page(&model);
    page.resize(1400, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTableView *view = page.view();
    QHeaderView *header = view->horizontalHeader();
    // Returns a bool and logs the column that is too narrow, so the caller's QVERIFY fails in the
    // test itself. The row must be shown when this is called: a hidden one maps to an invalid
    // index, whose size hint is -1 wide, and any column would fit that.
    auto fits = [&](int row) {
        const QModelIndex at = page.proxy()->mapFromSource(model.index(row, 0));
        for (int column = COL_QTY; column <= COL_BATCH; ++column) {
            const int needed = view->sizeHintForIndex(at.siblingAtColumn(column)).width();
            if (header->sectionSize(column) < needed) {
                qWarning() << "column" << column << header->sectionSize(column) << "<" << needed;
                return false;
            }
        }
        return true;
    };
    QVERIFY(fits(wide));
    std::vector<int> widths;
    for (int column = COL_QTY; column <= COL_BATCH; ++column)
        widths.push_back(header->sectionSize(column));

    QTest::mouseClick(page.search(), Qt::LeftButton);
    // Matches names such as Drug 1 and Drug 10 but not Wide. The two checks below make sure that
    // rows remain and that the widest is gone; otherwise unchanged widths would prove nothing.
    QTest::keyClicks(page.search(), u"drug 1"_s);
    QVERIFY(page.proxy()->rowCount() > 0);
    QVERIFY(!page.proxy()->mapFromSource(model.index(wide, 0)).isValid());
    for (int column = COL_QTY; column <= COL_BATCH; ++column)
        QCOMPARE(header->sectionSize(column), widths[std::size_t(column - COL_QTY)]);

    page.search()->clear();
    DrugRecord wider = df[std::size_t(wide)];
    wider.batch += u"-LONGER-STILL"_s;
    // Row 10 takes over the whole wide record with a longer batch, so the batch column has to grow
    // past its old width, the last one in `widths`. The search was cleared before, so the row is
    // in the view.
    model.update(10, wider);
    QTRY_VERIFY(header->sectionSize(COL_BATCH) > widths.back());
    QVERIFY(fits(10));
}

void TestInventoryPage::name_column_keeps_width_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("narrow");
    QTest::newRow("wide window: the name takes the rest") << 1100 << false;
    QTest::newRow("narrow window: the name keeps its least width") << 420 << true;
}

void TestInventoryPage::name_column_keeps_width()
{
    QFETCH(int, width);
    QFETCH(bool, narrow);

    // A long batch widens the other columns: the page cannot be narrower than its bar of
    // buttons and search box.
    DrugTable df = few();
    df[0].batch = u"LOT-2026-0615-ALPHA-0001"_s;
    DrugModel model(df);
    InventoryPage page(&model);
    page.resize(width, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QHeaderView *header = page.view()->horizontalHeader();
    // Waits, as the widths may settle only after the window is laid out.
    QTRY_VERIFY(header->sectionSize(COL_NAME) >= InventoryPage::NAME_MIN_WIDTH);
    int others = 0;
    for (int column = COL_QTY; column <= COL_BATCH; ++column)
        others += header->sectionSize(column);
    const int viewport = page.view()->viewport()->width();
    // In a narrow window the name stops at its least width and the columns together exceed the
    // viewport. In a wide one it gets exactly what the others leave: with 1000 pixels and 600
    // taken, 400.
    if (narrow) {
        QCOMPARE(header->sectionSize(COL_NAME), InventoryPage::NAME_MIN_WIDTH);
        QVERIFY(header->length() > viewport); // the table scrolls sideways
    } else {
        QCOMPARE(header->sectionSize(COL_NAME), viewport - others);
    }
    // The search box keeps its room however narrow the window.
    QVERIFY(page.search()->width() >= InventoryPage::SEARCH_MIN_WIDTH);
    // Back to the other width, the column follows.
    page.resize(narrow ? 1100 : 420, 500);
    // The mode has to change with the width. A stretched section takes only what is left over,
    // however little, so the narrow window needs Interactive to hold the least width and the wide
    // one needs Stretch again.
    QTRY_COMPARE(header->sectionResizeMode(COL_NAME),
                 narrow ? QHeaderView::Stretch : QHeaderView::Interactive);
}

void TestInventoryPage::show_row_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("kept"); // whether search and filter stay as they were

    // Delta contains an a, so this search already shows it and must be left alone. The other two
    // rows hide Delta, by its name or by its expiry 400 days ahead.
    QTest::newRow("shown by the search and filter") << u"a"_s << u"all"_s << true;
    QTest::newRow("hidden by the search") << u"beta"_s << u"all"_s << false;
    QTest::newRow("hidden by the filter") << QString() << u"expired"_s << false;
}

// The row a dashboard line names becomes the table's current, selected row.
void TestInventoryPage::show_row()
{
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(bool, kept);

    DrugModel model(few());
    InventoryPage page(&model);
    page.search()->setText(text);
    page.set_filter(mode);
    // Takes a model row. If the search or the filter hides it, both are expected to be reset,
    // since a row missing from the proxy cannot be selected.
    page.show_row(3); // Delta
    QCOMPARE(page._selected_rows(), std::vector<int>{3});
    QCOMPARE(page.proxy()->mapToSource(page.view()->currentIndex()).row(), 3);
    QCOMPARE(page.search()->text(), kept ? text : QString());
    QCOMPARE(page.proxy()->mode(), kept ? mode : u"all"_s);
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots of the class.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestInventoryPage)
#include "test_inventory_page.moc"
