// Text from outside through every label, message box and tooltip that shows it: markup in the
// name of an imported file, in a foreign store's tables, in a server's address or in the reason
// it gives, in a safety copy's file name or in what was typed reads as written.

#include "core/store/pg_store.h"
#include "core/store/storage.h"
#include "core/text/text.h"
#include "ui/banner.h"
#include "ui/copies_dialog.h"
#include "ui/drug_dialog.h"
#include "ui/import_dialog.h"
#include "ui/main_window.h"
#include "ui/server_link.h"
#include "ui/table_model.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <memory>

#include "support/drugs.h"
#include "support/modal.h"
#include "support/sql.h"
#include "support/store_window.h"

using namespace Qt::StringLiterals;

namespace {

// The text as the user sees it in a label or tooltip of that format: rich text shows what its
// markup describes, not the markup.
QString seen(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The labels under the widget whose text holds the outside text, each of them showing it as
// written; empty, with the failure recorded, when one shows it as markup.
QList<QLabel *> literal_labels(const QWidget *root, const QString &outside)
{
    QList<QLabel *> found;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->text().contains(outside))
            continue;
        if (!seen(label->text(), label->textFormat()).contains(outside)) {
            qWarning() << label->objectName() << "shows as markup:" << label->text();
            return {};
        }
        found << label;
    }
    return found;
}

// The labels of the next message box that show the outside text as written; the box is then
// answered with the button of that object name, or closed.
class BoxLabels
{
public:
    BoxLabels(const QString &outside, const QString &button = {})
        : m_answer([this, outside, button](QWidget *modal) {
            m_shown = literal_labels(modal, outside).size();
            if (auto *b = modal->findChild<QPushButton *>(button))
                b->click();
        })
    {
    }
    bool seen() const { return m_answer.seen(); }
    qsizetype shown() const { return m_shown; }

private:
    qsizetype m_shown = 0;
    Answer m_answer;
};

} // namespace

class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    void init();
    void import_dialog_data();
    void import_dialog();
    void close_question();
    void server_label_and_banner();
    void copies_dialog();
    void drug_dialog_notes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOutsideText::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
}

void TestOutsideText::import_dialog_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("bold") << u"<b>stock.xlsx"_s;
    QTest::newRow("image") << u"<img src=missing.png>.xlsx"_s;
    QTest::newRow("entity") << u"stock &lt;1&gt;.xlsx"_s;
}

// The file's name under the fields.
void TestOutsideText::import_dialog()
{
    QFETCH(QString, file);

    const QString path = m_dir->filePath(file);
    ImportSource source{path, {{u"<i>first</i>"_s, false}, {u"<u>second</u>"_s, true}},
                        0,    RawTable{{u"<b>name</b>"_s}, {{u"x"_s}}},
                        {2},  {},
                        0};
    ImportDialog dialog(source);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(literal_labels(&dialog, file).size(), 1);
}

// The question on closing with unsaved changes quotes the banner: here the tables of another
// program's database.
void TestOutsideText::close_question()
{
    const QString table = u"<b>orders"_s;
    QVERIFY(QDir().mkpath(QFileInfo(db_path()).absolutePath()));
    QCOMPARE(sql_error(db_path(), "CREATE TABLE \"<b>orders\" (x)"), QString());
    StoreWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(literal_labels(&window, table).size(), 1); // the banner's
    // The other program's name stands apart from the sentence around it.
    QVERIFY2(window.banner()->text().contains(isolated(table)),
             qPrintable(window.banner()->text()));
    try {
        window.model()->add(drug(u"a"_s));
    } catch (const SaveFailed &) {
        // blocked: the store was not read
    }
    BoxLabels question(table, u"stay"_s);
    QVERIFY(!window.close());
    QVERIFY(question.seen());
    QVERIFY(question.shown() > 0);
}

// The server's name under the logo, and the banner with its tooltip while it is out of reach.
void TestOutsideText::server_label_and_banner()
{
    StoreWindow window;
    auto *store = new PgStore(u"host='<b>pharmacy</b>' dbname='<i>stock</i>'"_s, &window);
    new ServerLink(store, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QLabel *> named = literal_labels(&window, u"<b>pharmacy</b>/<i>stock</i>"_s);
    QCOMPARE(named.size(), 1);
    QCOMPARE(named.first()->objectName(), u"storeLabel"_s);

    const QString reason = u"could not translate host name \"<b>pharmacy</b>\""_s;
    emit store->online_changed(false, reason);
    auto *banner = window.findChild<QLabel *>(u"serverBanner"_s);
    QVERIFY(banner->isVisible());
    QVERIFY(
        literal_labels(banner->parentWidget(), u"<b>pharmacy</b>/<i>stock</i>"_s).contains(banner));
    QVERIFY2(seen(banner->toolTip(), Qt::AutoText).contains(reason), qPrintable(banner->toolTip()));
}

// The copies' tooltips name their files and what is wrong with them; the question before a
// restore names a copy by its file when its time is unknown.
void TestOutsideText::copies_dialog()
{
    const QString good = m_dir->filePath(u"<b>copy</b>.db"_s);
    const QString bad = m_dir->filePath(u"<i>other</i>.db"_s);
    const QString reason = u"no table <u>drugs</u>"_s;
    CopiesDialog dialog({{good, {}, LoadState::Ok, {}, 3, {}},
                         {bad, {}, LoadState::Foreign, reason, std::nullopt, {}}},
                        std::size_t(5));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget *table = dialog.table();
    QVERIFY(seen(table->item(0, 0)->toolTip(), Qt::AutoText).contains(good));
    QVERIFY(seen(table->item(1, 2)->toolTip(), Qt::AutoText).contains(bad + u"\n"_s + reason));

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(0, 1)).center());
    BoxLabels question(good);
    QTest::mouseClick(dialog.findChild<QPushButton *>(u"restoreButton"_s), Qt::LeftButton);
    QVERIFY(question.seen());
    QVERIFY(question.shown() > 0);
}

// A refused number quotes what was typed, in the note under its box and in the warning.
void TestOutsideText::drug_dialog_notes()
{
    DrugDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *qty = dialog.findChild<QSpinBox *>(u"qtyBox"_s);
    qty->setFocus();
    QTest::keyClick(qty, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(qty, u"<b>7"_s);
    QCOMPARE(literal_labels(&dialog, u"<b>7"_s).size(), 1);

    dialog.findChild<QLineEdit *>(u"nameEdit"_s)->setText(u"Aspirin"_s);
    BoxLabels warning(u"<b>7"_s);
    QTest::mouseClick(dialog.findChild<QPushButton *>(u"primary"_s), Qt::LeftButton);
    QVERIFY(warning.seen());
    QVERIFY(warning.shown() > 0);
}

QTEST_MAIN(TestOutsideText)
#include "test_outside_text.moc"
