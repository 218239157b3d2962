// The safety copies of the SQLite store: making, checking, rotating and restoring them.

#include "core/base/clock.h"
#include "core/base/durable.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"
#include "core/store/store_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using sqlite::Connection;
using sqlite::OpenMode;
using sqlite::SqliteError;
using sqlite::Statement;
using store_files::has_content;

namespace {

// Copy names: stamp, then an optional counter for copies made within one second.
const QRegularExpression COPY_NAME(uR"(^pharmacy-(\d{8}-\d{6})(?:-(\d+))?\.db$)"_s);
const QString STAMP = u"yyyyMMdd-HHmmss"_s;

// The copies' own record, beside them: one line for each copy made, in the order made,
// "<sequence>\t<name>\t<good>\t<size>\t<modified>\t<made before>". The sequence, not the
// time in a copy's name, tells newer from older: a clock set wrong and put right gives names
// out of order. Whether a copy could be restored is kept with its size and time of change,
// so that rotation reads again only a copy that changed since.
const QString INDEX = u"copies.index"_s;

struct IndexEntry
{
    qint64 sequence = 0;
    bool good = false;
    qint64 size = -1;
    qint64 modified = -1;
    QString before;
};

struct CopyIndex
{
    QHash<QString, IndexEntry> entries; // by file name
    qint64 last = 0;                    // the highest sequence given
};

CopyIndex read_index(const QString &folder)
{
    CopyIndex index;
    QFile file(QDir(folder).filePath(INDEX));
    if (!file.open(QIODevice::ReadOnly))
        return index;
    // A record larger than this is not ours: it is read no further.
    constexpr qint64 MAX_INDEX_BYTES = qint64(1) << 20;
    const QList<QByteArray> lines = file.read(MAX_INDEX_BYTES).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() != 6)
            continue;
        bool ok = false;
        IndexEntry entry;
        entry.sequence = parts[0].toLongLong(&ok);
        const QString name = QString::fromUtf8(parts[1]);
        if (!ok || entry.sequence <= 0 || !COPY_NAME.match(name).hasMatch())
            continue;
        entry.good = parts[2] == "1";
        entry.size = parts[3].toLongLong();
        entry.modified = parts[4].toLongLong();
        entry.before = QString::fromUtf8(parts[5]);
        index.entries.insert(name, entry);
        index.last = std::max(index.last, entry.sequence);
    }
    return index;
}

// The record again, of the copies still there; written beside and then put in place, so that
// it is whole or as before.
void write_index(const QString &folder, const CopyIndex &index)
{
    const QDir dir(folder);
    std::vector<std::pair<qint64, QString>> order;
    for (auto it = index.entries.cbegin(); it != index.entries.cend(); ++it) {
        if (QFileInfo::exists(dir.filePath(it.key())))
            order.emplace_back(it.value().sequence, it.key());
    }
    std::sort(order.begin(), order.end());
    QByteArray text;
    for (const auto &[sequence, name] : order) {
        const IndexEntry &e = index.entries[name];
        QString before = e.before;
        before.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
        text += QByteArray::number(sequence) + '\t' + name.toUtf8() + '\t' + (e.good ? "1" : "0") +
                '\t' + QByteArray::number(e.size) + '\t' + QByteArray::number(e.modified) + '\t' +
                before.toUtf8() + '\n';
    }
    const QString part = dir.filePath(INDEX + u".part"_s);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
        !file.flush()) {
        file.close();
        QFile::remove(part);
        throw VelmoraError(u"تعذّر كتابة سجل النسخ الاحتياطية "_s + part);
    }
    file.close();
    replace_file(part, dir.filePath(INDEX));
}

// The size and time of change by which a copy's record is known to be still its own.
void stamp_entry(IndexEntry &entry, const QString &path)
{
    const QFileInfo info(path);
    entry.size = info.size();
    entry.modified = info.lastModified().toMSecsSinceEpoch();
}

bool entry_current(const IndexEntry &entry, const QString &path)
{
    const QFileInfo info(path);
    return info.size() == entry.size && info.lastModified().toMSecsSinceEpoch() == entry.modified;
}

// The pages of the open database into a new file at target, within whatever transaction
// the caller holds on it.
void backup_into(Connection &from, const QString &target, int busy_ms)
{
    Connection to(target, OpenMode::ReadWriteCreate, busy_ms);
    sqlite3_backup *backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!backup)
        to.fail({});
    const int step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        to.fail({}, step);
    if (sqlite3_errcode(to.handle()) != SQLITE_OK)
        to.fail({});
    to.close({});
}

void remove_partial(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + u"-journal"_s);
}

// SQLite's first complaint about the open database, empty when integrity_check finds
// none.
QString integrity_problem(Connection &db)
{
    Statement st(db, "PRAGMA integrity_check(1)", u"تعذّر فحص الملف"_s);
    const QString result = st.step() ? st.column_text(0) : u"لا نتيجة للفحص"_s;
    return result == u"ok" ? QString() : result;
}

QString integrity_problem(const QString &path, int busy_ms)
{
    try {
        Connection db(path, OpenMode::ReadOnly, busy_ms);
        return integrity_problem(db);
    } catch (const SqliteError &e) {
        return e.message();
    }
}

// The store's content into the new file part, made while holding a read lock on the store
// so that no other program can write it meanwhile. A store another program holds is never
// copied (throws, busy()); one SQLite cannot read at all is copied byte for byte. Returns
// whether the copy passes integrity_check; a copy that fails it while the store passes is
// torn, and throws.
bool copy_store(const QString &store, const QString &part, int busy_ms)
{
    remove_partial(part);
    try {
        Connection from(store, OpenMode::ReadWrite, busy_ms);
        sqlite::Transaction read(from, false);
        // takes the read lock
        from.exec("SELECT count(*) FROM sqlite_master", u"تعذّر قراءة ملف البيانات"_s);
        backup_into(from, part, busy_ms);
        if (integrity_problem(part, busy_ms).isEmpty())
            return true;
        if (integrity_problem(from).isEmpty())
            throw VelmoraError(u"النسخة لم تجتز فحص السلامة"_s);
        return false; // a faithful copy of a damaged store, listed as damaged
    } catch (const SqliteError &e) {
        remove_partial(part);
        if (!e.damaged())
            throw;
    } catch (...) {
        remove_partial(part);
        throw;
    }
    // No database SQLite can read, so none it can be writing either: its bytes.
    if (!QFileInfo(store).isFile() || !QFile::copy(store, part))
        throw VelmoraError(u"تعذّر نسخ الملف"_s);
    return false;
}

// What the open database offers to load: empty when its table "drugs" has a name column
// (matched ignoring case), else why not.
QString shape_problem(Connection &db)
{
    Statement st(db, "SELECT name FROM pragma_table_info('drugs')", u"تعذّر قراءة الملف"_s);
    bool any = false;
    while (st.step()) {
        any = true;
        if (st.column_text(0).compare(u"name"_s, Qt::CaseInsensitive) == 0)
            return {};
    }
    return any ? u"جدول الأدوية بلا عمود للاسم (name)"_s : u"لا يحتوي على جدول الأدوية"_s;
}

// The copy's checks after integrity: its shape, then the reader load uses on a store.
void read_as_store(CopyInfo &info, int busy_ms)
{
    try {
        Connection db(info.path, OpenMode::ReadOnly, busy_ms);
        info.reason = shape_problem(db);
        if (!info.reason.isEmpty()) {
            info.state = LoadState::Foreign;
            return;
        }
    } catch (const SqliteError &e) {
        info.state = e.busy() ? LoadState::Locked : LoadState::Damaged;
        info.reason = e.message();
        return;
    }
    LoadResult loaded = SqliteStore(info.path, busy_ms).load();
    info.state = loaded.state;
    info.reason = loaded.reason;
    if (loaded.state == LoadState::Ok)
        info.drugs = loaded.table.size();
}

QDateTime made_at(const QString &path)
{
    const QRegularExpressionMatch m = COPY_NAME.match(QFileInfo(path).fileName());
    return m.hasMatch() ? QDateTime::fromString(m.captured(1), STAMP) : QDateTime();
}

CopyInfo inspect(const QString &path, int busy_ms)
{
    CopyInfo info;
    info.path = path;
    info.made = made_at(path);
    const QFileInfo file(path);
    if (!file.isFile() || file.size() == 0) {
        info.state = LoadState::NoStore;
        info.reason = file.isFile() ? u"الملف فارغ"_s : u"الملف غير موجود"_s;
        return info;
    }
    info.reason = integrity_problem(path, busy_ms);
    if (!info.reason.isEmpty()) {
        info.state = LoadState::Damaged;
        info.reason = u"الملف تالف: "_s + info.reason;
        return info;
    }
    read_as_store(info, busy_ms);
    return info;
}

struct CopyName
{
    QString path;
    QString stamp;
    int counter;
    qint64 sequence; // 0: made before the copies were recorded, older than any recorded one
};

std::vector<CopyName> copies_newest_first(const QString &folder, const CopyIndex &index)
{
    std::vector<CopyName> copies;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = COPY_NAME.match(name);
        if (m.hasMatch()) {
            const auto entry = index.entries.constFind(name);
            copies.push_back({dir.filePath(name), m.captured(1),
                              m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(),
                              entry == index.entries.cend() ? 0 : entry->sequence});
        }
    }
    std::sort(copies.begin(), copies.end(), [](const CopyName &a, const CopyName &b) {
        if (a.sequence != b.sequence)
            return a.sequence > b.sequence;
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.counter > b.counter;
    });
    return copies;
}

// A name no file has yet, after the local time now.
QString new_copy_path(const QDir &dir)
{
    const QString stamp = now().toString(STAMP);
    QString path = dir.filePath(u"pharmacy-"_s + stamp + u".db"_s);
    for (int n = 2; QFileInfo::exists(path) || QFileInfo::exists(path + u".part"_s); ++n)
        path = dir.filePath(u"pharmacy-"_s + stamp + u'-' + QString::number(n) + u".db"_s);
    return path;
}

} // namespace

void store_files::copy_database(const QString &source, const QString &target, OpenMode source_mode,
                                int busy_ms)
{
    remove_partial(target);
    try {
        Connection from(source, source_mode, busy_ms);
        sqlite::Transaction read(from, false);
        from.exec("SELECT count(*) FROM sqlite_master", {}); // takes the read lock
        backup_into(from, target, busy_ms);
    } catch (...) {
        remove_partial(target);
        throw;
    }
}

QString Store::make_copy(const QString &before)
{
    const QString copy = make_pending_copy(before);
    if (!copy.isEmpty())
        keep_copy(copy);
    return copy;
}

QString SqliteStore::copies_dir() const
{
    return QFileInfo(m_path).path() + u"/backups"_s;
}

QString SqliteStore::make_pending_copy(const QString &before)
{
    if (!has_content(m_path))
        return {};
    const QString folder = copies_dir();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw VelmoraError(u"تعذّر إنشاء مجلد النسخ الاحتياطية: "_s + folder);
    const QString copy = new_copy_path(QDir(folder));
    // Written beside its final name, checked, synced, and only then given that name: a copy
    // that is listed is whole, also after a power cut.
    const QString part = copy + u".part"_s;
    bool good = false;
    try {
        if (copy_store(m_path, part, m_busy_ms)) {
            CopyInfo info;
            info.path = part;
            read_as_store(info, m_busy_ms);
            good = info.state == LoadState::Ok;
        }
        replace_file(part, copy);
        // Recorded with the next sequence; a copy that cannot be recorded is not kept, as it
        // would pass for older than every recorded one.
        CopyIndex index = read_index(folder);
        IndexEntry entry;
        entry.sequence = index.last + 1;
        entry.good = good;
        entry.before = before;
        stamp_entry(entry, copy);
        index.entries.insert(QFileInfo(copy).fileName(), entry);
        try {
            write_index(folder, index);
        } catch (...) {
            QFile::remove(copy);
            throw;
        }
    } catch (const VelmoraError &e) {
        remove_partial(part);
        throw VelmoraError(u"تعذّر إنشاء النسخة الاحتياطية "_s + copy + u": "_s + e.message());
    }
    m_fresh_copy = copy;
    m_fresh_good = good;
    return copy;
}

void SqliteStore::keep_copy(const QString &copy)
{
    const QString folder = copies_dir();
    const CopyIndex index = read_index(folder);
    const std::vector<CopyName> copies = copies_newest_first(folder, index);
    const QString name = QFileInfo(copy).fileName();
    const QString fresh = QFileInfo(m_fresh_copy).fileName();
    std::vector<bool> keep(copies.size(), false);
    int kept = 0;
    const auto take = [&](std::size_t i) {
        if (!keep[i]) {
            keep[i] = true;
            ++kept;
        }
    };
    // The copy just kept stays. Then the copies that can be restored, newest first (by the
    // order they were made in), up to KEEP_BACKUPS; damaged copies only fill what room is
    // left, so they are the first to go and never push out a good one.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (QFileInfo(copies[i].path).fileName() == name)
            take(i);
    }
    std::vector<bool> good(copies.size(), false);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const QString file = QFileInfo(copies[i].path).fileName();
        const auto entry = index.entries.constFind(file);
        if (file == fresh)
            good[i] = m_fresh_good;
        else if (entry != index.entries.cend() && entry_current(*entry, copies[i].path))
            good[i] = entry->good;
        else
            good[i] = inspect(copies[i].path, m_busy_ms).state == LoadState::Ok;
    }
    for (std::size_t i = 0; i < copies.size() && kept < KEEP_BACKUPS; ++i) {
        if (good[i])
            take(i);
    }
    for (std::size_t i = 0; i < copies.size() && kept < KEEP_BACKUPS; ++i)
        take(i);
    bool removed = false;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (!keep[i]) {
            QFile::remove(copies[i].path);
            removed = true;
        }
    }
    if (removed) {
        sync_folder_quietly(folder);
        try {
            write_index(folder, index); // without the copies removed
        } catch (const VelmoraError &) {
            // the lines of removed copies are left out at the next write
        }
    }
}

void SqliteStore::drop_copy(const QString &copy)
{
    QFile::remove(copy);
    if (copy == m_fresh_copy)
        m_fresh_copy.clear();
    sync_folder_quietly(QFileInfo(copy).path());
}

QStringList SqliteStore::list_copies() const
{
    QStringList paths;
    const QString folder = copies_dir();
    for (const CopyName &c : copies_newest_first(folder, read_index(folder)))
        paths << c.path;
    return paths;
}

CopyInfo SqliteStore::inspect_copy(const QString &copy) const
{
    CopyInfo info = inspect(copy, m_busy_ms);
    const CopyIndex index = read_index(QFileInfo(copy).path());
    if (const auto entry = index.entries.constFind(QFileInfo(copy).fileName());
        entry != index.entries.cend())
        info.what = entry->before;
    return info;
}

void SqliteStore::restore_copy(const QString &copy)
{
    const QString refused = u"لا يمكن الاسترجاع من "_s + copy + u": "_s;
    if (!QFileInfo(copy).isFile())
        throw VelmoraError(refused + u"الملف غير موجود"_s);
    // Written beside the real file behind the store (a symbolic link stays a link) and
    // checked as load would read a store, before anything else is touched.
    const QString real = real_target(m_path);
    const QString incoming = real + u".restore"_s;
    try {
        store_files::copy_database(copy, incoming, OpenMode::ReadOnly, m_busy_ms);
    } catch (const VelmoraError &e) {
        throw VelmoraError(refused + e.message());
    }
    const CopyInfo info = inspect(incoming, m_busy_ms);
    if (info.state != LoadState::Ok) {
        remove_partial(incoming);
        throw VelmoraError(refused + info.reason);
    }
    // The restored store must not pass for the one a program read before: its generation
    // comes after both.
    try {
        Connection db(incoming, OpenMode::ReadWrite, m_busy_ms);
        int generation = store_files::read_generation(db);
        if (has_content(real)) {
            try {
                Connection current(real, OpenMode::ReadOnly, m_busy_ms);
                generation = std::max(generation, store_files::read_generation(current));
            } catch (const SqliteError &) {
                // an unreadable store has no generation to pass
            }
        }
        generation = std::max(generation, m_generation);
        generation = generation >= store_files::MAX_GENERATION ? 1 : generation + 1;
        db.exec(("PRAGMA user_version = " + QByteArray::number(generation)).constData(),
                u"تعذّر تحضير النسخة"_s);
        db.close(u"تعذّر تحضير النسخة"_s);
    } catch (const VelmoraError &e) {
        remove_partial(incoming);
        throw VelmoraError(refused + e.message());
    }

    // Held for writing until the copy is in place: a program writing the store keeps it.
    // One SQLite cannot read at all cannot be being written through SQLite either.
    std::optional<Connection> held;
    std::optional<sqlite::Transaction> hold;
    if (has_content(real)) {
        try {
            held.emplace(real, OpenMode::ReadWrite, m_busy_ms);
            hold.emplace(*held);
        } catch (const SqliteError &e) {
            if (!e.damaged()) {
                remove_partial(incoming);
                throw VelmoraError(
                    u"لا يمكن الاسترجاع الآن، فملف البيانات مستخدم من برنامج آخر: "_s +
                    e.message());
            }
            hold.reset();
            held.reset();
        }
    }

    // No journal is removed: SQLite has played back or set aside a hot one while opening
    // the store above, and one of another program's write was refused.
    QString kept;
    try {
        if (has_content(real))
            kept = make_pending_copy(u"قبل الاسترجاع من نسخة احتياطية"_s);
        // One rename puts it in place, so a crash leaves either file whole; the file is
        // synced before and the folder after, so a power cut does too.
        replace_file(incoming, real);
    } catch (...) {
        if (!kept.isEmpty())
            drop_copy(kept);
        remove_partial(incoming);
        throw;
    }
    hold.reset();
    held.reset();
    if (!kept.isEmpty())
        keep_copy(kept);
    // What is in place now is a readable store, which this store has not read: a write
    // before the next load is refused as a change from elsewhere.
    m_blocked = LoadState::Ok;
    m_blocked_reason.clear();
    m_extras = {};
    m_removed.reset();
    if (m_generation < 0)
        m_generation = 0;
}
