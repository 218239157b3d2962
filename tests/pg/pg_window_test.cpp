// The window on a shared server (VELMORA_SERVER): another counter's changes shown within a
// second with the selection and the order kept, an edit that met another counter's change
// decided by the user, an outage shown in the banner with the commands read-only.

#include "ui/banner.h"
#include "ui/copies_dialog.h"
#include "ui/dashboard.h"
#include "ui/inventory_page.h"
#include "ui/main_window.h"
#include "ui/plain_text.h"
#include "ui/server_link.h"
#include "ui/table_model.h"
#include "ui/toast.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "faulty_link.h"
#include "pg_support.h"
#include "support/drugs.h"
#include "support/store_window.h"

using namespace Qt::StringLiterals;

namespace {

// The name of the drug selected in the view.
QString selected_name(InventoryPage *page)
{
    const QModelIndexList rows = page->view()->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return {};
    return page->proxy()->index(rows.first().row(), COL_NAME).data().toString();
}

// The names in the order the view shows them.
QStringList shown_names(InventoryPage *page)
{
    QStringList names;
    for (int r = 0; r < page->proxy()->rowCount(); ++r)
        names << page->proxy()->index(r, COL_NAME).data().toString();
    return names;
}

// Answers the next message box by clicking the button of that text; keeps the box's text.
class BoxAnswer
{
public:
    explicit BoxAnswer(const QString &button)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_timer.stop();
            text = box->text();
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == button)
                    b->click();
            }
        });
        m_timer.start(20);
    }
    QString text;

private:
    QTimer m_timer;
};

// The position of the drug of that name in the table.
std::size_t row_named(const DrugTable &table, const QString &name)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name)
            return i;
    }
    return table.size();
}

} // namespace

class TestPgWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void other_counters_changes_shown();
    void changes_wait_while_a_dialog_is_open();
    void conflict_decided_by_the_user();
    void outage_banner_and_read_only();
    void undo_on_the_server();
    void banner_above_the_pages();
    void conflict_settled_for_theirs();
    void failures_told_apart_data();
    void failures_told_apart();
    void history_says_what_each_entry_was();
    void undo_beside_another_counter();
    void conflict_merged_by_field();
    void edit_during_a_replace();
    void add_beside_a_blank_row();
    void link_shown_without_password();
    void cached_stock_while_the_server_is_away();
    void lost_reply_checked();
    void cleanupTestCase() { delete m_window; }

private:
    QString m_info;
    MainWindow *m_window = nullptr;
};

void TestPgWindow::initTestCase()
{
    if (test_server().isEmpty())
        QFAIL("VELMORA_TEST_PG is unset: run this test under scripts/pg-test-server run");
    m_info = fresh_database(u"counters_window"_s) + u" application_name=counter-a"_s;
    PgStore setup(m_info);
    setup.init();
    setup.read();
    setup.append({drug(u"Brufen"_s, 50), drug(u"Aspirin"_s, 40), drug(u"Panadol"_s, 30)});
    qputenv("VELMORA_SERVER", m_info.toUtf8());
    m_window = new StoreWindow;
    m_window->show();
    QVERIFY(m_window->windowTitle().endsWith(u"الخادم localhost/counters_window"_s));
    QVERIFY(m_window->findChild<QLabel *>(u"storeLabel"_s));
    QCOMPARE(m_window->model()->df().size(), 3u);
}

void TestPgWindow::other_counters_changes_shown()
{
    InventoryPage *page = m_window->inventory();
    page->view()->sortByColumn(COL_NAME, Qt::AscendingOrder);
    page->view()->selectRow(1); // Brufen
    QCOMPARE(selected_name(page), u"Brufen"_s);

    PgStore other(m_info.replace(u"counter-a"_s, u"counter-b"_s));
    other.read();
    other.add(drug(u"Amoxil"_s, 5)); // sorts first
    other.remove({2});               // Panadol
    other.update(0, drug(u"Brufen"_s, 7));
    QTRY_COMPARE_WITH_TIMEOUT(shown_names(page),
                              (QStringList{u"Amoxil"_s, u"Aspirin"_s, u"Brufen"_s}), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->model()->df()[0].qty, 7, 1000);
    QCOMPARE(selected_name(page), u"Brufen"_s);
    QVERIFY(page->view()->horizontalHeader()->sortIndicatorSection() == COL_NAME);
    QCOMPARE(m_window->dashboard()->card(u"total"_s)->value_label()->text(), u"3"_s);
}

void TestPgWindow::changes_wait_while_a_dialog_is_open()
{
    // A dialog may hold a row's position (the edit dialog): the rows stay where they are
    // until it is closed.
    const std::size_t rows = m_window->model()->df().size();
    PgStore other(m_info);
    other.read();
    std::size_t while_open = 0;
    QTimer::singleShot(0, this, [&] {
        QMessageBox box(m_window);
        QTimer::singleShot(0, &box, [&] { other.remove({2}); }); // Amoxil
        QTimer::singleShot(800, &box, [&] {
            while_open = m_window->model()->df().size();
            box.close();
        });
        box.exec();
    });
    QTRY_VERIFY_WITH_TIMEOUT(while_open > 0, 3000);
    QCOMPARE(while_open, rows);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->model()->df().size(), rows - 1, 1000);
    other.add(drug(u"Amoxil"_s, 5));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->model()->df().size(), rows, 1000);
}

void TestPgWindow::conflict_decided_by_the_user()
{
    DrugModel *model = m_window->model();
    const int row = 0; // Brufen, 7
    PgStore other(m_info);
    other.read();
    other.update(0, drug(u"Brufen"_s, 70));

    // The user saves his edit made from 7 before the other counter's 70 reached him.
    QString text;
    bool plain = false; // the names of counters and drugs are never taken for markup
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        text = box->text();
        plain = box->textFormat() == Qt::PlainText;
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == u"حفظ قيمي مكانها")
                b->click();
        }
    });
    answer.start(20);
    QVERIFY_THROWS_EXCEPTION(SaveFailed, model->update(row, drug(u"Brufen"_s, 8)));
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 2000);
    QVERIFY(text.contains(u"counter-a"_s) || text.contains(u"counter-b"_s));
    QVERIFY2(text.contains(u"70"_s) && text.contains(u"8"_s), qPrintable(text));
    QVERIFY(plain);
    QTRY_COMPARE_WITH_TIMEOUT(PgStore(m_info).read()[0].qty, 8, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(model->df()[std::size_t(row)].qty, 8, 1000);
}

void TestPgWindow::outage_banner_and_read_only()
{
    const QString ctl = qEnvironmentVariable("VELMORA_TEST_PG_CTL");
    const QString dir = qEnvironmentVariable("VELMORA_TEST_PG_DIR");
    QLabel *banner = m_window->findChild<QLabel *>(u"serverBanner"_s);
    QVERIFY(banner && banner->isHidden());
    const DrugTable before = m_window->model()->df();

    QCOMPARE(QProcess::execute(ctl, {u"stop"_s, dir}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 5000);
    QVERIFY(banner->text().contains(u"للقراءة فقط"_s));
    for (QPushButton *b : m_window->inventory()->findChildren<QPushButton *>())
        QVERIFY(!b->isEnabled());
    // A change that cannot be saved is not kept.
    QVERIFY_THROWS_EXCEPTION(SaveFailed, m_window->model()->add(drug(u"Lost"_s, 1)));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->model()->df(), before, 1000);

    QCOMPARE(QProcess::execute(ctl, {u"start"_s, dir}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(banner->isHidden(), 15000);
    for (QPushButton *b : m_window->inventory()->findChildren<QPushButton *>())
        QVERIFY(b->isEnabled());
    m_window->model()->add(drug(u"Saved"_s, 1));
    QCOMPARE(PgStore(m_info).read().back().name, u"Saved"_s);
}

// Undo and redo written row by row: what another counter reads is the table on screen, and
// an edit after an undo of a removal meets the row it names.
void TestPgWindow::undo_on_the_server()
{
    const QString info = fresh_database(u"undo_rows"_s);
    PgStore store(info);
    store.init();
    Inventory inventory(&store, store.load().table);
    inventory.import_rows({drug(u"a"_s, 1), drug(u"b"_s, 2), drug(u"c"_s, 3)}, true);
    PgStore other(info);
    const auto same = [&] { return other.read() == inventory.df(); };

    inventory.remove({0});
    inventory.undo();
    QVERIFY(same());
    inventory.update(2, drug(u"a2"_s, 10));
    QVERIFY(same());
    inventory.undo();
    QVERIFY(same());
    inventory.redo();
    QVERIFY(same());
    inventory.add(drug(u"d"_s, 4));
    inventory.undo();
    QVERIFY(same());
    inventory.undo(); // the edit
    inventory.undo(); // the import
    QVERIFY(same());
    QVERIFY(inventory.df().empty());
}

// The server's banner stands over the pages, as wide as they are, and the pages take all
// the room beside the sidebar.
void TestPgWindow::banner_above_the_pages()
{
    QLabel *banner = m_window->findChild<QLabel *>(u"serverBanner"_s);
    QVERIFY(banner);
    QWidget *sidebar = m_window->findChild<QWidget *>(u"sidebar"_s);
    QWidget *stack = m_window->stack();
    QCOMPARE(stack->width(), m_window->centralWidget()->width() - sidebar->width());
    banner->setText(u"تعذّر الوصول إلى الخادم: المخزون المعروض هو آخر ما قُرئ منه"_s);
    banner->show();
    QTRY_COMPARE(banner->width(), stack->width());
    QVERIFY2(banner->height() < 80, qPrintable(QString::number(banner->height())));
    QCOMPARE(banner->geometry().bottom() + 1, stack->geometry().top());
    banner->hide();
}

// The user keeps the other counter's values: his edit is gone from the table, and with it
// the notice that it was not saved; nothing is left unsaved.
void TestPgWindow::conflict_settled_for_theirs()
{
    DrugModel *model = m_window->model();
    PgStore other(m_info);
    const DrugTable read = other.read();
    const auto row =
        std::size_t(std::find_if(read.begin(), read.end(),
                                 [](const DrugRecord &r) { return r.name == u"Aspirin"; }) -
                    read.begin());
    QVERIFY(row < read.size());
    other.update(int(row), drug(u"Aspirin"_s, 99));

    QTimer answer;
    bool asked = false;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        asked = true;
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == u"الإبقاء على قيم الجهاز الآخر")
                QTest::mouseClick(b, Qt::LeftButton);
        }
    });
    answer.start(20);
    QVERIFY_THROWS_EXCEPTION(SaveFailed, model->update(int(row), drug(u"Aspirin"_s, 41)));
    QTRY_VERIFY_WITH_TIMEOUT(asked, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(model->df()[row].qty, 99, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->banner()->has_notice(), 1000);
    QVERIFY(!model->inventory().unsaved());
}

void TestPgWindow::failures_told_apart_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("retrying");
    QTest::newRow("malformed connection string")
        << u"malformed"_s << u"عنوان الخادم غير صالح"_s << false;
    QTest::newRow("a newer schema") << u"newer"_s << u"من إصدار أحدث"_s << false;
    QTest::newRow("permission denied") << u"denied"_s << u"ليس لهذا المستخدم إذن"_s << false;
    QTest::newRow("server out of reach") << u"down"_s << u"تعذّر الوصول إلى"_s << true;
}

// What the banner says at start names the trouble: only a server out of reach is tried again.
void TestPgWindow::failures_told_apart()
{
    QFETCH(QString, fault);
    QFETCH(QString, says);
    QFETCH(bool, retrying);

    QString info;
    if (fault == u"malformed") {
        info = u"host=localhost port"_s;
    } else if (fault == u"down") {
        info = u"host=127.0.0.1 port=1 dbname=velmora connect_timeout=2"_s;
    } else {
        info = fresh_database(u"refusing_"_s + fault);
        PgStore(info).init();
        PgConnection admin(info, u"test"_s);
        if (fault == u"newer") {
            admin.exec("INSERT INTO velmora_schema (version) VALUES (99)");
        } else {
            admin.exec("DROP ROLE IF EXISTS clerk");
            admin.exec("CREATE ROLE clerk LOGIN");
            info += u" user=clerk"_s;
        }
    }
    PgStore store(info);
    MainWindow window(&store);
    QCOMPARE(window.load_result().state, LoadState::Offline);
    QCOMPARE(store.failure_lasts(), !retrying);
    auto *banner = window.findChild<QLabel *>(u"serverBanner"_s);
    QVERIFY(banner);
    QVERIFY(banner->isVisibleTo(&window));
    QVERIFY2(banner->text().contains(says), qPrintable(banner->text()));
    QCOMPARE(banner->text().contains(u"إعادة المحاولة"_s), retrying);
    QCOMPARE(banner->toolTip(), plain_tooltip(store.failure()));
}

// The copies dialog over the server's history says what each entry was kept before.
void TestPgWindow::history_says_what_each_entry_was()
{
    const QString info = fresh_database(u"history_kinds"_s) + u" application_name=counter-h"_s;
    PgStore store(info);
    store.init();
    Inventory inventory(&store, store.load().table);
    inventory.import_rows({drug(u"a"_s, 1), drug(u"b"_s, 2), drug(u"c"_s, 3)}, true);
    inventory.remove({0, 1});
    inventory.import_rows({drug(u"x"_s, 9)}, false);

    std::vector<CopyInfo> copies;
    for (const QString &copy : store.list_copies())
        copies.push_back(store.inspect_copy(copy));
    CopiesDialog dialog(std::move(copies), inventory.df().size());
    auto *table = dialog.findChild<QTableWidget *>(u"copiesTable"_s);
    QVERIFY(table);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), u"حُفظت قبل"_s);
    QStringList what;
    for (int row = 0; row < table->rowCount(); ++row)
        what << table->item(row, 1)->text();
    QCOMPARE(what, (QStringList{u"استيراد استبدل المخزون (counter-h)"_s, u"حذف (counter-h)"_s}));
}

// Each counter's own changes stay undoable while the rows they touched are not changed at
// another counter; then undo is refused with the reason and writes nothing.
void TestPgWindow::undo_beside_another_counter()
{
    const QString info = fresh_database(u"undo_counters"_s);
    PgStore here(info);
    here.init();
    Inventory mine(&here, here.load().table);
    mine.import_rows({drug(u"a"_s, 1), drug(u"b"_s, 2), drug(u"c"_s, 3)}, true);
    PgStore there(info);
    Inventory theirs(&there, there.load().table);
    const auto take = [](PgStore &store, Inventory &inventory) {
        QTRY_VERIFY_WITH_TIMEOUT(store.remote_pending(), 5000);
        inventory.take_remote(store.take_remote());
    };

    mine.update(0, drug(u"a2"_s, 10));
    take(there, theirs);
    theirs.update(1, drug(u"b9"_s, 9));
    take(here, mine);
    mine.undo();
    const DrugTable both = {drug(u"a"_s, 1), drug(u"b9"_s, 9), drug(u"c"_s, 3)};
    QCOMPARE(mine.df(), both);
    QCOMPARE(PgStore(info).read(), both);

    mine.update(2, drug(u"c2"_s, 20));
    take(there, theirs);
    theirs.update(2, drug(u"c7"_s, 7));
    take(here, mine);
    try {
        mine.undo();
        QFAIL("an undo wrote over another counter's edit");
    } catch (const VelmoraError &e) {
        QVERIFY2(e.message().contains(u"غيّر جهاز آخر"_s) && e.message().contains(u"c2"_s),
                 qPrintable(e.message()));
    }
    QCOMPARE(PgStore(info).read()[2], drug(u"c7"_s, 7));
}

// The other counter's edit of other fields is kept without a question; where both changed
// the same field, the dialog shows that field side by side and "save my values" writes only
// the fields this user changed.
void TestPgWindow::conflict_merged_by_field()
{
    DrugModel *model = m_window->model();
    const std::size_t row = row_named(model->df(), u"Aspirin"_s);
    QVERIFY(row < model->df().size());
    PgStore other(m_info);
    const DrugTable seen = other.read();
    const std::size_t there = row_named(seen, u"Aspirin"_s);
    DrugRecord theirs = seen[there];
    theirs.price = 31.5;
    other.update(int(there), theirs, {}, seen[there]);

    DrugRecord mine = model->df()[row];
    mine.qty = 41;
    model->update(row, mine); // no question: the fields differ
    DrugRecord both = theirs;
    both.qty = 41;
    QCOMPARE(PgStore(m_info).read()[there], both);
    QTRY_COMPARE_WITH_TIMEOUT(model->df()[row], both, 2000);

    // Now both change the quantity; the other counter the cost as well.
    const DrugTable again = other.read();
    theirs = again[there];
    theirs.qty = 90;
    theirs.cost = 4.25;
    other.update(int(there), theirs, {}, again[there]);
    mine = model->df()[row];
    mine.qty = 42;
    BoxAnswer answer(u"حفظ قيمي مكانها"_s);
    QVERIFY_THROWS_EXCEPTION(SaveFailed, model->update(row, mine));
    QTRY_VERIFY_WITH_TIMEOUT(!answer.text.isEmpty(), 2000);
    QVERIFY2(answer.text.contains(u"⚠ الكمية: قيمتك 42 ≠ قيمة الجهاز الآخر 90"_s),
             qPrintable(answer.text));
    QVERIFY2(!answer.text.contains(u"⚠ سعر التكلفة"_s), qPrintable(answer.text));
    DrugRecord merged = theirs;
    merged.qty = 42;
    QTRY_COMPARE_WITH_TIMEOUT(PgStore(m_info).read()[there], merged, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(model->df()[row], merged, 1000);
}

// An edit made while another counter replaced the stock finds the drug of the same name and
// batch in the new stock: saving the user's values edits it there, never adds it twice.
void TestPgWindow::edit_during_a_replace()
{
    DrugModel *model = m_window->model();
    const std::size_t row = row_named(model->df(), u"Aspirin"_s);
    QVERIFY(row < model->df().size());
    const DrugRecord had = model->df()[row];
    DrugRecord imported = had;
    imported.qty = 500;
    PgStore importer(m_info);
    importer.read();
    importer.replace({drug(u"Zyrtec"_s, 3), imported});

    DrugRecord mine = had;
    mine.price = 77.0;
    BoxAnswer answer(u"حفظ قيمي مكانها"_s);
    QVERIFY_THROWS_EXCEPTION(SaveFailed, model->update(row, mine));
    QTRY_VERIFY_WITH_TIMEOUT(!answer.text.isEmpty(), 2000);
    QVERIFY2(answer.text.contains(u"استبدل"_s) && !answer.text.contains(u"حذف"_s),
             qPrintable(answer.text));
    DrugRecord merged = imported;
    merged.price = 77.0;
    QTRY_COMPARE_WITH_TIMEOUT(PgStore(m_info).read(), (DrugTable{drug(u"Zyrtec"_s, 3), merged}),
                              2000);
    QTRY_COMPARE_WITH_TIMEOUT(model->df(), (DrugTable{drug(u"Zyrtec"_s, 3), merged}), 1000);
}

// A drug with an empty name another client wrote is dropped from the table in memory when a
// drug is added: the add still writes its own row alone, never the whole stock over what
// other counters saved meanwhile.
void TestPgWindow::add_beside_a_blank_row()
{
    const QString info = fresh_database(u"blank_row"_s);
    PgStore other(info);
    other.init();
    other.read();
    other.append({drug(u"Panadol"_s, 5), drug(u"Brufen"_s, 7)});
    PgConnection(info, u"test"_s)
        .exec("INSERT INTO drugs (name, qty, cost, price, batch) VALUES ('', 1, 0, 0, '')");
    PgStore store(info);
    Inventory inventory(&store, store.load().table);
    QCOMPARE(inventory.df().size(), 3u);
    other.update(0, drug(u"Panadol"_s, 50));

    const auto added = inventory.add(drug(u"Aspirin"_s, 3));
    QCOMPARE(added.change.kind, Change::Kind::Add);
    PgConnection check(info, u"test"_s);
    QCOMPARE(check.exec("SELECT count(*) FROM drugs").integer(0, 0), 4);
    QCOMPARE(check.exec("SELECT qty FROM drugs WHERE name = 'Panadol'").integer(0, 0), 50);
    QCOMPARE(store.history(1).front().kind, u"add"_s);
    QCOMPARE(inventory.df().back(), drug(u"Aspirin"_s, 3));
    // The table is the server's, the other counter's edit once taken.
    QTRY_VERIFY_WITH_TIMEOUT(store.remote_pending(), 5000);
    inventory.take_remote(store.take_remote());
    QCOMPARE(inventory.df(), PgStore(info).read());
}

// The window names the server by host and database, or as the server alone when the string
// cannot be read, never with its password; it says whether the link is encrypted.
void TestPgWindow::link_shown_without_password()
{
    QLabel *link = m_window->findChild<QLabel *>(u"linkLabel"_s);
    QVERIFY(link && link->isVisibleTo(m_window));
    // The throwaway server speaks without TLS.
    QCOMPARE(link->text(), u"🔓  الاتصال بالخادم غير مشفّر"_s);

    const QByteArray kept = qgetenv("VELMORA_SERVER");
    qputenv("VELMORA_SERVER", "postgresql://clerk:s3cret%zz@office-pc/velmora");
    {
        StoreWindow window;
        qputenv("VELMORA_SERVER", kept);
        window.show();
        auto *banner = window.findChild<QLabel *>(u"serverBanner"_s);
        auto *where = window.findChild<QLabel *>(u"storeLabel"_s);
        QVERIFY(banner && where);
        QTRY_VERIFY(banner->isVisible());
        QVERIFY(window.windowTitle().endsWith(u"الخادم"_s));
        for (const QString &shown : {window.windowTitle(), where->text(), banner->text(),
                                     banner->toolTip(), window.load_result().reason})
            QVERIFY2(!shown.isEmpty() && !shown.contains(u"s3cret"_s), qPrintable(shown));
    }
}

// When the server cannot be reached at start, the window shows the stock as this computer
// last read it, with the time, read-only; once the server answers, its stock takes the place.
void TestPgWindow::cached_stock_while_the_server_is_away()
{
    const QString ctl = qEnvironmentVariable("VELMORA_TEST_PG_CTL");
    const QString dir = qEnvironmentVariable("VELMORA_TEST_PG_DIR");
    const QString info = fresh_database(u"cached"_s);
    PgStore setup(info);
    setup.init();
    setup.read();
    const DrugTable stock = {drug(u"a"_s, 1), drug(u"b"_s, 2)};
    setup.append(stock);
    const QByteArray kept = qgetenv("VELMORA_SERVER");
    qputenv("VELMORA_SERVER", info.toUtf8());
    {
        StoreWindow earlier; // reads the stock, and keeps it on this computer
        QCOMPARE(earlier.model()->df(), stock);
    }
    QCOMPARE(QProcess::execute(ctl, {u"stop"_s, dir}), 0);
    StoreWindow window;
    qputenv("VELMORA_SERVER", kept);
    window.show();
    auto *banner = window.findChild<QLabel *>(u"serverBanner"_s);
    QVERIFY(banner);
    QTRY_VERIFY(banner->isVisible());
    QCOMPARE(window.model()->df(), stock);
    QVERIFY2(banner->text().contains(u"نسخة محفوظة على هذا الجهاز"_s) &&
                 banner->text().contains(QDate::currentDate().toString(u"yyyy-MM-dd"_s)),
             qPrintable(banner->text()));
    for (QPushButton *b : window.inventory()->findChildren<QPushButton *>())
        QVERIFY(!b->isEnabled());
    QVERIFY_THROWS_EXCEPTION(SaveFailed, window.model()->add(drug(u"Lost"_s, 1)));
    QTRY_COMPARE(window.model()->df(), stock);

    QCOMPARE(QProcess::execute(ctl, {u"start"_s, dir}), 0);
    PgStore other(info);
    other.read();
    other.add(drug(u"c"_s, 3));
    QTRY_VERIFY_WITH_TIMEOUT(banner->isHidden(), 15000);
    const DrugTable now = {drug(u"a"_s, 1), drug(u"b"_s, 2), drug(u"c"_s, 3)};
    QTRY_COMPARE_WITH_TIMEOUT(window.model()->df(), now, 2000);
    QCOMPARE(PgStore(info).read(), now);
}

// A change whose reply was lost: the window says its result is not known and that it is
// being checked, then the truth; the drug is on the server and on screen once.
void TestPgWindow::lost_reply_checked()
{
    const QString name = u"lost_reply_window"_s;
    const QString direct = fresh_database(name);
    PgStore(direct).init();
    FaultyLink link(server_port());
    const QByteArray kept = qgetenv("VELMORA_SERVER");
    qputenv("VELMORA_SERVER", through(name, link.port()).toUtf8());
    StoreWindow window;
    qputenv("VELMORA_SERVER", kept);
    window.show();
    auto *banner = window.findChild<QLabel *>(u"serverBanner"_s);
    QVERIFY(banner);

    link.arm(FaultyLink::LoseReply, "INSERT INTO drugs");
    try {
        window.model()->add(drug(u"Panadol"_s, 5));
        QFAIL("a change whose reply was lost was told saved");
    } catch (const SaveFailed &e) {
        QVERIFY2(e.message().contains(u"النتيجة غير معروفة، جارٍ التحقق"_s),
                 qPrintable(e.message()));
    }
    QVERIFY(link.fired());
    QTRY_VERIFY(banner->isVisible() && banner->text().contains(u"جارٍ التحقق"_s));
    QTRY_VERIFY_WITH_TIMEOUT(banner->isHidden(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(window.toast()->text_label()->text(),
                              u"تحقّق البرنامج من الخادم: التغيير محفوظ (مرة واحدة)"_s, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(window.model()->df(), DrugTable{drug(u"Panadol"_s, 5)}, 2000);
    QCOMPARE(PgStore(direct).read(), DrugTable{drug(u"Panadol"_s, 5)});
}

QTEST_MAIN(TestPgWindow)
#include "pg_window_test.moc"
