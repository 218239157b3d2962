/*
 * Drives the reports of an inventory page from the menu to the finished file. A DrugModel with
 * made-up drugs feeds an InventoryPage, whose ReportActions child writes a PDF or opens the print
 * preview; the results are read back from the PDF text, from the preview's page count and from the
 * page's notify signal. File dialog, progress and preview are modal and hold up the call that
 * opens them, so whatever answers them must be set up before that call.
 */
#include "core/base/clock.h"
#include "report/report_render.h"
#include "ui/inventory_page.h"
#include "ui/report_actions.h"
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/files.h"
#include "support/long_work.h"
#include "support/modal.h"
#include "support/pdf_text.h"

using namespace Qt::StringLiterals;

namespace {

// Every test runs on this day, whatever the date.
const QDate TODAY(2026, 12, 18);
// Defined after TODAY because it is built from it: statics of one file are initialised from top to
// bottom.
const ManualClock CLOCK(QDateTime(TODAY, QTime(9, 5)));

// Expiry is counted from TODAY, so under the fixed clock every drug has the same 200 days left.
DrugRecord drug(const QString &name, qint64 qty, double price, const QString &batch = {})
{
    return DrugRecord{name, qty, price / 2, price, make_timestamp(TODAY.addDays(200)), batch};
}

// Arabic names, so that pdftotext reads the pages right to left.
DrugTable store()
{
    // The quantities 5, 2 and 8 count as low stock and 40 does not; the two batches differ in
    // case, so that a search for "pan" has to ignore it.
    return {drug(u"بانادول"_s, 5, 30, u"pan-1"_s), drug(u"بروفين"_s, 40, 10),
            drug(u"أسبرين"_s, 2, 20), drug(u"زنك"_s, 8, 5, u"PAN-2"_s)};
}

// The first cell of every row under the headings of the first page, and the pieces above.
struct ReadBack
{
    QStringList names;
    QStringList head;
};

// Reads only the first page, so the tables compared must fit on it. A file without pages gives
// empty lists, which then fail the comparison in the test.
ReadBack read_back(const QString &path)
{
    ReadBack result;
    const QList<PdfPage> pages = pdf_pages(path);
    if (pages.isEmpty())
        return result;
    bool table = false;
    // The last line of the page is left out, or its first piece would be taken for another drug.
    for (const PdfLine &line : pages.first().mid(0, pages.first().size() - 1)) {
        if (table)
            result.names << line.first();
        else
            result.head << line;
        // Set after the line was sorted in, so the heading line itself still goes to `head` and
        // the names start with the line below it.
        table = table || line.first() == squeezed(FIELDS[COL_NAME].toString());
    }
    return result;
}

// Runs `act` on the modal widget once it is up, then makes sure it is closed.
void answer_modal(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before `act` runs: `act` may wait and process events itself, and another tick
        // would then call it a second time.
        timer->stop();
        timer->deleteLater();
        act(modal);
        // `act` may have closed the dialog already, so the pointer is only compared, and used only
        // if that dialog is still the active one.
        if (QApplication::activeModalWidget() == modal)
            modal->close();
    });
    timer->start();
}

// Enough drugs that laying out their report still runs when the progress dialog is answered.
DrugTable many_drugs()
{
    DrugTable table;
    for (int i = 0; i < 20000; ++i)
        table.push_back(drug(u"دواء رقم %1"_s.arg(i), i % 50, 10 + i % 7, u"L%1"_s.arg(i)));
    return table;
}

} // namespace

class TestReportActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inventory_as_shown_data();
    void inventory_as_shown();
    void menu_and_file_dialog();
    void failure_is_told();
    void print_preview();
    void zoom_box_text_whole_data();
    void zoom_box_text_whole();
    void cancel_leaves_no_file_data();
    void cancel_leaves_no_file();
    void preview_first_pages_at_once();

private:
    // Shared by the tests of this class, so each of them uses a file name of its own.
    QTemporaryDir m_dir;
    // Keeps the fixed clock in force as long as the test object lives.
    ScopedClock m_clock{CLOCK};
};

void TestReportActions::initTestCase()
{
    QApplication::setLayoutDirection(Qt::RightToLeft);
}

void TestReportActions::inventory_as_shown_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("column"); // -1: not sorted
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("the model's order")
        << u"all"_s << QString() << -1 << Qt::AscendingOrder
        << QStringList{u"بانادول"_s, u"بروفين"_s, u"أسبرين"_s, u"زنك"_s};
    QTest::newRow("sorted by price, descending")
        << u"all"_s << QString() << int(COL_PRICE) << Qt::DescendingOrder
        << QStringList{u"بانادول"_s, u"أسبرين"_s, u"بروفين"_s, u"زنك"_s};
    // The filter drops the drug with 40 in stock; the others follow by quantity: 2, 5, 8.
    QTest::newRow("low stock, by quantity")
        << u"low"_s << QString() << int(COL_QTY) << Qt::AscendingOrder
        << QStringList{u"أسبرين"_s, u"بانادول"_s, u"زنك"_s};
    QTest::newRow("searched in batches, by name descending")
        << u"all"_s << u"pan"_s << int(COL_NAME) << Qt::DescendingOrder
        << QStringList{u"زنك"_s, u"بانادول"_s};
}

void TestReportActions::inventory_as_shown()
{
    QFETCH(QString, mode);
    QFETCH(QString, search);
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, names);

    // Declared before the page, so it is destroyed after the page that points to it.
    DrugModel model(store());
    InventoryPage page(&model);
    page.set_filter(mode);
    page.search()->setText(search);
    if (column >= 0)
        page.view()->sortByColumn(column, order);
    auto *actions = page.findChild<ReportActions *>();
    QVERIFY(actions);
    // Has to listen before write_pdf() runs, as the message is already out when the call returns.
    QSignalSpy told(&page, &InventoryPage::notify);

    const QString path = m_dir.filePath(u"shown.pdf"_s);
    actions->write_pdf(ReportKind::Inventory, path);
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.first(), (QVariantList{u"تم حفظ التقرير"_s, u"success"_s}));
    const ReadBack pdf = read_back(path);
    // The PDF pieces come squeezed, so the expected names are squeezed too before they are
    // compared.
    QCOMPARE(pdf.names, squeezed(names));
    // The count line as the page has it.
    QVERIFY(pdf.head.contains(squeezed(page.count_label()->text())));
}

void TestReportActions::menu_and_file_dialog()
{
    DrugModel model(store());
    InventoryPage page(&model);
    auto *button = page.findChild<QPushButton *>(u"reportButton"_s);
    QVERIFY(button && button->menu());
    QStringList actions;
    for (QAction *action : button->menu()->actions()) {
        if (!action->isSeparator())
            actions << action->objectName();
    }
    QCOMPARE(actions, (QStringList{u"print_reorder"_s, u"print_expiry"_s, u"print_inventory"_s,
                                   u"pdf_reorder"_s, u"pdf_expiry"_s, u"pdf_inventory"_s}));

    // A name typed without its suffix gets ".pdf".
    QSignalSpy told(&page, &InventoryPage::notify);
    QString proposed;
    answer_modal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        QVERIFY(name);
        // The proposed name is taken before the next line overwrites it; it is checked only after
        // the dialog is gone.
        proposed = name->text();
        name->setText(m_dir.filePath(u"weekly"_s));
        QTest::keyClick(name, Qt::Key_Return);
    });
    // Returns once the dialog was answered and the report written, so the checks below need no
    // waiting.
    button->menu()->findChild<QAction *>(u"pdf_reorder"_s)->trigger();
    // The date is that of the fixed clock, not of the day the test runs.
    QCOMPARE(proposed, u"reorder_2026-12-18.pdf"_s);
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.first().value(1).toString(), u"success"_s);
    // The suffix must be part of the name written to, not of a second file beside "weekly".
    QVERIFY(!QFileInfo::exists(m_dir.filePath(u"weekly"_s)));
    QCOMPARE(read_back(m_dir.filePath(u"weekly.pdf"_s)).names,
             squeezed(QStringList{u"أسبرين"_s, u"بانادول"_s, u"زنك"_s}));
}

void TestReportActions::failure_is_told()
{
    DrugModel model(store());
    InventoryPage page(&model);
    QSignalSpy told(&page, &InventoryPage::notify);
    // The folder "missing" does not exist, so the file cannot be created.
    page.findChild<ReportActions *>()->write_pdf(ReportKind::Expiry,
                                                 m_dir.filePath(u"missing/expiry.pdf"_s));
    QCOMPARE(told.count(), 1);
    // Only the beginning is compared; the reason after the colon is shown in the output if the
    // check fails.
    QVERIFY2(told.first().value(0).toString().startsWith(u"فشل حفظ التقرير: "_s),
             qPrintable(told.first().value(0).toString()));
    QCOMPARE(told.first().value(1).toString(), u"error"_s);
    // A failure must take back the busy cursor as well: an override left behind would stay on for
    // the whole application.
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void TestReportActions::print_preview()
{
    DrugTable table;
    for (int i = 0; i < 70; ++i)
        table.push_back(drug(u"دواء %1"_s.arg(i), i % 10, 10));
    DrugModel model(table);
    InventoryPage page(&model);
    QSignalSpy told(&page, &InventoryPage::notify);
    // As many pages as the same report as a PDF file, once the preview has painted them all.
    const QString path = m_dir.filePath(u"same.pdf"_s);
    // Written directly, without the page's actions, so this file adds no message to those counted
    // at the end.
    write_report_pdf(page.findChild<ReportActions *>()->report(ReportKind::Reorder), path);
    const int expected = int(pdf_pages(path).size());
    // The preview starts with two pages, as preview_first_pages_at_once() checks; a report of two
    // would not show that the rest are painted.
    QVERIFY(expected > 2);
    int pages = 0;
    answer_modal([&](QWidget *modal) {
        QVERIFY(qobject_cast<QPrintPreviewDialog *>(modal));
        auto *preview = modal->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        // The pages arrive while the preview is open, so this waits for them. If they do not come
        // in time it leaves the lambda with `pages` still 0, and the comparison after print()
        // fails too.
        QTRY_COMPARE(preview->pageCount(), expected);
        pages = preview->pageCount();
    });
    page.findChild<ReportActions *>()->print(ReportKind::Reorder);
    QCOMPARE(pages, expected);
    QCOMPARE(told.count(), 0);
}

void TestReportActions::cancel_leaves_no_file_data()
{
    QTest::addColumn<QByteArray>("old"); // empty: no file before
    QTest::newRow("a new file") << QByteArray();
    QTest::newRow("a file replaced") << QByteArray("the report of last week");
}

void TestReportActions::cancel_leaves_no_file()
{
    QFETCH(QByteArray, old);
    DrugModel model(many_drugs());
    InventoryPage page(&model);
    page.show();
    QSignalSpy told(&page, &InventoryPage::notify);
    // A directory of its own, because the test lists everything in it to find files left behind.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stock.pdf"_s);
    if (!old.isEmpty())
        QVERIFY(write_all(path, old));
    const ProgressAtOnce at_once;
    bool pressed = false;
    // Two separate facts are kept: answer.seen() tells that a dialog came up, `pressed` that its
    // cancel button was used.
    Answer answer([&](QWidget *modal) { press_cancel(modal, pressed); });
    page.findChild<ReportActions *>()->write_pdf(ReportKind::Inventory, path);
    QVERIFY(answer.seen());
    QVERIFY(pressed);
    QCOMPARE(told.count(), 1);
    // Cancelling is told as "info": it is neither a success nor an error.
    QCOMPARE(told.first(), (QVariantList{u"أُلغي حفظ التقرير، ولم يُكتب الملف"_s, u"info"_s}));
    // No temporary file left beside it; the old file, if any, byte for byte.
    QCOMPARE(files_in(dir.path()), old.isEmpty() ? QStringList() : QStringList{u"stock.pdf"_s});
    if (!old.isEmpty())
        QCOMPARE(read_all(path), old);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestReportActions::preview_first_pages_at_once()
{
    DrugModel model(many_drugs());
    InventoryPage page(&model);
    page.show();
    auto *actions = page.findChild<ReportActions *>();
    QSignalSpy told(&page, &InventoryPage::notify);
    QTemporaryDir dir;
    QPdfWriter counting(dir.filePath(u"count.pdf"_s));
    // The same page layout as the report's own, or the total could not be compared with the
    // preview's pages.
    counting.setPageLayout(report_page_layout());
    const int total = render_report(actions->report(ReportKind::Inventory), counting, true, {}, 1);

    const ProgressAtOnce at_once;
    int shown_first = -1; // the preview's pages when the others are being painted
    int kept = -1;        // its pages once their painting was cancelled
    bool pressed = false;
    QTimer poll;
    poll.setInterval(5);
    // Two dialogs need handling in turn, so this timer keeps running where answer_modal() stops
    // after one. First it waits for the progress dialog over the preview, notes the page count and
    // cancels; then it waits until the preview is the active dialog again and closes it, which
    // lets print() return.
    connect(&poll, &QTimer::timeout, &poll, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto *preview = qobject_cast<QPrintPreviewDialog *>(modal);
        if (modal->objectName() == u"longWork"_s && !pressed) {
            // While the progress dialog is the active one, the preview is reached as its parent.
            auto *owner = qobject_cast<QPrintPreviewDialog *>(modal->parentWidget());
            QVERIFY(owner);
            shown_first = owner->findChild<QPrintPreviewWidget *>()->pageCount();
            press_cancel(modal, pressed);
        } else if (preview && pressed) {
            // The first pages come back once the painting stopped.
            kept = preview->findChild<QPrintPreviewWidget *>()->pageCount();
            // The preview may not have its first pages back yet, so it is left open and looked at
            // again on the next tick.
            if (kept != 2)
                return;
            poll.stop();
            preview->close();
        }
    });
    poll.start();
    // Should the preview not come back, it is closed so that the test ends, and fails.
    QTimer::singleShot(20000, &poll, [&] {
        // Tied to `poll`, so it is dropped when the test ends earlier and cannot close a dialog of
        // a later test.
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    actions->print(ReportKind::Inventory);
    QVERIFY(pressed);
    QCOMPARE(shown_first, 2);
    // The first pages stay on screen, and the others were not all painted.
    QVERIFY2(kept == 2 && kept < total, qPrintable(u"%1 of %2"_s.arg(kept).arg(total)));
    QCOMPARE(told.count(), 0);
}

void TestReportActions::zoom_box_text_whole_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << u"light"_s;
    QTest::newRow("dark") << u"dark"_s;
}

// The preview's zoom box is tall enough for its text in either theme.
void TestReportActions::zoom_box_text_whole()
{
    QFETCH(QString, theme);
    qApp->setStyleSheet(stylesheet(theme));
    // The style sheet holds for the whole application, so it is taken off on every way out, a
    // failed check included.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet({}); });
    DrugModel model(DrugTable{drug(u"دواء"_s, 1, 10)});
    InventoryPage page(&model);
    // Chosen so that the test fails when no zoom box is found: -1 is less than 0.
    int room = -1, needed = 0;
    QString zoom;
    answer_modal([&](QWidget *modal) {
        // Heights are read only once the dialog is visible, as its layout is not settled before.
        QTRY_VERIFY(modal->isVisible());
        for (auto *box : modal->findChildren<QComboBox *>()) {
            // The zoom box is picked out as the visible combo box that can be typed into.
            if (!box->isEditable() || !box->isVisible())
                continue;
            QLineEdit *edit = box->lineEdit();
            room = edit->height();
            needed = edit->minimumSizeHint().height();
            zoom = edit->text();
        }
    });
    page.findChild<ReportActions *>()->print(ReportKind::Reorder);
    // The percent sign, Latin or Arabic, shows that the box measured was the zoom box and that it
    // had its text.
    QVERIFY(zoom.contains(u'%') || zoom.contains(u'٪'));
    QVERIFY2(room >= needed, qPrintable(u"%1 of %2"_s.arg(room).arg(needed)));
}

QTEST_MAIN(TestReportActions)
#include "test_report_actions.moc"
