#include "core/backups.h"
#include "core/excel_io.h"
#include "core/storage.h"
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
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using Selection = QList<int>; // current index of each field combo, KEYS order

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

QString toast_text(const MainWindow &window)
{
    const QLabel *label = window.toast()->text_label();
    return label ? label->text() : u"(no toast label)"_s;
}

// Hands the next modal dialog or box the code under test opens to the action, which must
// close it. The state is shared with the timers, which stop once the handler is gone.
class ModalHandler
{
public:
    explicit ModalHandler(std::function<void(QWidget *)> action)
        : m_state(std::make_shared<State>())
    {
        _poll(std::move(action), m_state, 0);
    }
    ~ModalHandler() { m_state->stopped = true; }
    bool seen() const { return m_state->seen; }

private:
    struct State
    {
        bool seen = false;
        bool stopped = false;
    };
    static void _poll(std::function<void(QWidget *)> action, std::shared_ptr<State> state,
                      int attempt)
    {
        QTimer::singleShot(attempt == 0 ? 0 : 10, qApp, [action, state, attempt] {
            if (state->stopped)
                return;
            if (QWidget *modal = QApplication::activeModalWidget()) {
                state->seen = true;
                action(modal);
            } else if (attempt < 300) {
                _poll(action, state, attempt + 1);
            }
        });
    }
    std::shared_ptr<State> m_state;
};

void click_ok(QWidget *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"primary"_s), Qt::LeftButton);
}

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

    void import_file_data();
    void import_file();
    void import_failures_leave_inventory_data();
    void import_failures_leave_inventory();
    void export_file_round_trip();
    void export_failure();
    void safety_copy_before_bulk_changes_data();
    void safety_copy_before_bulk_changes();

private:
    // Imports (replacing or appending) or deletes the first `rows` rows, answering every box.
    void _bulk_change(MainWindow &window, const QString &change, int rows);

    QTemporaryDir m_appdata;
    QTemporaryDir m_files;
};

void TestImportDialog::initTestCase()
{
    QVERIFY(m_appdata.isValid() && m_files.isValid());
    qputenv("APPDATA", QFile::encodeName(m_appdata.path()));
}

void TestImportDialog::init()
{
    save(DrugTable{});
    QDir(backups_dir()).removeRecursively();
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
    QCOMPARE(form->rowCount(), 7);
    for (int key = 0; key < 6; ++key) {
        QCOMPARE(items(dialog.field_combo(key)), expected);
        QVERIFY(!dialog.field_combo(key)->itemData(0).isValid());
        auto *label = qobject_cast<QLabel *>(form->labelForField(dialog.field_combo(key)));
        QVERIFY(label);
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

    QTest::newRow("all guessed") << QList<QVariant>{u"رقم التشغيلة"_s, u"اسم الدواء"_s,
                                                    u"الكمية"_s,       u"سعر التكلفة"_s,
                                                    u"سعر البيع"_s,    u"تاريخ الانتهاء"_s}
                                 << Selection{2, 3, 4, 5, 6, 1};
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
    QCOMPARE(dialog.mapping(), guess);
}

void TestImportDialog::validate_keeps_selections_data()
{
    QTest::addColumn<QList<QVariant>>("columns");
    QTest::addColumn<Selection>("chosen"); // with name on the ignore item

    QTest::newRow("name ignored") << QList<QVariant>{u"Item"_s, u"Qty"_s, u"Lot"_s}
                                  << Selection{0, 3, 0, 2, 0, 1};
    QTest::newRow("no columns") << QList<QVariant>{} << Selection{0, 0, 0, 0, 0, 0};
}

void TestImportDialog::validate_keeps_selections()
{
    QFETCH(QList<QVariant>, columns);
    QFETCH(Selection, chosen);
    ImportDialog dialog(headings(columns));
    dialog.show();
    for (int key = 0; key < 6; ++key)
        dialog.field_combo(key)->setCurrentIndex(chosen[key]);
    dialog.mode_combo()->setCurrentIndex(1);

    QString title, text;
    ModalHandler handler([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
        }
        modal->close();
    });
    click_ok(&dialog);
    QVERIFY(handler.seen());
    QCOMPARE(title, u"تنبيه"_s);
    QCOMPARE(text, u"يجب تعيين عمود اسم الدواء."_s);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(selection(dialog), chosen);
    QCOMPARE(dialog.mode_combo()->currentIndex(), 1);
}

void TestImportDialog::mapping_and_mode()
{
    // One column may serve several fields; every field but the name may be ignored.
    ImportDialog dialog(headings({u"Item"_s, u"Qty"_s, u"Lot"_s}));
    dialog.show();
    const Selection chosen{3, 0, 1, 1, 0, 3};
    for (int key = 0; key < 6; ++key)
        dialog.field_combo(key)->setCurrentIndex(chosen[key]);
    dialog.mode_combo()->setCurrentIndex(1);
    click_ok(&dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const ColumnMapping expected{2, std::nullopt, 0, 0, std::nullopt, 2};
    QCOMPARE(dialog.mapping(), expected);
    QVERIFY(dialog.append());
}

void TestImportDialog::import_file_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<DrugTable>("workbook");
    QTest::addColumn<bool>("append");

    DrugTable with_blank = stock(u"new"_s, 3);
    with_blank[1].name.clear();
    DrugTable all_blank = stock(QString(), 2);
    for (DrugRecord &r : all_blank)
        r.name = u" "_s;

    QTest::newRow("replace") << 3 << stock(u"new"_s, 2) << false;
    QTest::newRow("append") << 3 << stock(u"new"_s, 2) << true;
    QTest::newRow("unnamed rows dropped") << 0 << with_blank << true;
    QTest::newRow("no names empties the inventory") << 3 << all_blank << false;
}

void TestImportDialog::import_file()
{
    QFETCH(int, existing);
    QFETCH(DrugTable, workbook);
    QFETCH(bool, append);

    const DrugTable before = stock(u"old"_s, existing);
    save(before);
    const QString path = m_files.filePath(u"import.xlsx"_s);
    export_excel(workbook, path);

    DrugTable imported;
    for (const DrugRecord &r : workbook) {
        if (!trimmed(r.name).isEmpty())
            imported.push_back(r);
    }
    DrugTable expected = append ? before : DrugTable{};
    expected.insert(expected.end(), imported.begin(), imported.end());

    MainWindow window;
    ModalHandler handler([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<ImportDialog *>(modal))
            dialog->mode_combo()->setCurrentIndex(append ? 1 : 0);
        click_ok(modal);
    });
    window.import_file(path);
    QVERIFY(handler.seen());
    QCOMPARE(window.model()->df(), expected);
    QCOMPARE(load(), expected);
    QCOMPARE(toast_text(window), u"تم استيراد %1 دواء بنجاح"_s.arg(imported.size()));
}

void TestImportDialog::import_failures_leave_inventory_data()
{
    QTest::addColumn<bool>("workbook"); // a real workbook, else a file that is none
    QTest::addColumn<bool>("accept");   // answer the dialog with OK, else cancel it
    QTest::addColumn<QString>("toast"); // beginning of the message, empty for none

    QTest::newRow("unreadable file") << false << false << u"تعذّر قراءة الملف: "_s;
    QTest::newRow("cancelled") << true << false << QString();
    QTest::newRow("quantity that cannot be built") << true << true << u"فشل الاستيراد: "_s;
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
        file.write("plain text, not a workbook");
    }

    MainWindow window;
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
    QCOMPARE(handler.seen(), workbook);
    QCOMPARE(window.model()->df(), before);
    QCOMPARE(load(), before);
    if (toast.isEmpty()) {
        QCOMPARE(toast_text(window), QString());
    } else {
        const QString shown = toast_text(window);
        QVERIFY2(shown.startsWith(toast) && shown.size() > toast.size(), qPrintable(shown));
    }
}

void TestImportDialog::export_file_round_trip()
{
    DrugTable table = stock(u"drug"_s, 30);
    table[3].expiry.reset();
    table[4].name = u"=SUM(A1)"_s;
    table[5].cost = 12.345;
    table[6].batch = u"_x0041_ and _x005F_"_s;
    save(table);
    MainWindow window;
    window.show_filtered(u"low"_s);

    const QString path = m_files.filePath(u"export.xlsx"_s);
    window.export_file(path);
    QCOMPARE(toast_text(window), u"تم تصدير الملف بنجاح: export.xlsx"_s);
    QCOMPARE(window.model()->df(), table);

    // The whole inventory, in the model's order, reads back through the import's road.
    const RawTable raw = read_raw(path);
    QCOMPARE(apply_mapping(raw, guess_mapping(raw.columns)), table);
}

void TestImportDialog::export_failure()
{
    save(stock(u"drug"_s, 2));
    MainWindow window;
    window.export_file(m_files.filePath(u"no/such/folder/export.xlsx"_s));
    const QString shown = toast_text(window);
    const QString prefix = u"فشل التصدير: "_s;
    QVERIFY2(shown.startsWith(prefix) && shown.size() > prefix.size(), qPrintable(shown));
}

void TestImportDialog::_bulk_change(MainWindow &window, const QString &change, int rows)
{
    if (change == u"delete") {
        InventoryPage *page = window.inventory();
        for (int r = 0; r < rows; ++r)
            page->view()->selectionModel()->select(page->proxy()->index(r, 0),
                                                   QItemSelectionModel::Select |
                                                       QItemSelectionModel::Rows);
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
        if (auto *dialog = qobject_cast<ImportDialog *>(modal))
            dialog->mode_combo()->setCurrentIndex(change == u"append" ? 1 : 0);
        click_ok(modal);
    });
    window.import_file(path);
}

void TestImportDialog::safety_copy_before_bulk_changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("copied");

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
        MainWindow window;
        _bulk_change(window, change, rows);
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
    QDir(backups_dir()).removeRecursively();
    QFile blocker(backups_dir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MainWindow window;
    _bulk_change(window, change, rows);
    QCOMPARE(window.model()->df(), before);
    QCOMPARE(load(), before);
    const QString shown = toast_text(window);
    const QString prefix = change == u"delete" ? u"فشل الحذف: "_s : u"فشل الاستيراد: "_s;
    QVERIFY2(shown.startsWith(prefix) && shown.size() > prefix.size(), qPrintable(shown));
}

QTEST_MAIN(TestImportDialog)
#include "test_import_dialog.moc"
