#include "core/backups.h"

#include "core/data.h"
#include "core/storage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The same patience with another process's lock as the store itself.
constexpr int BUSY_TIMEOUT_MS = 5000;

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// Copy names: stamp, then an optional counter for copies made within one second.
const QRegularExpression COPY_NAME(uR"(^pharmacy-(\d{8}-\d{6})(?:-(\d+))?\.db$)"_s);

QString sqlite_reason(sqlite3 *db, int rc)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
}

// Opens a database without creating it; throws the reason as plain text.
Db open_existing(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    Db db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        throw VelmoraError(sqlite_reason(db.get(), rc));
    sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
    return db;
}

void exec(sqlite3 *db, const char *sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw VelmoraError(sqlite_reason(db, rc));
}

// Copies the database at source into a new file at target with the online backup API,
// inside a read transaction of the source: the snapshot is consistent even when another
// process writes, and a journal left by an interrupted save is rolled back first. A
// partial target is removed. Throws the reason as plain text.
void copy_database(const QString &source, const QString &target, int source_flags)
{
    QFile::remove(target);
    try {
        Db from = open_existing(source, source_flags);
        exec(from.get(), "BEGIN");
        exec(from.get(), "SELECT count(*) FROM sqlite_master"); // takes the read lock
        Db to = open_existing(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!backup)
            throw VelmoraError(sqlite_reason(to.get(), SQLITE_ERROR));
        const int step = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE)
            throw VelmoraError(QString::fromUtf8(sqlite3_errstr(step)));
        if (sqlite3_errcode(to.get()) != SQLITE_OK)
            throw VelmoraError(sqlite_reason(to.get(), SQLITE_ERROR));
        const int closed = sqlite3_close(to.release());
        if (closed != SQLITE_OK)
            throw VelmoraError(QString::fromUtf8(sqlite3_errstr(closed)));
    } catch (...) {
        QFile::remove(target);
        QFile::remove(target + u"-journal"_s);
        throw;
    }
}

// Whether the file is an SQLite database that holds a table "drugs" and passes a quick
// check. Gives the reason when it is not.
QString unusable_reason(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return u"الملف غير موجود"_s;
    try {
        Db db = open_existing(path, SQLITE_OPEN_READONLY);
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(db.get(),
                               "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                               "AND name = 'drugs'), (SELECT quick_check FROM pragma_quick_check)",
                               -1, &raw, nullptr) != SQLITE_OK)
            return sqlite_reason(db.get(), SQLITE_ERROR);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            return sqlite_reason(db.get(), SQLITE_ERROR);
        if (sqlite3_column_int(st.get(), 0) != 1)
            return u"لا يحتوي على جدول الأدوية"_s;
        const auto *check = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1));
        if (!check || qstrcmp(check, "ok") != 0)
            return u"الملف تالف"_s;
        return {};
    } catch (const VelmoraError &e) {
        return e.message();
    }
}

struct CopyName
{
    QString path;
    QString stamp;
    int counter;
};

std::vector<CopyName> copies_newest_first()
{
    std::vector<CopyName> copies;
    const QDir dir(backups_dir());
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = COPY_NAME.match(name);
        if (m.hasMatch())
            copies.push_back({dir.filePath(name), m.captured(1),
                              m.captured(2).isEmpty() ? 1 : m.captured(2).toInt()});
    }
    std::sort(copies.begin(), copies.end(), [](const CopyName &a, const CopyName &b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.counter > b.counter;
    });
    return copies;
}

// A name no file has yet, after the local time now.
QString new_copy_path(const QDir &dir)
{
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString path = dir.filePath(u"pharmacy-"_s + stamp + u".db"_s);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(u"pharmacy-"_s + stamp + u'-' + QString::number(n) + u".db"_s);
    return path;
}

QDir ready_backups_dir()
{
    const QString folder = backups_dir();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw VelmoraError(u"تعذّر إنشاء مجلد النسخ الاحتياطية: "_s + folder);
    return QDir(folder);
}

void remove_oldest()
{
    const std::vector<CopyName> copies = copies_newest_first();
    for (size_t i = KEEP_BACKUPS; i < copies.size(); ++i)
        QFile::remove(copies[i].path);
}

bool has_store(const QString &store)
{
    const QFileInfo info(store);
    return info.exists() && (!info.isFile() || info.size() > 0);
}

} // namespace

QString backups_dir()
{
    return QFileInfo(db_path()).path() + u"/backups"_s;
}

QString make_backup()
{
    const QString store = db_path();
    if (!has_store(store))
        return {};
    const QDir dir = ready_backups_dir();
    const QString copy = new_copy_path(dir);
    const QString part = copy + u".part"_s;
    try {
        try {
            copy_database(store, part, SQLITE_OPEN_READWRITE);
        } catch (const VelmoraError &) {
            // A store SQLite cannot read is still kept, byte for byte.
            QFile::remove(part);
            if (!QFileInfo(store).isFile() || unusable_reason(store).isEmpty() ||
                !QFile::copy(store, part))
                throw;
        }
        if (!QFile::rename(part, copy))
            throw VelmoraError(u"تعذّرت تسمية الملف"_s);
    } catch (const VelmoraError &e) {
        QFile::remove(part);
        throw VelmoraError(u"تعذّر إنشاء النسخة الاحتياطية "_s + copy + u": "_s + e.message());
    }
    remove_oldest();
    return copy;
}

QStringList list_backups()
{
    QStringList paths;
    for (const CopyName &c : copies_newest_first())
        paths << c.path;
    return paths;
}

void restore_backup(const QString &copy)
{
    const QString reason = unusable_reason(copy);
    if (!reason.isEmpty())
        throw VelmoraError(u"لا يمكن الاسترجاع من "_s + copy + u": "_s + reason);
    const QString store = db_path();

    // The chosen copy is read first: keeping the current store may remove the oldest copy,
    // which may be the chosen one.
    const QString incoming = store + u".restore"_s;
    try {
        copy_database(copy, incoming, SQLITE_OPEN_READONLY);
    } catch (const VelmoraError &e) {
        throw VelmoraError(u"لا يمكن الاسترجاع من "_s + copy + u": "_s + e.message());
    }

    try {
        if (has_store(store)) {
            const bool unreadable = !unusable_reason(store).isEmpty();
            make_backup();
            // A journal beside an unreadable file belongs to nothing that can be restored.
            if (unreadable)
                QFile::remove(store + u"-journal"_s);
        }
        // rename(2) replaces the store in one step, so a crash leaves either file whole.
        if (std::rename(QFile::encodeName(incoming).constData(),
                        QFile::encodeName(store).constData()) != 0)
            throw VelmoraError(u"تعذّر وضع النسخة مكان ملف البيانات: "_s + store);
    } catch (...) {
        QFile::remove(incoming);
        throw;
    }
}
