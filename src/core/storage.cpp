#include "core/storage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A connection meeting another process's lock waits this long, then fails.
constexpr int BUSY_TIMEOUT_MS = 5000;

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

[[noreturn]] void fail(sqlite3 *db, const QString &what)
{
    QString message = what;
    if (db)
        message += u": "_s + QString::fromUtf8(sqlite3_errmsg(db));
    throw VelmoraError(message);
}

Db open_db(const QString &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        fail(db.get(), u"تعذّر فتح ملف البيانات"_s);
    sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db.get(), 1);
    return db;
}

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        fail(db, u"تعذّر تنفيذ أمر قاعدة البيانات"_s);
    return Statement(raw, &sqlite3_finalize);
}

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, u"تعذّر الكتابة في ملف البيانات"_s);
}

QString text_column(sqlite3_stmt *statement, int column)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(statement, column));
}

// The store that load could not read in this run, if any: the first save copies it aside
// before writing over it.
QString g_unreadable;

void keep_unreadable_copy(const QString &path)
{
    if (g_unreadable.isEmpty() || g_unreadable != path)
        return;
    if (!QFileInfo(path).isFile()) {
        g_unreadable.clear();
        return;
    }
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString copy = path + u".unreadable-"_s + stamp;
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = path + u".unreadable-"_s + stamp + u"-"_s + QString::number(n);
    if (!QFile::copy(path, copy))
        throw VelmoraError(u"تعذّر حفظ نسخة من ملف البيانات التالف قبل الكتابة فوقه: "_s + copy);
    g_unreadable.clear();
}

} // namespace

QString db_path()
{
    const QByteArray appdata = qgetenv("APPDATA");
    const QString base = qEnvironmentVariableIsSet("APPDATA") ? QString::fromLocal8Bit(appdata)
                                                               : QDir::homePath();
    const QString folder = base.isEmpty() ? u"Velmora"_s : base + u"/Velmora"_s;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw VelmoraError(u"تعذّر إنشاء مجلد البيانات: "_s + folder);
    return folder + u"/pharmacy.db"_s;
}

DrugTable load()
{
    QString path;
    bool had_content = false;
    try {
        path = db_path();
        const QFileInfo info(path);
        had_content = info.exists() && (!info.isFile() || info.size() > 0);
        Db db = open_db(path);
        Statement statement = prepare(db.get(), "SELECT * FROM drugs");
        RawTable raw;
        const int columns = sqlite3_column_count(statement.get());
        raw.columns.reserve(columns);
        for (int c = 0; c < columns; ++c)
            raw.columns.emplace_back(QString::fromUtf8(sqlite3_column_name(statement.get(), c)));
        int rc;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
            std::vector<Cell> row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement.get(), c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(qint64(sqlite3_column_int64(statement.get(), c)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(statement.get(), c));
                    break;
                case SQLITE_NULL:
                    row.emplace_back();
                    break;
                default: // text, and a blob read as its bytes
                    row.emplace_back(text_column(statement.get(), c));
                }
            }
            raw.rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE)
            fail(db.get(), u"تعذّر قراءة ملف البيانات"_s);
        DrugTable table = normalize(raw);
        g_unreadable.clear();
        return table;
    } catch (...) {
        // A missing table (the first start) and an unreadable file look the same here;
        // only a file that had content is worth keeping aside before the next save.
        g_unreadable = had_content ? path : QString();
        return empty_df();
    }
}

void save(const DrugTable &table)
{
    const QString path = db_path();
    keep_unreadable_copy(path);
    Db db = open_db(path);
    // One transaction: a save that fails or is killed part-way leaves the previous table.
    exec(db.get(), "BEGIN IMMEDIATE");
    try {
        exec(db.get(), "DROP TABLE IF EXISTS drugs");
        exec(db.get(), "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, "
                       "expiry TEXT, batch TEXT)");
        Statement insert = prepare(db.get(), "INSERT INTO drugs VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        sqlite3_stmt *st = insert.get();
        QByteArray name, batch, expiry;
        for (const DrugRecord &r : table) {
            name = r.name.toUtf8();
            batch = r.batch.toUtf8();
            sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, r.qty);
            sqlite3_bind_double(st, 3, r.cost);
            sqlite3_bind_double(st, 4, r.price);
            if (r.expiry) {
                expiry = date_text(r.expiry->date()).toUtf8();
                sqlite3_bind_text(st, 5, expiry.constData(), int(expiry.size()), SQLITE_STATIC);
            } else {
                sqlite3_bind_null(st, 5);
            }
            sqlite3_bind_text(st, 6, batch.constData(), int(batch.size()), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE)
                fail(db.get(), u"تعذّر الكتابة في ملف البيانات"_s);
            sqlite3_reset(st);
        }
        insert.reset();
        exec(db.get(), "COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
