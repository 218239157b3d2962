#include "ui/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

QString &_folder()
{
    static QString folder = QDir::homePath();
    return folder;
}

// Runs the dialog; the chosen file's folder becomes the last one.
QString _chosen(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QString path = dialog.selectedFiles().value(0);
    if (!path.isEmpty())
        _folder() = QFileInfo(path).absolutePath();
    return path;
}

} // namespace

namespace file_dialogs {

QString import_path(QWidget *parent)
{
    // Every file the import reads first, so that none is hidden at the start; every file is
    // read by its content, whatever its suffix.
    QFileDialog dialog(parent, u"اختر ملف Excel"_s, _folder(),
                       u"كل الجداول (*.xlsx *.xlsm *.xltx *.xltm *.xls *.csv *.tsv *.txt *.htm "
                       "*.html);;"
                       "Excel (*.xlsx *.xls);;"
                       "Excel بوحدات ماكرو أو قالب (*.xlsm *.xltx *.xltm);;"
                       "نص مفصول بفواصل (*.csv *.tsv *.txt);;"
                       "صفحة ويب (*.htm *.html);;"
                       "كل الملفات (*)"_s);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return _chosen(dialog);
}

QString export_path(QWidget *parent)
{
    QFileDialog dialog(parent, u"تصدير إلى Excel"_s, _folder(), u"Excel (*.xlsx)"_s);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(u"xlsx"_s);
    dialog.selectFile(u"pharmacy_stock.xlsx"_s);
    return _chosen(dialog);
}

QString last_folder()
{
    return _folder();
}

void set_last_folder(const QString &folder)
{
    _folder() = folder;
}

} // namespace file_dialogs
