/*
 * Drives the pharmacy inventory's main window as a user would, with Qt Test, and checks page
 * changes, filters, theme, undo and redo, shortcuts, imports and saving. Each test fills the store
 * with save(), builds a window that loads it, acts through clicks, keys or public calls, then
 * compares the window's model, the toast and what load() reads back. The order matters: init()
 * points APPDATA at a fresh directory before anything touches the store, and save() must come
 * before the window is built. Commands that open a modal dialog block until it closes, so helpers
 * working from timers are set up beforehand to fill in and accept the dialog.
 */
#include "core/sheets/excel_io.h"
#include "core/store/storage.h"
#include "core/text/text.h"
#include "ui/dashboard.h"
#include "ui/icons.h"
#include "ui/import_dialog.h"
#include "ui/inventory_page.h"
#include "ui/main_window.h"
#include "ui/shortcuts.h"
#include "ui/table_model.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/translations.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "support/modal.h"
#include "support/store_window.h"

using namespace Qt::StringLiterals;

// Qt Test carries data columns in QVariants, so these two types must be declared as metatypes
// before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(DrugTable)
Q_DECLARE_METATYPE(LoadState)

namespace {

// What the toast says was done after adding Zyrtec: the name isolated from the words around it.
const QString ZYRTEC_ADDED = u"إضافة "_s + isolated(u"Zyrtec");

// Builds a record whose expiry counts from today, so the tests do not age: 30 expires in thirty
// days, -3 expired three days ago, and nullopt leaves the expiry unset. The price is a quarter
// above the cost, so a cost of 2.0 gives 2.5.
DrugRecord drug(const QString &name, qint64 qty, double cost, std::optional<int> days)
{
    DrugRecord r;
    r.name = name;
    r.qty = qty;
    r.cost = cost;
    r.price = cost * 1.25;
    if (days)
        r.expiry = make_timestamp(QDate::currentDate().addDays(*days));
    r.batch = u"B-"_s + name;
    return r;
}

// Reads the texts of the dashboard cards in a fixed order that the expected lists must follow;
// index 0 is the total, which the undo test reads by itself.
QStringList figures(const MainWindow &window)
{
    QStringList result;
    for (const char *key : {"total", "low", "soon", "expired", "value"})
        result << window.dashboard()->card(QString::fromLatin1(key))->value_label()->text();
    return result;
}

// QIcon has no equality operator, so icons are compared as pixels. One size and one format make
// two renderings of the same icon equal.
QImage image_of(const QIcon &icon)
{
    return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The ink of the theme button's icon in both themes; the expected moon and sun are drawn with it.
const QColor SIDEBAR_ICON(0xE2, 0xE8, 0xF0);

// Relative luminance as WCAG defines it, from 0.0 for black to 1.0 for white. Green weighs most
// because the eye is most sensitive to it.
double luminance(const QColor &c)
{
    // Undoes the sRGB transfer curve: linear near black, a power of 2.4 above the threshold. The
    // channel weights hold for linear light only.
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The contrast ratio of an icon's ink (its opaque pixels) against a background.
double ink_contrast(const QIcon &icon, const QColor &background)
{
    // The first fully opaque pixel, row by row, stands for the whole icon, which therefore has to
    // be drawn in one colour. Half-transparent edge pixels are passed over because their colour is
    // not the full ink.
    const QImage image = image_of(icon);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor ink = image.pixelColor(x, y);
            if (ink.alpha() == 255) {
                // The 0.05 belongs to the WCAG formula and keeps the divisor above zero: white on
                // black gives 1.05 / 0.05 = 21. Dividing the larger by the smaller makes the order
                // of the two colours irrelevant.
                const double a = luminance(ink) + 0.05;
                const double b = luminance(background) + 0.05;
                return std::max(a, b) / std::min(a, b);
            }
        }
    }
    // No opaque pixel at all, as with an icon that failed to load: 0.0 lies below any real ratio,
    // so the callers' 4.5 check fails.
    return 0.0;
}
// Under X11's key scheme a text box claims Ctrl+E (end of line) before the window's shortcuts
// see it; the offscreen platform's scheme binds nothing to it. This claims it as such a box
// does, after the filters installed before it.
class ClaimsEndOfLine : public QObject
{
protected:
    // Accepting a ShortcutOverride tells Qt that the focused widget wants the key itself, so it
    // arrives as an ordinary key press instead of triggering a shortcut.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_E && key->modifiers() == Qt::ControlModifier)
                key->accept();
        }
        // The event is marked, not swallowed: it still goes on to the watched widget.
        return false;
    }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data
// supplies the rows for the slot of the same name without the ending, which then runs once per
// row. The plain private members below are helpers and are not run as tests.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void start_up_data();
    void start_up();
    void navigation_data();
    void navigation();
    void show_filtered_data();
    void show_filtered();
    void theme_round_trip();
    void qt_texts_in_arabic();
    void failed_save_is_reported();
    void shortcuts_data();
    void shortcuts();
    void help_reads_right_to_left();
    void quit_key_closes_data();
    void quit_key_closes();
    void tab_reaches_every_sidebar_button();
    void fitted_size_data();
    void fitted_size();
    void window_fits_the_screen();
    void double_click_on_a_list_line();
    void undo_from_the_toast_data();
    void undo_from_the_toast();
    void undo_keys_data();
    void undo_keys();
    void failed_undo_save_is_reported();

private:
    // Every window of a test gets a store of its own, never the user's.
    std::unique_ptr<QTemporaryDir> m_store;
    std::unique_ptr<MainWindow> _shown_window();
    // The window active again once a dialog is closed: the window's shortcuts need it.
    static bool _activated(MainWindow &window)
    {
        // Returns false when the window does not become active in time, so callers wrap the call
        // in QVERIFY.
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

// Runs once before the first test. Direction and font are application-wide and affect layout and
// sizes, so they are set before any window exists.
void TestMainWindow::initTestCase()
{
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QApplication::setFont(QFont(u"Segoe UI"_s, 10));
}

// Runs before each test function and again before each data row, so no row sees what another one
// stored. Replacing the pointer also deletes the previous directory with its files.
void TestMainWindow::init()
{
    m_store = std::make_unique<QTemporaryDir>();
    QVERIFY(m_store->isValid());
    qputenv("APPDATA", QFile::encodeName(m_store->path()));
}

// Returns null when the window does not appear in time. QVERIFY cannot be used here because it
// returns without a value, so each caller checks the pointer itself.
std::unique_ptr<MainWindow> TestMainWindow::_shown_window()
{
    auto window = std::make_unique<StoreWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void TestMainWindow::start_up_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<DrugTable>("table");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<LoadState>("state");

    // The expected texts follow the order of figures(): total, low, soon, expired, value.
    QTest::newRow("first start without a store")
        << false << DrugTable{} << QStringList{"0", "0", "0", "0", "0"} << LoadState::NoStore;
    // The value is quantity times cost, summed: 4 * 2.5 + 200 * 10 + 1000 * 1 = 3010, shown with a
    // thousands separator. The quantity of 4 is the low one, 30 days ahead counts as soon, -3 as
    // expired, and the drug without an expiry counts as neither.
    QTest::newRow("stored inventory")
        << true
        << DrugTable{drug(u"بنادول"_s, 4, 2.5, 30), drug(u"Augmentin"_s, 200, 10.0, -3),
                     drug(u"فيتامين د"_s, 1000, 1.0, std::nullopt)}
        << QStringList{"3", "1", "1", "1", "3,010"} << LoadState::Ok;
    // The window starts empty and knows why.
    QTest::newRow("damaged store")
        << false << DrugTable{} << QStringList{"0", "0", "0", "0", "0"} << LoadState::Damaged;
}

void TestMainWindow::start_up()
{
    QFETCH(bool, stored);
    QFETCH(DrugTable, table);
    QFETCH(QStringList, shown);
    QFETCH(LoadState, state);

    // The window has its load result as soon as it is built, so the store must be in place before
    // that. Without a save there is no store in the fresh directory, which is the first start.
    if (stored)
        save(table);
    if (state == LoadState::Damaged) {
        // Puts 4096 bytes that are no valid store where the store belongs. The byte count is
        // checked too, so that a short write is not taken for the damage under test.
        QFile file(db_path());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')) == 4096);
    }
    StoreWindow window;
    QCOMPARE(window.load_result().state, state);
    // A reason is given for damage alone; a first start without a store is not an error and leaves
    // it empty.
    QCOMPARE(window.load_result().reason.isEmpty(), state != LoadState::Damaged);

    QCOMPARE(window.windowTitle(), u"Velmora — إدارة مخزون الصيدلية"_s);
    QCOMPARE(window.stack()->currentIndex(), 0);
    QCOMPARE(window.stack()->currentWidget(), window.dashboard());
    QVERIFY(window.nav()->button(0)->isChecked());
    QVERIFY(!window.nav()->button(1)->isChecked());
    QCOMPARE(window.mode(), u"light"_s);
    QCOMPARE(qApp->styleSheet(), stylesheet(u"light"_s));
    QCOMPARE(figures(window), shown);
    // The stored table holds one low drug, so the list has a line exactly when the table is not
    // empty.
    QCOMPARE(window.dashboard()->low_list()->count() > 0, !table.empty());
    QCOMPARE(window.model()->df().size(), table.size());
}

void TestMainWindow::navigation_data()
{
    // A page and its sidebar button share the same index. With two pages, 1 - button is the other
    // one.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("button");

    QTest::newRow("dashboard button on the dashboard") << 0 << 0;
    QTest::newRow("inventory button on the dashboard") << 0 << 1;
    QTest::newRow("dashboard button on the inventory") << 1 << 0;
    QTest::newRow("inventory button on the inventory") << 1 << 1;
}

void TestMainWindow::navigation()
{
    QFETCH(int, from);
    QFETCH(int, button);

    auto window = _shown_window();
    QVERIFY(window);
    // Going to the inventory starts a fade of its own. It has to be over first, or the checks
    // below would take it for the fade of the click under test.
    if (from == 1) {
        QTest::mouseClick(window->nav()->button(1), Qt::LeftButton);
        QTRY_VERIFY(!window->last_animation());
    }
    QCOMPARE(window->stack()->currentIndex(), from);
    QVERIFY(!window->last_animation());

    QTest::mouseClick(window->nav()->button(button), Qt::LeftButton);

    QCOMPARE(window->stack()->currentIndex(), button);
    QVERIFY(window->nav()->button(button)->isChecked());
    QVERIFY(!window->nav()->button(1 - button)->isChecked());
    QWidget *page = window->stack()->currentWidget();
    QWidget *other = window->stack()->widget(1 - button);
    QVERIFY(!other->isVisible());
    // The button of the page already shown changes nothing: no fade starts and no effect is put on
    // the page.
    if (button == from) {
        QVERIFY(!window->last_animation());
        QVERIFY(!page->graphicsEffect());
        return;
    }

    // These checks need the 220 ms fade still running, so nothing that waits may be put between
    // the click and here.
    QPropertyAnimation *animation = window->last_animation();
    QVERIFY(animation);
    QCOMPARE(animation->state(), QAbstractAnimation::Running);
    QCOMPARE(animation->duration(), 220);
    QCOMPARE(animation->startValue().toDouble(), 0.0);
    QCOMPARE(animation->endValue().toDouble(), 1.0);
    QCOMPARE(animation->propertyName(), QByteArray("opacity"));
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(page->graphicsEffect());
    QVERIFY(effect);
    QCOMPARE(animation->targetObject(), effect);
    // Effect and animation both belong to the page, so they go with it if it is destroyed in the
    // middle of a fade.
    QCOMPARE(effect->parent(), page);
    QCOMPARE(animation->parent(), page);
    QVERIFY(!other->graphicsEffect());

    // Once opaque, the page is drawn without the effect and the animation is gone.
    QPointer<QGraphicsOpacityEffect> watched(effect);
    QTRY_VERIFY_WITH_TIMEOUT(!window->last_animation(), 2000);
    QVERIFY(!page->graphicsEffect());
    // The QPointer turns null when its object is deleted, which shows that the effect is gone and
    // not merely detached from the page.
    QVERIFY(!watched);
}

void TestMainWindow::show_filtered_data()
{
    // The names of cards and filter modes differ in places: the total card sets the mode "all" and
    // the soon card sets "expiring".
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("card"); // empty: show_filtered called directly
    QTest::addColumn<QString>("mode");

    QTest::newRow("low card") << 0 << u"low"_s << u"low"_s;
    QTest::newRow("total card") << 0 << u"total"_s << u"all"_s;
    QTest::newRow("soon card") << 0 << u"soon"_s << u"expiring"_s;
    QTest::newRow("expired card") << 0 << u"expired"_s << u"expired"_s;
    QTest::newRow("called on the inventory") << 1 << QString() << u"expired"_s;
}

void TestMainWindow::show_filtered()
{
    QFETCH(int, from);
    QFETCH(QString, card);
    QFETCH(QString, mode);

    save({drug(u"Panadol"_s, 5, 1.0, -2), drug(u"بانادول"_s, 50, 1.0, 10),
          drug(u"Aspirin"_s, 3, 1.0, std::nullopt)});
    auto window = _shown_window();
    QVERIFY(window);
    InventoryPage *inventory = window->inventory();
    // A filter other than the target first, so that the change is visible.
    inventory->set_filter(mode == u"all"_s ? u"low"_s : u"all"_s);
    // The leading space and the capitals are deliberate: the check below expects the proxy to hold
    // the trimmed, lower-case form.
    QTest::keyClicks(inventory->search(), u" PAN"_s);
    // The page is switched by a call and not by a click, so its button is checked by hand; the
    // fade must end so that last_animation() speaks for the action under test.
    if (from == 1) {
        window->go(1);
        window->nav()->button(1)->setChecked(true);
        QTRY_VERIFY(!window->last_animation());
    }

    if (card.isEmpty())
        window->show_filtered(mode);
    else
        QTest::mousePress(window->dashboard()->card(card), Qt::LeftButton);

    // Changing the filter must leave the search alone: the box keeps the text as typed while the
    // proxy still searches for its normalised form.
    QCOMPARE(inventory->search()->text(), u" PAN"_s);
    QCOMPARE(inventory->proxy()->text(), u"pan"_s);
    QCOMPARE(inventory->proxy()->mode(), mode);
    QCOMPARE(window->stack()->currentIndex(), 1);
    QVERIFY(window->nav()->button(1)->isChecked());
    QVERIFY(!window->nav()->button(0)->isChecked());
    // A fade only when the page changes.
    QCOMPARE(window->last_animation() != nullptr, from == 0);
}

// Two clicks must lead back to exactly the first state, so sheet, text and icon are recorded
// before the first click and compared again after the second.
void TestMainWindow::theme_round_trip()
{
    StoreWindow window;
    QPushButton *button = window.theme_button();
    const QString light_sheet = qApp->styleSheet();
    const QString light_text = button->text();
    const QImage light_icon = image_of(button->icon());
    QCOMPARE(light_sheet, stylesheet(u"light"_s));
    // The button names the theme it leads to, not the current one: in the light theme it offers
    // the dark one, with a moon.
    QCOMPARE(light_text, u"  الوضع المظلم"_s);
    QCOMPARE(light_icon, image_of(icons::icon(u"fa5s.moon"_s, SIDEBAR_ICON)));
    // The print command's grey icon stands out from the button as text does, in each theme.
    auto *print = window.findChild<QPushButton *>(u"reportButton"_s);
    QVERIFY(print);
    // 4.5 to 1 is the WCAG AA minimum for normal text. White is the background measured against in
    // the light theme, #1E293B in the dark one.
    QVERIFY(ink_contrast(print->icon(), QColor(u"#FFFFFF"_s)) >= 4.5);

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(window.mode(), u"dark"_s);
    QVERIFY(ink_contrast(print->icon(), QColor(u"#1E293B"_s)) >= 4.5);
    QCOMPARE(qApp->styleSheet(), stylesheet(u"dark"_s));
    QCOMPARE(button->text(), u"  الوضع الفاتح"_s);
    QCOMPARE(image_of(button->icon()), image_of(icons::icon(u"fa5s.sun"_s, SIDEBAR_ICON)));
    // Guards the comparisons above: if both icons came out blank they would match their expected
    // images as well, but would not differ from each other.
    QVERIFY(image_of(button->icon()) != light_icon);

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(window.mode(), u"light"_s);
    QCOMPARE(qApp->styleSheet(), light_sheet);
    QCOMPARE(button->text(), light_text);
    QCOMPARE(image_of(button->icon()), light_icon);
    QVERIFY(ink_contrast(print->icon(), QColor(u"#FFFFFF"_s)) >= 4.5);
}

// Defines main(), which creates the QApplication and runs the slots. It needs only the class
// declaration, so test bodies may still follow.
QTEST_MAIN(TestMainWindow)

namespace {

// Keeps the order of the table, so comparing two lists also checks the position of each drug.
QStringList names_of(const DrugTable &table)
{
    QStringList out;
    for (const DrugRecord &r : table)
        out << r.name;
    return out;
}

// Answers the modal dialogs a command opens while this lives: `fill` has its say in the
// first one that is no message box, then its primary button is clicked; a question is
// answered Yes (or "استبدال").
class Answers
{
public:
    // A command does not return while its dialog is open, but timers still fire in the dialog's
    // event loop, so a timer does the answering. Create the object before the command and let it
    // go out of scope afterwards, which stops the polling.
    explicit Answers(std::function<void(QWidget *)> fill)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, fill] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                // The replace button goes before Yes because a box that asks about replacing
                // carries its own button. A box with neither must not come up while this lives.
                auto *replace = box->findChild<QPushButton *>(u"replaceButton"_s);
                (replace ? replace : box->button(QMessageBox::Yes))->click();
            } else if (modal && !m_filled) {
                // Noted before the dialog is filled, so that a later tick does not fill it again.
                // One object therefore fills one dialog; a test that adds two drugs needs two of
                // them.
                m_filled = true;
                fill(modal);
                modal->findChild<QPushButton *>(u"primary"_s)->click();
            }
        });
        // Polls every 10 ms because the moment at which a dialog opens is not known beforehand.
        m_timer.start(10);
    }

private:
    QTimer m_timer;
    bool m_filled = false;
};

// Finds the field by its object name; the dialog must have a "nameEdit", as the drug dialog does.
void set_name(QWidget *dialog, const QString &name)
{
    dialog->findChild<QLineEdit *>(u"nameEdit"_s)->setText(name);
}

} // namespace

void TestMainWindow::undo_from_the_toast_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QList<int>>("selected"); // after the undo, model rows

    // The names stored before each change. An added or imported drug goes to the end, while an
    // edited one keeps its place.
    const QStringList three{u"Aspirin"_s, u"Brufen"_s, u"Cataflam"_s};
    QTest::newRow("add") << u"add"_s << three + QStringList{u"Zyrtec"_s} << ZYRTEC_ADDED
                         << QList<int>{};
    QTest::newRow("edit") << u"edit"_s << QStringList{u"Aspirin"_s, u"Brufen 400"_s, u"Cataflam"_s}
                          << u"تعديل "_s + isolated(u"Brufen 400") << QList<int>{1};
    // Brufen was model row 1. Undoing its deletion puts it back in that row and selects it,
    // whereas undoing an addition leaves nothing selected.
    QTest::newRow("delete") << u"delete"_s << QStringList{u"Aspirin"_s, u"Cataflam"_s}
                            << u"حذف "_s + isolated(u"Brufen") << QList<int>{1};
    QTest::newRow("import append")
        << u"append"_s << three + QStringList{u"Imported"_s} << u"استيراد 1 دواء"_s << QList<int>{};
    // Replacing drops all three drugs, so this row shows that undo brings back a whole inventory
    // and not just one record.
    QTest::newRow("import replace") << u"replace"_s << QStringList{u"Imported"_s}
                                    << u"استبدال المخزون بـ 1 دواء"_s << QList<int>{};
}

// The success banner of every change carries "تراجع": a click undoes the change, saved, and
// the banner says what was undone; Ctrl+Y does it again, saved too.
void TestMainWindow::undo_from_the_toast()
{
    QFETCH(QString, command);
    QFETCH(QStringList, after);
    QFETCH(QString, what);
    QFETCH(QList<int>, selected);

    const DrugTable before{drug(u"Aspirin"_s, 50, 1.0, 30), drug(u"Brufen"_s, 5, 2.0, 60),
                           drug(u"Cataflam"_s, 20, 3.0, std::nullopt)};
    save(before);
    auto window = _shown_window();
    QVERIFY(window);
    window->go(1);
    InventoryPage *page = window->inventory();
    // The view is in the model's order.
    page->view()->selectionModel()->select(page->proxy()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString workbook = m_store->filePath(u"stock.xlsx"_s);
    // The workbook holds a single drug, hence the count of 1 in both import messages.
    export_excel({drug(u"Imported"_s, 5, 2.0, 30)}, workbook);
    {
        // Delete has no branch here: its confirmation is a message box, which Answers clicks
        // without calling this function.
        Answers answers([&](QWidget *dialog) {
            if (command == u"add")
                set_name(dialog, u"Zyrtec"_s);
            else if (command == u"edit")
                set_name(dialog, u"Brufen 400"_s);
            else if (auto *import = qobject_cast<ImportDialog *>(dialog))
                import->mode_combo()->setCurrentIndex(command == u"append" ? 1 : 0);
        });
        if (command == u"add")
            page->add_drug();
        else if (command == u"edit")
            page->edit_selected();
        else if (command == u"delete")
            page->delete_selected();
        else
            window->import_file(workbook);
    }
    // load() reads the store again, so this shows that the change was saved and not merely
    // displayed.
    QCOMPARE(names_of(load()), after);
    // The dialog took the activation away, and the Ctrl+Y below reaches the window's shortcut only
    // while the window is active.
    QVERIFY(_activated(*window));
    QPushButton *button = window->toast()->undo_button();
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), u"تراجع"_s);

    QTest::mouseClick(button, Qt::LeftButton);
    // Compares whole records, not just names: undo must restore quantity, cost, price, expiry and
    // batch, both in the store and in the model.
    QCOMPARE(load(), before);
    QCOMPARE(window->model()->df(), before);
    QCOMPARE(window->toast()->text_label()->text(), u"تم التراجع: "_s + what);
    QVERIFY(!button->isVisible());
    std::vector<int> rows = page->_selected_rows();
    // Sorted so that the comparison does not depend on the order in which the selection is
    // reported.
    std::sort(rows.begin(), rows.end());
    QCOMPARE(QList<int>(rows.begin(), rows.end()), selected);
    QCOMPARE(figures(*window)[0], QString::number(before.size()));

    QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(names_of(load()), after);
    QCOMPARE(window->toast()->text_label()->text(), u"تمت الإعادة: "_s + what);
    QCOMPARE(figures(*window)[0], QString::number(after.size()));
}

void TestMainWindow::undo_keys_data()
{
    // Every row starts with Stored in the inventory and Zyrtec just added, then presses the keys
    // in turn. The columns give the names and the banner expected at the end.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("message");

    const QStringList added{u"Stored"_s, u"Zyrtec"_s};
    const QString undone = u"تم التراجع: "_s + ZYRTEC_ADDED;
    QTest::newRow("Ctrl+Z on the dashboard")
        << u"dashboard"_s << QStringList{u"Ctrl+Z"_s} << QStringList{u"Stored"_s} << undone;
    QTest::newRow("Ctrl+Z in the inventory table")
        << u"table"_s << QStringList{u"Ctrl+Z"_s} << QStringList{u"Stored"_s} << undone;
    QTest::newRow("Ctrl+Shift+Z on the dashboard")
        << u"dashboard"_s << QStringList{u"Ctrl+Z"_s, u"Ctrl+Shift+Z"_s} << added
        << u"تمت الإعادة: "_s + ZYRTEC_ADDED;
    // The first Ctrl+Z takes back the addition; the second finds no step left, says so and leaves
    // the stock as it is.
    QTest::newRow("nothing more to undo")
        << u"dashboard"_s << QStringList{u"Ctrl+Z"_s, u"Ctrl+Z"_s} << QStringList{u"Stored"_s}
        << u"لا يوجد ما يمكن التراجع عنه"_s;
    // The search box undoes its own typing; the stock and the banner stay as they were.
    QTest::newRow("Ctrl+Z in the search box")
        << u"search"_s << QStringList{u"Ctrl+Z"_s} << added << u"تمت إضافة الدواء"_s;
    QTest::newRow("Ctrl+Z, Ctrl+Shift+Z in the search box")
        << u"search"_s << QStringList{u"Ctrl+Z"_s, u"Ctrl+Shift+Z"_s} << added
        << u"تمت إضافة الدواء"_s;
    QTest::newRow("Ctrl+Z, Ctrl+Y in the search box")
        << u"search"_s << QStringList{u"Ctrl+Z"_s, u"Ctrl+Y"_s} << added << u"تمت إضافة الدواء"_s;
}

void TestMainWindow::undo_keys()
{
    QFETCH(QString, focus);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, stored);
    QFETCH(QString, message);

    save({drug(u"Stored"_s, 50, 1.0, std::nullopt)});
    auto window = _shown_window();
    QVERIFY(window);
    {
        Answers answers([](QWidget *dialog) { set_name(dialog, u"Zyrtec"_s); });
        window->inventory()->add_drug();
    }
    QVERIFY(_activated(*window));
    QLineEdit *search = window->inventory()->search();
    // Any widget outside the inventory will do for the dashboard rows; the first sidebar button
    // can take the focus.
    QWidget *target = window->nav()->button(0);
    if (focus == u"table") {
        window->go(1);
        target = window->inventory()->view();
    } else if (focus == u"search") {
        window->go(1);
        target = search;
    }
    target->setFocus();
    // Focus may arrive a little later, and a key sent before that would not test the place the row
    // names.
    QTRY_COMPARE(QApplication::focusWidget(), target);
    if (focus == u"search")
        QTest::keyClicks(search, u"zyr"_s);

    for (const QString &key : keys) {
        // Each text holds one key combination, so element 0 is all of it. The key goes to the
        // focused widget and not to the window, which gives the search box its chance to claim it
        // first.
        const QKeyCombination combination = QKeySequence::fromString(key)[0];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
    QCOMPARE(names_of(load()), stored);
    QCOMPARE(names_of(window->model()->df()), stored);
    QCOMPARE(window->toast()->text_label()->text(), message);
    // One key means Ctrl+Z alone, which removes the typed letters in a single step; with a second
    // key the redo has brought "zyr" back.
    if (focus == u"search")
        QCOMPARE(search->text(), keys.size() == 1 ? QString() : u"zyr"_s);
}

// An undo whose save fails stays on screen and says so; the next step that saves writes it.
void TestMainWindow::failed_undo_save_is_reported()
{
    save({drug(u"Stored"_s, 50, 1.0, std::nullopt)});
    StoreWindow window;
    {
        Answers answers([](QWidget *dialog) { set_name(dialog, u"Zyrtec"_s); });
        window.inventory()->add_drug();
    }
    {
        Answers answers([](QWidget *dialog) { set_name(dialog, u"Brufen"_s); });
        window.inventory()->add_drug();
    }
    const QString store = db_path();
    // Puts a directory where the store file belongs, so saving fails. The subfolder keeps it from
    // being empty, which makes it harder to remove or replace than an empty one.
    QVERIFY(QFile::remove(store) && QDir().mkpath(store + u"/blocked"_s));
    window.undo();
    const QString error = window.toast()->text_label()->text();
    // The prefix is 11 characters long with its final space, so a greater size means that a reason
    // follows it.
    QVERIFY2(error.startsWith(u"فشل الحفظ: "_s) && error.size() > 11, qPrintable(error));
    // This window is never shown, so isVisible() would be false in any case. isVisibleTo() asks
    // whether the button would show if the toast did.
    QVERIFY(!window.toast()->undo_button()->isVisibleTo(window.toast()));
    // The undo has removed Brufen from the model although nothing could be written.
    QCOMPARE(names_of(window.model()->df()), (QStringList{u"Stored"_s, u"Zyrtec"_s}));

    // Frees the path, so that the next save can create the file again.
    QVERIFY(QDir(store).removeRecursively());
    window.undo();
    QCOMPARE(window.toast()->text_label()->text(), u"تم التراجع: "_s + ZYRTEC_ADDED);
    // The second undo took back Zyrtec, and its save wrote the failed step as well: neither added
    // drug is left in the store.
    QCOMPARE(names_of(load()), QStringList{u"Stored"_s});
}
// Accepts the next modal dialog the code under test opens, after `fill` had its say.
void accept_next_dialog(std::function<void(QWidget *)> fill)
{
    // A zero timer waits for the next event loop, which is that of the dialog the command opens.
    // Call this directly before the command, with nothing in between that processes events. A
    // failed QVERIFY here leaves the lambda, not the test function.
    QTimer::singleShot(0, qApp, [fill] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        fill(modal);
        QTest::mouseClick(modal->findChild<QPushButton *>(u"primary"_s), Qt::LeftButton);
    });
}

// A change whose save fails stays in the inventory and shows the save's error instead of
// the command's success; the next change that saves writes everything; an import whose save
// fails shows no success either; a later message of the page is shown as usual.
void TestMainWindow::failed_save_is_reported()
{
    save({drug(u"Stored"_s, 50, 1.0, std::nullopt)});
    StoreWindow window;
    const QString store = db_path();
    // From here until the directory is removed, each save runs into a folder where it wants to
    // write a file.
    QVERIFY(QFile::remove(store) && QDir().mkpath(store + u"/blocked"_s));

    accept_next_dialog([](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(u"nameEdit"_s)->setText(u"Aspirin"_s);
    });
    window.inventory()->add_drug();
    const QString error = window.toast()->text_label()->text();
    QVERIFY2(error.startsWith(u"فشل الحفظ: "_s) && error.size() > 11, qPrintable(error));
    // Stored and the unsaved Aspirin: the failed save did not take the change back.
    QCOMPARE(window.model()->df().size(), std::size_t(2));

    const QString workbook = m_store->filePath(u"stock.xlsx"_s);
    export_excel({drug(u"Imported"_s, 5, 2.0, 30)}, workbook);
    accept_next_dialog([](QWidget *dialog) {
        // Appending keeps the two drugs already there; replacing would leave the imported one
        // alone.
        qobject_cast<ImportDialog *>(dialog)->mode_combo()->setCurrentIndex(1); // append
    });
    window.import_file(workbook);
    QVERIFY(window.toast()->text_label()->text().startsWith(u"فشل الحفظ: "_s));
    QCOMPARE(window.model()->df().size(), std::size_t(3));

    window.inventory()->delete_selected(); // nothing selected: an information
    QCOMPARE(window.toast()->text_label()->text(), u"لم يتم تحديد أي دواء"_s);

    QVERIFY(QDir(store).removeRecursively());
    accept_next_dialog([](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(u"nameEdit"_s)->setText(u"Brufen"_s);
    });
    window.inventory()->add_drug();
    QCOMPARE(window.toast()->text_label()->text(), u"تمت إضافة الدواء"_s);
    // Store and model agree again: Stored, Aspirin, Imported and Brufen make four, including the
    // two whose own saves had failed.
    QCOMPARE(load(), window.model()->df());
    QCOMPARE(load().size(), std::size_t(4));
}

// What Qt draws itself, such as the Yes of the delete confirmation, is Arabic too.
void TestMainWindow::qt_texts_in_arabic()
{
    const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_ar.qm"_s;
    // The file comes with Qt and not with the program, so a machine without it skips the test
    // instead of failing it.
    if (!QFile::exists(file))
        QSKIP("Qt's Arabic translation is not installed here");
    // Loaded before the box is made, so that its standard buttons find the Arabic texts when they
    // are created.
    load_qt_translations(qApp);
    QMessageBox box(QMessageBox::Question, u"تأكيد الحذف"_s, u"?"_s,
                    QMessageBox::Yes | QMessageBox::No);
    // The ampersand marks the keyboard mnemonic and is not part of the visible word.
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), u"نعم"_s);
    QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), u"لا"_s);
}

void TestMainWindow::shortcuts_data()
{
    // An empty title in the last column means that no dialog may open at all.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("from");      // the page shown before
    QTest::addColumn<QString>("focus"); // list, search, table or theme
    QTest::addColumn<int>("page");      // the page shown after
    QTest::addColumn<QString>("opens"); // the title of the window it opens, if any

    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+N on the dashboard opens the inventory and adds")
        << int(Qt::Key_N) << ctrl << 0 << u"list"_s << 1 << u"إضافة دواء"_s;
    QTest::newRow("Ctrl+N from the search box")
        << int(Qt::Key_N) << ctrl << 1 << u"search"_s << 1 << u"إضافة دواء"_s;
    QTest::newRow("Ctrl+F on the dashboard opens the inventory's search")
        << int(Qt::Key_F) << ctrl << 0 << u"theme"_s << 1 << QString();
    QTest::newRow("Ctrl+F from the table")
        << int(Qt::Key_F) << ctrl << 1 << u"table"_s << 1 << QString();
    QTest::newRow("Ctrl+O imports from the dashboard")
        << int(Qt::Key_O) << ctrl << 0 << u"list"_s << 0 << u"اختر ملف Excel"_s;
    QTest::newRow("Ctrl+E exports from the table")
        << int(Qt::Key_E) << ctrl << 1 << u"table"_s << 1 << u"تصدير إلى Excel"_s;
    // The box itself may want Ctrl+E, which the test imitates with ClaimsEndOfLine; the export
    // must open all the same.
    QTest::newRow("Ctrl+E exports from the search box")
        << int(Qt::Key_E) << ctrl << 1 << u"search"_s << 1 << u"تصدير إلى Excel"_s;
    QTest::newRow("Delete with the focus on a sidebar button")
        << int(Qt::Key_Delete) << 0 << 1 << u"theme"_s << 1 << u"تأكيد الحذف"_s;
    QTest::newRow("Delete on the table")
        << int(Qt::Key_Delete) << 0 << 1 << u"table"_s << 1 << u"تأكيد الحذف"_s;
    // Here Delete belongs to editing the text, so the selected drug must not be touched even
    // though the inventory is on screen.
    QTest::newRow("Delete in the search box stays there")
        << int(Qt::Key_Delete) << 0 << 1 << u"search"_s << 1 << QString();
    // A drug is selected in this row too, but its page is hidden: the key must not act on a
    // selection the user cannot see.
    QTest::newRow("Delete on the dashboard deletes nothing unseen")
        << int(Qt::Key_Delete) << 0 << 0 << u"list"_s << 0 << QString();
    QTest::newRow("F1 shows the help")
        << int(Qt::Key_F1) << 0 << 0 << u"list"_s << 0 << u"اختصارات لوحة المفاتيح"_s;
    // The window has just loaded its store, so there is no change yet that could be undone.
    QTest::newRow("Ctrl+Z does nothing without undo")
        << int(Qt::Key_Z) << ctrl << 1 << u"table"_s << 1 << QString();
}

// The window's shortcuts work wherever the focus is; those of the inventory show it first.
void TestMainWindow::shortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, from);
    QFETCH(QString, focus);
    QFETCH(int, page);
    QFETCH(QString, opens);

    const DrugTable table{drug(u"Alpha"_s, 5, 1.0, 10), drug(u"Beta"_s, 50, 2.0, 100)};
    save(table);
    auto window = _shown_window();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    if (from == 1)
        QTest::mouseClick(window->nav()->button(1), Qt::LeftButton);
    InventoryPage *inventory = window->inventory();
    // A drug is selected in every row, even with the dashboard in front. Without it, the rows in
    // which Delete opens nothing would prove nothing.
    inventory->view()->selectionModel()->select(inventory->proxy()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
    QCOMPARE(inventory->_selected_rows().size(), std::size_t(1));
    QWidget *target = window->theme_button();
    if (focus == u"list")
        target = window->dashboard()->low_list();
    else if (focus == u"search")
        target = inventory->search();
    else if (focus == u"table")
        target = inventory->view();
    // Declared after the window, so it is destroyed first; Qt then drops the event filter by
    // itself.
    ClaimsEndOfLine claims;
    if (focus == u"search")
        target->installEventFilter(&claims);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QString title, text;
    // Title and text stay empty unless a dialog comes up, so the title can be compared with the
    // expected one in both cases.
    const Answer modal([&](QWidget *w) {
        title = w->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(w))
            text = box->text();
    });
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Gives a dialog that opens late the time to show up; otherwise the rows expecting none could
    // pass too early.
    QTest::qWait(50);
    QCOMPARE(modal.seen(), !opens.isEmpty());
    QCOMPARE(title, opens);
    QCOMPARE(window->stack()->currentIndex(), page);
    QVERIFY(window->nav()->button(page)->isChecked());
    QVERIFY(!window->nav()->button(1 - page)->isChecked());
    // The dialogs are opened but not carried through, so the stock must be the same after every
    // key, Delete included.
    QCOMPARE(window->model()->df(), table);
    if (key == Qt::Key_F)
        QCOMPARE(QApplication::focusWidget(), inventory->search());
    if (key == Qt::Key_F1) {
        // The keys of the window, in Arabic, undo and redo included.
        for (const QString &part :
             {u"Ctrl+N"_s, u"Ctrl+F"_s, u"Ctrl+O"_s, u"Ctrl+E"_s, u"Del"_s, u"F1"_s, u"Ctrl+Z"_s,
              u"Ctrl+Y"_s, u"Ctrl+Shift+Z"_s, u"Ctrl+Q"_s, u"إضافة دواء"_s, u"البحث في المخزون"_s,
              u"التراجع عن آخر تغيير"_s})
            QVERIFY2(text.contains(part), qPrintable(part));
    }
}

// The help's table reads from the right: each key at the right-hand edge, its words to its
// left, every key and every description starting at the same edge.
void TestMainWindow::help_reads_right_to_left()
{
    QTextDocument document;
    document.setHtml(shortcuts_help());
    // A fixed width gives right-aligned text a definite edge to measure from.
    document.setTextWidth(600);
    QVERIFY(document.size().width() > 0); // laid out
    QTextTable *table = nullptr;
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if ((table = qobject_cast<QTextTable *>(frame)))
            break;
    }
    QVERIFY(table);
    QCOMPARE(table->columns(), 2);
    // The help has two rows more than the SHORTCUTS list has entries.
    QCOMPARE(table->rows(), int(SHORTCUTS.size()) + 2);
    // Where the text of a row's keys (the cell in Latin letters) or words lies on the page.
    const auto text_rect = [&](int row, bool keys) {
        QTextBlock block = table->cellAt(row, 0).firstCursorPosition().block();
        // The cell is chosen by the script of its first letter and not by its column, so the check
        // measures where the text lies and does not assume a column order. No cell may be empty,
        // since front() needs a character.
        if ((block.text().front().script() == QChar::Script_Latin) != keys)
            block = table->cellAt(row, 1).firstCursorPosition().block();
        const QTextLayout *layout = block.layout();
        // A block that was not laid out gives an empty rectangle, which the isEmpty() check in the
        // loop reports with the row still at hand.
        if (!layout || layout->lineCount() == 0)
            return QRectF();
        // In the document's coordinates: the block's rectangle counts its cell's place.
        const QPointF at = document.documentLayout()->blockBoundingRect(block).topLeft();
        // The natural rectangle covers the text of the first line alone, not the full width of the
        // cell, so its right edge is where the words really start.
        return layout->lineAt(0).naturalTextRect().translated(at);
    };
    // The first row sets the two edges against which all rows are measured.
    const QRectF first_keys = text_rect(0, true);
    const QRectF first_words = text_rect(0, false);
    for (int row = 0; row < table->rows(); ++row) {
        const QRectF keys = text_rect(row, true);
        const QRectF words = text_rect(row, false);
        QVERIFY(!keys.isEmpty() && !words.isEmpty());
        // The whole text of the key must lie to the right of the whole description, not merely
        // start further right.
        QVERIFY2(keys.left() > words.right(), qPrintable(QString::number(row)));
        // Within a pixel: a glyph's own side bearing.
        QVERIFY2(std::abs(keys.right() - first_keys.right()) <= 1.5,
                 qPrintable(QString::number(row)));
        QVERIFY2(std::abs(words.right() - first_words.right()) <= 1.5,
                 qPrintable(QString::number(row)));
    }
}

void TestMainWindow::quit_key_closes_data()
{
    QTest::addColumn<QString>("focus"); // table, search or list
    QTest::newRow("from the table") << u"table"_s;
    QTest::newRow("from the search box") << u"search"_s;
    QTest::newRow("from a dashboard list") << u"list"_s;
}

// Ctrl+Q closes the window as its close button does.
void TestMainWindow::quit_key_closes()
{
    QFETCH(QString, focus);
    auto window = _shown_window();
    QVERIFY(window);
    QVERIFY(_activated(*window));
    QWidget *target = window->dashboard()->low_list();
    if (focus != u"list"_s) {
        QTest::mouseClick(window->nav()->button(1), Qt::LeftButton);
        // The two branches have different pointer types, table view and line edit, so one is cast
        // to QWidget to give the expression a common type.
        target = focus == u"table"_s ? static_cast<QWidget *>(window->inventory()->view())
                                     : window->inventory()->search();
    }
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!window->isVisible());
}

void TestMainWindow::tab_reaches_every_sidebar_button()
{
    auto window = _shown_window();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->nav()->button(0)->setFocus();
    QSet<QWidget *> reached;
    // The focus is noted before each Tab, so the starting button counts too. Every sidebar button
    // has to come up within these 30 stops; with many more focusable widgets the number would have
    // to grow.
    for (int i = 0; i < 30; ++i) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QStringList missed;
    // Takes the buttons from the sidebar widget itself instead of a list of names, so a button
    // added there later is covered as well.
    for (QPushButton *button :
         window->findChildren<QWidget *>(u"sidebar"_s).value(0)->findChildren<QPushButton *>()) {
        if (!reached.contains(button))
            missed << button->text();
    }
    QVERIFY2(missed.isEmpty(), qPrintable(missed.join(u", "_s)));
    // Still exactly one page button checked, whichever was clicked.
    QTest::mouseClick(window->nav()->button(1), Qt::LeftButton);
    // A second click on a checked button would uncheck it if the two page buttons were not
    // exclusive.
    QTest::mouseClick(window->nav()->button(1), Qt::LeftButton);
    QVERIFY(window->nav()->button(1)->isChecked());
    QVERIFY(!window->nav()->button(0)->isChecked());
}

void TestMainWindow::fitted_size_data()
{
    // Per axis, the expected size is the smaller of the preferred size and what the screen leaves
    // after the frame.
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("size");

    QTest::newRow("a large screen keeps 1200 x 760")
        << QSize(1920, 1040) << QSize(2, 30) << QSize(1200, 760);
    // The height gives way, 768 - 30 = 738, while 1366 - 2 = 1364 leaves room for the full width.
    QTest::newRow("1366 x 768 with a title bar")
        << QSize(1366, 768) << QSize(2, 30) << QSize(1200, 738);
    // The boundary: 1202 - 2 = 1200 and 790 - 30 = 760, so nothing is cut.
    QTest::newRow("exactly enough") << QSize(1202, 790) << QSize(2, 30) << QSize(1200, 760);
    // Both axes shrink: 1024 - 8 = 1016 and 740 - 36 = 704.
    QTest::newRow("a narrow screen") << QSize(1024, 740) << QSize(8, 36) << QSize(1016, 704);
}

void TestMainWindow::fitted_size()
{
    QFETCH(QSize, available);
    QFETCH(QSize, frame);
    QFETCH(QSize, size);
    QCOMPARE(fitted_window_size(QSize(1200, 760), available, frame), size);
}

// The window starts within the screen's available area, frame included, as far as its
// contents let it shrink.
void TestMainWindow::window_fits_the_screen()
{
    auto window = _shown_window();
    QVERIFY(window);
    const QRect available = window->screen()->availableGeometry();
    // What title bar and borders add around the contents; zero on a platform that draws no frame.
    const QSize frame = window->frameGeometry().size() - window->size();
    // Retried because the final geometry may arrive from the window system only after the window
    // is shown.
    QTRY_VERIFY(window->frameGeometry().height() <= available.height());
    QCOMPARE(window->height(), std::min(760, available.height() - frame.height()));
    // The contents set a lower limit that the width cannot go below, even on a narrower screen.
    // With 1024 available, a frame of 8 and a minimum of 900, the width would be 1016.
    QCOMPARE(window->width(), std::clamp(available.width() - frame.width(),
                                         window->minimumSizeHint().width(), 1200));
}

// A double-click on a dashboard line opens the inventory with that drug selected.
void TestMainWindow::double_click_on_a_list_line()
{
    // Beta is the low drug with 3 in stock and Gamma the one that expires soon, in 20 days; they
    // are model rows 1 and 2, the rows expected for the two lists below.
    save({drug(u"Alpha"_s, 50, 1.0, 200), drug(u"Beta"_s, 3, 1.0, 200),
          drug(u"Gamma"_s, 40, 1.0, 20)});
    auto window = _shown_window();
    QVERIFY(window);
    QVERIFY(_activated(*window));
    window->inventory()->search()->setText(u"alpha"_s); // hides the drugs of the lists
    for (const auto &[list, row] : {std::pair{window->dashboard()->low_list(), 1},
                                    std::pair{window->dashboard()->expiry_list(), 2}}) {
        // The second round starts from the inventory, where the first one ended.
        window->nav()->button(0)->click();
        QTRY_COMPARE(window->stack()->currentIndex(), 0);
        QListWidgetItem *item = list->item(0);
        QVERIFY(item);
        const QPoint at = list->visualItemRect(item).center();
        // A real double-click begins with a single click, so that one is sent first.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        // The item is used again after the click, so the click must not have rebuilt the list and
        // deleted it.
        QVERIFY(!item->text().isEmpty());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(window->stack()->currentIndex(), 1);
        QVERIFY(window->nav()->button(1)->isChecked());
        // Rows count in the model and not in the filtered view, so the number does not depend on
        // what the search hides.
        QCOMPARE(window->inventory()->_selected_rows(), std::vector<int>{row});
        // The table has the focus: Enter edits the drug.
        QTRY_COMPARE(QApplication::focusWidget(), window->inventory()->view());
        QString title;
        const Answer modal([&](QWidget *w) { title = w->windowTitle(); });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(modal.seen());
        QCOMPARE(title, u"تعديل دواء"_s);
        // The closed edit dialog had the activation; the window needs it back before the next
        // round can check the focus.
        QVERIFY(_activated(*window));
    }
}

#include "test_main_window.moc"
