#include "ui/inventory_page.h"

const std::array<std::pair<QStringView, QStringView>, 4> InventoryPage::FILTERS = {};

InventoryPage::InventoryPage(DrugModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_proxy(new DrugProxy(this))
{
    setObjectName(QStringLiteral("page"));
    m_proxy->setSourceModel(model);
}

void InventoryPage::update_count() {}
void InventoryPage::set_filter(const QString &) {}
std::vector<int> InventoryPage::_selected_rows() const
{
    return {};
}
void InventoryPage::add_drug() {}
void InventoryPage::edit_selected() {}
void InventoryPage::delete_selected() {}
