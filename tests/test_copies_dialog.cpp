// The copies dialog through the window: what it lists, and restoring one after the question.

#include "core/store/storage.h"
#include "ui/copies_dialog.h"
#include "ui/main_window.h"
#include "ui/table_model.h"
#include "ui/toast.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "support/copies.h"
#include "support/drugs.h"
#include "support/files.h"
#include "support/store_window.h"

using namespace Qt::StringLiterals;

namespace {

// The drugs share a name and have the quantities 1 to `rows`. Since "old" has five and "new" two,
// comparing tables tells which of them the store holds.
DrugTable named(const QString &name, int rows)
{
    DrugTable table;
    for (int i = 0; i < rows; ++i)
        table.push_back(drug(name, i + 1));
    return table;
}

} // namespace

class TestCopiesDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    void init();
    void cleanup() { m_dir.reset(); }
    void lists_and_restores_data();
    void lists_and_restores();

private:
    // A pointer, because each data row needs a new folder. Resetting it deletes the old one with
    // its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCopiesDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before the test touches the store, so that a path taken from APPDATA falls in the
    // temporary folder and not among the user's own data.
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
}

void TestCopiesDialog::lists_and_restores_data()
{
    QTest::addColumn<bool>("yes");     // the answer to the question
    QTest::addColumn<bool>("damaged"); // the store could not be read at start
    QTest::newRow("restored after yes") << true << false;
    QTest::newRow("nothing changes after no") << false << false;
    QTest::newRow("restored over a store that could not be read") << true << true;
}

void TestCopiesDialog::lists_and_restores()
{
    QFETCH(bool, yes);
    QFETCH(bool, damaged);
    FixedToday today;
    // The clock moves by hand from 14:30:05 to 15:00 and then 16:00. The copies so get known,
    // different times, which the file name and the dialog's rows are compared with.
    today.clock().set(QDateTime(QDate(2026, 12, 18), QTime(14, 30, 5)));
    save(named(u"old"_s, 5));
    QVERIFY(!SqliteStore(db_path()).make_copy(u"قبل حذف 12 دواء"_s).isEmpty());
    // A later copy that fails its checks: made of a store that was not one.
    today.clock().set(QDateTime(QDate(2026, 12, 18), QTime(15, 0)));
    QVERIFY(write_all(db_path(), QByteArray(4096, 'x')));
    QCOMPARE(QFileInfo(make_backup()).fileName(), u"pharmacy-20261218-150000.db"_s);
    // The broken file goes first, so save() starts a new store instead of opening one that is not
    // a database.
    QVERIFY(QFile::remove(db_path()));
    save(named(u"new"_s, 2));
    const QByteArray garbage(4096, 'g');
    // Written after save() and before the window is made, so that the window meets the unreadable
    // store when it loads.
    if (damaged)
        QVERIFY(write_all(db_path(), garbage));
    today.clock().set(QDateTime(QDate(2026, 12, 18), QTime(16, 0)));

    StoreWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Filled in while the dialog is open and checked after it has closed. A failed QVERIFY inside
    // the lambda would leave only the lambda, with the dialog still waiting.
    QStringList rows;
    bool damaged_selectable = true;
    bool restore_enabled = false;
    QString question;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool dialog_seen = false;
    // Queued before the click that opens the dialog. That click does not return while the modal
    // dialog runs, so the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, &window, [&] {
        auto *dialog = qobject_cast<CopiesDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog_seen = true;
        QTableWidget *table = dialog->table();
        // The state is cut at its first colon, so the detail after it is not compared.
        for (int row = 0; row < table->rowCount(); ++row)
            // Time, drugs, state and, in its column after the time, what it was made before.
            rows << table->item(row, 0)->text() + u" | "_s + table->item(row, 2)->text() +
                        u" | "_s + table->item(row, 3)->text().section(u':', 0, 0) + u" | "_s +
                        table->item(row, 1)->text();
        damaged_selectable = table->item(0, 0)->flags() & Qt::ItemIsSelectable;
        restore_enabled = dialog->restore_button()->isEnabled();
        // The same arrangement for the question: it has to be queued before the restore button is
        // clicked, since that click waits for the answer.
        QTimer::singleShot(0, &window, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            question = box->text().remove(QChar(0x200E)); // the figures' marks
            default_button = box->standardButton(box->defaultButton());
            QTest::mouseClick(box->button(yes ? QMessageBox::Yes : QMessageBox::No),
                              Qt::LeftButton);
        });
        QTest::mouseClick(dialog->restore_button(), Qt::LeftButton);
        // If the dialog is still open after the answer it has to be closed here, or the click on
        // copiesButton would not return and the test would hang.
        if (dialog->isVisible())
            dialog->reject();
    });
    QTest::mouseClick(window.findChild<QPushButton *>(u"copiesButton"_s), Qt::LeftButton);

    QVERIFY(dialog_seen);
    // Newest first, so row 0 is the damaged copy, with dashes for its count and its reason.
    QCOMPARE(rows, (QStringList{u"2026-12-18 15:00:00 | — | تالفة، لا يمكن استعادتها | —"_s,
                                u"2026-12-18 14:30:05 | 5 | سليمة | قبل حذف 12 دواء"_s}));
    QVERIFY(!damaged_selectable);
    QVERIFY(restore_enabled); // the good copy is chosen at first
    QCOMPARE(default_button, QMessageBox::No);
    const QString current =
        damaged ? u"ملف البيانات الحالي، الذي تعذّرت قراءته،"_s : u"المخزون الحالي (2 دواء)"_s;
    QVERIFY2(question.contains(current + u" بالنسخة المحفوظة في 2026-12-18 14:30:05 (5 دواء)"_s),
             qPrintable(question));
    // Checked both in the window's model and in the store read again from disk, so a restore that
    // reached only one of them fails.
    const DrugTable expected = yes ? named(u"old"_s, 5) : named(u"new"_s, 2);
    QCOMPARE(window.model()->df(), expected);
    QCOMPARE(load(), expected);
    const QStringList copies = list_backups();
    if (yes) {
        QCOMPARE(window.toast()->text_label()->text(), u"تمت استعادة النسخة الاحتياطية: 5 أدوية"_s);
        QCOMPARE(window.load_result().state, LoadState::Ok); // the store may be written again
        // The store it replaced is the newest copy now, byte for byte when it was unreadable.
        QCOMPARE(copies.size(), 3);
        QCOMPARE(SqliteStore(db_path()).inspect_copy(copies.first()).what,
                 u"قبل الاسترجاع من نسخة احتياطية"_s);
        if (damaged)
            QCOMPARE(read_all(copies.first()), garbage);
    } else {
        // Answering no leaves the two copies made above and adds none.
        QCOMPARE(copies.size(), 2);
    }
}

QTEST_MAIN(TestCopiesDialog)
#include "test_copies_dialog.moc"
