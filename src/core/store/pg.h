#pragma once

#include "core/stock/data.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// libpq's handles, declared as libpq-fe.h declares them, so that only pg.cpp includes it.
struct pg_conn;
struct pg_result;

// A failure reported by the server or by libpq. connection_lost tells that the connection
// is gone (the server stopped, the network broke): the store then waits to reconnect.
class PgError : public VelmoraError
{
public:
    PgError(const QString &message, QByteArray sqlstate, bool connection_lost)
        : VelmoraError(message)
        , m_sqlstate(std::move(sqlstate))
        , m_lost(connection_lost)
    {
    }
    const QByteArray &sqlstate() const { return m_sqlstate; }
    bool connection_lost() const { return m_lost; }

private:
    QByteArray m_sqlstate;
    bool m_lost;
};

// "host/dbname" of a connection string, as libpq would read it (its defaults for what the
// string leaves out); empty when libpq cannot parse it. Never a password.
QString pg_describe(const QString &conninfo);

// How a query reads a date column d for PgResult::date: every date the server holds, as
// the Julian day it is (to_char's 'YYYY-MM-DD' drops the era of a date before the year 1).
#define PG_DATE(d) "CASE WHEN isfinite(" d ") THEN to_char(" d ", 'J') ELSE " d "::text END"

// One parameter of a query in libpq's text format; absent is SQL NULL.
using PgParam = std::optional<QByteArray>;
using PgParams = std::vector<PgParam>;

PgParam pg_param(qint64 value);
PgParam pg_param(double value); // shortest round-trip digits; 'Infinity', 'NaN'
PgParam pg_param(const QString &text);
PgParam pg_param(const std::optional<Timestamp> &date); // 'yyyy-mm-dd' or NULL

// An array literal of the same element forms, for "= ANY($1)" and unnest(): never spliced
// into the SQL, always passed as a parameter.
QByteArray pg_array(const std::vector<PgParam> &items);

// The rows of one query's result, read as text.
class PgResult
{
public:
    explicit PgResult(pg_result *result);
    int rows() const;
    bool is_null(int row, int column) const;
    QString text(int row, int column) const;
    qint64 integer(int row, int column) const;
    double real(int row, int column) const;
    // A date column read as PG_DATE gives it (its Julian day, or 'infinity'); absent for
    // NULL. A date outside the years 1 to 9999, which the program does not keep, is absent
    // too, with `outside` set and its text in `stored`.
    std::optional<Timestamp> date(int row, int column, bool &outside, QString &stored) const;

private:
    std::unique_ptr<pg_result, void (*)(pg_result *)> m_result;
};

// A notification received on a channel the connection listens to.
struct PgNotification
{
    QByteArray channel;
    QByteArray payload;
    int sender_pid = 0;
};

// One connection to the server. Queries are always parameterised (PQexecParams); every
// failure throws PgError.
class PgConnection
{
public:
    // conninfo is a libpq connection string ("host=... dbname=... user=..."); passwords come
    // from libpq's own means (.pgpass, PGPASSWORD). fallback_name names this counter in the
    // server's records unless the string sets application_name. A string libpq cannot parse
    // and a server that cannot be reached are told apart in the message.
    PgConnection(const QString &conninfo, const QString &fallback_name);

    // The same without waiting: the connection is made step by step by poll, each step
    // when socket() is ready for what the previous one asked (PQconnectPoll).
    enum class Step { Read, Write, Ready, Failed };
    static std::unique_ptr<PgConnection> start(const QString &conninfo,
                                               const QString &fallback_name);
    Step poll();
    // Why the connection failed.
    QString error() const;

    PgResult exec(const char *sql, const PgParams &params = {});
    // Runs fn between BEGIN and COMMIT; rolls back when it throws.
    template <typename Fn> auto transaction(Fn &&fn)
    {
        exec("BEGIN");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                exec("COMMIT");
            } else {
                auto result = fn();
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            _rollback();
            throw;
        }
    }

    bool alive() const;
    // Whether the link to the server is encrypted (TLS), and whether the server's certificate
    // was checked against a trusted one (sslmode verify-ca or verify-full).
    bool encrypted() const;
    bool certificate_checked() const;
    int socket() const;
    int backend_pid() const;
    // Reads what the server has sent and returns the notifications received. Throws PgError
    // (connection_lost) when the connection broke.
    std::vector<PgNotification> notifications();

private:
    struct Pending
    {
    };
    explicit PgConnection(Pending);
    void _quiet();
    void _rollback() noexcept;
    [[noreturn]] void _fail(const QString &what, pg_result *result = nullptr);

    // The message with the passwords of the connection string left out.
    QString _hidden(QString message) const;

    std::unique_ptr<pg_conn, void (*)(pg_conn *)> m_conn;
    QStringList m_secrets;
};
