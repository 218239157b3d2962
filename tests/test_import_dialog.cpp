/*
 * Drives import and export through the real window and its modal dialogs, then compares what the
 * model shows, what the store holds and what the toast says. A modal dialog blocks the call that
 * opened it, so a test sets up a ModalHandler first, and its timers answer the dialog from inside
 * that dialog's own event loop. APPDATA is pointed at a temporary folder once, before the first
 * save, and each test starts from an empty store with no backups. Most input files go to a second
 * temporary folder that the tests share.
 */
#include "core/sheets/excel_io.h"
#include "core/store/storage.h"
#include "ui/import_dialog.h"
#include "ui/inventory_page.h"
#include "ui/main_window.h"
#include "ui/table_model.h"
#include "ui/toast.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "support/copies.h"
#include "support/files.h"
#include "support/long_work.h"
#include "support/store_window.h"

using namespace Qt::StringLiterals;

namespace {

using Selection = QList<int>; // current index of each field combo, KEYS order

// Builds the heading cells a file would give. A value that is not a string becomes a whole number,
// so qint64(7) tests a heading typed as a number, which the combos must show as "7".
std::vector<Cell> headings(const QList<QVariant> &values)
{
    std::vector<Cell> cells;
    for (const QVariant &v : values) {
        if (v.typeId() == QMetaType::QString)
            cells.emplace_back(v.toString());
        else
            cells.emplace_back(v.toLongLong());
    }
    return cells;
}

// Combo index 0 is the ignore item, so an entry is one more than the column it stands for: 2 means
// the second column, which the mapping holds as 1.
Selection selection(const ImportDialog &dialog)
{
    Selection result;
    for (int key = 0; key < 6; ++key)
        result << dialog.field_combo(key)->currentIndex();
    return result;
}

QStringList items(const QComboBox *combo)
{
    QStringList result;
    for (int i = 0; i < combo->count(); ++i)
        result << combo->itemText(i);
    return result;
}

// A missing label gives a text of its own, so it cannot be mistaken for the empty text that means
// no message was shown.
QString toast_text(const MainWindow &window)
{
    const QLabel *label = window.toast()->text_label();
    return label ? label->text() : u"(no toast label)"_s;
}

// Hands each modal dialog or box the code under test opens, in turn, to the action, which
// must close it. The state is shared with the timers, which stop once the handler is gone.
class ModalHandler
{
public:
    // Must be constructed before the call that opens the dialog: that call does not return until
    // the dialog is closed, so nothing after it could answer.
    explicit ModalHandler(std::function<void(QWidget *)> action)
        : m_state(std::make_shared<State>())
    {
        _poll(std::move(action), m_state, 0);
    }
    // A timer may still be pending here, and it holds its own reference to the state. The flag
    // makes it end without running the action, whose captured references to the test's locals may
    // be gone by then.
    ~ModalHandler() { m_state->stopped = true; }
    bool seen() const { return m_state->seen > 0; }
    int count() const { return m_state->seen; }

private:
    struct State
    {
        int seen = 0;
        bool stopped = false;
        QPointer<QWidget> last; // handled, and perhaps not closed yet
    };
    // Each shot arms the next, first at once and then every 10 ms. The count starts again after a
    // handled dialog, so polling gives up after about three seconds without a new one, and a test
    // whose dialog does not appear is not polled for ever.
    static void _poll(std::function<void(QWidget *)> action, std::shared_ptr<State> state,
                      int attempt)
    {
        QTimer::singleShot(attempt == 0 ? 0 : 10, qApp, [action, state, attempt] {
            if (state->stopped)
                return;
            QWidget *modal = QApplication::activeModalWidget();
            // A dialog that was answered but is still closing must not be answered twice. The
            // QPointer turns null when the widget is destroyed, so a later dialog at the same
            // address still counts as new.
            if (modal && modal != state->last) {
                ++state->seen;
                state->last = modal;
                // The next poll is armed after the action returns, so an action must not open a
                // further modal box and wait for it: this handler would not answer that one.
                action(modal);
                _poll(action, state, 1);
            } else if (attempt < 300) {
                _poll(action, state, attempt + 1);
            }
        });
    }
    std::shared_ptr<State> m_state;
};

// The preview's notes hold each of the lines.
void expect_notes(const QString &notes, const QStringList &lines)
{
    // A failed check returns from this helper alone. The test is marked as failed, but its
    // remaining lines still run.
    for (const QString &line : lines)
        QVERIFY2(notes.contains(line), qPrintable(notes));
}

// A file of the given bytes in the folder; empty text when it could not be written.
QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure too. The file is closed when this function returns, so the
    // bytes are on disk before the caller reads the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Finds the button by its object name, so it serves the mapping dialog whatever the label says.
// The click is handled before this returns; a warning box it opens must therefore be answered by a
// handler already running.
void click_ok(QWidget *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"primary"_s), Qt::LeftButton);
}

// Makes rows that differ in every field, so a swapped column or a lost row shows in a plain table
// comparison. Row 2 has quantity 2, cost 2.5, price 5, expiry 3 January 2030 and batch L2. The
// prices are multiples of a quarter, which a double holds exactly, so they can be compared with ==
// after a trip through a file.
DrugTable stock(const QString &prefix, int count)
{
    DrugTable table;
    for (int i = 0; i < count; ++i)
        table.push_back(DrugRecord{prefix + QString::number(i), i, 1.25 * i, 2.5 * i,
                                   make_timestamp(QDate(2030, 1, 1).addDays(i)),
                                   u"L"_s + QString::number(i)});
    return table;
}

} // namespace

class TestImportDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void layout();
    void guessed_selection_data();
    void guessed_selection();
    void validate_keeps_selections_data();
    void validate_keeps_selections();
    void mapping_and_mode();
    void sheet_choice();
    void preview_follows_the_mapping();
    void preview_of_decimal_commas();
    void supplier_invoice();
    void preview_columns_in_sight();

    void import_file_data();
    void import_file();
    void replace_question_defaults_to_keeping();
    void mode_remembered_in_the_run();
    void preview_counts_agree_with_the_inventory();
    void import_failures_leave_inventory_data();
    void import_failures_leave_inventory();
    void infinite_quantity_refuses_its_row();
    void export_file_round_trip();
    void export_failure();
    void export_cancel_leaves_no_file_data();
    void export_cancel_leaves_no_file();
    void import_cancel_changes_nothing();
    void safety_copy_before_bulk_changes_data();
    void safety_copy_before_bulk_changes();

private:
    // Imports (replacing or appending) or deletes the first `rows` rows, answering every box.
    void _bulk_change(MainWindow &window, const QString &change, int rows);

    // Stands in for the user's application data folder; removed with the test object, after the
    // last test.
    QTemporaryDir m_appdata;
    // Not emptied between tests, so data rows that use the same file name write over the file of
    // the row before.
    QTemporaryDir m_files;
};

void TestImportDialog::initTestCase()
{
    QVERIFY(m_appdata.isValid() && m_files.isValid());
    // Qt Test runs initTestCase() before the first init(), so even the first save() there sees the
    // temporary folder.
    qputenv("APPDATA", QFile::encodeName(m_appdata.path()));
}

void TestImportDialog::init()
{
    // The store outlives a single test, and so would its stock: without this save a later test
    // would start with the drugs of an earlier one.
    save(DrugTable{});
    QDir(backups_dir()).removeRecursively();
    // safety_copy_before_bulk_changes() leaves a plain file under the folder's name. Removing a
    // directory does not take that away, so it is deleted as a file.
    QFile::remove(backups_dir());
}

void TestImportDialog::layout()
{
    const std::vector<Cell> columns = headings({u"Item"_s, u"Qty"_s, qint64(7)});
    ImportDialog dialog(columns);
    QCOMPARE(dialog.windowTitle(), u"تعيين أعمدة ملف Excel"_s);
    QCOMPARE(dialog.minimumWidth(), 420);
    const auto *hint = dialog.findChild<QLabel *>(u"muted"_s);
    QVERIFY(hint);
    QCOMPARE(hint->text(), u"طابق كل حقل مع العمود المناسب في الملف."_s);

    const QStringList expected{u"— تجاهل —"_s, u"Item"_s, u"Qty"_s, u"7"_s};
    const auto *form = dialog.findChild<QFormLayout *>();
    QVERIFY(form);
    // Six fields and the import mode.
    QCOMPARE(form->rowCount(), 7);
    for (int key = 0; key < 6; ++key) {
        QCOMPARE(items(dialog.field_combo(key)), expected);
        // The first item carries no column in its data, which is what tells ignoring apart from
        // choosing column 0.
        QVERIFY(!dialog.field_combo(key)->itemData(0).isValid());
        auto *label = qobject_cast<QLabel *>(form->labelForField(dialog.field_combo(key)));
        QVERIFY(label);
        // Just the name is marked with a star, since it is the one field an import cannot do
        // without.
        QCOMPARE(label->text(), FIELDS[key].toString() + (key == COL_NAME ? u" *"_s : QString()));
    }
    auto *mode_label = qobject_cast<QLabel *>(form->labelForField(dialog.mode_combo()));
    QVERIFY(mode_label);
    QCOMPARE(mode_label->text(), u"طريقة الاستيراد"_s);
    QCOMPARE(items(dialog.mode_combo()),
             (QStringList{u"استبدال البيانات الحالية"_s, u"إضافة إلى البيانات الحالية"_s}));
    QCOMPARE(dialog.mode_combo()->currentIndex(), 0);
    QVERIFY(!dialog.append());

    const auto *ok = dialog.findChild<QPushButton *>(u"primary"_s);
    QVERIFY(ok);
    QCOMPARE(ok->text(), u"استيراد"_s);
    const auto buttons = dialog.findChildren<QPushButton *>();
    QVERIFY(std::any_of(buttons.begin(), buttons.end(),
                        [](const QPushButton *b) { return b->text() == u"إلغاء"_s; }));
}

void TestImportDialog::guessed_selection_data()
{
    QTest::addColumn<QList<QVariant>>("columns");
    QTest::addColumn<Selection>("selected");

    // The batch comes first in this file, so the guess must go by the heading and not by position:
    // the name is found at item 2 and the batch at item 1.
    QTest::newRow("all guessed") << QList<QVariant>{u"رقم التشغيلة"_s, u"اسم الدواء"_s,
                                                    u"الكمية"_s,       u"سعر التكلفة"_s,
                                                    u"سعر البيع"_s,    u"تاريخ الانتهاء"_s}
                                 << Selection{2, 3, 4, 5, 6, 1};
    // Fields without a fitting heading stay on the ignore item, here cost, price and batch.
    QTest::newRow("partial") << QList<QVariant>{u"Item"_s, u"Qty"_s, u"Expiry"_s}
                             << Selection{1, 2, 0, 0, 3, 0};
    QTest::newRow("nothing fits") << QList<QVariant>{u"a"_s, qint64(7)}
                                  << Selection{0, 0, 0, 0, 0, 0};
    QTest::newRow("no columns") << QList<QVariant>{} << Selection{0, 0, 0, 0, 0, 0};
}

void TestImportDialog::guessed_selection()
{
    QFETCH(QList<QVariant>, columns);
    QFETCH(Selection, selected);
    const std::vector<Cell> cells = headings(columns);
    ImportDialog dialog(cells);
    QCOMPARE(selection(dialog), selected);
    const ColumnMapping guess = guess_mapping(cells);
    // What the dialog would import before the user touches it is the same guess that
    // guess_mapping() gives on its own.
    QCOMPARE(dialog.mapping(), guess);
}

void TestImportDialog::validate_keeps_selections_data()
{
    QTest::addColumn<QList<QVariant>>("columns");
    QTest::addColumn<Selection>("chosen"); // with name on the ignore item

    // The choices are odd on purpose, with the quantity taken from Lot and the batch from Item. A
    // dialog that fell back to its own guess after the warning would not match them.
    QTest::newRow("name ignored") << QList<QVariant>{u"Item"_s, u"Qty"_s, u"Lot"_s}
                                  << Selection{0, 3, 0, 2, 0, 1};
    QTest::newRow("no columns") << QList<QVariant>{} << Selection{0, 0, 0, 0, 0, 0};
}

void TestImportDialog::validate_keeps_selections()
{
    QFETCH(QList<QVariant>, columns);
    QFETCH(Selection, chosen);
    ImportDialog dialog(headings(columns));
    // Shown and not run with exec(), so the test keeps control and can look at the dialog after OK
    // was refused.
    dialog.show();
    for (int key = 0; key < 6; ++key)
        dialog.field_combo(key)->setCurrentIndex(chosen[key]);
    // Moved off its default, so that a reset of the mode would be noticed as well.
    dialog.mode_combo()->setCurrentIndex(1);

    QString title, text;
    ModalHandler handler([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
        }
        modal->close();
    });
    // Returns once the warning box is closed; the handler closes it from inside the box's event
    // loop.
    click_ok(&dialog);
    QVERIFY(handler.seen());
    QCOMPARE(title, u"تنبيه"_s);
    QCOMPARE(text, u"يجب تعيين عمود اسم الدواء."_s);
    QVERIFY(dialog.isVisible());
    // Rejected is also the result of a dialog that was never finished, so it is the visibility
    // check above that shows the dialog stayed open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(selection(dialog), chosen);
    QCOMPARE(dialog.mode_combo()->currentIndex(), 1);
}

void TestImportDialog::mapping_and_mode()
{
    // One column may serve several fields; every field but the name may be ignored.
    ImportDialog dialog(headings({u"Item"_s, u"Qty"_s, u"Lot"_s}));
    dialog.show();
    // Lot serves both the name and the batch, Item both the cost and the price; quantity and
    // expiry are ignored.
    const Selection chosen{3, 0, 1, 1, 0, 3};
    for (int key = 0; key < 6; ++key)
        dialog.field_combo(key)->setCurrentIndex(chosen[key]);
    dialog.mode_combo()->setCurrentIndex(1);
    click_ok(&dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Each combo index less one, with index 0 turned into no column: 3 gives 2, 1 gives 0.
    const ColumnMapping expected{2, std::nullopt, 0, 0, std::nullopt, 2};
    QCOMPARE(dialog.mapping(), expected);
    QVERIFY(dialog.append());
}

// A workbook of several sheets offers them all, hidden ones marked, the first chosen; another
// sheet brings its own columns and guess.
void TestImportDialog::sheet_choice()
{
    const QString path =
        QStringLiteral(VELMORA_TEST_DATA) + u"/corpus/xlsx/poi-TwoSheetsOneHidden.xlsx"_s;
    ImportDialog dialog(read_source(path));
    QComboBox *sheets = dialog.sheet_combo();
    QVERIFY(sheets);
    QCOMPARE(items(sheets), (QStringList{u"Sheet1 (مخفية)"_s, u"Sheet2"_s}));
    // The hidden sheet is still the one chosen at the start, as the choice goes by position and
    // not by visibility.
    QCOMPARE(sheets->currentIndex(), 0);
    QCOMPARE(items(dialog.field_combo(COL_NAME)), (QStringList{u"— تجاهل —"_s, u"Sheet1A1"_s}));
    // Choosing a sheet refills the field combos, so the columns of the first sheet must be gone
    // from them.
    sheets->setCurrentIndex(1);
    QCOMPARE(dialog.source().sheet, 1);
    QCOMPARE(items(dialog.field_combo(COL_NAME)), (QStringList{u"— تجاهل —"_s, u"Sheet2A1"_s}));

    // A file of one sheet shows no choice.
    const QString csv = m_files.filePath(u"one.csv"_s);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name\nPanadol\n");
    // Closing flushes the text to disk; read_source() opens the file by its path and would
    // otherwise find it empty.
    file.close();
    QVERIFY(!ImportDialog(read_source(csv)).sheet_combo());
}

// The preview shows the rows as the current mapping imports them, with their sheet rows,
// and counts what the rules change; it follows every change of a combo.
void TestImportDialog::preview_follows_the_mapping()
{
    const QString path = m_files.filePath(u"preview.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name;qty;price;expiry\n"
               "Panadol;12;1250.5;31/05/2027\n"
               "\n"
               ";5;1;\n"
               "Zinc;many;x;never\n"
               "Huge;20000000;1;\n");
    file.close();
    ImportDialog dialog(read_source(path));
    QCOMPARE(dialog.findChild<QLabel *>(u"fileName"_s)->text(), u"الملف: preview.csv"_s);
    const QTableWidget *preview = dialog.preview();
    // Panadol and Zinc remain: one row has no name, and the other has a quantity above what is
    // accepted.
    QCOMPARE(preview->rowCount(), 2);
    const auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < preview->columnCount(); ++c)
            cells << preview->item(r, c)->text();
        return cells;
    };
    // The first cell is the row's number in the sheet. The file has no cost or batch column, so
    // those two show their defaults, 0.00 and an empty text.
    QCOMPARE(row(0), (QStringList{u"2"_s, u"Panadol"_s, u"12"_s, u"0.00"_s, u"1,250.50"_s,
                                  u"2027-05-31"_s, QString()}));
    QCOMPARE(row(1),
             (QStringList{u"5"_s, u"Zinc"_s, u"0"_s, u"0.00"_s, u"0.00"_s, u"—"_s, QString()}));
    expect_notes(dialog.notes()->text(),
                 {u"سيتم استيراد دواءين من 4 صفوف."_s, u"صفوف بلا اسم دواء لن تُستورد: 1"_s,
                  u"كميات ليست أرقاماً ستصبح 0: 1"_s, u"أسعار ليست أرقاماً ستصبح 0: 1"_s,
                  u"تواريخ انتهاء لا يمكن قراءتها ستصبح بلا تاريخ: 1"_s,
                  u"صفوف مرفوضة لن تُستورد: 1 (الصفوف 6؛"_s});

    // The quantity ignored: no quantity is unreadable any more, and none is too large.
    dialog.field_combo(COL_QTY)->setCurrentIndex(0);
    // Changing a combo recounts everything: "many" is no longer looked at, so the note about
    // quantities must disappear and not just drop to 0.
    QVERIFY(!dialog.notes()->text().contains(u"كميات"_s));
    QCOMPARE(preview->rowCount(), 3); // the huge quantity is no longer read
    dialog.field_combo(COL_NAME)->setCurrentIndex(0);
    QCOMPARE(preview->rowCount(), 0);
    // With no column for the name, the 4 rows that are not blank all count as unnamed.
    QVERIFY(dialog.notes()->text().contains(u"صفوف بلا اسم دواء لن تُستورد: 4"_s));
}

// A file from a decimal-comma system shows its prices as they are meant, and the preview says
// how many were read with the comma and which column left it in doubt.
void TestImportDialog::preview_of_decimal_commas()
{
    // "12,5" and "0,75" can only be decimals, while "1,250" could also be a thousand and more. The
    // price column has nothing else to settle it, so its value is read the way the cost column is
    // written.
    const QString path = write_file(m_files, u"dinars.csv"_s,
                                    "name;qty;cost;price\n"
                                    "Panadol;1,200;12,5;1,250\n"
                                    "Brufen;2;0,75;3\n");
    QVERIFY(!path.isEmpty());
    ImportDialog dialog(read_source(path));
    const QTableWidget *preview = dialog.preview();
    QCOMPARE(preview->rowCount(), 2);
    // In a quantity the same comma separates thousands, so "1,200" stays 1200 and does not become
    // 1.2.
    QCOMPARE(preview->item(0, 2)->text(), u"1200"_s);
    QCOMPARE(preview->item(0, 3)->text(), u"12.50"_s);
    QCOMPARE(preview->item(0, 4)->text(), u"1.25"_s);
    QCOMPARE(preview->item(1, 3)->text(), u"0.75"_s);
    // The 3 are 12,5 and 0,75 in the cost and 1,250 in the price; the quantity 1,200 is not among
    // them.
    expect_notes(dialog.notes()->text(),
                 {u"أرقام مكتوبة بالفاصلة العشرية قُرئت بها: 3 (مثل «12,5» = 12.5)"_s,
                  u"قيم العمود «price» لا تحسم الفاصلة العشرية: قُرئت «1,250» على أنها 1.25"_s});
    QVERIFY2(!dialog.notes()->text().contains(u"ليست أرقاماً"_s),
             qPrintable(dialog.notes()->text()));
}

// A supplier's invoice from a decimal-comma system: a title naming the drugs in row 1, a
// blank row, the headings in row 3 and a total at the end, separated by semicolons. The
// headings are found, the rows above them and the total left out; the user can move the
// heading row with the keyboard and back.
void TestImportDialog::supplier_invoice()
{
    const QString path = write_file(m_files, u"invoice.csv"_s,
                                    u"فاتورة مشتريات - مستودع الدواء\n"
                                    "\n"
                                    "الصنف;الكمية;سعر الشراء;سعر البيع\n"
                                    "Panadol;10;1,5;2\n"
                                    "Brufen;5;2;3\n"
                                    "الإجمالي:;15;;\n"_s.toUtf8());
    QVERIFY(!path.isEmpty());
    StoreWindow window;
    // Snapshots of the dialog as it opens, after the heading row is moved, and after it is moved
    // back. They are compared once the import is over, when the dialog itself is gone.
    QStringList found, moved, back;
    ModalHandler handler([&](QWidget *modal) {
        auto *dialog = qobject_cast<ImportDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        auto *header = dialog->findChild<QComboBox *>(u"headerRow"_s);
        // Collects the heading row, the columns chosen for name and price, the number of preview
        // rows and the notes, in that order. The checks below address them by position.
        const auto seen = [&] {
            return QStringList{header ? header->currentText() : u"(no heading row choice)"_s,
                               dialog->field_combo(COL_NAME)->currentText(),
                               dialog->field_combo(COL_PRICE)->currentText(),
                               QString::number(dialog->preview()->rowCount()),
                               dialog->notes()->text()};
        };
        found = seen();
        // QVERIFY and QCOMPARE return from the function they stand in. Inside this lambda a
        // failure leaves just the lambda, so OK is still clicked and the dialog does not keep the
        // test waiting.
        const auto keyboard = [&] {
            QVERIFY(header);
            // From the name's box, Shift+Tab to the heading row's, then Home: row 1, the
            // title, is the heading row; Down goes back to row 3.
            modal->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(modal));
            dialog->field_combo(COL_NAME)->setFocus();
            // Focus can arrive late, so this waits for it; a Shift+Tab sent too early would start
            // from another widget.
            QTRY_COMPARE(QApplication::focusWidget(), dialog->field_combo(COL_NAME));
            // The limit of ten steps keeps the test from circling for ever if the box cannot be
            // reached by keyboard.
            for (int i = 0; i < 10 && QApplication::focusWidget() != header; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), header);
            QTest::keyClick(header, Qt::Key_Home);
            moved = seen();
            // One step is enough to get from row 1 to row 3, because the blank row 2 is not
            // offered as a heading row.
            QTest::keyClick(header, Qt::Key_Down);
            back = seen();
        };
        keyboard();
        click_ok(modal);
    });
    window.import_file(path);
    QVERIFY(handler.seen());
    QCOMPARE(found.mid(0, 4), (QStringList{u"3: الصنف | الكمية | سعر الشراء | سعر البيع"_s,
                                           u"الصنف"_s, u"سعر البيع"_s, u"2"_s}));
    // The 3 rows are the two drugs and the total. value() gives an empty text if the snapshot was
    // never taken, so a failure is reported without reading past the list.
    expect_notes(found.value(4), {u"سيتم استيراد دواءين من 3 صفوف."_s,
                                  u"الصفوف 1–2 فوق صف العناوين (الصف 3) لن تُستورد"_s,
                                  u"صفوف إجمالي في آخر الجدول لن تُستورد: 1"_s});
    // Row 1 as headings, as a plain stock list has them: the title names the drugs' column
    // and the headings are a row like any other.
    QCOMPARE(moved.mid(0, 4),
             (QStringList{u"1: فاتورة مشتريات - مستودع الدواء"_s,
                          u"فاتورة مشتريات - مستودع الدواء"_s, u"— تجاهل —"_s, u"3"_s}));
    QVERIFY2(!moved.value(4).contains(u"فوق صف العناوين"_s), qPrintable(moved.value(4)));
    // Going back must restore the notes and the guessed columns too, not just the heading row.
    QCOMPARE(back, found);
    const DrugTable &df = window.model()->df();
    QCOMPARE(df.size(), std::size_t(2));
    QCOMPARE(load(), df);
    // "1,5" has become 1.5, and the expiry and batch that the invoice lacks are left empty.
    QCOMPARE(df[0], (DrugRecord{u"Panadol"_s, 10, 1.5, 2.0, std::nullopt, QString()}));
    QCOMPARE(df[1].name, u"Brufen"_s);
}

// A long name leaves every column of the preview in sight, and no row hides under a scroll
// bar.
void TestImportDialog::preview_columns_in_sight()
{
    const QString path = m_files.filePath(u"long.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name,qty,cost,price,expiry,batch\n");
    for (int i = 0; i < 12; ++i)
        file.write(QStringLiteral("أموكسيسيلين كبسولات 500 ملغ علبة من 24 كبسولة للاستعمال الفموي "
                                  "عند البالغين والأطفال %1,1250,1250.5,1500.75,2027-03-01,"
                                  "BATCH-2026-%1\n")
                       .arg(i)
                       .toUtf8());
    file.close();
    ImportDialog dialog(read_source(path));
    dialog.show();
    // Before the window is exposed the table has no final size, and the widths and positions below
    // would mean nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QTableWidget *preview = dialog.preview();
    QCOMPARE(preview->rowCount(), int(ImportDialog::PREVIEW_ROWS));
    // The header's length is the sum of the column widths. Staying within the viewport means no
    // column needs scrolling; the check repeats until the layout has settled.
    QTRY_VERIFY(preview->horizontalHeader()->length() <= preview->viewport()->width());
    const QRect last = preview->visualRect(preview->model()->index(preview->rowCount() - 1, 0));
    // A horizontal scroll bar would make the viewport shorter and cut into the last row.
    QVERIFY(last.bottom() < preview->viewport()->height());
    // The notes count the whole file, while the table is held to PREVIEW_ROWS.
    expect_notes(dialog.notes()->text(), {u"سيتم استيراد 12 دواءً من 12 صفًّا."_s});
}

void TestImportDialog::import_file_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<DrugTable>("workbook");
    QTest::addColumn<bool>("append");

    // The middle row loses its name, so the rows on both sides of it must still arrive and in
    // order.
    DrugTable with_blank = stock(u"new"_s, 3);
    with_blank[1].name.clear();
    // The names become a single space, not an empty text, so this case fails unless names are
    // trimmed before the test for emptiness.
    DrugTable all_blank = stock(QString(), 2);
    for (DrugRecord &r : all_blank)
        r.name = u" "_s;

    QTest::newRow("replace") << 3 << stock(u"new"_s, 2) << false;
    QTest::newRow("append") << 3 << stock(u"new"_s, 2) << true;
    QTest::newRow("unnamed rows dropped") << 0 << with_blank << true;
    // A replace that took this file at its word would leave the user with an empty stock.
    QTest::newRow("no names replaces nothing") << 3 << all_blank << false;
    QTest::newRow("replace into an empty stock asks nothing") << 0 << stock(u"new"_s, 2) << false;
}

void TestImportDialog::import_file()
{
    QFETCH(int, existing);
    QFETCH(DrugTable, workbook);
    QFETCH(bool, append);

    const DrugTable before = stock(u"old"_s, existing);
    // Saved before the window is made, because the window is expected to come up with this stock.
    save(before);
    const QString path = m_files.filePath(u"import.xlsx"_s);
    export_excel(workbook, path);

    DrugTable imported;
    // The expected rows are worked out here and not taken from the import code; appended rows go
    // behind those already there.
    for (const DrugRecord &r : workbook) {
        if (!trimmed(r.name).isEmpty())
            imported.push_back(r);
    }
    DrugTable expected = append ? before : DrugTable{};
    expected.insert(expected.end(), imported.begin(), imported.end());

    StoreWindow window;
    QString question;
    // Answers up to two dialogs in turn: the mapping dialog, then the question that replacing a
    // stock may raise.
    ModalHandler handler([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<ImportDialog *>(modal)) {
            dialog->mode_combo()->setCurrentIndex(append ? 1 : 0);
            click_ok(modal);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            question = box->text();
            box->findChild<QPushButton *>(u"replaceButton"_s)->click();
        }
    });
    window.import_file(path);
    QVERIFY(handler.seen());
    if (imported.empty()) {
        // Nothing to import replaces nothing, asks nothing, and says why.
        QCOMPARE(window.model()->df(), before);
        QCOMPARE(load(), before);
        QVERIFY(question.isEmpty());
        QVERIFY2(toast_text(window).startsWith(u"لم يُستورد أي دواء: "_s),
                 qPrintable(toast_text(window)));
        return;
    }
    // Replacing a stock that holds drugs (three in these rows) asks first, naming both numbers.
    QCOMPARE(question, append || before.empty()
                           ? QString()
                           : u"سيتم استبدال 3 أدوية بـ %1 من الملف"_s.arg(imported.size()));
    // The table on screen and the saved store are checked apart, as a change could reach one and
    // not the other.
    QCOMPARE(window.model()->df(), expected);
    QCOMPARE(load(), expected);
    QCOMPARE(toast_text(window), u"تم استيراد %1 دواء بنجاح"_s.arg(imported.size()));
}

// Enter on the question keeps the stock: the default button is the one that cancels.
void TestImportDialog::replace_question_defaults_to_keeping()
{
    const DrugTable before = stock(u"old"_s, 24);
    save(before);
    const QString path = m_files.filePath(u"seven.xlsx"_s);
    export_excel(stock(u"new"_s, 7), path);
    StoreWindow window;
    QString question;
    bool default_keeps = false;
    ModalHandler handler([&](QWidget *modal) {
        if (qobject_cast<ImportDialog *>(modal)) {
            click_ok(modal);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            question = box->text();
            // Compared as pointers inside the handler, while the box still exists.
            default_keeps = box->defaultButton() == box->findChild<QPushButton *>(u"keepButton"_s);
            // Return presses the default button, as it would for a user who answers without
            // reading.
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    window.import_file(path);
    // Exactly the mapping dialog and the question; a further box after the refusal would raise the
    // count.
    QCOMPARE(handler.count(), 2);
    // The Arabic noun follows the number: 24 takes دواءً, where the 3 in import_file() takes
    // أدوية.
    QCOMPARE(question, u"سيتم استبدال 24 دواءً بـ 7 من الملف"_s);
    QVERIFY(default_keeps);
    QCOMPARE(window.model()->df(), before);
    QCOMPARE(load(), before);
    // The safety copy belongs to a replacement that goes ahead, so a refused one must leave none
    // behind.
    QVERIFY(list_backups().isEmpty());
}

// The mapping dialog offers the mode last chosen in this run; a new run starts on replace.
void TestImportDialog::mode_remembered_in_the_run()
{
    const QString path = m_files.filePath(u"mode.xlsx"_s);
    export_excel(stock(u"new"_s, 1), path);
    StoreWindow window;
    QList<int> offered;
    ModalHandler handler([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<ImportDialog *>(modal)) {
            // Noted before the mode is changed, so the list holds what each dialog offered and not
            // what the test chose.
            offered << dialog->mode_combo()->currentIndex();
            dialog->mode_combo()->setCurrentIndex(1);
            click_ok(modal);
        }
    });
    window.import_file(path);
    // The first import met an empty stock and raised no question. This one appends, so the same
    // drug is held twice and the size below is 2.
    window.import_file(path);
    QCOMPARE(offered, (QList<int>{0, 1}));
    QCOMPARE(window.model()->df().size(), std::size_t(2));
    // A second window stands for a new start of the program: the remembered mode must belong to
    // the window and not be shared or saved.
    StoreWindow next;
    next.import_file(path);
    QCOMPARE(offered, (QList<int>{0, 1, 0}));
}

// What the preview counts is what lands in the inventory: the rows it says, the refused
// ones named by sheet row and left out, Arabic digits read as numbers and dates.
void TestImportDialog::preview_counts_agree_with_the_inventory()
{
    const QString path = m_files.filePath(u"faults.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sheet row 2 has Arabic digits and a decimal sign of its own, row 3 no name, row 4 too large
    // a quantity, row 5 a quantity and a date that are words, and row 6 a quoted "1,200". Rows 2,
    // 5 and 6 can be imported, which makes 3 of 5.
    file.write(u"اسم الصنف,الرصيد,سعر الجمهور,تاريخ الصلاحية\n"
               "بنادول,١٢٠,٢٫٥,٣١/٠٥/٢٠٢٧\n"
               ",5,1,\n"
               "بروفين,20000000,3,\n"
               "زنك,كثير,2,بدون\n"
               "أموكسيل,\"1,200\",6.5,2026-11-30\n"_s.toUtf8());
    file.close();
    StoreWindow window;
    QString notes;
    ModalHandler handler([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<ImportDialog *>(modal)) {
            notes = dialog->notes()->text();
            click_ok(modal);
        }
    });
    window.import_file(path);
    expect_notes(notes, {u"سيتم استيراد 3 أدوية من 5 صفوف."_s, u"صفوف بلا اسم دواء لن تُستورد: 1"_s,
                         u"كميات ليست أرقاماً ستصبح 0: 1"_s,
                         u"تواريخ انتهاء لا يمكن قراءتها ستصبح بلا تاريخ: 1"_s,
                         u"صفوف مرفوضة لن تُستورد: 1 (الصفوف 4؛"_s});
    // All prices here can be read, so the notes must not mention them at all.
    QVERIFY2(!notes.contains(u"أسعار"_s), qPrintable(notes));
    const DrugTable &df = window.model()->df();
    QCOMPARE(df.size(), std::size_t(3));
    QCOMPARE(load(), df);
    QCOMPARE(df[0].name, u"بنادول"_s);
    QCOMPARE(df[0].qty, qint64(120));
    QCOMPARE(df[0].price, 2.5);
    // The date is written day first, as 31/05/2027 in Arabic digits.
    QCOMPARE(df[0].expiry, std::optional<Timestamp>(make_timestamp(QDate(2027, 5, 31))));
    // The refused row leaves no gap, so index 1 is sheet row 5, whose unreadable quantity became
    // 0.
    QCOMPARE(df[1].qty, qint64(0));
    QVERIFY(!df[1].expiry);
    QCOMPARE(df[2].qty, qint64(1200));
    const QString toast = toast_text(window);
    // The toast repeats the refused row with its number; the unnamed row was announced in the
    // preview and is not mentioned again.
    QCOMPARE(toast, u"تم استيراد 3 دواء بنجاح، ورُفض 1 صف لم يُستورد (الصف 4)"_s);
}

void TestImportDialog::import_failures_leave_inventory_data()
{
    QTest::addColumn<bool>("workbook"); // a real workbook, else a file that is none
    QTest::addColumn<bool>("accept");   // answer the dialog with OK, else cancel it
    QTest::addColumn<QString>("toast"); // beginning of the message, empty for none

    QTest::newRow("unreadable file") << false << false << u"تعذّر قراءة الملف: "_s;
    QTest::newRow("cancelled") << true << false << QString();
}

void TestImportDialog::import_failures_leave_inventory()
{
    QFETCH(bool, workbook);
    QFETCH(bool, accept);
    QFETCH(QString, toast);

    const DrugTable before = stock(u"old"_s, 2);
    save(before);
    const QString path = m_files.filePath(u"failing.xlsx"_s);
    if (workbook) {
        DrugTable rows = stock(u"new"_s, 2);
        rows[1].batch = u"-inf"_s;
        export_excel(rows, path);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the text begins with a zero byte, at which a plain C string
        // would end.
        file.write(QByteArray("\x00\x01\x02\x03 binary, not a table", 24));
    }

    StoreWindow window;
    ModalHandler handler([&](QWidget *modal) {
        auto *dialog = qobject_cast<ImportDialog *>(modal);
        if (!dialog || !accept) {
            modal->close();
            return;
        }
        // The batch column, which holds "-inf" in one row, chosen for the quantity.
        dialog->field_combo(COL_QTY)->setCurrentIndex(COL_BATCH + 1);
        click_ok(modal);
    });
    window.import_file(path);
    // The mapping dialog appears for a real workbook only; an unreadable file must fail before it
    // opens.
    QCOMPARE(handler.seen(), workbook);
    QCOMPARE(window.model()->df(), before);
    QCOMPARE(load(), before);
    if (toast.isEmpty()) {
        // Cancelling is the user's own choice, so it passes without a message.
        QCOMPARE(toast_text(window), QString());
    } else {
        const QString shown = toast_text(window);
        // The text must go on after the prefix, so that the user is told a reason.
        QVERIFY2(shown.startsWith(toast) && shown.size() > toast.size(), qPrintable(shown));
    }
}

// A quantity no whole number holds ("-inf", here the batch column chosen for the quantity)
// refuses its row alone; the others are imported.
void TestImportDialog::infinite_quantity_refuses_its_row()
{
    const QString path = m_files.filePath(u"infinite.xlsx"_s);
    DrugTable rows = stock(u"new"_s, 2);
    rows[1].batch = u"-inf"_s;
    export_excel(rows, path);

    StoreWindow window;
    ModalHandler handler([&](QWidget *modal) {
        auto *dialog = qobject_cast<ImportDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        // One is added because item 0 of the combo is the ignore item.
        dialog->field_combo(COL_QTY)->setCurrentIndex(COL_BATCH + 1);
        click_ok(modal);
    });
    window.import_file(path);
    QVERIFY(handler.seen());
    // The first row's batch, L0, is no number either, but that alone does not refuse a row; "-inf"
    // does.
    QCOMPARE(window.model()->df().size(), std::size_t(1));
    QCOMPARE(window.model()->df()[0].name, rows[0].name);
    QCOMPARE(load(), window.model()->df());
    // The refused record has index 1 and stands in sheet row 3, below the heading row and the
    // first record.
    QCOMPARE(toast_text(window), u"تم استيراد 1 دواء بنجاح، ورُفض 1 صف لم يُستورد (الصف 3)"_s);
}

void TestImportDialog::export_file_round_trip()
{
    DrugTable table = stock(u"drug"_s, 30);
    // Five awkward cases for the way out and back: no expiry, a name that looks like a formula, a
    // cost with more than two decimals, and a batch that looks like the escapes xlsx uses in its
    // texts. The filter set below is the fifth.
    table[3].expiry.reset();
    table[4].name = u"=SUM(A1)"_s;
    table[5].cost = 12.345;
    table[6].batch = u"_x0041_ and _x005F_"_s;
    save(table);
    StoreWindow window;
    // The view now shows part of the stock; the export must still write all 30 rows.
    window.show_filtered(u"low"_s);

    const QString path = m_files.filePath(u"export.xlsx"_s);
    window.export_file(path);
    QCOMPARE(toast_text(window), u"تم تصدير الملف بنجاح: export.xlsx"_s);
    QCOMPARE(window.model()->df(), table);

    // The whole inventory, in the model's order, reads back through the import's road.
    const RawTable raw = read_raw(path);
    // Guessing succeeds on an exported file, so a user can import it again without touching the
    // mapping.
    QCOMPARE(apply_mapping(raw, guess_mapping(raw.columns)), table);
}

void TestImportDialog::export_failure()
{
    save(stock(u"drug"_s, 2));
    StoreWindow window;
    // The parent folders do not exist, so the file cannot be created there.
    window.export_file(m_files.filePath(u"no/such/folder/export.xlsx"_s));
    const QString shown = toast_text(window);
    const QString prefix = u"فشل التصدير: "_s;
    QVERIFY2(shown.startsWith(prefix) && shown.size() > prefix.size(), qPrintable(shown));
}

void TestImportDialog::export_cancel_leaves_no_file_data()
{
    QTest::addColumn<QByteArray>("old"); // empty: no file before
    QTest::newRow("a new file") << QByteArray();
    QTest::newRow("a file replaced") << QByteArray("last week's workbook");
}

void TestImportDialog::export_cancel_leaves_no_file()
{
    QFETCH(QByteArray, old);
    // Enough rows that the writing still runs when the progress dialog is answered.
    const DrugTable table = stock(u"drug"_s, 150000);
    save(table);
    StoreWindow window;
    window.show();
    // A folder of its own, so that the listing below would show any partial or temporary file the
    // export left behind.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stock.xlsx"_s);
    if (!old.isEmpty())
        QVERIFY(write_all(path, old));
    const ProgressAtOnce at_once;
    bool pressed = false;
    ModalHandler cancel([&](QWidget *modal) { press_cancel(modal, pressed); });
    window.export_file(path);
    QVERIFY(cancel.seen());
    // seen() is true for any modal widget; this flag says that a cancel button was really pressed.
    QVERIFY(pressed);
    QCOMPARE(toast_text(window), u"أُلغي التصدير، ولم يُكتب الملف"_s);
    QCOMPARE(files_in(dir.path()), old.isEmpty() ? QStringList() : QStringList{u"stock.xlsx"_s});
    // The old file must keep its bytes, so a cancelled export may not have begun writing over it.
    if (!old.isEmpty())
        QCOMPARE(read_all(path), old);
    QCOMPARE(window.model()->df(), table);
}

void TestImportDialog::import_cancel_changes_nothing()
{
    const DrugTable before = stock(u"old"_s, 3);
    save(before);
    // Enough rows that the reading still runs when the progress dialog is answered.
    const QString path = m_files.filePath(u"big.xlsx"_s);
    export_excel(stock(u"new"_s, 150000), path);
    StoreWindow window;
    window.show();
    const ProgressAtOnce at_once;
    bool pressed = false;
    ModalHandler cancel([&](QWidget *modal) {
        press_cancel(modal, pressed);
        if (!pressed) // not the progress dialog: the test fails, and ends
            modal->close();
    });
    window.import_file(path);
    QVERIFY(pressed);
    // No mapping dialog followed, and the stock is as it was, on screen and in the store.
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(toast_text(window), u"أُلغي الاستيراد، ولم يتغير شيء"_s);
    QCOMPARE(window.model()->df(), before);
    QCOMPARE(load(), before);
}

void TestImportDialog::_bulk_change(MainWindow &window, const QString &change, int rows)
{
    if (change == u"delete") {
        InventoryPage *page = window.inventory();
        // Rows are selected through the proxy, whose indexes the view uses. Select adds to what is
        // already selected, so the loop ends with all of them chosen.
        for (int r = 0; r < rows; ++r)
            page->view()->selectionModel()->select(page->proxy()->index(r, 0),
                                                   QItemSelectionModel::Select |
                                                       QItemSelectionModel::Rows);
        // Has to exist before delete_selected() is called, because the confirmation box holds up
        // that call.
        ModalHandler yes([](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (box)
                box->button(QMessageBox::Yes)->click();
            else
                modal->close();
        });
        page->delete_selected();
        return;
    }
    const QString path = m_files.filePath(u"bulk.xlsx"_s);
    export_excel(stock(u"new"_s, rows), path);
    ModalHandler ok([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<ImportDialog *>(modal)) {
            dialog->mode_combo()->setCurrentIndex(change == u"append" ? 1 : 0);
            click_ok(modal);
        } else if (auto *replace = modal->findChild<QPushButton *>(u"replaceButton"_s)) {
            replace->click();
        } else {
            modal->close();
        }
    });
    window.import_file(path);
}

void TestImportDialog::safety_copy_before_bulk_changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("copied");

    // A copy is expected where several existing drugs can be lost at once: by replacing, or by
    // deleting more than one. Appending loses none, and a single deletion is left without one.
    QTest::newRow("import replacing") << u"replace"_s << 2 << true;
    QTest::newRow("import appending") << u"append"_s << 2 << false;
    QTest::newRow("delete of two") << u"delete"_s << 2 << true;
    QTest::newRow("delete of one") << u"delete"_s << 1 << false;
}

// A copy of the store is kept before an import replaces the inventory and before several
// rows are deleted; when it cannot be made, the change does not happen.
void TestImportDialog::safety_copy_before_bulk_changes()
{
    QFETCH(QString, change);
    QFETCH(int, rows);
    QFETCH(bool, copied);

    const DrugTable before = stock(u"old"_s, 3);
    save(before);
    {
        // The block ends this window before the copy is restored, so the restored store is read
        // with no window open on the old one.
        StoreWindow window;
        _bulk_change(window, change, rows);
        // Without this check a change that silently did nothing would pass the rest of the test.
        QVERIFY(window.model()->df() != before);
        const QStringList copies = list_backups();
        QCOMPARE(copies.size(), copied ? 1 : 0);
    }
    if (copied) {
        // The copy holds the inventory from before the change.
        restore_backup(list_backups().first());
        QCOMPARE(load(), before);
    }
    if (!copied)
        return;

    // The copies' folder cannot be made: the change stops with an error naming it.
    save(before);
    // The folder from the first half is removed and a plain file put in its place. A folder of
    // that name cannot be created while the file is there, so making the copy must fail.
    QDir(backups_dir()).removeRecursively();
    QFile blocker(backups_dir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StoreWindow window;
    _bulk_change(window, change, rows);
    // Both the table and the store must still be whole: the copy has to come before the change,
    // not after it.
    QCOMPARE(window.model()->df(), before);
    QCOMPARE(load(), before);
    const QString shown = toast_text(window);
    // The message names the action that was stopped, deleting or importing, and must go on with a
    // reason.
    const QString prefix = change == u"delete" ? u"فشل الحذف: "_s : u"فشل الاستيراد: "_s;
    QVERIFY2(shown.startsWith(prefix) && shown.size() > prefix.size(), qPrintable(shown));
}

// The tests open real widgets, so they need the QApplication that this macro sets up.
QTEST_MAIN(TestImportDialog)
#include "test_import_dialog.moc"
