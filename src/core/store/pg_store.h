#pragma once

#include "core/stock/data.h"
#include "core/store/pg.h"
#include "core/store/store.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

// The environment variable that names the shared server: a libpq connection string.
inline constexpr char SERVER_VARIABLE[] = "VELMORA_SERVER";

// The version of the server's schema this program writes; a newer one is refused.
inline constexpr int SCHEMA_VERSION = 2;

// The server's identity of a row: its id and the version it had when this counter last
// read or wrote it.
struct RowKey
{
    qint64 id = 0;
    qint64 version = 0;
};

// The fields in which two records differ: bit k for field k of KEYS.
int differing_fields(const DrugRecord &a, const DrugRecord &b);

// An edit that met another counter's change of the same drug, merged field by field: the
// other counter's values with the fields this counter changed from `before`. `both` names
// the fields both changed, to different values: there the merged record holds this
// counter's value, which the user may choose or not.
struct FieldMerge
{
    DrugRecord merged;
    int both = 0;
};
FieldMerge merge_fields(const DrugRecord &before, const DrugRecord &mine, const DrugRecord &theirs);

// An edit that met a row another counter changed or deleted since this one read it, or a
// stock another counter replaced meanwhile. Nothing was written.
class ConflictError : public VelmoraError
{
public:
    ConflictError(const QString &message, std::optional<DrugRecord> theirs, qint64 version,
                  QString counter, qint64 id = 0, bool replaced = false, int both = 0)
        : VelmoraError(message)
        , m_theirs(std::move(theirs))
        , m_version(version)
        , m_counter(std::move(counter))
        , m_id(id)
        , m_replaced(replaced)
        , m_both(both)
    {
    }
    // The values the other counter saved; absent when it deleted the drug (or replaced the
    // stock with one that has no drug of this name and batch).
    const std::optional<DrugRecord> &theirs() const { return m_theirs; }
    // Their row version: an edit that should win over theirs is retried with it.
    qint64 version() const { return m_version; }
    const QString &counter() const { return m_counter; }
    // The drug theirs is on the server: the one edited, or the drug of the same name and
    // batch in the stock that replaced it. 0 when there is none.
    qint64 id() const { return m_id; }
    // The whole stock was replaced (an import, an upload, a restore), not the drug deleted.
    bool replaced() const { return m_replaced; }
    // The fields both counters changed (bits as differing_fields gives them).
    int both() const { return m_both; }

private:
    std::optional<DrugRecord> m_theirs;
    qint64 m_version;
    QString m_counter;
    qint64 m_id;
    bool m_replaced;
    int m_both;
};

// One entry of the stock's history on the server.
struct HistoryEntry
{
    qint64 id = 0;
    QDateTime at;    // local time
    QString who;     // the server's user name
    QString counter; // the counter's name (application_name, by default "velmora@host")
    QString kind;    // add, edit, delete, replace, append, restore, upload
    int rows = 0;    // how many drugs the change touched
    std::optional<DrugRecord> before; // one drug's values before an edit or delete
    std::optional<DrugRecord> after;  // one drug's values after an add or edit
    int fields = 0;                   // an edit: the fields it changed (differing_fields)
    bool restorable = false;          // a whole stock was kept before this change
};

// The inventory on a PostgreSQL server shared by several counters. Each change is one
// transaction on the rows it touches; an edit names the version it started from and never
// overwrites a row another counter changed meanwhile. Changes by other counters arrive by
// LISTEN/NOTIFY and are handed out by take_remote when the caller is ready for them. When
// the connection breaks, the store is offline, refuses writes and reconnects by itself.
//
// Row positions are those of the table load gave, as this store's own writes and the
// remote changes taken since have changed it.
class PgStore : public QObject, public Store
{
    Q_OBJECT

public:
    explicit PgStore(const QString &conninfo, QObject *parent = nullptr);
    ~PgStore() override;

    // Creates the schema in an empty database, or brings an older one up to SCHEMA_VERSION;
    // a database that has it already is left as it is. Throws for a schema newer than
    // SCHEMA_VERSION.
    void init();

    // Connects if needed, checks the schema, listens, reads the whole stock (in id order).
    // Throws PgError; a database without the schema names `velmora-cli server init`.
    DrugTable read();

    // The Store of the program and the companion. load never throws: a server it cannot
    // reach gives the state Offline (and the store keeps trying to reconnect). write sends
    // the rows the change names; when the server refuses it, the change is undone in the
    // table through take_remote (with reverts set), so that the table keeps only what the
    // server holds. The history stands in for the safety copies: make_copy has nothing to
    // do, list_copies names the entries a stock can be restored from ("#<change> ...").
    QString location() const override;
    LoadResult load() override;
    SaveResult write(const Change &change, const DrugTable &after) override;
    QString copies_dir() const override;
    QString make_copy(const QString & = {}) override { return {}; }
    QString make_pending_copy(const QString & = {}) override { return {}; }
    void keep_copy(const QString &) override {}
    void drop_copy(const QString &) override {}
    QStringList list_copies() const override;
    CopyInfo inspect_copy(const QString &copy) const override;
    // Added rows get their place by their key, after every row there is.
    bool inserts_anywhere() const override { return false; }
    void restore_copy(const QString &copy) override;

    // The edit the server refused last because another counter changed or deleted the
    // drug, for the user to choose between the two (see the conflicted signal).
    struct Conflict
    {
        qint64 id = 0;
        DrugRecord mine;
        DrugRecord before; // the drug as this counter had it before the edit
        std::optional<DrugRecord> theirs;
        qint64 version = 0;
        QString counter;
        bool replaced = false;
        int both = 0;
    };
    std::optional<Conflict> take_conflict();
    // The next write of an edit of this drug is made over the version given: the user chose
    // his values over the other counter's.
    void overwrite_next(qint64 id, qint64 version) { m_over = {id, version}; }
    // The position of a drug in the table; -1 when it is not there.
    int row_of(qint64 id) const;

    // A file of this computer where the stock is kept each time it is read whole, with the
    // time it was read: when the server cannot be reached at start, load shows it (the state
    // stays Offline, so nothing is written from it) until the server answers, and the table
    // is then read again whole. Unset: no cache.
    void set_cache_file(const QString &path) { m_cache = path; }
    // When the stock load gave from the cache file was read from the server; invalid when
    // it did not come from the cache.
    const QDateTime &cached_at() const { return m_cached_at; }

    bool online() const;
    // Why the store is offline: the last failure to read or reach the server, and whether it
    // lasts (a malformed connection string, a schema this program does not know, a user the
    // server refuses) rather than passes (the server is down or out of reach). Empty and
    // false while online.
    const QString &failure() const { return m_failure; }
    bool failure_lasts() const { return m_failure_lasts; }
    // A change was sent when the connection broke, and whether the server saved it is not
    // known yet: it is checked when the connection is back (see settled).
    bool in_doubt() const { return m_doubt.has_value(); }
    // Host and database, for the window title and the messages: "office-pc/velmora"; empty
    // for a connection string libpq cannot read. Never a password.
    QString describe() const;
    // How the link to the server is guarded, for the window: encrypted or not, the server's
    // certificate checked or not. Empty while offline.
    QString link_text() const;
    bool encrypted() const { return online() && m_conn->encrypted(); }
    const std::vector<RowKey> &keys() const { return m_keys; }

    // Row-level writes, one transaction each. Throw PgError (offline: nothing written).
    void add(const DrugRecord &record);
    // Writes the row when the server still holds the version this counter read (or the
    // version given, after the user chose his values over another counter's). Throws
    // ConflictError otherwise.
    // With `before` (the row as this counter has it), only the fields that differ from it
    // are written; the others keep what the server holds. An edit that met another
    // counter's change of other fields only is written over it, and take_remote then gives
    // the row as merged.
    void update(int row, const DrugRecord &record, std::optional<qint64> over_version = {},
                const std::optional<DrugRecord> &before = {});
    // Returns how many of the rows were still on the server (others may have gone already).
    int remove(std::vector<int> rows);
    // The whole stock replaced under a lock on the table; the stock found is kept in the
    // history, from which restore puts it back.
    void replace(const DrugTable &table);
    // Only inserts: other counters may go on editing meanwhile.
    void append(const DrugTable &rows) override;
    // The local store's stock copied up, in one transaction; refused when the server holds
    // drugs already, unless over_existing.
    void upload(const DrugTable &table, bool over_existing);
    // Puts back the stock kept before the change with this id; the stock it replaces is kept
    // in turn. Returns the stock now on the server, as the table is afterwards.
    DrugTable restore(qint64 change_id);

    std::vector<HistoryEntry> history(int limit);

    // True when other counters' changes wait for take_remote.
    bool remote_pending() const
    {
        return m_revert || m_reset || m_full || !m_dirty.isEmpty() || !m_merged.empty();
    }
    // Reads what other counters changed, applies it to the keys and returns it for the
    // caller's table. Throws PgError (then the changes stay pending).
    RemoteChanges take_remote();
    // The values read since the last read of the whole stock that another program wrote and
    // this one cannot keep as they are (a date outside the years 1 to 9999, a price that is
    // no number), one line each naming the drug, the field and the value. They read as the
    // local store reads them, absent or 0, and an edit writes them only when it changes them.
    QStringList unread() const override { return m_unread; }

    // The highest change id this store has seen, its own or notified.
    qint64 last_change() const { return m_last_change; }

signals:
    // Other counters changed the stock: take_remote when ready.
    void remote_changed();
    // The connection was lost (with the reason) or is back.
    void online_changed(bool online, const QString &reason);
    // An edit met another counter's change: take_conflict tells which.
    void conflicted();
    // A change whose reply was lost has been checked on the server once it was back: saved
    // (it had arrived, or it was sent again) or not, with why.
    void settled(bool saved, const QString &message);

private:
    template <typename Fn> auto _guard(Fn &&fn);
    void _open();
    void _connect();
    void _replace(const DrugTable &table, const char *kind, bool over_existing);
    void _check_schema();
    void _listen();
    void _lost(const QString &reason);
    void _try_reconnect();
    void _wait_for(PgConnection::Step step);
    void _drop_poller();
    void _advance();
    void _give_up_attempt();
    void _retry_later();
    void _on_socket();
    PgConnection &_conn();
    qint64 _id(int row) const;
    int _row(qint64 id) const;
    // The change as it is sent, by the drugs' ids, so that it can be sent again as it is.
    std::function<void()> _sender(const Change &change);
    void _settle();
    // Throws when the schema is newer than this program's (upgraded since it connected).
    void _check_version(PgConnection &c);
    // The identity of the change being written, chosen here and kept with it on the server.
    PgParam _token() const;
    void _note(qint64 change_id);
    void _look_again();
    void _revert(const Change &change, const DrugTable &after);

    QString m_conninfo;
    std::unique_ptr<PgConnection> m_conn;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_reconnect = nullptr;
    QTimer *m_attempt = nullptr;             // gives up a reconnection attempt
    std::unique_ptr<PgConnection> m_pending; // a reconnection under way
    QSocketNotifier *m_poller = nullptr;     // its socket
    std::vector<RowKey> m_keys;
    QSet<qint64> m_dirty; // ids of rows other counters changed
    bool m_full = false;  // the whole table must be compared (after a reconnect)
    bool m_reset = false; // the whole stock was replaced elsewhere
    qint64 m_last_change = 0;
    QStringList m_unread;
    bool m_loaded = false;
    std::optional<RemoteChanges> m_revert; // a refused change of this program, to undo
    std::optional<Conflict> m_conflict;
    std::optional<std::pair<qint64, qint64>> m_over; // id, version
    QString m_failure;
    bool m_failure_lasts = false;
    QString m_cache;
    QDateTime m_cached_at;
    void _keep_cache(const DrugTable &table) const;
    bool _read_cache(DrugTable &table, QDateTime &at) const;
    QString m_token; // the identity of the change write is sending, or empty
    struct Doubt
    {
        QString token;
        std::function<void()> send;
    };
    std::optional<Doubt> m_doubt;                        // a change whose reply was lost
    std::vector<std::pair<qint64, DrugRecord>> m_merged; // rows this counter's edits merged
};

// Brings a table up to date with the remote changes taken for it.
void apply_remote(DrugTable &table, RemoteChanges changes);

// The store named by VELMORA_SERVER, empty when it is unset or empty.
QString server_conninfo();
