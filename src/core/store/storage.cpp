/*
 * Chooses where the inventory is kept and opens it: a server when server_conninfo gives a string,
 * else an SQLite file in the data folder. db_path makes that folder on each call and throws
 * DataFolderError when it can't. open_store lets that error out for the local file but not for a
 * server's cache, and open_window_store turns it into an UnavailableStore. load and save each open
 * a store of their own, so they share no state between calls.
 */
#include "core/store/storage.h"

#include "core/store/pg_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Why the folder could not be made: the nearest part of its path that exists is a file, or
// a folder in which nothing may be created.
QString folder_failure(const QString &folder)
{
    QString part = QDir::cleanPath(QDir(folder).absolutePath());
    // Climbs to the nearest existing ancestor: with only /a present, /a/b/Velmora ends at /a. The
    // second test stops at the root, which is its own parent.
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
    // APPDATA set but empty leaves base empty; the relative name then avoids "/Velmora" at the
    // root.
    const QString folder = base.isEmpty() ? u"Velmora"_s : base + u"/Velmora"_s;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw DataFolderError(folder_failure(folder), folder);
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
    // Outside the try, so only a db_path failure counts as no refusal.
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
            // db_path can throw here too; the server store is still returned, without a cache
            // file.
            store->set_cache_file(QFileInfo(db_path()).path() + u"/server-"_s + name +
                                  u".cache.json"_s);
        } catch (const std::exception &) {
            // no folder for it: no cache
        }
        return store;
    }
    return std::make_unique<SqliteStore>(db_path());
}

std::unique_ptr<Store> open_window_store()
{
    try {
        return open_store();
    } catch (const DataFolderError &e) {
        return std::make_unique<UnavailableStore>(e.folder(), e.message());
    }
}

DrugTable load()
{
    const std::unique_ptr<Store> store = open_store();
    return std::move(load_readable(*store).table);
}

void save(const DrugTable &table)
{
    const std::unique_ptr<Store> store = open_store();
    // The result is dropped but the call matters: it throws on an unreadable store, and a local
    // store records the generation that its write compares. Changes made before this read are
    // therefore replaced, not detected.
    load_readable(*store);
    store->save(table);
}
