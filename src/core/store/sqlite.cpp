#include "core/store/sqlite.h"

#include <QFile>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace sqlite {

bool SqliteError::busy() const
{
    return m_code == SQLITE_BUSY || m_code == SQLITE_LOCKED;
}

bool SqliteError::damaged() const
{
    return m_code == SQLITE_NOTADB || m_code == SQLITE_CORRUPT;
}

bool SqliteError::too_big() const
{
    return m_code == SQLITE_TOOBIG;
}

namespace {

[[noreturn]] void throw_for(sqlite3 *db, int rc, const QString &what, int busy_ms)
{
    const int code = (db ? sqlite3_errcode(db) : rc) & 0xFF;
    const QString reason = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // Without a description of its own the failure is SQLite's text alone.
    if (what.isEmpty())
        throw SqliteError(reason, code);
    QString message = what;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        message += u": الملف مستخدم من برنامج آخر منذ أكثر من %1"_s.arg(
            busy_ms % 1000 == 0 ? u"%1 ثوانٍ"_s.arg(busy_ms / 1000)
                                : u"%1 ميلي ثانية"_s.arg(busy_ms));
    }
    message += u": "_s + reason;
    throw SqliteError(message, code);
}

int flags_of(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ReadWriteCreate:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::ReadWrite:
        return SQLITE_OPEN_READWRITE;
    case OpenMode::ReadOnly:
        break;
    }
    return SQLITE_OPEN_READONLY;
}

// The name SQLite is given for a path. This SQLite reads a name that begins with "file:" as
// an address with options of its own (another database, one in memory), and ":memory:" or
// an empty name as no file at all: a relative path goes as "./path", which names a file and
// nothing else.
QByteArray file_name(const QString &path)
{
    QByteArray name = QFile::encodeName(path);
    if (!name.startsWith('/'))
        name.prepend("./");
    return name;
}

// What a database file from elsewhere may do on a connection: nothing of its schema runs
// beyond what reading and rewriting the table needs. Triggers and views never run, functions
// with side effects are refused in what the schema holds, the schema itself cannot be
// written by hand, no other database can be attached, and no value can be larger than
// MAX_VALUE_BYTES (which bounds what one read may allocate).
void restrict(sqlite3 *db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MAX_VALUE_BYTES);
}

} // namespace

Connection::Connection(const QString &path, OpenMode mode, int busy_ms)
    : m_busy_ms(busy_ms)
{
    const int rc = sqlite3_open_v2(file_name(path).constData(), &m_db, flags_of(mode), nullptr);
    if (rc != SQLITE_OK) {
        sqlite3 *db = m_db;
        m_db = nullptr;
        try {
            throw_for(db, rc, u"تعذّر فتح ملف البيانات"_s, busy_ms);
        } catch (...) {
            sqlite3_close(db);
            throw;
        }
    }
    restrict(m_db);
    sqlite3_busy_timeout(m_db, busy_ms);
    sqlite3_extended_result_codes(m_db, 1);
}

Connection::~Connection()
{
    if (m_db)
        sqlite3_close(m_db);
}

Connection::Connection(Connection &&other) noexcept
    : m_db(other.m_db)
    , m_busy_ms(other.m_busy_ms)
{
    other.m_db = nullptr;
}

void Connection::exec(const char *sql, const QString &what)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(what);
}

void Connection::close(const QString &what)
{
    const int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK)
        throw_for(nullptr, rc, what, m_busy_ms);
    m_db = nullptr;
}

void Connection::fail(const QString &what) const
{
    throw_for(m_db, SQLITE_ERROR, what, m_busy_ms);
}

void Connection::fail(const QString &what, int rc) const
{
    throw_for(nullptr, rc, what, m_busy_ms);
}

Statement::Statement(Connection &db, const char *sql, const QString &what)
    : m_db(db)
    , m_what(what)
{
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &m_st, &tail) != SQLITE_OK)
        db.fail(what);
    // One statement, nothing after it: text that would run more is refused whole.
    while (tail && *tail && (*tail == ' ' || *tail == '\n' || *tail == '\t' || *tail == '\r'))
        ++tail;
    if (tail && *tail) {
        sqlite3_finalize(m_st);
        m_st = nullptr;
        db.fail(what + u": أكثر من أمر واحد"_s, SQLITE_MISUSE);
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_st);
}

void Statement::bind_text(int at, std::string_view utf8)
{
    // A null pointer would bind NULL: an empty text is bound as an empty text.
    sqlite3_bind_text(m_st, at, utf8.data() ? utf8.data() : "", int(utf8.size()), SQLITE_STATIC);
}

void Statement::bind_int64(int at, qint64 value)
{
    sqlite3_bind_int64(m_st, at, value);
}

void Statement::bind_double(int at, double value)
{
    sqlite3_bind_double(m_st, at, value);
}

void Statement::bind_null(int at)
{
    sqlite3_bind_null(m_st, at);
}

void Statement::bind_value(int at, const Value &value)
{
    if (value.empty())
        sqlite3_bind_null(m_st, at);
    else
        sqlite3_bind_value(m_st, at, value.get());
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_st);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_db.fail(m_what);
}

void Statement::reset()
{
    sqlite3_reset(m_st);
}

int Statement::column_count() const
{
    return sqlite3_column_count(m_st);
}

const char *Statement::column_name(int column) const
{
    return sqlite3_column_name(m_st, column);
}

int Statement::column_type(int column) const
{
    return sqlite3_column_type(m_st, column);
}

qint64 Statement::column_int64(int column) const
{
    return sqlite3_column_int64(m_st, column);
}

double Statement::column_double(int column) const
{
    return sqlite3_column_double(m_st, column);
}

QString Statement::column_text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_st, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_st, column));
}

Value Statement::column_value(int column) const
{
    sqlite3_value *copy = sqlite3_value_dup(sqlite3_column_value(m_st, column));
    if (!copy)
        m_db.fail(m_what, SQLITE_NOMEM);
    return Value(copy);
}

Value::Value(sqlite3_value *copy)
    : m_value(copy, Free{})
{
}

void Value::Free::operator()(sqlite3_value *value) const
{
    sqlite3_value_free(value);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

Transaction::Transaction(Connection &db, bool immediate)
    : m_db(db)
{
    db.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN", u"تعذّر الكتابة في ملف البيانات"_s);
}

Transaction::~Transaction()
{
    if (m_open)
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit(const QString &what)
{
    m_db.exec("COMMIT", what);
    m_open = false;
}

} // namespace sqlite
