#include "ui/inventory_page.h"

#include "ui/drug_dialog.h"
#include "ui/figure_delegate.h"
#include "ui/icons.h"
#include "ui/report_actions.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

const std::array<std::pair<QStringView, QStringView>, 4> InventoryPage::FILTERS = {{
    {FILTER_KEYS[std::size_t(StockFilter::All)], u"كل الأدوية"},
    {FILTER_KEYS[std::size_t(StockFilter::Low)], u"مخزون منخفض"},
    {FILTER_KEYS[std::size_t(StockFilter::Expiring)], u"قريبة الانتهاء"},
    {FILTER_KEYS[std::size_t(StockFilter::Expired)], u"منتهية الصلاحية"},
}};

namespace {

QPushButton *_button(const QString &icon_name, const QColor &color, const QString &text)
{
    return new QPushButton(icons::icon(icon_name, color), text);
}

} // namespace

InventoryPage::InventoryPage(DrugModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_proxy(new DrugProxy(this))
{
    setObjectName(u"page"_s);
    m_proxy->setSourceModel(model);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(14);

    auto *title = new QLabel(u"المخزون"_s);
    title->setObjectName(u"pageTitle"_s);
    layout->addWidget(title);

    auto *bar = new QHBoxLayout;
    m_search = new QLineEdit;
    m_search->setObjectName(u"searchBox"_s);
    m_search->setPlaceholderText(u"ابحث بالاسم أو رقم التشغيلة…"_s);
    m_search->setClearButtonEnabled(true);
    bar->addWidget(m_search, 1);

    m_filter = new QComboBox;
    m_filter->setObjectName(u"filterCombo"_s);
    for (const auto &[mode, label] : FILTERS)
        m_filter->addItem(label.toString(), mode.toString());
    m_filter->setCurrentIndex(0);
    bar->addWidget(m_filter);

    auto *add = _button(u"fa5s.plus"_s, Qt::white, u" إضافة"_s);
    add->setObjectName(u"primary"_s);
    auto *edit = _button(u"fa5s.edit"_s, QColor(0x64, 0x74, 0x8B), u" تعديل"_s);
    auto *del = _button(u"fa5s.trash"_s, QColor(0xDC, 0x26, 0x26), u" حذف"_s);
    del->setObjectName(u"danger"_s);
    bar->addWidget(add);
    bar->addWidget(edit);
    bar->addWidget(del);
    auto *reports = new ReportActions(this);
    connect(reports, &ReportActions::notify, this, &InventoryPage::notify);
    bar->addWidget(reports->button());
    layout->addLayout(bar);

    m_view = new QTableView;
    m_view->setObjectName(u"inventoryTable"_s);
    m_view->setModel(m_proxy);
    // Rows stand in the model's order until the user picks a column: no column chosen,
    // no indicator shown; the first click on a header sorts by it ascending.
    QHeaderView *header = m_view->horizontalHeader();
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_view->setSortingEnabled(true);
    header->setSortIndicatorShown(false);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    auto *figures = new FigureDelegate(m_view);
    for (int column : {COL_QTY, COL_COST, COL_PRICE, COL_EXPIRY})
        m_view->setItemDelegateForColumn(column, figures);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COL_NAME, QHeaderView::Stretch);
    layout->addWidget(m_view, 1);

    m_count = new QLabel;
    m_count->setObjectName(u"muted"_s);
    layout->addWidget(m_count);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_proxy->set_text(text);
        update_count();
    });
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] {
        m_proxy->set_mode(m_filter->currentData().toString());
        update_count();
    });
    connect(add, &QPushButton::clicked, this, [this] { add_drug(); });
    connect(edit, &QPushButton::clicked, this, [this] { edit_selected(); });
    connect(del, &QPushButton::clicked, this, [this] { delete_selected(); });
    connect(m_view, &QTableView::doubleClicked, this, [this] { edit_selected(); });
    // The proxy was connected to the model first, so it has its rows when these run.
    connect(m_model, &DrugModel::modelReset, this, &InventoryPage::update_count);
    // An edit can move a row in or out of the current search or filter.
    connect(m_model, &DrugModel::dataChanged, this, &InventoryPage::update_count);
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [header] { header->setSortIndicatorShown(true); });

    // Delete and Enter act on the table's selection only while the table has the focus,
    // so that they keep their meaning in the search box.
    auto *remove_key = new QShortcut(QKeySequence::Delete, m_view);
    remove_key->setContext(Qt::WidgetShortcut);
    connect(remove_key, &QShortcut::activated, this, [this] { delete_selected(); });
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *edit_key = new QShortcut(key, m_view);
        edit_key->setContext(Qt::WidgetShortcut);
        connect(edit_key, &QShortcut::activated, this, [this] { edit_selected(); });
    }
    auto *add_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    add_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(add_key, &QShortcut::activated, this, [this] { add_drug(); });
    auto *find_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    find_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find_key, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });

    update_count();
}

void InventoryPage::update_count()
{
    m_count->setText(u"عرض %1 من %2 دواء"_s.arg(m_proxy->rowCount()).arg(m_model->rowCount()));
}

void InventoryPage::set_filter(const QString &mode)
{
    const int found = m_filter->findData(mode);
    m_filter->setCurrentIndex(found < 0 ? 0 : found);
}

std::vector<int> InventoryPage::_selected_rows() const
{
    std::vector<int> rows;
    const QModelIndexList selected = m_view->selectionModel()->selectedRows();
    rows.reserve(std::size_t(selected.size()));
    for (const QModelIndex &index : selected)
        rows.push_back(m_proxy->mapToSource(index).row());
    return rows;
}

bool InventoryPage::_run(const std::function<void()> &command, const QString &failure,
                         const QString &success)
{
    try {
        command();
    } catch (const SaveFailed &e) {
        // The change is in the table, not in the store.
        emit notify(u"فشل الحفظ: "_s + e.message(), u"error"_s);
        return false;
    } catch (const std::exception &e) {
        emit notify(failure + QString::fromUtf8(e.what()), u"error"_s);
        return false;
    }
    emit changed();
    emit notify(success, u"success"_s);
    return true;
}

void InventoryPage::add_drug()
{
    DrugDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const DrugRecord record = dialog.values();
    _run([&] { m_model->add(record); }, u"فشلت الإضافة: "_s, u"تمت إضافة الدواء"_s);
}

void InventoryPage::edit_selected()
{
    const std::vector<int> rows = _selected_rows();
    if (rows.size() != 1) {
        emit notify(u"اختر دواءً واحداً للتعديل"_s, u"info"_s);
        return;
    }
    const int row = rows.front();
    if (row < 0 || std::size_t(row) >= m_model->df().size())
        return;
    const DrugRecord current = m_model->df()[std::size_t(row)];
    DrugDialog dialog(this, current);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const DrugRecord record = dialog.values();
    _run([&] { m_model->update(row, record); }, u"فشل التعديل: "_s, u"تم حفظ التعديلات"_s);
}

void InventoryPage::delete_selected()
{
    const std::vector<int> rows = _selected_rows();
    if (rows.empty()) {
        emit notify(u"لم يتم تحديد أي دواء"_s, u"info"_s);
        return;
    }
    const auto answer =
        QMessageBox::question(this, u"تأكيد الحذف"_s, u"هل تريد حذف %1 دواء؟"_s.arg(rows.size()),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Several rows at once: the inventory keeps a safety copy of the store first.
    _run([&] { m_model->remove(rows); }, u"فشل الحذف: "_s, u"تم الحذف"_s);
}
