#include "core/storage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A connection meeting another process's lock waits this long, then fails.
constexpr int BUSY_TIMEOUT_MS = 5000;

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// A file that is no SQLite database, or a damaged one.
class DamagedStore : public VelmoraError
{
public:
    using VelmoraError::VelmoraError;
};

[[noreturn]] void fail(sqlite3 *db, const QString &what)
{
    QString message = what;
    if (!db)
        throw VelmoraError(message);
    const int code = sqlite3_errcode(db) & 0xFF;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        message += u": الملف مستخدم من برنامج آخر منذ أكثر من 5 ثوانٍ"_s;
    message += u": "_s + QString::fromUtf8(sqlite3_errmsg(db));
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
        throw DamagedStore(message);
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

// UTF-8 of one text at a time in a buffer that is reused: the same bytes as toUtf8.
class Utf8Buffer
{
public:
    std::string_view encode(const QString &text)
    {
        const std::size_t need = 3 * std::size_t(text.size());
        if (m_bytes.size() < need)
            m_bytes.resize(need);
        char *out = m_bytes.data();
        const auto *p = reinterpret_cast<const char16_t *>(text.constData());
        const char16_t *const end = p + text.size();
        while (p < end) {
            const char16_t c = *p++;
            if (c < 0x80) {
                *out++ = char(c);
            } else if (c < 0x800) {
                *out++ = char(0xC0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (!QChar::isSurrogate(c)) {
                *out++ = char(0xE0 | (c >> 12));
                *out++ = char(0x80 | ((c >> 6) & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
                const char32_t u = QChar::surrogateToUcs4(c, *p++);
                *out++ = char(0xF0 | (u >> 18));
                *out++ = char(0x80 | ((u >> 12) & 0x3F));
                *out++ = char(0x80 | ((u >> 6) & 0x3F));
                *out++ = char(0x80 | (u & 0x3F));
            } else {
                // A lone surrogate: Qt's own encoder decides what stands for it.
                return _by_qt(text);
            }
        }
        return {m_bytes.data(), std::size_t(out - m_bytes.data())};
    }

private:
    std::string_view _by_qt(const QString &text)
    {
        m_rare = text.toUtf8();
        return {m_rare.constData(), std::size_t(m_rare.size())};
    }

    std::vector<char> m_bytes;
    QByteArray m_rare;
};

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

// The store that load could not read in this run, if any: the first save copies it aside
// before writing over it.
QString g_unreadable;
// The store whose unreadable content has been copied aside and not yet rewritten: if SQLite
// cannot use the file, it may be replaced whole, since its bytes are safe in the copy.
QString g_copied_aside;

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
    g_copied_aside = path;
}

// Drops, creates and fills the table in one transaction.
void write_table(const QString &path, const DrugTable &table);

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
    try {
        write_table(path, table);
    } catch (const DamagedStore &) {
        if (g_copied_aside != path)
            throw;
        // Not a database SQLite can write to, and its bytes are kept in the copy aside:
        // start the file again.
        QFile::remove(path + u"-journal"_s);
        if (!QFile::remove(path))
            throw VelmoraError(u"تعذّر استبدال ملف البيانات التالف: "_s + path);
        write_table(path, table);
    }
    g_copied_aside.clear();
}

namespace {

void write_table(const QString &path, const DrugTable &table)
{
    Db db = open_db(path);
    // One transaction: a save that fails or is killed part-way leaves the previous table.
    exec(db.get(), "BEGIN IMMEDIATE");
    try {
        exec(db.get(), "DROP TABLE IF EXISTS drugs");
        exec(db.get(), "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, "
                       "expiry TEXT, batch TEXT)");
        Statement insert = prepare(db.get(), "INSERT INTO drugs VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        sqlite3_stmt *st = insert.get();
        // One buffer for the UTF-8 of a row's texts, grown as needed and reused: no
        // allocation per row.
        Utf8Buffer name, batch;
        char expiry[10];
        for (const DrugRecord &r : table) {
            const std::string_view name_bytes = name.encode(r.name);
            const std::string_view batch_bytes = batch.encode(r.batch);
            sqlite3_bind_text(st, 1, name_bytes.data(), int(name_bytes.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, r.qty);
            sqlite3_bind_double(st, 3, r.cost);
            sqlite3_bind_double(st, 4, r.price);
            if (r.expiry) {
                const QDate date = r.expiry->date();
                int year = 0, month = 0, day = 0;
                date.getDate(&year, &month, &day);
                if (year >= 1 && year <= 9999) {
                    put_date(expiry, year, month, day);
                    sqlite3_bind_text(st, 5, expiry, int(sizeof expiry), SQLITE_STATIC);
                } else {
                    const QByteArray text = date_text(date).toUtf8();
                    sqlite3_bind_text(st, 5, text.constData(), int(text.size()),
                                      SQLITE_TRANSIENT);
                }
            } else {
                sqlite3_bind_null(st, 5);
            }
            sqlite3_bind_text(st, 6, batch_bytes.data(), int(batch_bytes.size()), SQLITE_STATIC);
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

} // namespace
