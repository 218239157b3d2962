#include "core/store.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/normalize.h"
#include "core/sqlite.h"
#include "core/storage.h"
#include "core/store_files.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
using store_files::has_content;

namespace {

const QString WRITE_FAILED = u"تعذّر الكتابة في ملف البيانات"_s;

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

} // namespace

bool store_files::has_content(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && (!info.isFile() || info.size() > 0);
}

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
