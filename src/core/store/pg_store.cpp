#include "core/store/pg_store.h"

#include "core/store/pg.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The channel every change is announced on; the payload is the change's id.
constexpr char CHANNEL[] = "velmora_changes";

// Kinds of change after which a counter reads the whole stock again.
const QSet<QString> WHOLE_STOCK = {u"replace"_s, u"upload"_s, u"restore"_s};

// Reconnection attempts: the first after this delay, then less often, up to the maximum.
constexpr int RECONNECT_FIRST_MS = 500;
constexpr int RECONNECT_MAX_MS = 5000;
// How long one reconnection attempt may take.
constexpr int CONNECT_MS = 5000;

// A drug's six fields as the history keeps them.
#define ROW_JSON(d)                                                                                \
    "jsonb_build_object('name', " d ".name, 'qty', " d ".qty, 'cost', " d ".cost, 'price', " d     \
    ".price, 'expiry', " d ".expiry, 'batch', " d ".batch)"

// id, version and the six fields, in the order read_record (from column 2) expects.
#define ROW_COLUMNS(d)                                                                             \
    d ".id, " d ".version, " d ".name, " d ".qty, " d ".cost, " d                                  \
      ".price, " PG_DATE(d ".expiry") ", " d ".batch"

const char *const SCHEMA[] = {
    "CREATE TABLE velmora_schema (version integer NOT NULL, "
    "created timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE drugs (id bigserial PRIMARY KEY, version bigint NOT NULL DEFAULT 1, "
    "name text NOT NULL, qty bigint NOT NULL, cost double precision NOT NULL, "
    "price double precision NOT NULL, expiry date, batch text NOT NULL)",
    // The stock's history: who changed what from which counter, and when. before holds the
    // drug's values before an edit or delete, or the whole stock before a replace.
    "CREATE TABLE changes (id bigserial PRIMARY KEY, at timestamptz NOT NULL DEFAULT now(), "
    "who text NOT NULL DEFAULT current_user, "
    "counter text NOT NULL DEFAULT current_setting('application_name'), "
    "kind text NOT NULL, rows integer NOT NULL DEFAULT 1, "
    "drug_ids bigint[] NOT NULL DEFAULT '{}', before jsonb, after jsonb, token text UNIQUE)",
};

// From one version of the schema to the next: UPGRADES[v - 1] takes version v to v + 1.
// token: the identity the counter gave the change, so that a change sent again after its
// reply was lost is known for the one already saved.
const char *const UPGRADES[] = {
    "ALTER TABLE changes ADD COLUMN IF NOT EXISTS token text UNIQUE",
};
static_assert(std::size(UPGRADES) == SCHEMA_VERSION - 1);

// A write names the schema version it was made for: on a newer schema (upgraded while this
// counter was connected) it writes nothing.
#define SCHEMA_KNOWN(p) "(SELECT max(version) FROM velmora_schema) <= " p

QString newer_schema(qint64 found)
{
    return u"مخطط قاعدة البيانات على الخادم من إصدار أحدث (%1) مما يعرفه هذا البرنامج "
           "(%2): حدّث Velmora على هذا الجهاز"_s.arg(found)
               .arg(SCHEMA_VERSION);
}

// A drug from six columns from `first` on. A value the program cannot keep as it is (a
// date outside the years 1 to 9999, a price that is no number) reads as the local store
// reads it, absent or 0, and is named in unread.
DrugRecord read_record(const PgResult &r, int row, int first, QStringList *unread = nullptr)
{
    DrugRecord d;
    d.name = r.text(row, first);
    d.qty = r.integer(row, first + 1);
    const auto name = [&](int field, const QString &stored) {
        if (unread)
            *unread << u"«%1»: %2 %3"_s.arg(d.name, FIELDS[std::size_t(field)], stored);
    };
    for (int field : {COL_COST, COL_PRICE}) {
        double value = r.real(row, first + field);
        if (std::isnan(value)) {
            name(field, u"NaN"_s);
            value = 0.0;
        }
        (field == COL_COST ? d.cost : d.price) = value;
    }
    bool outside = false;
    QString stored;
    d.expiry = r.date(row, first + 4, outside, stored);
    if (outside)
        name(COL_EXPIRY, stored);
    d.batch = r.text(row, first + 5);
    return d;
}

PgParams record_params(const DrugRecord &d)
{
    return {pg_param(d.name),  pg_param(d.qty),    pg_param(d.cost),
            pg_param(d.price), pg_param(d.expiry), pg_param(d.batch)};
}

// The six columns of a table as six array parameters, for unnest.
PgParams column_arrays(const DrugTable &table)
{
    std::array<std::vector<PgParam>, 6> columns;
    for (auto &c : columns)
        c.reserve(table.size());
    for (const DrugRecord &d : table) {
        PgParams values = record_params(d);
        for (int c = 0; c < 6; ++c)
            columns[c].push_back(std::move(values[c]));
    }
    PgParams params;
    for (const auto &c : columns)
        params.push_back(pg_array(c));
    return params;
}

// Inserts the rows in their order and returns their ids in that order.
const char INSERT_ROWS[] =
    "INSERT INTO drugs (name, qty, cost, price, expiry, batch) "
    "SELECT * FROM unnest($1::text[], $2::bigint[], $3::float8[], $4::float8[], $5::date[], "
    "$6::text[]) RETURNING id";

std::vector<qint64> ids_of(const PgResult &r)
{
    std::vector<qint64> ids;
    ids.reserve(std::size_t(r.rows()));
    for (int i = 0; i < r.rows(); ++i)
        ids.push_back(r.integer(i, 0));
    // One statement draws its ids from the sequence in the order it inserts.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A statement's parameters followed by the schema version this program writes and the
// change's identity.
PgParams with_schema(PgParams params, PgParam token)
{
    params.push_back(pg_param(qint64(SCHEMA_VERSION)));
    params.push_back(std::move(token));
    return params;
}

QString offline_message()
{
    return u"لا اتصال بالخادم: لم يُحفظ التغيير"_s;
}

} // namespace

QString PgStore::location() const
{
    const QString where = describe();
    return where.isEmpty() ? u"الخادم"_s : u"الخادم "_s + where;
}

LoadResult PgStore::load()
{
    LoadResult result;
    try {
        result.table = read();
        m_failure.clear();
        m_failure_lasts = false;
    } catch (const std::exception &e) {
        result.state = LoadState::Offline;
        result.reason = QString::fromUtf8(e.what());
        m_failure = result.reason;
        // The server answered and refused (or the string names no server): trying again
        // gives the same answer until someone puts it right.
        const auto *pg = dynamic_cast<const PgError *>(&e);
        m_failure_lasts = pg && !pg->connection_lost();
        m_conn.reset();
        // The stock as this computer last read it, to read only; once the server answers it
        // is read again whole.
        if (_read_cache(result.table, m_cached_at))
            m_reset = true;
        // The table stays empty until the server answers; then every row comes as added.
        m_loaded = true;
        if (!m_reconnect->isActive()) {
            m_reconnect->setInterval(RECONNECT_FIRST_MS);
            m_reconnect->start();
        }
    }
    return result;
}

std::function<void()> PgStore::_sender(const Change &change)
{
    switch (change.kind) {
    case Change::Kind::Add:
        if (change.records.empty())
            return {};
        return [this, record = change.records.front()] { add(record); };
    case Change::Kind::Update: {
        const qint64 id = _id(int(change.rows.front()));
        std::optional<qint64> over;
        if (m_over && m_over->first == id)
            over = m_over->second;
        m_over.reset();
        return [this, id, over, record = change.records.front(), before = change.previous.front()] {
            update(_row(id), record, over, before);
        };
    }
    case Change::Kind::Remove: {
        std::vector<qint64> ids;
        for (std::size_t row : change.rows)
            ids.push_back(_id(int(row)));
        return [this, ids] {
            std::vector<int> rows;
            for (qint64 id : ids)
                rows.push_back(_row(id));
            remove(rows);
        };
    }
    case Change::Kind::Append:
        return [this, records = change.records] { append(records); };
    case Change::Kind::Replace:
        // A whole table that was not read from here (a save after a failed change) must
        // not wipe what other counters wrote meanwhile.
        if (change.previous.size() != m_keys.size())
            throw VelmoraError(u"لا يُستبدل مخزون الخادم كله بجدول لم يُقرأ منه"_s);
        return [this, records = change.records] { replace(records); };
    }
    return {};
}

SaveResult PgStore::write(const Change &change, const DrugTable &after)
{
    // The change as it is sent, by the drugs' ids: sent again as it is when its reply was
    // lost, after the rows may have moved.
    std::function<void()> send;
    try {
        send = _sender(change);
    } catch (...) {
        _revert(change, after);
        throw;
    }
    if (!send)
        return {};
    const bool was_online = online();
    m_token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        send();
        m_token.clear();
    } catch (const ConflictError &e) {
        m_token.clear();
        m_conflict = Conflict{e.id(),
                              change.records.front(),
                              change.previous.front(),
                              e.theirs(),
                              e.version(),
                              e.counter(),
                              e.replaced(),
                              e.both()};
        _revert(change, after);
        QMetaObject::invokeMethod(
            this, [this] { emit conflicted(); }, Qt::QueuedConnection);
        throw;
    } catch (const PgError &e) {
        const QString token = std::exchange(m_token, QString());
        _revert(change, after);
        if (!was_online || !e.connection_lost())
            throw;
        // The connection broke with the change sent: the server may have saved it or not.
        // It is sent again once the server is back, under the same identity, which the
        // server knows if it saved it already. Until then the table is what was read.
        m_doubt = Doubt{token, std::move(send)};
        QMetaObject::invokeMethod(
            this, [this, reason = e.message()] { emit online_changed(false, reason); },
            Qt::QueuedConnection);
        throw VelmoraError(u"انقطع الاتصال بالخادم قبل رده: النتيجة غير معروفة، جارٍ التحقق…"_s);
    } catch (...) {
        m_token.clear();
        _revert(change, after);
        throw;
    }
    return {};
}

int PgStore::_row(qint64 id) const
{
    const int row = row_of(id);
    if (row < 0)
        throw VelmoraError(u"لم يعد هذا الدواء في الجدول"_s);
    return row;
}

void PgStore::_settle()
{
    if (!m_doubt || !online())
        return;
    Doubt doubt = std::move(*m_doubt);
    m_doubt.reset();
    bool saved = false;
    QString why;
    try {
        saved = m_conn->exec("SELECT 1 FROM changes WHERE token = $1", {pg_param(doubt.token)})
                    .rows() == 1;
        if (!saved) {
            m_token = doubt.token;
            doubt.send();
            saved = true;
        }
    } catch (const PgError &e) {
        // A unique token met: the change was saved meanwhile, by this very change.
        saved = e.sqlstate() == "23505";
        if (!saved && e.connection_lost()) {
            m_token.clear();
            m_doubt = std::move(doubt); // checked again at the next connection
            return;
        }
        why = e.message();
    } catch (const std::exception &e) {
        why = QString::fromUtf8(e.what());
    }
    m_token.clear();
    // The table follows the server whole: the change is there once, or not at all.
    m_reset = true;
    // Told after the connection is back, as the last word on it.
    const QString told = saved ? u"تحقّق البرنامج من الخادم: التغيير محفوظ (مرة واحدة)"_s
                               : u"تحقّق البرنامج من الخادم: لم يُحفظ التغيير: "_s + why;
    QMetaObject::invokeMethod(
        this, [this, saved, told] { emit settled(saved, told); }, Qt::QueuedConnection);
}

void PgStore::_revert(const Change &change, const DrugTable &after)
{
    RemoteChanges r;
    r.reverts = true;
    switch (change.kind) {
    case Change::Kind::Add:
    case Change::Kind::Append:
        for (std::size_t row : change.rows)
            r.removed.push_back(int(row));
        break;
    case Change::Kind::Update:
        r.updated.emplace_back(int(change.rows.front()), change.previous.front());
        break;
    case Change::Kind::Remove: {
        // The rows removed go back to their places.
        r.reset = true;
        std::size_t next = 0, kept = 0;
        for (std::size_t pos = 0; pos < after.size() + change.rows.size(); ++pos) {
            if (next < change.rows.size() && change.rows[next] == pos)
                r.table.push_back(change.previous[next++]);
            else
                r.table.push_back(after[kept++]);
        }
        break;
    }
    case Change::Kind::Replace:
        if (change.previous.size() == m_keys.size()) {
            r.reset = true;
            r.table = change.previous;
        } else {
            m_reset = true; // read the whole stock again when the server answers
        }
        break;
    }
    m_revert = std::move(r);
    QMetaObject::invokeMethod(
        this, [this] { emit remote_changed(); }, Qt::QueuedConnection);
}

std::optional<PgStore::Conflict> PgStore::take_conflict()
{
    std::optional<Conflict> c = std::move(m_conflict);
    m_conflict.reset();
    return c;
}

int PgStore::row_of(qint64 id) const
{
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i].id == id)
            return int(i);
    }
    return -1;
}

QString PgStore::copies_dir() const
{
    return u"سجل "_s + location();
}

QStringList PgStore::list_copies() const
{
    QStringList copies;
    auto *self = const_cast<PgStore *>(this); // reading the history changes nothing
    for (const HistoryEntry &e : self->history(200)) {
        if (e.restorable)
            copies << u"#%1 %2 %3 %4"_s.arg(e.id).arg(e.at.toString(u"yyyy-MM-dd HH:mm:ss"_s),
                                                      e.kind, e.counter);
    }
    return copies;
}

CopyInfo PgStore::inspect_copy(const QString &copy) const
{
    // "#<change> <yyyy-MM-dd> <HH:mm:ss> ...": the server keeps the entry whole; how many
    // drugs it holds is not told.
    CopyInfo info;
    info.path = copy;
    info.made = QDateTime::fromString(copy.section(u' ', 1, 2), u"yyyy-MM-dd HH:mm:ss"_s);
    // "... <kind> <counter>": the change the stock was kept before, and where it was made.
    const QString kind = copy.section(u' ', 3, 3);
    const QString counter = copy.section(u' ', 4);
    QString what;
    if (kind == u"delete")
        what = u"حذف"_s;
    else if (kind == u"replace")
        what = u"استيراد استبدل المخزون"_s;
    else if (kind == u"restore")
        what = u"استعادة من السجل"_s;
    else if (kind == u"upload")
        what = u"رفع مخزون محلي"_s;
    else
        what = kind;
    if (!what.isEmpty() && !counter.isEmpty())
        what += u" (%1)"_s.arg(counter);
    info.what = what;
    return info;
}

void PgStore::restore_copy(const QString &copy)
{
    // "#<change> <time> <kind> <counter>", as list_copies names it, or the number alone;
    // velmora-cli puts copies_dir() in front of a bare name.
    const qsizetype hash = copy.lastIndexOf(u'#');
    QStringView number = QStringView(copy).mid(hash + 1);
    number = number.left(number.indexOf(u' ') < 0 ? number.size() : number.indexOf(u' '));
    bool ok = false;
    const qint64 id = number.toLongLong(&ok);
    if (!ok)
        throw VelmoraError(u"ليس رقم تغيير من سجل الخادم: "_s + copy);
    restore(id);
    // The table in memory follows as a whole.
    m_reset = true;
    QMetaObject::invokeMethod(
        this, [this] { emit remote_changed(); }, Qt::QueuedConnection);
}

int differing_fields(const DrugRecord &a, const DrugRecord &b)
{
    return (a.name != b.name ? 1 << COL_NAME : 0) | (a.qty != b.qty ? 1 << COL_QTY : 0) |
           (a.cost != b.cost ? 1 << COL_COST : 0) | (a.price != b.price ? 1 << COL_PRICE : 0) |
           (a.expiry != b.expiry ? 1 << COL_EXPIRY : 0) | (a.batch != b.batch ? 1 << COL_BATCH : 0);
}

FieldMerge merge_fields(const DrugRecord &before, const DrugRecord &mine, const DrugRecord &theirs)
{
    const int changed = differing_fields(mine, before);
    FieldMerge m{theirs,
                 changed & differing_fields(theirs, before) & differing_fields(mine, theirs)};
    if (changed & (1 << COL_NAME))
        m.merged.name = mine.name;
    if (changed & (1 << COL_QTY))
        m.merged.qty = mine.qty;
    if (changed & (1 << COL_COST))
        m.merged.cost = mine.cost;
    if (changed & (1 << COL_PRICE))
        m.merged.price = mine.price;
    if (changed & (1 << COL_EXPIRY))
        m.merged.expiry = mine.expiry;
    if (changed & (1 << COL_BATCH))
        m.merged.batch = mine.batch;
    return m;
}

void apply_remote(DrugTable &table, RemoteChanges changes)
{
    if (changes.reset) {
        table = std::move(changes.table);
        return;
    }
    for (auto &[row, record] : changes.updated)
        table[std::size_t(row)] = std::move(record);
    for (auto row = changes.removed.rbegin(); row != changes.removed.rend(); ++row)
        table.erase(table.begin() + *row);
    table.insert(table.end(), std::make_move_iterator(changes.added.begin()),
                 std::make_move_iterator(changes.added.end()));
}

QString server_conninfo()
{
    return qEnvironmentVariable(SERVER_VARIABLE).trimmed();
}

PgStore::PgStore(const QString &conninfo, QObject *parent)
    : QObject(parent)
    , m_conninfo(conninfo)
    , m_reconnect(new QTimer(this))
    , m_attempt(new QTimer(this))
{
    m_attempt->setSingleShot(true);
    connect(m_attempt, &QTimer::timeout, this, [this] { _give_up_attempt(); });
    m_reconnect->setSingleShot(true);
    m_reconnect->setInterval(RECONNECT_FIRST_MS);
    connect(m_reconnect, &QTimer::timeout, this, [this] { _try_reconnect(); });
}

PgStore::~PgStore() = default;

bool PgStore::online() const
{
    return m_conn && m_conn->alive();
}

QString PgStore::describe() const
{
    return pg_describe(m_conninfo);
}

QString PgStore::link_text() const
{
    if (!online())
        return {};
    if (!m_conn->encrypted())
        return u"الاتصال بالخادم غير مشفّر"_s;
    if (!m_conn->certificate_checked())
        return u"الاتصال بالخادم مشفّر، لكن شهادة الخادم لم يُتحقَّق منها"_s;
    return u"الاتصال بالخادم مشفّر، وشهادة الخادم مُتحقَّق منها"_s;
}

void PgStore::_open()
{
    delete m_notifier;
    m_notifier = nullptr;
    m_conn.reset();
    m_conn =
        std::make_unique<PgConnection>(m_conninfo, u"velmora@"_s + QSysInfo::machineHostName());
}

void PgStore::_connect()
{
    _open();
    _check_schema();
    _listen();
}

void PgStore::_check_schema()
{
    const PgResult exists = m_conn->exec("SELECT to_regclass('velmora_schema') IS NOT NULL");
    if (exists.text(0, 0) != u"t")
        throw PgError(
            u"قاعدة البيانات %1 لم تُهيّأ لـ Velmora بعد: شغّل velmora-cli server init"_s.arg(
                describe()),
            {}, false);
    const PgResult version = m_conn->exec("SELECT coalesce(max(version), 0) FROM velmora_schema");
    const qint64 found = version.integer(0, 0);
    if (found > SCHEMA_VERSION)
        throw PgError(newer_schema(found), {}, false);
    if (found < SCHEMA_VERSION)
        throw PgError(u"مخطط قاعدة البيانات %1 من إصدار أقدم (%2) مما يكتبه هذا البرنامج (%3): شغّل "
                      "velmora-cli server init لترقيته"_s.arg(describe())
                          .arg(found)
                          .arg(SCHEMA_VERSION),
                      {}, false);
}

void PgStore::_listen()
{
    m_conn->exec("LISTEN velmora_changes");
    m_notifier = new QSocketNotifier(qintptr(m_conn->socket()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { _on_socket(); });
}

PgConnection &PgStore::_conn()
{
    // A store that has not read yet connects when first asked (velmora-cli's commands); one
    // that lost its connection waits for the reconnection.
    if (!online() && !m_loaded)
        _connect();
    if (!online())
        throw PgError(offline_message(), {}, true);
    return *m_conn;
}

void PgStore::_lost(const QString &reason)
{
    if (!m_conn)
        return; // known already
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_conn.reset();
    if (!m_reconnect->isActive()) {
        m_reconnect->setInterval(RECONNECT_FIRST_MS);
        m_reconnect->start();
    }
    m_failure = reason;
    m_failure_lasts = false;
    emit online_changed(false, reason);
}

// A reconnection is made without blocking the program: libpq's steps run as the socket
// gets ready, and an attempt that takes longer than CONNECT_MS is given up.
void PgStore::_try_reconnect()
{
    if (m_pending)
        return;
    try {
        m_pending = PgConnection::start(m_conninfo, u"velmora@"_s + QSysInfo::machineHostName());
    } catch (const std::exception &) {
        _retry_later();
        return;
    }
    m_attempt->start(CONNECT_MS);
    _wait_for(PgConnection::Step::Write); // libpq's first step always waits for writing
}

void PgStore::_wait_for(PgConnection::Step step)
{
    _drop_poller();
    m_poller = new QSocketNotifier(
        qintptr(m_pending->socket()),
        step == PgConnection::Step::Read ? QSocketNotifier::Read : QSocketNotifier::Write, this);
    connect(m_poller, &QSocketNotifier::activated, this, [this] { _advance(); });
}

void PgStore::_drop_poller()
{
    if (!m_poller)
        return;
    m_poller->setEnabled(false);
    m_poller->deleteLater();
    m_poller = nullptr;
}

void PgStore::_advance()
{
    if (!m_pending)
        return;
    const PgConnection::Step step = m_pending->poll();
    if (step == PgConnection::Step::Read || step == PgConnection::Step::Write) {
        _wait_for(step);
        return;
    }
    _drop_poller();
    m_attempt->stop();
    std::unique_ptr<PgConnection> conn = std::move(m_pending);
    if (step == PgConnection::Step::Failed) {
        _retry_later();
        return;
    }
    try {
        delete m_notifier;
        m_notifier = nullptr;
        m_conn = std::move(conn);
        _check_schema();
        _listen();
    } catch (const std::exception &) {
        m_conn.reset();
        _retry_later();
        return;
    }
    // Whatever was announced while the connection was down is lost: compare everything.
    m_full = true;
    m_failure.clear();
    m_failure_lasts = false;
    _settle();
    if (!online())
        return; // lost again while checking: the reconnection goes on
    emit online_changed(true, QString());
    emit remote_changed();
}

void PgStore::_give_up_attempt()
{
    _drop_poller();
    m_pending.reset();
    _retry_later();
}

void PgStore::_retry_later()
{
    m_reconnect->setInterval(std::min(m_reconnect->interval() * 2, RECONNECT_MAX_MS));
    m_reconnect->start();
}

void PgStore::_note(qint64 change_id)
{
    m_last_change = std::max(m_last_change, change_id);
    _look_again();
}

void PgStore::_look_again()
{
    // Notifications that came in with a reply are already read from the socket, whether the
    // exchange succeeded or failed (a conflict, a refused restore): the socket stays quiet
    // about them, so they are looked at once back in the event loop.
    QMetaObject::invokeMethod(this, &PgStore::_on_socket, Qt::QueuedConnection);
}

void PgStore::_on_socket()
{
    if (!online())
        return;
    try {
        const int own = m_conn->backend_pid();
        bool told = false;
        // The query below may read further notifications along with its reply: they wait in
        // libpq, not on the socket, so read again until none is left.
        for (;;) {
            std::vector<PgParam> ids;
            for (const PgNotification &n : m_conn->notifications()) {
                if (n.channel != CHANNEL)
                    continue;
                const qint64 id = n.payload.toLongLong();
                m_last_change = std::max(m_last_change, id);
                if (n.sender_pid != own)
                    ids.push_back(pg_param(id));
            }
            if (ids.empty())
                break;
            const PgResult r = m_conn->exec(
                "SELECT kind, drug_ids FROM changes WHERE id = ANY($1::bigint[])", {pg_array(ids)});
            for (int i = 0; i < r.rows(); ++i) {
                if (WHOLE_STOCK.contains(r.text(i, 0))) {
                    m_reset = true;
                    continue;
                }
                QString list = r.text(i, 1); // '{1,2,3}'
                list.chop(1);
                for (QStringView id : QStringView(list).mid(1).split(u',', Qt::SkipEmptyParts))
                    m_dirty.insert(id.toLongLong());
            }
            told = true;
        }
        if (told)
            emit remote_changed();
    } catch (const PgError &e) {
        if (e.connection_lost())
            _lost(e.message());
    }
}

void PgStore::init()
{
    if (!online())
        _open();
    m_conn->transaction([&] {
        // Two counters initialising at once: the second waits and then finds the schema.
        m_conn->exec("SELECT pg_advisory_xact_lock(7302561)");
        if (m_conn->exec("SELECT to_regclass('velmora_schema') IS NULL").text(0, 0) == u"t") {
            for (const char *sql : SCHEMA)
                m_conn->exec(sql);
            m_conn->exec("INSERT INTO velmora_schema (version) VALUES ($1)",
                         {pg_param(qint64(SCHEMA_VERSION))});
            return;
        }
        // An older schema is brought up to this one; the counters still writing wait.
        m_conn->exec("LOCK TABLE velmora_schema IN EXCLUSIVE MODE");
        const qint64 found =
            m_conn->exec("SELECT coalesce(max(version), 0) FROM velmora_schema").integer(0, 0);
        if (found < 1 || found >= SCHEMA_VERSION)
            return; // a newer one is refused below
        for (qint64 v = found; v < SCHEMA_VERSION; ++v)
            m_conn->exec(UPGRADES[v - 1]);
        m_conn->exec("INSERT INTO velmora_schema (version) VALUES ($1)",
                     {pg_param(qint64(SCHEMA_VERSION))});
    });
    _check_schema();
    if (!m_notifier)
        _listen();
}

DrugTable PgStore::read()
{
    _look_again();
    try {
        if (!online())
            _connect();
        // One snapshot for the rows and the last change they include; LISTEN came first,
        // so nothing committed after it goes unannounced.
        return m_conn->transaction([&] {
            m_conn->exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
            const PgResult r =
                m_conn->exec("SELECT " ROW_COLUMNS("d") " FROM drugs d ORDER BY d.id");
            DrugTable table;
            table.reserve(std::size_t(r.rows()));
            m_keys.clear();
            m_keys.reserve(std::size_t(r.rows()));
            m_unread.clear();
            for (int i = 0; i < r.rows(); ++i) {
                m_keys.push_back({r.integer(i, 0), r.integer(i, 1)});
                table.push_back(read_record(r, i, 2, &m_unread));
            }
            m_last_change =
                std::max(m_last_change,
                         m_conn->exec("SELECT coalesce(max(id), 0) FROM changes").integer(0, 0));
            m_dirty.clear();
            m_full = m_reset = false;
            m_loaded = true;
            m_cached_at = {};
            _keep_cache(table);
            return table;
        });
    } catch (const PgError &e) {
        if (e.connection_lost() && m_loaded)
            _lost(e.message());
        throw;
    }
}

void PgStore::_check_version(PgConnection &c)
{
    const qint64 found =
        c.exec("SELECT coalesce(max(version), 0) FROM velmora_schema").integer(0, 0);
    if (found > SCHEMA_VERSION)
        throw PgError(newer_schema(found), {}, false);
}

PgParam PgStore::_token() const
{
    return pg_param(m_token.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                      : m_token);
}

// The cache file: {"server": "host/db", "read": ISO time, "drugs": [[name, qty, cost, price,
// expiry or null, batch], ...]}, the numbers as text so that every value comes back as it
// was. Written whole in place of the last one; a file that cannot be written is no failure.
void PgStore::_keep_cache(const DrugTable &table) const
{
    if (m_cache.isEmpty())
        return;
    QJsonArray drugs;
    for (const DrugRecord &d : table)
        drugs.append(QJsonArray{d.name, QString::number(d.qty), QString::number(d.cost, 'g', 17),
                                QString::number(d.price, 'g', 17),
                                d.expiry ? QJsonValue(date_text(d.expiry->date())) : QJsonValue(),
                                d.batch});
    const QJsonObject root{{u"server"_s, describe()},
                           {u"read"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                           {u"drugs"_s, drugs}};
    QSaveFile file(m_cache);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

bool PgStore::_read_cache(DrugTable &table, QDateTime &at) const
{
    QFile file(m_cache);
    if (m_cache.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QDateTime read =
        QDateTime::fromString(root.value(u"read"_s).toString(), Qt::ISODateWithMs);
    if (!read.isValid() || root.value(u"server"_s).toString() != describe())
        return false;
    DrugTable drugs;
    for (const QJsonValue &row : root.value(u"drugs"_s).toArray()) {
        const QJsonArray f = row.toArray();
        if (f.size() != 6)
            return false;
        DrugRecord d;
        d.name = f[0].toString();
        d.qty = f[1].toString().toLongLong();
        d.cost = f[2].toString().toDouble();
        d.price = f[3].toString().toDouble();
        if (const QDate expiry = QDate::fromString(f[4].toString(), Qt::ISODate); expiry.isValid())
            d.expiry = make_timestamp(expiry);
        d.batch = f[5].toString();
        drugs.push_back(std::move(d));
    }
    table = std::move(drugs);
    at = read.toLocalTime();
    return true;
}

qint64 PgStore::_id(int row) const
{
    if (row < 0 || std::size_t(row) >= m_keys.size())
        throw VelmoraError(u"لا يوجد صف في الموضع %1"_s.arg(row));
    return m_keys[std::size_t(row)].id;
}

// Runs one exchange with the server; a connection lost meanwhile makes the store offline.
template <typename Fn> auto PgStore::_guard(Fn &&fn)
{
    _look_again();
    try {
        return fn();
    } catch (const PgError &e) {
        if (e.connection_lost())
            _lost(e.message());
        throw;
    }
}

void PgStore::add(const DrugRecord &record)
{
    return _guard([&] {
        const PgResult r = _conn().exec(
            "WITH n AS (INSERT INTO drugs (name, qty, cost, price, expiry, batch) "
            "SELECT $1::text, $2::bigint, $3::float8, $4::float8, $5::date, $6::text "
            "WHERE " SCHEMA_KNOWN(
                "$7") " RETURNING *), "
                      "c AS (INSERT INTO changes (kind, drug_ids, after, token) "
                      "SELECT 'add', ARRAY[n.id], " ROW_JSON(
                          "n") ", $8 FROM n RETURNING id) "
                               "SELECT n.id, n.version, c.id, pg_notify('velmora_changes', "
                               "c.id::text) FROM n, c",
            with_schema(record_params(record), _token()));
        if (r.rows() == 0)
            _check_version(_conn());
        m_keys.push_back({r.integer(0, 0), r.integer(0, 1)});
        _note(r.integer(0, 2));
    });
}

void PgStore::update(int row, const DrugRecord &record, std::optional<qint64> over_version,
                     const std::optional<DrugRecord> &before)
{
    const qint64 id = _id(row);
    qint64 expected = over_version.value_or(m_keys[std::size_t(row)].version);
    // Bit k for field k of KEYS: the fields written.
    const qint64 fields = before ? differing_fields(record, *before) : (1 << KEYS.size()) - 1;
    return _guard([&] {
        // Written once over the version read, and once more over another counter's version
        // when it changed none of the fields this edit changes.
        DrugRecord merged;
        for (bool merging = false;; merging = true) {
            PgParams params = {pg_param(id), pg_param(expected)};
            for (PgParam &p : record_params(record))
                params.push_back(std::move(p));
            params.push_back(pg_param(fields));
            params = with_schema(std::move(params), _token());
            // o is the row as it was: the edit's "before" in the history. A field the edit
            // did not change keeps what the server holds, also a value this counter could not
            // read as it is.
            const PgResult r = _conn().exec(
                "WITH u AS (UPDATE drugs d SET "
                "name = CASE WHEN $9::bigint & 1 <> 0 THEN $3 ELSE d.name END, "
                "qty = CASE WHEN $9::bigint & 2 <> 0 THEN $4::bigint ELSE d.qty END, "
                "cost = CASE WHEN $9::bigint & 4 <> 0 THEN $5::float8 ELSE d.cost END, "
                "price = CASE WHEN $9::bigint & 8 <> 0 THEN $6::float8 ELSE d.price END, "
                "expiry = CASE WHEN $9::bigint & 16 <> 0 THEN $7::date ELSE d.expiry END, "
                "batch = CASE WHEN $9::bigint & 32 <> 0 THEN $8 ELSE d.batch END, "
                "version = d.version + 1 FROM drugs o "
                "WHERE d.id = $1 AND d.version = $2 AND o.id = d.id AND " SCHEMA_KNOWN(
                    "$10") " "
                           "RETURNING d.id, d.version, " ROW_JSON("o") " AS before, " ROW_JSON(
                               "d") " AS after), "
                                    "c AS (INSERT INTO changes (kind, drug_ids, before, after, "
                                    "token) "
                                    "SELECT 'edit', ARRAY[u.id], u.before, u.after, $11 FROM u "
                                    "RETURNING id) "
                                    "SELECT u.version, c.id, pg_notify('velmora_changes', "
                                    "c.id::text) "
                                    "FROM u, c",
                params);
            if (r.rows() == 1) {
                m_keys[std::size_t(row)].version = r.integer(0, 0);
                _note(r.integer(0, 1));
                if (merging) {
                    // The table takes the row as the server holds it now: both edits.
                    m_merged.emplace_back(id, merged);
                    QMetaObject::invokeMethod(
                        this, [this] { emit remote_changed(); }, Qt::QueuedConnection);
                }
                return;
            }
            _check_version(_conn());
            // Changed or deleted by another counter since this one read it: tell who and
            // what.
            const PgResult theirs = _conn().exec(
                "SELECT " ROW_COLUMNS("d") ", (SELECT c.counter FROM changes c "
                                           "WHERE $1 = ANY(c.drug_ids) ORDER BY c.id DESC "
                                           "LIMIT 1) FROM drugs d WHERE d.id = $1",
                {pg_param(id)});
            if (theirs.rows() == 1) {
                const QString counter = theirs.text(0, 8);
                const DrugRecord their = read_record(theirs, 0, 2);
                int both = 0;
                if (before) {
                    FieldMerge m = merge_fields(*before, record, their);
                    both = m.both;
                    merged = std::move(m.merged);
                }
                if (before && both == 0 && !merging) {
                    expected = theirs.integer(0, 1);
                    continue;
                }
                throw ConflictError(
                    u"عدّل جهاز آخر (%1) هذا الدواء في أثناء تعديلك؛ لم يُحفظ تعديلك"_s.arg(counter),
                    their, theirs.integer(0, 1), counter, id, false, both);
            }
            const PgResult who =
                _conn().exec("SELECT c.counter, c.kind FROM changes c WHERE $1 = ANY(c.drug_ids) "
                             "ORDER BY c.id DESC LIMIT 1",
                             {pg_param(id)});
            const QString counter = who.rows() ? who.text(0, 0) : QString();
            if (who.rows() && WHOLE_STOCK.contains(who.text(0, 1))) {
                // The whole stock was replaced: the drug may well be in the new one, under
                // the name and batch it had here.
                const DrugRecord &had = before ? *before : record;
                const PgResult same = _conn().exec(
                    "SELECT " ROW_COLUMNS("d") " FROM drugs d WHERE d.name = $1 "
                                               "AND d.batch = $2 ORDER BY d.id LIMIT 2",
                    {pg_param(had.name), pg_param(had.batch)});
                if (same.rows() == 1) {
                    const DrugRecord their = read_record(same, 0, 2);
                    throw ConflictError(
                        u"استبدل جهاز آخر (%1) المخزون كله في أثناء تعديلك، وهذا الدواء في "
                        "المخزون الجديد؛ لم يُحفظ تعديلك"_s.arg(counter),
                        their, same.integer(0, 1), counter, same.integer(0, 0), true,
                        before ? merge_fields(*before, record, their).both : 0);
                }
                throw ConflictError(u"استبدل جهاز آخر (%1) المخزون كله في أثناء تعديلك، وليس "
                                    "هذا الدواء في المخزون الجديد؛ لم يُحفظ تعديلك"_s.arg(counter),
                                    std::nullopt, 0, counter, 0, true);
            }
            throw ConflictError(
                u"حذف جهاز آخر (%1) هذا الدواء في أثناء تعديلك؛ لم يُحفظ تعديلك"_s.arg(counter),
                std::nullopt, 0, counter);
        }
    });
}

int PgStore::remove(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<PgParam> ids;
    for (int row : rows)
        ids.push_back(pg_param(_id(row)));
    return _guard([&] {
        // One drug's values, or the list of several: the history can put them back.
        const PgResult r = _conn().exec(
            "WITH d AS (DELETE FROM drugs d WHERE d.id = ANY($1::bigint[]) AND " SCHEMA_KNOWN(
                "$2") " "
                      "RETURNING d.id, " ROW_JSON(
                          "d") " AS row), "
                               "c AS (INSERT INTO changes (kind, rows, drug_ids, before, token) "
                               "SELECT 'delete', count(*), array_agg(id ORDER BY id), CASE WHEN "
                               "count(*) = 1 "
                               "THEN (array_agg(row))[1] ELSE jsonb_agg(row ORDER BY id) END, $3 "
                               "FROM d "
                               "HAVING count(*) > 0 RETURNING id, rows) "
                               "SELECT c.id, c.rows, pg_notify('velmora_changes', c.id::text) FROM "
                               "c",
            with_schema({pg_array(ids)}, _token()));
        if (r.rows() == 0)
            _check_version(_conn());
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            m_keys.erase(m_keys.begin() + *row);
        if (r.rows() == 0)
            return 0;
        _note(r.integer(0, 0));
        return int(r.integer(0, 1));
    });
}

void PgStore::append(const DrugTable &rows)
{
    if (rows.empty())
        return;
    return _guard([&] {
        const std::vector<qint64> ids = _conn().transaction([&] {
            _check_version(_conn());
            std::vector<qint64> ids = ids_of(_conn().exec(INSERT_ROWS, column_arrays(rows)));
            std::vector<PgParam> list;
            for (qint64 id : ids)
                list.push_back(pg_param(id));
            const PgResult c =
                _conn().exec("INSERT INTO changes (kind, rows, drug_ids, token) "
                             "VALUES ('append', $1, $2::bigint[], $3) "
                             "RETURNING id, pg_notify('velmora_changes', id::text)",
                             {pg_param(qint64(rows.size())), pg_array(list), _token()});
            _note(c.integer(0, 0));
            return ids;
        });
        for (qint64 id : ids)
            m_keys.push_back({id, 1});
    });
}

void PgStore::replace(const DrugTable &table)
{
    _replace(table, "replace", true);
}

void PgStore::upload(const DrugTable &table, bool over_existing)
{
    _replace(table, "upload", over_existing);
}

void PgStore::_replace(const DrugTable &table, const char *kind, bool over_existing)
{
    return _guard([&] {
        m_keys = _conn().transaction([&] {
            PgConnection &c = _conn();
            // Other counters' writes wait until this one is done; reading goes on.
            c.exec("LOCK TABLE drugs IN EXCLUSIVE MODE");
            _check_version(c);
            if (!over_existing) {
                const qint64 held = c.exec("SELECT count(*) FROM drugs").integer(0, 0);
                if (held > 0)
                    throw VelmoraError(
                        u"على الخادم %1 دواء بالفعل: لم يُرفع شيء (--replace يستبدلها)"_s.arg(held));
            }
            // The stock found is kept whole in the history, so that it can be put back.
            const PgResult change =
                c.exec("INSERT INTO changes (kind, rows, drug_ids, before, token) "
                       "SELECT $1, $2, coalesce(array_agg(d.id ORDER BY d.id), '{}'), "
                       "coalesce(jsonb_agg(" ROW_JSON(
                           "d") " ORDER BY d.id), '[]'), $3 FROM drugs d "
                                "RETURNING id, pg_notify('velmora_changes', id::text)",
                       {QByteArray(kind), pg_param(qint64(table.size())), _token()});
            c.exec("DELETE FROM drugs");
            std::vector<RowKey> keys;
            if (!table.empty()) {
                for (qint64 id : ids_of(c.exec(INSERT_ROWS, column_arrays(table))))
                    keys.push_back({id, 1});
            }
            _note(change.integer(0, 0));
            return keys;
        });
        m_dirty.clear();
        m_full = m_reset = false;
    });
}

DrugTable PgStore::restore(qint64 change_id)
{
    _guard([&] {
        bool whole = false;
        _conn().transaction([&] {
            PgConnection &c = _conn();
            _check_version(c);
            const PgResult kept =
                c.exec("SELECT kind, jsonb_typeof(before) FROM changes WHERE id = $1 FOR SHARE",
                       {pg_param(change_id)});
            if (kept.rows() == 0)
                throw VelmoraError(u"لا يوجد في سجل الخادم تغيير رقمه %1"_s.arg(change_id));
            const QString kind = kept.text(0, 0);
            whole = WHOLE_STOCK.contains(kind);
            if (!whole && kind != u"delete")
                throw VelmoraError(
                    u"التغيير %1 لم يحفظ مخزوناً يمكن استعادته (استبدال أو حذف فقط)"_s.arg(
                        change_id));
            // The drugs kept, in their order: the whole stock, or the deleted drugs.
            const char *rows_kept =
                "SELECT r.name, r.qty, r.cost, r.price, r.expiry, r.batch FROM changes k, "
                "jsonb_array_elements(CASE jsonb_typeof(k.before) WHEN 'array' THEN k.before "
                "ELSE jsonb_build_array(k.before) END) WITH ORDINALITY AS e(j, n), "
                "jsonb_populate_record(NULL::drugs, e.j) AS r WHERE k.id = $1 ORDER BY e.n";
            if (whole) {
                c.exec("LOCK TABLE drugs IN EXCLUSIVE MODE");
                const PgResult change =
                    c.exec("INSERT INTO changes (kind, rows, drug_ids, before, after) "
                           "SELECT 'restore', (SELECT jsonb_array_length(before) FROM changes "
                           "WHERE id = $1), coalesce(array_agg(d.id ORDER BY d.id), '{}'), "
                           "coalesce(jsonb_agg(" ROW_JSON(
                               "d") " ORDER BY d.id), '[]'), "
                                    "jsonb_build_object('from', $1::bigint) FROM drugs d "
                                    "RETURNING id, pg_notify('velmora_changes', id::text)",
                           {pg_param(change_id)});
                c.exec("DELETE FROM drugs");
                _note(change.integer(0, 0));
            }
            std::string insert = std::string("INSERT INTO drugs (name, qty, cost, price, expiry, "
                                             "batch) ") +
                                 rows_kept + " RETURNING id";
            const std::vector<qint64> ids = ids_of(c.exec(insert.c_str(), {pg_param(change_id)}));
            if (!whole) {
                std::vector<PgParam> list;
                for (qint64 id : ids)
                    list.push_back(pg_param(id));
                const PgResult change = c.exec(
                    "INSERT INTO changes (kind, rows, drug_ids, after) VALUES ('undelete', $1, "
                    "$2::bigint[], jsonb_build_object('from', $3::bigint)) "
                    "RETURNING id, pg_notify('velmora_changes', id::text)",
                    {pg_param(qint64(ids.size())), pg_array(list), pg_param(change_id)});
                _note(change.integer(0, 0));
            }
        });
    });
    // Read back whole: the rows put back and, for a delete, everything else as it is now.
    return read();
}

std::vector<HistoryEntry> PgStore::history(int limit)
{
    return _guard([&] {
        const PgResult r = _conn().exec(
            "SELECT c.id, extract(epoch FROM c.at)::float8, c.who, c.counter, c.kind, c.rows, "
            "jsonb_typeof(c.before), jsonb_typeof(c.after), "
            "b.name, b.qty, b.cost, b.price, " PG_DATE(
                "b.expiry") ", b.batch, "
                            "a.name, a.qty, a.cost, a.price, " PG_DATE(
                                "a.expiry") ", a.batch "
                                            "FROM changes c "
                                            "LEFT JOIN LATERAL jsonb_populate_record(NULL::drugs, "
                                            "CASE jsonb_typeof(c.before) "
                                            "WHEN 'object' THEN c.before END) b ON true "
                                            "LEFT JOIN LATERAL jsonb_populate_record(NULL::drugs, "
                                            "CASE WHEN c.after ? 'name' "
                                            "THEN c.after END) a ON true "
                                            "ORDER BY c.id DESC LIMIT $1",
            {pg_param(qint64(limit))});
        std::vector<HistoryEntry> entries;
        for (int i = 0; i < r.rows(); ++i) {
            HistoryEntry e;
            e.id = r.integer(i, 0);
            e.at = QDateTime::fromMSecsSinceEpoch(qint64(r.real(i, 1) * 1000.0));
            e.who = r.text(i, 2);
            e.counter = r.text(i, 3);
            e.kind = r.text(i, 4);
            e.rows = int(r.integer(i, 5));
            const QString before = r.text(i, 6);
            if (before == u"object")
                e.before = read_record(r, i, 8);
            if (!r.is_null(i, 14))
                e.after = read_record(r, i, 14);
            if (e.before && e.after)
                e.fields = differing_fields(*e.before, *e.after);
            e.restorable = before == u"array" || (before == u"object" && e.kind == u"delete");
            entries.push_back(std::move(e));
        }
        return entries;
    });
}

RemoteChanges PgStore::take_remote()
{
    RemoteChanges changes;
    if (m_revert) {
        changes = std::move(*m_revert);
        m_revert.reset();
        return changes;
    }
    if (!remote_pending())
        return changes;
    return _guard([&] {
        // Rows this counter's edits merged with another counter's, as the server holds them.
        for (auto &[id, record] : m_merged) {
            if (const int row = row_of(id); row >= 0)
                changes.updated.emplace_back(row, std::move(record));
        }
        m_merged.clear();
        if (m_reset) {
            changes.updated.clear();
            changes.reset = true;
            changes.table = read();
            _note(0);
            return changes;
        }
        // The server's rows among those in question: every row after a reconnect, otherwise
        // the ones named by the changes announced.
        const char *all = "SELECT " ROW_COLUMNS("d") " FROM drugs d ORDER BY d.id";
        const char *some =
            "SELECT " ROW_COLUMNS("d") " FROM drugs d "
                                       "WHERE d.id = ANY($1::bigint[]) ORDER BY d.id";
        std::vector<PgParam> ids;
        if (!m_full) {
            for (qint64 id : std::as_const(m_dirty))
                ids.push_back(pg_param(id));
        }
        const PgResult r = m_full ? _conn().exec(all) : _conn().exec(some, {pg_array(ids)});
        QHash<qint64, int> server; // id -> result row
        server.reserve(r.rows());
        for (int i = 0; i < r.rows(); ++i)
            server.insert(r.integer(i, 0), i);

        for (std::size_t pos = 0; pos < m_keys.size(); ++pos) {
            RowKey &key = m_keys[pos];
            if (!m_full && !m_dirty.contains(key.id))
                continue;
            const auto found = server.find(key.id);
            if (found == server.end()) {
                changes.removed.push_back(int(pos));
                continue;
            }
            const qint64 version = r.integer(*found, 1);
            if (version != key.version) {
                key.version = version;
                changes.updated.emplace_back(int(pos), read_record(r, *found, 2, &m_unread));
            }
            server.erase(found);
        }
        for (auto row = changes.removed.rbegin(); row != changes.removed.rend(); ++row)
            m_keys.erase(m_keys.begin() + *row);
        for (int i = 0; i < r.rows(); ++i) {
            if (!server.contains(r.integer(i, 0)))
                continue;
            m_keys.push_back({r.integer(i, 0), r.integer(i, 1)});
            changes.added.push_back(read_record(r, i, 2, &m_unread));
        }
        m_dirty.clear();
        m_unread.removeDuplicates(); // a drug changed again is named once
        m_full = false;
        _note(0);
        return changes;
    });
}
