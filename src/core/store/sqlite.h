#pragma once

#include "core/base/error.h"

#include <QString>

#include <memory>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// A thin RAII layer over SQLite's C API: one connection, its statements, a transaction.
// Failures throw SqliteError, whose text is the caller's description followed by SQLite's.
namespace sqlite {

class SqliteError : public VelmoraError
{
public:
    SqliteError(const QString &message, int code)
        : VelmoraError(message)
        , m_code(code)
    {
    }
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int code() const { return m_code; }
    bool busy() const;    // another connection holds the lock
    bool damaged() const; // not a database, or a damaged one
    bool too_big() const; // a value larger than MAX_VALUE_BYTES

private:
    int m_code;
};

// The largest text or blob a connection reads or writes, in bytes: a value beyond it (a
// generated text of millions of characters, say) fails the statement with too_big() before
// it is made.
inline constexpr int MAX_VALUE_BYTES = 16 * 1024 * 1024;

enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

class Connection
{
public:
    // Opens the file at path, a path and never an SQLite address ("file:..."); a connection
    // that meets another's lock waits busy_ms, then fails.
    Connection(const QString &path, OpenMode mode, int busy_ms);
    ~Connection();
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&) = delete;
    Connection(const Connection &) = delete;

    void exec(const char *sql, const QString &what);
    sqlite3 *handle() const { return m_db; }
    // Closes now, reporting a failure to close (a backup's last write, say).
    void close(const QString &what);
    // Throws SqliteError for the connection's last error, described as what.
    [[noreturn]] void fail(const QString &what) const;
    [[noreturn]] void fail(const QString &what, int rc) const;
    int busy_ms() const { return m_busy_ms; }
    // The rows the last INSERT, UPDATE or DELETE changed.
    int changes() const;

private:
    sqlite3 *m_db = nullptr;
    int m_busy_ms;
};

// A copy of one stored value, whatever its type, byte for byte (a blob, a text that is no
// valid UTF-8): what bind_value writes back is what column_value read.
class Value
{
public:
    Value() = default;
    explicit Value(sqlite3_value *copy);

    bool empty() const { return !m_value; }
    sqlite3_value *get() const { return m_value.get(); }

private:
    struct Free
    {
        void operator()(sqlite3_value *value) const;
    };
    std::shared_ptr<sqlite3_value> m_value;
};

// One prepared statement; SQL of more than one statement is refused.
class Statement
{
public:
    Statement(Connection &db, const char *sql, const QString &what);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Bind positions count from 1. Texts are bound without a copy: the bytes must stay
    // valid until the next step.
    void bind_text(int at, std::string_view utf8);
    void bind_int64(int at, qint64 value);
    void bind_double(int at, double value);
    void bind_null(int at);
    void bind_value(int at, const Value &value);
    // True for a row, false when done; throws on failure.
    bool step();
    void reset();

    int column_count() const;
    const char *column_name(int column) const;
    int column_type(int column) const; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, ...
    qint64 column_int64(int column) const;
    double column_double(int column) const;
    QString column_text(int column) const;
    Value column_value(int column) const;

private:
    Connection &m_db;
    sqlite3_stmt *m_st = nullptr;
    QString m_what;
};

// BEGIN IMMEDIATE (or plain BEGIN) now; ROLLBACK at destruction unless committed.
class Transaction
{
public:
    explicit Transaction(Connection &db, bool immediate = true);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit(const QString &what);

private:
    Connection &m_db;
    bool m_open = true;
};

} // namespace sqlite
