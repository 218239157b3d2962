#include "ui/drug_dialog.h"

DrugDialog::DrugDialog(QWidget *parent, const std::optional<DrugRecord> &)
    : QDialog(parent)
{
}

DrugRecord DrugDialog::values() const
{
    return {};
}

void DrugDialog::_validate() {}
