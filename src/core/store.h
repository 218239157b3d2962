#pragma once

#include "core/change.h"
#include "core/drug.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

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
};

struct LoadResult
{
    DrugTable table;
    LoadState state = LoadState::Ok;
    // Why the store could not be read; empty for Ok and NoStore.
    QString reason;
    // Where the unreadable store's bytes were put aside; empty until a save has done so
    // (see SaveResult), since loading alone changes nothing.
    QString copy_path;
};

// A safety copy as restoring it would read it.
struct CopyInfo
{
    QString path;
    QDateTime made;                  // local time, from the copy's name
    LoadState state = LoadState::Ok; // Ok: it passes the checks and can be restored
    QString reason;                  // why it cannot, in Arabic
    std::size_t drugs = 0;           // the drugs it holds (Ok only)
};

struct SaveResult
{
    // Where an unreadable store was copied before this save wrote over it; usually empty.
    QString copied_aside;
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
    // copy and puts the copy in place.
    virtual QString copies_dir() const = 0;
    virtual QString make_copy();
    virtual QString make_pending_copy() = 0;
    virtual void keep_copy(const QString &copy) = 0;
    virtual void drop_copy(const QString &copy) = 0;
    virtual QStringList list_copies() const = 0;
    virtual CopyInfo inspect_copy(const QString &copy) const = 0;
    virtual void restore_copy(const QString &copy) = 0;
};

// The one SQLite file, rewritten whole by every write.
class SqliteStore : public Store
{
public:
    // How long a connection waits for another program's lock before it fails.
    static constexpr int DEFAULT_BUSY_MS = 5000;

    explicit SqliteStore(QString path, int busy_ms = DEFAULT_BUSY_MS);

    QString location() const override { return m_path; }
    const QString &path() const { return m_path; }
    int busy_ms() const { return m_busy_ms; }

    LoadResult load() override;
    SaveResult write(const Change &change, const DrugTable &after) override;

    QString copies_dir() const override;
    QString make_pending_copy() override;
    void keep_copy(const QString &copy) override;
    void drop_copy(const QString &copy) override;
    QStringList list_copies() const override;
    CopyInfo inspect_copy(const QString &copy) const override;
    void restore_copy(const QString &copy) override;

private:
    QString _keep_unreadable_copy();
    void _write_table(const DrugTable &table);

    QString m_path;
    int m_busy_ms;
    // load could not read the file, and nothing has been saved over it yet: the next save
    // copies it aside first.
    bool m_unreadable = false;
    // The unreadable file's bytes are safe in a copy: it may be replaced whole.
    bool m_copied_aside = false;
    // The copy make_pending_copy made last, and whether it can be restored: rotation then
    // need not read it again.
    QString m_fresh_copy;
    bool m_fresh_good = false;
};

// The store of this environment (db_path's file), made at the first call for its path and
// kept for the run; a call made after the path has changed (tests change APPDATA) gives the
// store of the new path. Throws VelmoraError when db_path does.
Store &default_store();
