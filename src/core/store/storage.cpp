#include "core/store/storage.h"

#include "core/store/store.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

QString db_path()
{
    const QByteArray appdata = qgetenv("APPDATA");
    const QString base =
        qEnvironmentVariableIsSet("APPDATA") ? QString::fromLocal8Bit(appdata) : QDir::homePath();
    const QString folder = base.isEmpty() ? u"Velmora"_s : base + u"/Velmora"_s;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw VelmoraError(u"تعذّر إنشاء مجلد البيانات: "_s + folder);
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
