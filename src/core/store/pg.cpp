/*
 * Puts libpq behind typed calls: values become text parameters through pg_param and pg_array, exec
 * sends them with the SQL, and the PgResult it returns owns the rows and parses a field when
 * asked. A connection is made in one blocking call, or by start and then poll until Ready; both
 * ways read the string through ConnectParams, which also collects the secrets that error() and
 * _fail mask. A failed command ends in _fail, whose PgError says whether the connection itself is
 * gone, and callers decide by that whether to reconnect.
 */
#include "core/store/pg.h"

#include <QSet>

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString libpq_text(const char *message)
{
    return QString::fromUtf8(message).trimmed();
}

// libpq's reason for refusing a connection string, which may quote the string itself, its
// password included: a quoted piece stays only when it is one of libpq's keywords or a
// sign ("=").
QString parse_reason(const char *message)
{
    const QString reason = libpq_text(message);
    QSet<QString> keywords;
    // Without the defaults (out of memory) the set stays empty, so more of the message is hidden,
    // not less.
    if (PQconninfoOption *defaults = PQconndefaults()) {
        for (PQconninfoOption *o = defaults; o->keyword; ++o)
            keywords.insert(QString::fromUtf8(o->keyword));
        PQconninfoFree(defaults);
    }
    QString out;
    qsizetype at = 0;
    // With the reason 'missing "=" after "abc"', the sign is one character and stays, while abc is
    // no keyword and becomes "…"; the text between the quoted pieces is copied as it is.
    for (;;) {
        const qsizetype open = reason.indexOf(u'"', at);
        const qsizetype close = open < 0 ? -1 : reason.indexOf(u'"', open + 1);
        if (close < 0) {
            // An unmatched quote: nothing after it is shown.
            out += open < 0 ? reason.mid(at) : reason.mid(at, open - at) + u"\"…"_s;
            return out;
        }
        const QString piece = reason.mid(open + 1, close - open - 1);
        out += reason.mid(at, open + 1 - at);
        out += keywords.contains(piece) || piece.size() <= 1 ? piece : u"…"_s;
        out += u'"';
        at = close + 1;
    }
}

} // namespace

PgParam pg_param(qint64 value)
{
    return QByteArray::number(value);
}

PgParam pg_param(double value)
{
    if (std::isnan(value))
        return QByteArray("NaN");
    if (std::isinf(value))
        return QByteArray(value > 0 ? "Infinity" : "-Infinity");
    // The shortest form of a double takes at most 24 characters (-2.2250738585072014e-308), so 32
    // always suffice and the result's error code need not be looked at.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, int(result.ptr - buffer));
}

PgParam pg_param(const QString &text)
{
    return text.toUtf8();
}

PgParam pg_param(const std::optional<Timestamp> &date)
{
    if (!date)
        return std::nullopt;
    return date_text(date->date()).toLatin1();
}

// The items a"b, absent and the text NULL give {"a\"b",NULL,"NULL"}: only the unquoted word is an
// SQL NULL. No items give {}, an empty array.
QByteArray pg_array(const std::vector<PgParam> &items)
{
    QByteArray out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        if (!items[i]) {
            out += "NULL";
            continue;
        }
        // Every element quoted, so that braces, commas, blanks and the word NULL in a text
        // stay text; only the quote and the backslash need escaping inside.
        out += '"';
        for (char c : *items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Takes ownership: the result is cleared with this object, so the caller must not clear it.
PgResult::PgResult(pg_result *result)
    : m_result(result, &PQclear)
{
}

int PgResult::rows() const
{
    return PQntuples(m_result.get());
}

bool PgResult::is_null(int row, int column) const
{
    return PQgetisnull(m_result.get(), row, column);
}

// A NULL reads as empty text here; only is_null tells the two apart.
QString PgResult::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result.get(), row, column),
                             PQgetlength(m_result.get(), row, column));
}

// from_chars leaves n alone when it finds no digits or the number does not fit, so a NULL or an
// unreadable field gives 0.
qint64 PgResult::integer(int row, int column) const
{
    const char *value = PQgetvalue(m_result.get(), row, column);
    qint64 n = 0;
    std::from_chars(value, value + PQgetlength(m_result.get(), row, column), n);
    return n;
}

double PgResult::real(int row, int column) const
{
    const char *value = PQgetvalue(m_result.get(), row, column);
    const int length = PQgetlength(m_result.get(), row, column);
    const std::string_view text(value, std::size_t(length));
    if (text == "Infinity")
        return HUGE_VAL;
    if (text == "-Infinity")
        return -HUGE_VAL;
    if (text == "NaN")
        return std::nan("");
    double d = 0.0;
    std::from_chars(value, value + length, d); // locale-free, unlike strtod
    return d;
}

std::optional<Timestamp> PgResult::date(int row, int column, bool &outside, QString &stored) const
{
    // Reset on every call, so a caller may reuse one variable for many rows; stored is written
    // only when outside becomes true.
    outside = false;
    if (is_null(row, column))
        return std::nullopt;
    const char *value = PQgetvalue(m_result.get(), row, column);
    const int length = PQgetlength(m_result.get(), row, column);
    qint64 day = 0;
    const auto read = std::from_chars(value, value + length, day);
    // The whole field must be a number: "2440588" is 1970-01-01, while "infinity" has no digits
    // and leaves the date invalid.
    const QDate d =
        read.ec == std::errc() && read.ptr == value + length ? QDate::fromJulianDay(day) : QDate();
    if (d.isValid() && d.year() >= 1 && d.year() <= 9999)
        return make_timestamp(d);
    // QDate has no year 0 and counts 44 BC as -44, so 15 March of that year is stored as
    // "0044-03-15 BC". Four digits are the least, not the most: the year 10000 keeps all five.
    outside = true;
    if (!d.isValid())
        stored = QString::fromUtf8(value, length); // 'infinity', '-infinity'
    else
        stored = u"%1-%2-%3%4"_s.arg(std::abs(d.year()), 4, 10, QChar(u'0'))
                     .arg(d.month(), 2, 10, QChar(u'0'))
                     .arg(d.day(), 2, 10, QChar(u'0'))
                     .arg(d.year() < 1 ? u" BC"_s : QString());
    return std::nullopt;
}

namespace {

// libpq's keywords and values for a connection string: later keywords win over what the
// string sets, the string wins over the ones before it.
struct ConnectParams
{
    ConnectParams(const QString &conninfo, const QString &fallback_name)
        : info(conninfo.toUtf8())
        , fallback(fallback_name.toUtf8())
    {
        char *parse_error = nullptr;
        // Parsed before any connection is tried, so that a malformed string is reported with
        // connection_lost false, and so that the secrets are known before the first message that
        // could quote them.
        PQconninfoOption *options = PQconninfoParse(info.constData(), &parse_error);
        if (!options) {
            const QString reason = parse_error ? parse_reason(parse_error) : u"out of memory"_s;
            PQfreemem(parse_error);
            throw PgError(u"عنوان الخادم غير صالح (VELMORA_SERVER): "_s + reason, {}, false);
        }
        secrets = secrets_of(options);
        PQconninfoFree(options);
        // In the order of keys. The timeout of 3 seconds comes before the string and yields to it;
        // the encoding comes after it and cannot be overridden, as every fromUtf8 on the server's
        // text relies on it.
        values = {"3", fallback.constData(), info.constData(), "UTF8", nullptr};
    }
    // What no message may show: the passwords, and a database name that is a connection
    // string of its own (the server's messages quote the name).
    static QStringList secrets_of(PQconninfoOption *options)
    {
        QStringList found;
        for (PQconninfoOption *o = options; o->keyword; ++o) {
            // An empty secret must not enter the list: replacing empty text in _hidden would put
            // the mark between all characters of a message.
            if (!o->val || !*o->val)
                continue;
            const QString value = QString::fromUtf8(o->val);
            if (qstrcmp(o->keyword, "password") == 0) {
                found << value;
            } else if (qstrcmp(o->keyword, "dbname") == 0 &&
                       (value.contains(u'=') || value.contains(u"://"_s))) {
                found << value;
                // A name such as "host=a password=b" is kept as a whole and then searched itself,
                // which adds b, since a message may quote either.
                if (PQconninfoOption *inner = PQconninfoParse(o->val, nullptr)) {
                    found << secrets_of(inner);
                    PQconninfoFree(inner);
                }
            }
        }
        return found;
    }
    // values points into info and fallback, so this object must live until the libpq call that
    // takes the arrays has returned.
    QByteArray info;
    QByteArray fallback;
    QStringList secrets;
    const char *keys[5] = {"connect_timeout", "fallback_application_name", "dbname",
                           "client_encoding", nullptr};
    std::array<const char *, 5> values{};
};

} // namespace

PgConnection::PgConnection(const QString &conninfo, const QString &fallback_name)
    : m_conn(nullptr, &PQfinish)
{
    const ConnectParams params(conninfo, fallback_name);
    // Set before connecting, because error() already needs it when the attempt fails.
    m_secrets = params.secrets;
    // The final 1 makes libpq expand dbname as a connection string; with 0 the whole string would
    // be taken for a database name.
    m_conn.reset(PQconnectdbParams(params.keys, params.values.data(), 1));
    if (!m_conn)
        throw PgError(u"تعذّر الاتصال بالخادم: out of memory"_s, {}, true);
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        throw PgError(u"تعذّر الاتصال بالخادم: "_s + error(), {}, true);
    _quiet();
}

PgConnection::PgConnection(Pending)
    : m_conn(nullptr, &PQfinish)
{
}

// Only begins the attempt. The caller first waits for the socket to be writable, then calls poll
// each time the socket is ready for the step last returned.
std::unique_ptr<PgConnection> PgConnection::start(const QString &conninfo,
                                                  const QString &fallback_name)
{
    const ConnectParams params(conninfo, fallback_name);
    std::unique_ptr<PgConnection> c(new PgConnection(Pending{}));
    c->m_secrets = params.secrets;
    c->m_conn.reset(PQconnectStartParams(params.keys, params.values.data(), 1));
    if (!c->m_conn || PQstatus(c->m_conn.get()) == CONNECTION_BAD)
        throw PgError(u"تعذّر الاتصال بالخادم: "_s + (c->m_conn ? c->error() : u"out of memory"_s),
                      {}, true);
    return c;
}

// libpq may change sockets between steps, for instance when it tries the next address, so socket()
// must be asked again after each call.
PgConnection::Step PgConnection::poll()
{
    switch (PQconnectPoll(m_conn.get())) {
    case PGRES_POLLING_READING:
        return Step::Read;
    case PGRES_POLLING_WRITING:
        return Step::Write;
    case PGRES_POLLING_OK:
        _quiet();
        return Step::Ready;
    default:
        return Step::Failed;
    }
}

QString PgConnection::error() const
{
    return _hidden(libpq_text(PQerrorMessage(m_conn.get())));
}

QString PgConnection::_hidden(QString message) const
{
    for (const QString &secret : m_secrets)
        message.replace(secret, u"…"_s);
    return message;
}

void PgConnection::_quiet()
{
    // The server's notices ("does not exist, skipping") are not for the user's console.
    PQsetNoticeProcessor(
        m_conn.get(), [](void *, const char *) {}, nullptr);
}

PgResult PgConnection::exec(const char *sql, const PgParams &params)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const PgParam &p : params)
        values.push_back(p ? p->constData() : nullptr);
    // No parameter types are given, so the server infers them from the SQL and its casts. The
    // final 0 asks for results as text, the only form PgResult parses. The pointers in values
    // borrow from params, which outlives this blocking call.
    pg_result *raw = PQexecParams(m_conn.get(), sql, int(params.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        _fail(u"فشل أمر على الخادم"_s, raw);
    return PgResult(raw);
}

void PgConnection::_fail(const QString &what, pg_result *result)
{
    // Owns the result from here on, so it is freed when the throw leaves the function; the code
    // and the reason are copied out before that.
    PgResult owned(result);
    QByteArray sqlstate;
    QString reason;
    if (result) {
        if (const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE))
            sqlstate = state;
        reason = libpq_text(PQresultErrorMessage(result));
    }
    if (reason.isEmpty())
        reason = libpq_text(PQerrorMessage(m_conn.get()));
    reason = _hidden(reason);
    // The connection's state decides, not the SQLSTATE: a broken unique constraint (23505) leaves
    // the connection usable and is thrown with connection_lost false.
    const bool lost = PQstatus(m_conn.get()) != CONNECTION_OK;
    if (lost)
        throw PgError(u"انقطع الاتصال بالخادم: "_s + reason, sqlstate, true);
    throw PgError(what + u": "_s + reason, sqlstate, false);
}

// Runs while transaction passes on the first exception, so it must not throw and its own result is
// dropped. On a dead connection nothing is sent: the server ends the transaction itself.
void PgConnection::_rollback() noexcept
{
    if (PQstatus(m_conn.get()) == CONNECTION_OK)
        PQclear(PQexec(m_conn.get(), "ROLLBACK"));
}

bool PgConnection::alive() const
{
    return PQstatus(m_conn.get()) == CONNECTION_OK;
}

bool PgConnection::encrypted() const
{
    return PQsslInUse(m_conn.get()) == 1;
}

bool PgConnection::certificate_checked() const
{
    // Asked first because sslmode alone proves nothing: libpq ignores it over a Unix socket, where
    // even verify-full leaves the link unencrypted.
    if (!encrypted())
        return false;
    bool checked = false;
    if (PQconninfoOption *options = PQconninfo(m_conn.get())) {
        for (PQconninfoOption *o = options; o->keyword; ++o) {
            if (qstrcmp(o->keyword, "sslmode") == 0 && o->val)
                checked = qstrcmp(o->val, "verify-ca") == 0 || qstrcmp(o->val, "verify-full") == 0;
        }
        PQconninfoFree(options);
    }
    return checked;
}

int PgConnection::socket() const
{
    return PQsocket(m_conn.get());
}

// The same number as sender_pid in a notification this connection caused, by which a listener
// skips its own changes.
int PgConnection::backend_pid() const
{
    return PQbackendPID(m_conn.get());
}

std::vector<PgNotification> PgConnection::notifications()
{
    // Takes in what has arrived without waiting for more. The loop below also returns
    // notifications that came along with an earlier reply to exec, for which the socket gives no
    // further signal.
    if (!PQconsumeInput(m_conn.get()) || !alive())
        throw PgError(u"انقطع الاتصال بالخادم: "_s + libpq_text(PQerrorMessage(m_conn.get())), {},
                      true);
    std::vector<PgNotification> received;
    while (PGnotify *n = PQnotifies(m_conn.get())) {
        received.push_back({n->relname, n->extra, n->be_pid});
        PQfreemem(n);
    }
    return received;
}

QString pg_describe(const QString &conninfo)
{
    const QByteArray info = conninfo.toUtf8();
    PQconninfoOption *options = PQconninfoParse(info.constData(), nullptr);
    if (!options)
        return {}; // never the string itself: it may hold a password
    QString host, db, user;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        const QString value = o->val ? QString::fromUtf8(o->val) : QString();
        if (qstrcmp(o->keyword, "host") == 0)
            host = value;
        else if (qstrcmp(o->keyword, "dbname") == 0)
            db = value;
        else if (qstrcmp(o->keyword, "user") == 0)
            user = value;
    }
    PQconninfoFree(options);
    // PQconninfoParse fills in only what the string sets, so libpq's fallbacks are followed by
    // hand: the environment for the host, and for the database the environment, then the user's
    // name. With neither variable set, "user=clerk" gives "localhost/clerk".
    if (host.isEmpty())
        host = qEnvironmentVariable("PGHOST", u"localhost"_s);
    if (host.startsWith(u'/'))
        host = u"localhost"_s; // a Unix socket's folder says nothing to the user
    // A dbname may be a whole connection string of its own, which libpq reads in its place.
    if (db.contains(u'=') || db.startsWith(u"postgres://"_s) || db.startsWith(u"postgresql://"_s))
        return pg_describe(db);
    if (db.isEmpty())
        db = qEnvironmentVariable("PGDATABASE", user);
    return db.isEmpty() ? host : host + u"/"_s + db;
}
