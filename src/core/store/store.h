#pragma once

#include "core/base/error.h"
#include "core/stock/change.h"
#include "core/stock/drug.h"
#include "core/store/file_mark.h"
#include "core/text/cells.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sqlite {
class Connection;
}

// How many safety copies are kept; keeping one removes the oldest beyond this, never the
// copy just kept nor the newest copy that can be restored.
inline constexpr int KEEP_BACKUPS = 20;

// What load found.
enum class LoadState {
    Ok,      // the store was read
    NoStore, // no store yet (first start): an empty inventory
    Locked,  // another program held the store past the busy timeout
    Damaged, // the file is no SQLite database or a damaged one
    Foreign, // a database without a readable "drugs" table of usable rows
    Offline, // a shared server that could not be reached (or refused the connection)
};

// Whether a load state leaves the store safe to write: only what was read, or nothing at
// all, may be written over.
inline bool readable(LoadState state)
{
    return state == LoadState::Ok || state == LoadState::NoStore;
}

struct LoadResult
{
    DrugTable table;
    LoadState state = LoadState::Ok;
    // Why the store could not be read; empty for Ok and NoStore.
    QString reason;
    // Where the unreadable store's bytes were put aside; empty until put_aside has done
    // so, since loading alone changes nothing.
    QString copy_path;
};

// What is wrong with a store that load could not read, in Arabic, for a message; empty
// for a readable state.
QString load_failure_text(const LoadResult &result);

// What a message says of the values a store could not read as they are (Store::unread):
// the first few of them, and how many more.
QString unread_text(const QStringList &unread);

// Why a workbook may not be written to target: it lies in the folder of the store file at
// store_path, where it could take the place of the store or of a safety copy. Empty when it
// may.
QString export_target_refusal(const QString &target, const QString &store_path);

// A write refused because another program changed the store since it was read: writing
// the whole table would drop that program's changes. Nothing was written.
class StoreChanged : public VelmoraError
{
public:
    using VelmoraError::VelmoraError;
};

// A write refused because the last load could not read the store (locked, damaged, of
// another shape): the user has not yet chosen what becomes of it. Nothing was written.
class StoreBlocked : public VelmoraError
{
public:
    using VelmoraError::VelmoraError;
};

// A safety copy as restoring it would read it.
struct CopyInfo
{
    QString path;
    QDateTime made;                   // local time, from the copy's name
    LoadState state = LoadState::Ok;  // Ok: it passes the checks and can be restored
    QString reason;                   // why it cannot, in Arabic
    std::optional<std::size_t> drugs; // the drugs it holds, when known (Ok only)
    QString what;                     // the change it was kept before, when known, in Arabic
};

struct SaveResult
{
    // Where an unreadable store was copied before this save wrote over it; usually empty.
    QString copied_aside;
    // The rows of the table written that the store gave an identity (DrugRecord::id) other
    // than the one they had: positions in it, and their ids.
    std::vector<std::pair<std::size_t, qint64>> ids;
};

// Where the inventory lives. The local SQLite file is SqliteStore; another backend (a
// server writing only the rows a change names) implements the same calls.
class Store
{
public:
    virtual ~Store() = default;

    // The file or the server, as the user should read it in a message.
    virtual QString location() const = 0;

    // The stored inventory and what went wrong reading it. Never throws.
    virtual LoadResult load() = 0;

    // Writes a change; `after` is the whole table once it is applied. Throws VelmoraError,
    // and then the store holds what it held before.
    virtual SaveResult write(const Change &change, const DrugTable &after) = 0;

    // The whole table in place of what is stored.
    SaveResult save(const DrugTable &table);

    // Safety copies. make_copy returns the new copy's path, or empty text when there is no
    // store yet, and rotates the older ones (see KEEP_BACKUPS). A copy that guards an
    // operation which may still fail is made by make_pending_copy, which rotates nothing:
    // keep_copy rotates once the operation succeeded, drop_copy removes the copy when it
    // failed, so failed retries never push good copies out. list_copies is newest first;
    // inspect_copy reads one as restore would. restore_copy checks the copy as load reads a
    // store, refuses while another program holds the store, keeps the current store as a
    // copy and puts the copy in place. `before` says what a copy was made before, as the
    // copies are listed ("قبل حذف 12 دواء").
    virtual QString copies_dir() const = 0;
    virtual QString make_copy(const QString &before = {});
    virtual QString make_pending_copy(const QString &before = {}) = 0;
    virtual void keep_copy(const QString &copy) = 0;
    virtual void drop_copy(const QString &copy) = 0;
    virtual QStringList list_copies() const = 0;
    virtual CopyInfo inspect_copy(const QString &copy) const = 0;
    virtual void restore_copy(const QString &copy) = 0;

    // The unreadable store moved out of the way, so that writes may start it again; gives
    // where its content now is. Throws VelmoraError (and moves nothing) for a store that
    // is only locked. A store that has nothing to put aside does not implement it.
    virtual QString put_aside();
    // Why the store cannot be written at all now (a folder or file that cannot be
    // written), in Arabic; empty when it can.
    virtual QString unwritable_reason() const { return {}; }
    // Removes the temporary files an interrupted run left; the names removed. Only while
    // holding the store's lock.
    virtual QStringList remove_stale_files() { return {}; }
    // Adds rows after what the store holds now, as one step that no other writer can
    // come between. Throws VelmoraError (StoreBlocked for a store it cannot read).
    virtual void append(const DrugTable &rows);
    // Whether the rows of an Add or Append may stand anywhere (Change::rows). A store
    // that can only add rows at the end says no; rows an undo puts back then go there.
    virtual bool inserts_anywhere() const { return true; }
    // Whether a change is written as only its own rows, so that changes whose save failed
    // must go with the next one as a Replace (which such a store writes as its difference
    // from what it holds).
    virtual bool writes_by_row() const { return false; }
    // Values the last read found but could not keep as they are, one line each naming the
    // drug, the field and the value; they read as absent or 0 and are written back only
    // when the user changes them. Empty for a store whose every value reads.
    virtual QStringList unread() const { return {}; }
};

// What the store holds, read; a store that cannot be read is StoreBlocked with the reason
// (load_failure_text), never an empty table.
LoadResult load_readable(Store &store);

// Where no store can be: the data folder could not be made (a file stands where it or one
// of its parents should be, or nothing may be created there). It reads as an empty store
// that has never been written, and refuses every write with the reason, so that each change
// stays unsaved in memory and says why.
class UnavailableStore : public Store
{
public:
    UnavailableStore(QString location, QString reason)
        : m_location(std::move(location))
        , m_reason(std::move(reason))
    {
    }

    QString location() const override { return m_location; }
    const QString &reason() const { return m_reason; }
    LoadResult load() override;
    SaveResult write(const Change &change, const DrugTable &after) override;

    QString copies_dir() const override { return m_location; }
    QString make_copy(const QString & = {}) override { return {}; }
    QString make_pending_copy(const QString & = {}) override { return {}; }
    void keep_copy(const QString &) override {}
    void drop_copy(const QString &) override {}
    QStringList list_copies() const override { return {}; }
    CopyInfo inspect_copy(const QString &copy) const override;
    void restore_copy(const QString &copy) override;
    QString unwritable_reason() const override { return m_reason; }
    void append(const DrugTable &rows) override;

private:
    QString m_location;
    QString m_reason;
};

// The one SQLite file. Each row is known by its rowid: a change writes only its rows (an
// add inserts, an edit updates the fields it changed, a removal deletes), a Replace writes
// the difference between what is stored and the table; every other row, column, index and
// trigger stays as it was, byte for byte. A table without rowids (WITHOUT ROWID) is
// rewritten whole, its other columns kept.
class SqliteStore : public Store
{
public:
    // How long a connection waits for another program's lock before it fails.
    static constexpr int DEFAULT_BUSY_MS = 5000;
    // The most memory the rows of one read may take, roughly (their texts in UTF-16 and a
    // cell's own size for each cell): a larger table is refused with its reason before it has
    // taken more. 512 MiB holds about two million drugs of ordinary names; tests lower it.
    static inline qint64 read_limit = qint64(512) << 20;

    explicit SqliteStore(QString path, int busy_ms = DEFAULT_BUSY_MS);

    QString location() const override { return m_path; }
    const QString &path() const { return m_path; }
    int busy_ms() const { return m_busy_ms; }

    LoadResult load() override;
    SaveResult write(const Change &change, const DrugTable &after) override;

    QString copies_dir() const override;
    QString make_pending_copy(const QString &before = {}) override;
    void keep_copy(const QString &copy) override;
    void drop_copy(const QString &copy) override;
    QStringList list_copies() const override;
    CopyInfo inspect_copy(const QString &copy) const override;
    void restore_copy(const QString &copy) override;

    QString put_aside() override;
    QString unwritable_reason() const override;
    QStringList remove_stale_files() override;
    void append(const DrugTable &rows) override;
    bool writes_by_row() const override { return true; }

    // The generation (PRAGMA user_version, which a reader of the table does not notice)
    // this store last read or wrote; every write checks it inside its transaction and
    // counts it up. -1 before the first load: a write then checks nothing.
    int generation() const { return m_generation; }

    // Columns that are no field's of a stored table without rowids: kept, with their values,
    // by its rewrite. (A table with rowids keeps them where they are.)
    struct Extras
    {
        QStringList names;
        QStringList types;
        std::vector<std::vector<Cell>> rows; // one per row of `stored`
        DrugTable stored;                    // the table the rows belong to
        bool empty() const { return names.isEmpty(); }
    };
    const Extras &extras() const { return m_extras; }

private:
    struct RemovedRows;
    class RowWriter;

    LoadResult _read(sqlite::Connection &db, int &generation, Extras &extras) const;
    void _write_rows(sqlite::Connection &db, const DrugTable &table, const Extras &extras,
                     int found);
    Extras _follow(const Change &change, const DrugTable &after) const;
    // Throws unless a write may go ahead: the store was read (or is gone), its folder is there.
    void _ready_to_write();

    QString m_path;
    int m_busy_ms;
    int m_generation = -1;
    // The file last read or written, and its change counter: a write refuses a file another
    // program wrote or put in its place since, also when that left the generation alone.
    FileMark m_seen;
    // The last load could not read the store: writes wait for put_aside or a load that
    // reads it.
    LoadState m_blocked = LoadState::Ok;
    QString m_blocked_reason;
    Extras m_extras;
    // The last read gave every row its rowid: writes go by row. Otherwise (a table without
    // rowids) they rewrite the table.
    bool m_by_row = true;
    // The highest rowid read or written: a new row gets one above it, so that no removed
    // row's identity is ever given to another.
    qint64 m_high = 0;
    // Every stored value of the rows this store removed, by rowid, so that an undo or redo
    // puts a row back exactly as it was.
    std::shared_ptr<RemovedRows> m_removed;
    // The copy make_pending_copy made last, and whether it can be restored: rotation then
    // need not read it again.
    QString m_fresh_copy;
    bool m_fresh_good = false;
};
