#include "ui/main_window.h"

#include "core/clock.h"
#include "core/excel_io.h"
#include "core/storage.h"
#include "core/store.h"
#include "core/text.h"
#include "ui/copies_dialog.h"
#include "ui/dashboard.h"
#include "ui/icons.h"
#include "ui/import_dialog.h"
#include "ui/inventory_page.h"
#include "ui/table_model.h"
#include "ui/theme.h"
#include "ui/toast.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QColor SIDEBAR_ICON{0xE2, 0xE8, 0xF0};

QPushButton *sidebar_button(const QString &text, const QString &icon_name)
{
    auto *button = new QPushButton(icons::icon(icon_name, SIDEBAR_ICON), u"  "_s + text);
    return button;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(u"Velmora — إدارة مخزون الصيدلية"_s);
    resize(1200, 760);

    // The store is found once, here; without one (no folder for it) the table stays in
    // memory and every save reports why.
    Store *store = nullptr;
    try {
        store = &default_store();
        m_load = store->load();
    } catch (const std::exception &e) {
        m_load.state = LoadState::Foreign;
        m_load.reason = QString::fromUtf8(e.what());
    }
    m_model = new DrugModel(store, std::move(m_load.table), this);
    m_load.table = {};

    m_dashboard = new Dashboard;
    m_inventory = new InventoryPage(m_model);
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
        auto *button = sidebar_button(pages[id].text, pages[id].icon);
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
    row->addWidget(m_stack, 1);
    setCentralWidget(central);

    m_toast = new Toast(central);

    // A page's command saves its own change and says how it went: changed (then its
    // message) when it saved, only the error when it did not.
    connect(m_inventory, &InventoryPage::changed, this, [this] { after_change(); });
    connect(
        m_inventory, &InventoryPage::notify, m_toast,
        [this](const QString &text, const QString &kind) { m_toast->show_message(text, kind); });
    connect(m_dashboard, &Dashboard::open_filter, this, &MainWindow::show_filtered);

    qApp->setStyleSheet(stylesheet(m_mode));
    m_dashboard->refresh(m_model->df());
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
            save(m_model->df());
    } catch (const std::exception &e) {
        m_toast->show_message(u"فشل الحفظ: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return false;
    }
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
    qApp->setStyleSheet(stylesheet(m_mode));
    const bool dark = m_mode == u"dark"_s;
    m_theme_button->setText(dark ? u"  الوضع الفاتح"_s : u"  الوضع المظلم"_s);
    m_theme_button->setIcon(icons::icon(dark ? u"fa5s.sun"_s : u"fa5s.moon"_s, SIDEBAR_ICON));
}

void MainWindow::show_filtered(const QString &mode)
{
    m_inventory->set_filter(mode);
    m_nav->button(1)->setChecked(true);
    go(1);
}

void MainWindow::import_excel()
{
    const QString path = QFileDialog::getOpenFileName(this, u"اختر ملف Excel"_s, QString(),
                                                      u"Excel (*.xlsx *.xls)"_s);
    if (path.isEmpty())
        return;
    import_file(path);
}

void MainWindow::import_file(const QString &path)
{
    RawTable raw;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            raw = read_raw(path);
        } catch (const std::exception &e) {
            QApplication::restoreOverrideCursor();
            m_toast->show_message(u"تعذّر قراءة الملف: "_s + QString::fromUtf8(e.what()),
                                  u"error"_s);
            return;
        }
        QApplication::restoreOverrideCursor();
    }

    ImportDialog dialog(raw.columns, this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::size_t n = 0;
    try {
        // Replacing the whole inventory asks no question: the inventory keeps a copy of the
        // store first.
        n = m_model->import_rows(apply_mapping(raw, dialog.mapping()), dialog.append()).count;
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
    m_toast->show_message(u"تم استيراد %1 دواء بنجاح"_s.arg(n), u"success"_s);
}

void MainWindow::export_excel()
{
    const QString path = QFileDialog::getSaveFileName(
        this, u"تصدير إلى Excel"_s, u"pharmacy_stock.xlsx"_s, u"Excel (*.xlsx)"_s);
    if (path.isEmpty())
        return;
    export_file(path);
}

void MainWindow::export_file(const QString &path)
{
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ::export_excel(m_model->df(), path);
        QApplication::restoreOverrideCursor();
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        m_toast->show_message(u"فشل التصدير: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return;
    }
    m_toast->show_message(u"تم تصدير الملف بنجاح"_s, u"success"_s);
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
    CopiesDialog dialog(std::move(copies), m_model->df().size(), this);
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
    try {
        m_dashboard->refresh(m_model->df());
    } catch (const std::exception &e) {
        m_toast->show_message(u"تعذّر تحديث لوحة التحكم: "_s + QString::fromUtf8(e.what()),
                              u"error"_s);
        return;
    }
    m_toast->show_message(u"تمت استعادة النسخة الاحتياطية: %1 دواء"_s.arg(grouped(qint64(n))),
                          u"success"_s);
}
