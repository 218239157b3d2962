#include "ui/import_dialog.h"

ImportDialog::ImportDialog(const std::vector<Cell> &, QWidget *parent)
    : QDialog(parent)
{
}

ColumnMapping ImportDialog::mapping() const
{
    return {};
}

bool ImportDialog::append() const
{
    return false;
}

void ImportDialog::_validate() {}
