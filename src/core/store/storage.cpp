#include "core/store/storage.h"

#include "core/store/pg_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// The store of open_store(), read; a store that cannot be read is a failure with its
// reason.
LoadResult _read(Store &store)
{
    LoadResult result = store.load();
    if (!readable(result.state))
        throw StoreBlocked(load_failure_text(result));
    return result;
}

} // namespace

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

QString target_refusal(const QString &target)
{
    QString store;
    try {
        store = db_path();
    } catch (const VelmoraError &) {
        return {};
    }
    return export_target_refusal(target, store);
}

std::unique_ptr<Store> open_store()
{
    const QString server = server_conninfo();
    if (!server.isEmpty()) {
        auto store = std::make_unique<PgStore>(server);
        // Beside the local file, one per server, named without anything of the string.
        const QString name = QString::fromLatin1(
            QCryptographicHash::hash(store->describe().toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(16));
        try {
            store->set_cache_file(QFileInfo(db_path()).path() + u"/server-"_s + name +
                                  u".cache.json"_s);
        } catch (const std::exception &) {
            // no folder for it: no cache
        }
        return store;
    }
    return std::make_unique<SqliteStore>(db_path());
}

DrugTable load()
{
    const std::unique_ptr<Store> store = open_store();
    return std::move(_read(*store).table);
}

void save(const DrugTable &table)
{
    const std::unique_ptr<Store> store = open_store();
    _read(*store);
    store->save(table);
}
