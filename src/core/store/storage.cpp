#include "core/store/storage.h"

#include "core/store/store.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Why the folder could not be made: the nearest part of its path that exists is a file, or
// a folder in which nothing may be created.
QString folder_failure(const QString &folder)
{
    QString part = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo::exists(part) && QFileInfo(part).absolutePath() != part)
        part = QFileInfo(part).absolutePath();
    const QFileInfo found(part);
    if (found.exists() && !found.isDir())
        return u"تعذّر إنشاء مجلد البيانات %1: %2 ملف وليس مجلداً، فلا يُحفظ المخزون في أي مكان."_s
            .arg(folder, part);
    if (found.isDir() && !found.isWritable())
        return u"تعذّر إنشاء مجلد البيانات %1: لا يُسمح بإنشاء شيء في المجلد %2، فلا يُحفظ المخزون "
               "في أي مكان."_s.arg(folder, part);
    return u"تعذّر إنشاء مجلد البيانات %1، فلا يُحفظ المخزون في أي مكان."_s.arg(folder);
}

} // namespace

QString db_path()
{
    const QByteArray appdata = qgetenv("APPDATA");
    const QString base =
        qEnvironmentVariableIsSet("APPDATA") ? QString::fromLocal8Bit(appdata) : QDir::homePath();
    const QString folder = base.isEmpty() ? u"Velmora"_s : base + u"/Velmora"_s;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw DataFolderError(folder_failure(folder), folder);
    return folder + u"/pharmacy.db"_s;
}

DrugTable load()
{
    try {
        return default_store().load().table;
    } catch (const std::exception &) {
        return empty_df(); // the folder could not be made
    }
}

void save(const DrugTable &table)
{
    default_store().save(table);
}
