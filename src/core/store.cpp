#include "core/store.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/normalize.h"
#include "core/sqlite.h"
#include "core/storage.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using sqlite::Connection;
using sqlite::OpenMode;
using sqlite::SqliteError;
using sqlite::Statement;

namespace {

const QString WRITE_FAILED = u"تعذّر الكتابة في ملف البيانات"_s;

// Copy names: stamp, then an optional counter for copies made within one second.
const QRegularExpression COPY_NAME(uR"(^pharmacy-(\d{8}-\d{6})(?:-(\d+))?\.db$)"_s);

// 'yyyy-mm-dd' of a date in the years 1 to 9999, as date_text gives it.
void put_date(char *out, int year, int month, int day)
{
    const auto digits = [](char *at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            at[i] = char('0' + value % 10);
    };
    digits(out, year, 4);
    out[4] = '-';
    digits(out + 5, month, 2);
    out[7] = '-';
    digits(out + 8, day, 2);
}

bool has_content(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && (!info.isFile() || info.size() > 0);
}

// Copies the database at source into a new file at target with the online backup API,
// inside a read transaction of the source: the snapshot is consistent even when another
// process writes, and a journal left by an interrupted save is rolled back first. A
// partial target is removed. Throws the reason as plain text.
void copy_database(const QString &source, const QString &target, OpenMode source_mode, int busy_ms)
{
    QFile::remove(target);
    try {
        Connection from(source, source_mode, busy_ms);
        sqlite::Transaction read(from, false);
        from.exec("SELECT count(*) FROM sqlite_master", {}); // takes the read lock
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
    } catch (...) {
        QFile::remove(target);
        QFile::remove(target + u"-journal"_s);
        throw;
    }
}

// Whether the file is an SQLite database that holds a table "drugs" and passes a quick
// check. Gives the reason when it is not.
QString unusable_reason(const QString &path, int busy_ms)
{
    if (!QFileInfo(path).isFile())
        return u"الملف غير موجود"_s;
    try {
        Connection db(path, OpenMode::ReadOnly, busy_ms);
        Statement st(db,
                     "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                     "AND name = 'drugs'), (SELECT quick_check FROM pragma_quick_check)",
                     {});
        if (!st.step())
            return u"الملف تالف"_s;
        if (st.column_int64(0) != 1)
            return u"لا يحتوي على جدول الأدوية"_s;
        if (st.column_text(1) != u"ok")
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

std::vector<CopyName> copies_newest_first(const QString &folder)
{
    std::vector<CopyName> copies;
    const QDir dir(folder);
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
    const QString stamp = now().toString(u"yyyyMMdd-HHmmss"_s);
    QString path = dir.filePath(u"pharmacy-"_s + stamp + u".db"_s);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(u"pharmacy-"_s + stamp + u'-' + QString::number(n) + u".db"_s);
    return path;
}

} // namespace

SaveResult Store::save(const DrugTable &table)
{
    Change change;
    change.kind = Change::Kind::Replace;
    return write(change, table);
}

SqliteStore::SqliteStore(QString path, int busy_ms)
    : m_path(std::move(path))
    , m_busy_ms(busy_ms)
{
}

LoadResult SqliteStore::load()
{
    LoadResult result;
    const bool had_content = has_content(m_path);
    try {
        if (!QDir().mkpath(QFileInfo(m_path).path()))
            throw VelmoraError(u"تعذّر إنشاء مجلد البيانات: "_s + QFileInfo(m_path).path());
        Connection db(m_path, OpenMode::ReadWriteCreate, m_busy_ms);
        Statement st(db, "SELECT * FROM drugs", u"تعذّر قراءة ملف البيانات"_s);
        RawTable raw;
        const int columns = st.column_count();
        raw.columns.reserve(columns);
        for (int c = 0; c < columns; ++c)
            raw.columns.emplace_back(QString::fromUtf8(st.column_name(c)));
        while (st.step()) {
            std::vector<Cell> row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                switch (st.column_type(c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(st.column_int64(c));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(st.column_double(c));
                    break;
                case SQLITE_NULL:
                    row.emplace_back();
                    break;
                default: // text, and a blob read as its bytes
                    row.emplace_back(st.column_text(c));
                }
            }
            raw.rows.push_back(std::move(row));
        }
        result.table = normalize(raw);
        m_unreadable = false;
        return result;
    } catch (const SqliteError &e) {
        result.reason = e.message();
        result.state = e.busy()      ? LoadState::Locked
                       : e.damaged() ? LoadState::Damaged
                                     : LoadState::Foreign;
    } catch (const std::exception &e) {
        result.reason = QString::fromUtf8(e.what());
        result.state = LoadState::Foreign;
    }
    // A missing table in a new, empty file is the first start; only a file that had
    // content is worth keeping aside before the next save.
    if (!had_content) {
        result.state = LoadState::NoStore;
        result.reason.clear();
    }
    m_unreadable = had_content;
    result.table = empty_df();
    return result;
}

QString SqliteStore::_keep_unreadable_copy()
{
    if (!m_unreadable)
        return {};
    if (!QFileInfo(m_path).isFile()) {
        m_unreadable = false;
        return {};
    }
    const QString stamp = now().toString(u"yyyyMMdd-HHmmss"_s);
    QString copy = m_path + u".unreadable-"_s + stamp;
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = m_path + u".unreadable-"_s + stamp + u"-"_s + QString::number(n);
    if (!QFile::copy(m_path, copy))
        throw VelmoraError(u"تعذّر حفظ نسخة من ملف البيانات التالف قبل الكتابة فوقه: "_s + copy);
    m_unreadable = false;
    m_copied_aside = true;
    return copy;
}

SaveResult SqliteStore::write(const Change &, const DrugTable &after)
{
    // The folder again: it may have been removed since the store was opened.
    const QString folder = QFileInfo(m_path).path();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw VelmoraError(u"تعذّر إنشاء مجلد البيانات: "_s + folder);
    SaveResult result;
    result.copied_aside = _keep_unreadable_copy();
    try {
        _write_table(after);
    } catch (const SqliteError &e) {
        if (!e.damaged() || !m_copied_aside)
            throw;
        // Not a database SQLite can write to, and its bytes are kept in the copy aside:
        // start the file again.
        QFile::remove(m_path + u"-journal"_s);
        if (!QFile::remove(m_path))
            throw VelmoraError(u"تعذّر استبدال ملف البيانات التالف: "_s + m_path);
        _write_table(after);
    }
    m_copied_aside = false;
    return result;
}

void SqliteStore::_write_table(const DrugTable &table)
{
    Connection db(m_path, OpenMode::ReadWriteCreate, m_busy_ms);
    // One transaction: a save that fails or is killed part-way leaves the previous table.
    sqlite::Transaction transaction(db);
    db.exec("DROP TABLE IF EXISTS drugs", WRITE_FAILED);
    db.exec("CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, "
            "expiry TEXT, batch TEXT)",
            WRITE_FAILED);
    {
        Statement insert(db, "INSERT INTO drugs VALUES (?1, ?2, ?3, ?4, ?5, ?6)", WRITE_FAILED);
        // One buffer for the UTF-8 of each of a row's texts, grown as needed and reused: no
        // allocation per row.
        Utf8Buffer name, batch, other;
        char expiry[10];
        for (const DrugRecord &r : table) {
            insert.bind_text(1, name.encode(r.name));
            insert.bind_int64(2, r.qty);
            insert.bind_double(3, r.cost);
            insert.bind_double(4, r.price);
            if (r.expiry) {
                const QDate date = r.expiry->date();
                int year = 0, month = 0, day = 0;
                date.getDate(&year, &month, &day);
                if (year >= 1 && year <= 9999) {
                    put_date(expiry, year, month, day);
                    insert.bind_text(5, std::string_view(expiry, sizeof expiry));
                } else {
                    insert.bind_text(5, other.encode(date_text(date)));
                }
            } else {
                insert.bind_null(5);
            }
            insert.bind_text(6, batch.encode(r.batch));
            insert.step();
            insert.reset();
        }
    }
    transaction.commit(WRITE_FAILED);
}

QString SqliteStore::copies_dir() const
{
    return QFileInfo(m_path).path() + u"/backups"_s;
}

QString SqliteStore::make_copy()
{
    if (!has_content(m_path))
        return {};
    const QString folder = copies_dir();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw VelmoraError(u"تعذّر إنشاء مجلد النسخ الاحتياطية: "_s + folder);
    const QString copy = new_copy_path(QDir(folder));
    const QString part = copy + u".part"_s;
    try {
        try {
            copy_database(m_path, part, OpenMode::ReadWrite, m_busy_ms);
        } catch (const VelmoraError &) {
            // A store SQLite cannot read is still kept, byte for byte.
            QFile::remove(part);
            if (!QFileInfo(m_path).isFile() || unusable_reason(m_path, m_busy_ms).isEmpty() ||
                !QFile::copy(m_path, part))
                throw;
        }
        if (!QFile::rename(part, copy))
            throw VelmoraError(u"تعذّرت تسمية الملف"_s);
    } catch (const VelmoraError &e) {
        QFile::remove(part);
        throw VelmoraError(u"تعذّر إنشاء النسخة الاحتياطية "_s + copy + u": "_s + e.message());
    }
    const std::vector<CopyName> copies = copies_newest_first(folder);
    for (std::size_t i = KEEP_BACKUPS; i < copies.size(); ++i)
        QFile::remove(copies[i].path);
    return copy;
}

QStringList SqliteStore::list_copies() const
{
    QStringList paths;
    for (const CopyName &c : copies_newest_first(copies_dir()))
        paths << c.path;
    return paths;
}

void SqliteStore::restore_copy(const QString &copy)
{
    const QString reason = unusable_reason(copy, m_busy_ms);
    if (!reason.isEmpty())
        throw VelmoraError(u"لا يمكن الاسترجاع من "_s + copy + u": "_s + reason);

    // The chosen copy is read first: keeping the current store may remove the oldest copy,
    // which may be the chosen one.
    const QString incoming = m_path + u".restore"_s;
    try {
        copy_database(copy, incoming, OpenMode::ReadOnly, m_busy_ms);
    } catch (const VelmoraError &e) {
        throw VelmoraError(u"لا يمكن الاسترجاع من "_s + copy + u": "_s + e.message());
    }

    try {
        if (has_content(m_path)) {
            const bool unreadable = !unusable_reason(m_path, m_busy_ms).isEmpty();
            make_copy();
            // A journal beside an unreadable file belongs to nothing that can be restored.
            if (unreadable)
                QFile::remove(m_path + u"-journal"_s);
        }
        // rename(2) replaces the store in one step, so a crash leaves either file whole.
        if (std::rename(QFile::encodeName(incoming).constData(),
                        QFile::encodeName(m_path).constData()) != 0)
            throw VelmoraError(u"تعذّر وضع النسخة مكان ملف البيانات: "_s + m_path);
    } catch (...) {
        QFile::remove(incoming);
        throw;
    }
    // What is in place now is a readable store.
    m_unreadable = false;
    m_copied_aside = false;
}

Store &default_store()
{
    // One store per path, kept for the whole run: a window holds on to the store it started
    // with even when a later call (a test that moves APPDATA) asks for another.
    static std::map<QString, std::unique_ptr<SqliteStore>> stores;
    const QString path = db_path();
    std::unique_ptr<SqliteStore> &store = stores[path];
    if (!store)
        store = std::make_unique<SqliteStore>(path);
    return *store;
}
