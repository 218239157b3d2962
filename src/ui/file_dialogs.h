#pragma once

#include <QString>

class QWidget;

// The file dialogs of the import and export commands. Both open in the folder last used in
// this run (the home folder at first), whichever of the two used it.
namespace file_dialogs {

// The workbook to import; empty when the user cancels.
QString import_path(QWidget *parent);

// Where to export: the dialog proposes "pharmacy_stock.xlsx", asks before an existing file is
// replaced, and gives a name typed without a suffix the suffix ".xlsx" (the question about an
// existing file is asked of that name). Empty when the user cancels.
QString export_path(QWidget *parent);

// The folder the next dialog opens in.
QString last_folder();
void set_last_folder(const QString &folder);

} // namespace file_dialogs
