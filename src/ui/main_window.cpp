#include "ui/main_window.h"

#include "core/base/clock.h"
#include "core/sheets/excel_io.h"
#include "core/store/pg_store.h"
#include "core/store/store.h"
#include "core/text/counted.h"
#include "core/text/text.h"
#include "ui/banner.h"
#include "ui/copies_dialog.h"
#include "ui/dashboard.h"
#include "ui/file_dialogs.h"
#include "ui/icons.h"
#include "ui/import_dialog.h"
#include "ui/inventory_page.h"
#include "ui/long_work.h"
#include "ui/messages.h"
#include "ui/plain_text.h"
#include "ui/server_link.h"
#include "ui/shortcuts.h"
#include "ui/table_model.h"
#include "ui/theme.h"
#include "ui/toast.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QColor SIDEBAR_ICON{0xE2, 0xE8, 0xF0};

// A page button of the sidebar. Qt takes Tab focus away from the other checkable buttons of
// a button group whenever one of them gets the focus (so that Tab stops once per group, as
// for radio buttons); here each page button keeps its place in the Tab order.
class PageButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QPushButton::focusInEvent(event);
        if (QButtonGroup *buttons = group()) {
            for (QAbstractButton *button : buttons->buttons())
                button->setFocusPolicy(Qt::StrongFocus);
        }
    }
};

// A sidebar button: its icon in the sidebar's colour, its text a little away from it.
template <typename Button = QPushButton>
Button *sidebar_button(const QString &text, const QString &icon_name)
{
    return new Button(icons::icon(icon_name, SIDEBAR_ICON), u"  "_s + text);
}

} // namespace

MainWindow::MainWindow(Store *store, const QString &unavailable, QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(u"Velmora — إدارة مخزون الصيدلية"_s);
    resize(1200, 760);

    // The store is read once, here; without one the table stays in memory and every save
    // reports why.
    if (store) {
        m_load = store->load();
    } else {
        m_load.state = LoadState::Foreign;
        m_load.reason = unavailable;
        m_unavailable = unavailable;
    }
    m_model = new DrugModel(store, std::move(m_load.table), this);
    m_load.table = {};

    // The inventory page first: its search keys fold on a thread of their own while the rest
    // of the window is built.
    m_inventory = new InventoryPage(m_model);
    m_dashboard = new Dashboard;
    m_stack = new QStackedWidget;
    m_stack->addWidget(m_dashboard);
    m_stack->addWidget(m_inventory);

    auto *sidebar = new QWidget;
    sidebar->setObjectName(u"sidebar"_s);
    sidebar->setFixedWidth(220);
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(14, 20, 14, 16);
    side->setSpacing(6);

    auto *logo = new QLabel(u"💊  Velmora"_s);
    logo->setStyleSheet(u"font-size:18px;font-weight:700;"_s);
    side->addWidget(logo);
    side->addSpacing(16);

    m_nav = new QButtonGroup(this);
    m_nav->setExclusive(true);
    const struct
    {
        QString text;
        QString icon;
    } pages[] = {{u"لوحة التحكم"_s, u"fa5s.chart-pie"_s}, {u"المخزون"_s, u"fa5s.boxes"_s}};
    for (int id = 0; id < 2; ++id) {
        auto *button = sidebar_button<PageButton>(pages[id].text, pages[id].icon);
        button->setCheckable(true);
        m_nav->addButton(button, id);
        side->addWidget(button);
    }
    m_nav->button(0)->setChecked(true);
    connect(m_nav, &QButtonGroup::idClicked, this, &MainWindow::go);
    side->addStretch();

    auto *import_button = sidebar_button(u"استيراد Excel"_s, u"fa5s.file-import"_s);
    auto *export_button = sidebar_button(u"تصدير Excel"_s, u"fa5s.file-export"_s);
    auto *copies_button = sidebar_button(u"النسخ الاحتياطية"_s, u"fa5s.history"_s);
    m_theme_button = sidebar_button(u"الوضع المظلم"_s, u"fa5s.moon"_s);
    import_button->setObjectName(u"importButton"_s);
    export_button->setObjectName(u"exportButton"_s);
    copies_button->setObjectName(u"copiesButton"_s);
    m_theme_button->setObjectName(u"themeButton"_s);
    side->addWidget(import_button);
    side->addWidget(export_button);
    side->addWidget(copies_button);
    side->addWidget(m_theme_button);
    connect(import_button, &QPushButton::clicked, this, [this] { import_excel(); });
    connect(export_button, &QPushButton::clicked, this, [this] { export_excel(); });
    connect(copies_button, &QPushButton::clicked, this, [this] { open_copies(); });
    connect(m_theme_button, &QPushButton::clicked, this, [this] { toggle_theme(); });

    auto *central = new QWidget;
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sidebar);
    // The banner stands above the pages while something is wrong with the store.
    auto *page_area = new QWidget;
    auto *column = new QVBoxLayout(page_area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_banner = new Banner;
    column->addWidget(m_banner);
    column->addWidget(m_stack, 1);
    row->addWidget(page_area, 1);
    setCentralWidget(central);

    m_toast = new Toast(central);

    // A page's command saves its own change and says how it went: changed (then its
    // message) when it saved, only the error when it did not.
    connect(m_inventory, &InventoryPage::changed, this, [this] { after_change(); });
    // The page's successes are changes: their banner offers to undo them.
    connect(m_inventory, &InventoryPage::notify, m_toast,
            [this](const QString &text, const QString &kind) {
                m_toast->show_message(text, kind, kind == u"success"_s && m_model->can_undo());
            });
    connect(m_toast, &Toast::undo_clicked, this, [this] { undo(); });
    connect(m_dashboard, &Dashboard::open_filter, this, &MainWindow::show_filtered);

    connect(m_banner, &Banner::action, this, &MainWindow::_store_action);
    m_model->inventory().set_save_observer([this](const SaveFailed *failure) { _saved(failure); });

    qApp->setStyleSheet(stylesheet(m_mode));
    m_dashboard->refresh(m_model->df());
    _show_store_state();

    // A shared server: its name, other counters' changes, its outages.
    if (auto *server = dynamic_cast<PgStore *>(store))
        new ServerLink(server, this);
    _add_shortcuts();
    connect(m_dashboard, &Dashboard::open_row, this, &MainWindow::show_drug);
    _fit_to_screen();
}

void MainWindow::_show_inventory()
{
    m_nav->button(1)->setChecked(true);
    go(1);
}

// One shortcut of each, in force wherever the focus is in the window; those that work on the
// inventory show it first.
void MainWindow::_add_shortcuts()
{
    for (const Shortcut &shortcut : SHORTCUTS) {
        std::function<void()> run;
        switch (shortcut.command) {
        case Command::Add:
            run = [this] {
                _show_inventory();
                m_inventory->add_drug();
            };
            break;
        case Command::Search:
            run = [this] {
                _show_inventory();
                m_inventory->focus_search();
            };
            break;
        case Command::Import:
            run = [this] { import_excel(); };
            break;
        case Command::Export:
            run = [this] { export_excel(); };
            break;
        case Command::Delete:
            // Only on the inventory, where the selection it deletes is to be seen.
            run = [this] {
                if (m_stack->currentIndex() == 1)
                    m_inventory->delete_selected();
            };
            break;
        case Command::Help:
            run = [this] { show_shortcuts_help(this); };
            break;
        case Command::Undo:
            // A focused line edit still undoes its own typing: it claims its undo and redo
            // keys before any shortcut sees them.
            run = [this] { undo(); };
            break;
        case Command::Redo:
            run = [this] { redo(); };
            break;
        case Command::Quit:
            // As the window's close button: closeEvent asks what it asks there.
            run = [this] { close(); };
            break;
        }
        auto *key = new QShortcut(this);
        QList<QKeySequence> keys{keys_of(shortcut)};
        if (shortcut.also)
            keys.append(QKeySequence(shortcut.also));
        key->setKeys(keys);
        connect(key, &QShortcut::activated, this, run);
    }
}

// 1200 × 760 where that fits the screen's available area with the window's frame; shrunk to
// fit otherwise. The frame is known once the window manager has put one around the window:
// until then it is taken from the style's title bar, and checked again when first shown.
void MainWindow::_fit_to_screen()
{
    const QScreen *on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on)
        return;
    QSize frame = frameGeometry().size() - geometry().size();
    if (frame.isEmpty() || frame.height() <= 0)
        frame = QSize(2 * style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth),
                      style()->pixelMetric(QStyle::PM_TitleBarHeight) +
                          2 * style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
    const QRect available = on->availableGeometry();
    const QSize fitted = fitted_window_size(QSize(1200, 760), available.size(), frame);
    resize(fitted);
    if (isVisible() && !available.contains(frameGeometry()))
        move(available.topLeft());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_fitted_shown) {
        m_fitted_shown = true;
        // After the window manager has framed the window.
        QTimer::singleShot(0, this, [this] { _fit_to_screen(); });
    }
}

void MainWindow::show_drug(int row)
{
    // The page first: the table takes the focus only once it is shown.
    _show_inventory();
    m_inventory->show_row(row);
}

QSize fitted_window_size(QSize wanted, QSize available, QSize frame)
{
    return QSize(std::max(1, std::min(wanted.width(), available.width() - frame.width())),
                 std::max(1, std::min(wanted.height(), available.height() - frame.height())));
}

void MainWindow::go(int index)
{
    if (m_stack->currentIndex() == index)
        return;
    m_stack->setCurrentIndex(index);
    QWidget *page = m_stack->currentWidget();
    auto *effect = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", page);
    animation->setDuration(duration_ms(220));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    m_animation = animation;
    // The effect is dropped (and deleted by setGraphicsEffect) once the page is opaque.
    connect(animation, &QPropertyAnimation::finished, page, [page, effect] {
        if (page->graphicsEffect() == effect)
            page->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool MainWindow::after_change()
{
    // The commands save through the model's inventory; what is left unsaved (a failed save,
    // a table put in place by set_df) is saved here.
    try {
        if (m_model->inventory().store())
            m_model->inventory().save();
        else
            throw VelmoraError(m_unavailable);
    } catch (const std::exception &e) {
        m_toast->show_message(u"فشل الحفظ: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return false;
    }
    return _refresh_dashboard();
}

bool MainWindow::_refresh_dashboard()
{
    try {
        m_dashboard->refresh(m_model->df());
    } catch (const std::exception &e) {
        m_toast->show_message(u"تعذّر تحديث لوحة التحكم: "_s + QString::fromUtf8(e.what()),
                              u"error"_s);
        return false;
    }
    return true;
}

void MainWindow::toggle_theme()
{
    m_mode = m_mode == u"light"_s ? u"dark"_s : u"light"_s;
    const bool dark = m_mode == u"dark"_s;
    // The command icons are drawn again with the new sheet's repaint.
    icons::set_dark(dark);
    qApp->setStyleSheet(stylesheet(m_mode));
    m_theme_button->setText(dark ? u"  الوضع الفاتح"_s : u"  الوضع المظلم"_s);
    m_theme_button->setIcon(icons::icon(dark ? u"fa5s.sun"_s : u"fa5s.moon"_s, SIDEBAR_ICON));
}

void MainWindow::show_filtered(const QString &mode)
{
    m_inventory->set_filter(mode);
    _show_inventory();
}

void MainWindow::import_excel()
{
    const QString path = file_dialogs::import_path(this);
    if (path.isEmpty())
        return;
    import_file(path);
}

void MainWindow::import_file(const QString &path)
{
    ImportSource source;
    try {
        // Read apart from the window, which repaints meanwhile; cancelled, nothing changes.
        LongWork work(this, u"جارٍ قراءة الملف…"_s);
        source = work.apart([path] { return read_source(path); });
    } catch (const Cancelled &) {
        m_toast->show_message(u"أُلغي الاستيراد، ولم يتغير شيء"_s, u"info"_s);
        return;
    } catch (const std::exception &e) {
        m_toast->show_message(u"تعذّر قراءة الملف: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return;
    }

    ImportDialog dialog(std::move(source), this);
    dialog.set_append(m_import_append);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_import_append = dialog.append();

    // The rows the preview showed and counted, refused ones left out.
    ImportPlan plan;
    try {
        plan = plan_import(dialog.source().raw, dialog.mapping(), &dialog.source().rows);
    } catch (const std::exception &e) {
        m_toast->show_message(u"فشل الاستيراد: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return;
    }
    // An import of nothing changes nothing, and says why.
    if (plan.records.empty()) {
        const QString why = plan.refused.empty()
                                ? u"لا يحتوي الملف على صفوف فيها اسم دواء."_s
                                : u"كل الصفوف مرفوضة: "_s + plan_notes(plan).back();
        m_toast->show_message(u"لم يُستورد أي دواء: "_s + why, u"error"_s);
        return;
    }
    if (!dialog.append() && !m_model->df().empty() && !_confirm_replace(plan.records.size()))
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::size_t n = 0;
    try {
        // Replacing: the inventory keeps a copy of the store first.
        n = m_model
                ->import_rows(std::move(plan.records), dialog.append(), QFileInfo(path).fileName())
                .count;
    } catch (const SaveFailed &e) {
        QApplication::restoreOverrideCursor();
        m_toast->show_message(u"فشل الحفظ: "_s + e.message(), u"error"_s);
        return;
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        m_toast->show_message(u"فشل الاستيراد: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return;
    }
    const bool done = after_change();
    QApplication::restoreOverrideCursor();
    if (!done)
        return;
    QString message = u"تم استيراد %1 دواء بنجاح"_s.arg(n);
    if (!plan.refused.empty())
        message +=
            u"، ورُفض %1 صف لم يُستورد (%2 %3)"_s.arg(plan.refused.size())
                .arg(plan.refused.size() == 1 ? u"الصف"_s : u"الصفوف"_s, refused_rows_text(plan));
    m_toast->show_message(message, u"success"_s, m_model->can_undo());
}

// One question before the stock is replaced, naming both numbers; Enter and Escape keep it.
bool MainWindow::_confirm_replace(std::size_t incoming)
{
    QMessageBox box(QMessageBox::Question, u"استبدال المخزون"_s,
                    u"سيتم استبدال %1 بـ %2 من الملف"_s.arg(
                        counted(qint64(m_model->df().size()),
                                {u"دواء واحد", u"دواءين", u"%1 أدوية", u"%1 دواءً", u"%1 دواء"}),
                        grouped(qint64(incoming))),
                    QMessageBox::NoButton, this);
    box.setInformativeText(u"هل تريد المتابعة؟ تُحفظ نسخة احتياطية من المخزون الحالي أولاً."_s);
    QPushButton *replace = box.addButton(u"استبدال"_s, QMessageBox::AcceptRole);
    replace->setObjectName(u"replaceButton"_s);
    QPushButton *keep = box.addButton(u"إلغاء"_s, QMessageBox::RejectRole);
    keep->setObjectName(u"keepButton"_s);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == replace;
}

void MainWindow::undo()
{
    _step(true);
}

void MainWindow::redo()
{
    _step(false);
}

void MainWindow::_step(bool back)
{
    if (!(back ? m_model->can_undo() : m_model->can_redo())) {
        m_toast->show_message(back ? u"لا يوجد ما يمكن التراجع عنه"_s : u"لا يوجد ما يمكن إعادته"_s,
                              u"info"_s);
        return;
    }
    Outcome outcome;
    try {
        outcome = back ? m_model->undo() : m_model->redo();
    } catch (const SaveFailed &e) {
        // The step is in the table, not in the store.
        m_toast->show_message(u"فشل الحفظ: "_s + e.message(), u"error"_s);
        return;
    } catch (const std::exception &e) {
        m_toast->show_message((back ? u"فشل التراجع: "_s : u"فشلت الإعادة: "_s) +
                                  QString::fromUtf8(e.what()),
                              u"error"_s);
        return;
    }
    m_inventory->select_rows(outcome.rows);
    if (!after_change())
        return;
    m_toast->show_message((back ? u"تم التراجع: "_s : u"تمت الإعادة: "_s) + outcome.what,
                          u"success"_s);
}

void MainWindow::export_excel()
{
    const QString path = file_dialogs::export_path(this);
    if (path.isEmpty())
        return;
    export_file(path);
}

void MainWindow::export_file(const QString &path)
{
    if (Store *store = m_model->inventory().store()) {
        const QString refusal = export_target_refusal(path, store->location());
        if (!refusal.isEmpty()) {
            m_toast->show_message(u"فشل التصدير: "_s + refusal, u"error"_s);
            return;
        }
    }
    try {
        // The export's own copy: the window goes on handling events while it is written.
        const DrugTable table = m_model->df();
        LongWork work(this, u"جارٍ تصدير المخزون…"_s);
        ::export_excel(table, path, work.progress());
    } catch (const Cancelled &) {
        m_toast->show_message(u"أُلغي التصدير، ولم يُكتب الملف"_s, u"info"_s);
        return;
    } catch (const std::exception &e) {
        m_toast->show_message(u"فشل التصدير: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return;
    }
    m_toast->show_message(u"تم تصدير الملف بنجاح: %1"_s.arg(QFileInfo(path).fileName()),
                          u"success"_s);
}

void MainWindow::open_copies()
{
    Store *store = m_model->inventory().store();
    if (!store) {
        m_toast->show_message(u"لا يوجد ملف بيانات تُحفظ له نسخ احتياطية"_s, u"error"_s);
        return;
    }
    std::vector<CopyInfo> copies;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        for (const QString &path : store->list_copies())
            copies.push_back(store->inspect_copy(path));
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        m_toast->show_message(u"تعذّر قراءة النسخ الاحتياطية: "_s + QString::fromUtf8(e.what()),
                              u"error"_s);
        return;
    }
    QApplication::restoreOverrideCursor();
    const std::optional<std::size_t> current =
        readable(m_load.state) ? std::optional(m_model->df().size()) : std::nullopt;
    CopiesDialog dialog(std::move(copies), current, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    restore_copy(dialog.chosen());
}

void MainWindow::restore_copy(const QString &copy)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::size_t n = 0;
    try {
        n = m_model->inventory().restore_copy(copy).count;
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        m_toast->show_message(u"فشلت الاستعادة: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return;
    }
    QApplication::restoreOverrideCursor();
    // What is in place now was read: the store may be written again.
    m_load.state = LoadState::Ok;
    m_load.reason.clear();
    _show_store_state();
    if (!_refresh_dashboard())
        return;
    m_toast->show_message(
        u"تمت استعادة النسخة الاحتياطية: %1"_s.arg(
            counted(qint64(n), {u"دواء واحد", u"دواءان", u"%1 أدوية", u"%1 دواءً", u"%1 دواء"})),
        u"success"_s, m_model->can_undo());
}

// --- the store's state: what could not be read or saved stays on screen until it is put
// right, and nothing is written over a store that was not read ---

namespace {

const QString RETRY = u"حاول مرة أخرى"_s;

} // namespace

void MainWindow::_show_store_state()
{
    Store *store = m_model->inventory().store();
    // A server out of reach is the server link's to report; it reconnects by itself.
    if (m_load.state == LoadState::Offline)
        return;
    if (!readable(m_load.state)) {
        QList<Banner::Action> actions{{u"retry"_s, RETRY}};
        if (store && !store->list_copies().isEmpty())
            actions.push_back({u"copies"_s, u"فتح نسخة احتياطية"_s});
        // A locked store may be read once the other program lets go; the others can only
        // be started again, their content kept aside.
        if (store && m_load.state != LoadState::Locked)
            actions.push_back({u"aside"_s, u"البدء من جديد وحفظ الملف جانباً"_s});
        m_banner->show_notice(load_failure_text(m_load) +
                                  u"\nيُعرض ما أمكن قراءته، ولن يُكتب في ملف البيانات شيء حتى "
                                  "تختار."_s,
                              Banner::Kind::Error, actions);
        return;
    }
    const QString unwritable = store ? store->unwritable_reason() : QString();
    if (!unwritable.isEmpty()) {
        m_banner->show_notice(u"لا يمكن حفظ أي تغيير: "_s + unwritable, Banner::Kind::Warning,
                              {{u"retry"_s, RETRY}});
        return;
    }
    if (const QStringList odd = store ? store->unread() : QStringList(); !odd.isEmpty()) {
        m_banner->show_notice(unread_text(odd), Banner::Kind::Warning, {{u"dismiss"_s, u"حسناً"_s}});
        return;
    }
    m_banner->clear();
}

void MainWindow::_saved(const SaveFailed *failure)
{
    if (!failure) {
        // A save that went through shows the store writable: the folder is probed again only
        // to take down a notice the banner still shows.
        if (readable(m_load.state) && m_banner->has_notice())
            _show_store_state();
        return;
    }
    switch (failure->why()) {
    case SaveFailed::Why::Changed:
        m_banner->show_notice(
            failure->message() +
                u"\nالتعديل باقٍ على الشاشة ولم يُحفظ. أعد تحميل ملف البيانات ليُطبَّق عليه التعديل "
                "من جديد."_s,
            Banner::Kind::Error, {{u"reload"_s, u"إعادة التحميل وتطبيق التعديل"_s}});
        break;
    case SaveFailed::Why::Blocked:
        _show_store_state();
        break;
    case SaveFailed::Why::Failed:
        m_banner->show_notice(u"لم يُحفظ التعديل، وهو باقٍ على الشاشة: "_s + failure->message(),
                              Banner::Kind::Error, {{u"retry"_s, RETRY}});
        break;
    }
}

void MainWindow::_store_action(const QString &id)
{
    // A notice that asks nothing of the user goes when read.
    if (id == u"dismiss") {
        m_banner->clear();
        return;
    }
    Store *store = m_model->inventory().store();
    if (!store)
        return;
    try {
        if (id == u"retry" && readable(m_load.state)) {
            // A save that failed is tried again; otherwise the store is looked at again.
            if (m_model->inventory().unsaved())
                after_change();
            else
                _show_store_state();
        } else if (id == u"retry" || id == u"reload") {
            _reload();
        } else if (id == u"copies") {
            open_copies();
        } else if (id == u"aside") {
            const QString aside = store->put_aside();
            m_load = {};
            m_load.copy_path = aside;
            m_toast->show_message(u"حُفظ ملف البيانات السابق جانباً في "_s + aside, u"info"_s);
            // What is on screen becomes the store.
            m_model->inventory().set_df(m_model->df());
            after_change();
            _show_store_state();
        }
    } catch (const SaveFailed &) {
        // the save observer has put its reason on the banner
    } catch (const std::exception &e) {
        m_toast->show_message(QString::fromUtf8(e.what()), u"error"_s);
    }
}

void MainWindow::_reload()
{
    Store *store = m_model->inventory().store();
    LoadResult fresh = store->load();
    m_load.state = fresh.state;
    m_load.reason = fresh.reason;
    if (!readable(fresh.state)) {
        _show_store_state();
        return;
    }
    m_banner->clear();
    QStringList missed;
    try {
        missed = m_model->inventory().reload(std::move(fresh.table));
    } catch (const SaveFailed &) {
        m_dashboard->refresh(m_model->df());
        return; // the observer shows why
    }
    m_dashboard->refresh(m_model->df());
    if (!missed.isEmpty())
        m_banner->show_notice(u"أعيد تحميل ملف البيانات، ولم يُطبَّق بعض ما عُدِّل:\n"_s +
                                  missed.join(u"\n"_s),
                              Banner::Kind::Warning, {{u"dismiss"_s, u"حسناً"_s}});
    else
        m_toast->show_message(u"أعيد تحميل ملف البيانات"_s, u"success"_s);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    Inventory &inventory = m_model->inventory();
    if (inventory.unsaved() && readable(m_load.state)) {
        try {
            inventory.save(); // once more: the disk may have room again
        } catch (const std::exception &) {
        }
    }
    if (!inventory.unsaved()) {
        event->accept();
        return;
    }
    QMessageBox box(QMessageBox::Warning, u"تغييرات لم تُحفظ"_s,
                    u"لم تُحفظ بعض التغييرات في ملف البيانات، وإذا أُغلق البرنامج الآن ضاعت."_s,
                    QMessageBox::NoButton, this);
    if (m_banner->has_notice())
        box.setInformativeText(messages::shown(m_banner->text()));
    plain_labels(box);
    QPushButton *close = box.addButton(u"إغلاق دون حفظ"_s, QMessageBox::DestructiveRole);
    QPushButton *stay = box.addButton(u"البقاء"_s, QMessageBox::RejectRole);
    close->setObjectName(u"closeAnyway"_s);
    stay->setObjectName(u"stay"_s);
    box.setDefaultButton(stay);
    box.exec();
    if (box.clickedButton() == close)
        event->accept();
    else
        event->ignore();
}
