#pragma once

#include "core/change.h"
#include "core/drug.h"
#include "core/error.h"

#include <QString>

#include <functional>
#include <vector>

class Store;

// What a command did.
struct Outcome
{
    Change change;
    // Rows added, changed or removed.
    std::size_t count = 0;
    // The safety copy made before the change; empty when none was needed (or no store
    // existed yet). A copy is kept only when the change was saved.
    QString copy;
    // Where an unreadable store was put aside by the save, if it was.
    QString copied_aside;
};

// A change applied in memory whose save failed: the inventory holds the change, the store
// does not. The message is the store's.
class SaveFailed : public VelmoraError
{
public:
    enum class Why {
        Failed,  // the store could not be written (read-only, full disk, locked, ...)
        Changed, // another program changed the store since it was read (StoreChanged)
        Blocked, // the store could not be read and waits for the user's choice (StoreBlocked)
    };
    explicit SaveFailed(const QString &message, Why why = Why::Failed)
        : VelmoraError(message)
        , m_why(why)
    {
    }
    Why why() const { return m_why; }

private:
    Why m_why;
};

// The inventory in memory over its store, and the one place it is changed. Every command
// applies the safety-copy policy (a copy of the store before an import replaces it and
// before several rows are removed at once), changes the table, saves through the store
// and returns what it did. A command that fails before the change throws VelmoraError and
// changes nothing; a failed save throws SaveFailed with the change kept in memory. A copy
// made for a change that then fails is removed again, and the next save of that change
// makes its copy first.
// Without a store (nullptr) the commands change the table in memory only.
class Inventory
{
public:
    explicit Inventory(Store *store, DrugTable table = {});

    const DrugTable &df() const { return m_df; }
    Store *store() const { return m_store; }
    // Whether the table holds changes the store has not (a failed save, or set_df).
    bool unsaved() const { return m_unsaved; }
    // The changes made since the store last took one, oldest first.
    const std::vector<Change> &pending() const { return m_pending; }

    // Appends the record and normalizes the whole table.
    Outcome add(const DrugRecord &record);
    // Puts the record in the place of one row, as given. Throws VelmoraError for a row
    // outside the table.
    Outcome update(std::size_t row, const DrugRecord &record);
    // Removes the rows (positions in the table; duplicates and positions outside it are
    // ignored). Several rows: a safety copy first.
    Outcome remove(const std::vector<int> &rows);
    // Imported rows after or (append false) in place of the table. Replacing: a safety
    // copy first.
    Outcome import_rows(DrugTable rows, bool append);
    // Puts a safety copy in place of the store (Store::restore_copy) and its table in
    // place of this one: one Replace whose previous is the table before. Throws
    // VelmoraError, and then neither the store nor the table has changed.
    Outcome restore_copy(const QString &copy);

    // Called around every change of the table in memory, before the save: `before` just
    // ahead of it, `after` once the table holds it. A model uses them for its signals.
    using Observer = std::function<void(const Change &)>;
    void set_observer(Observer before, Observer after);

    // Changes the store reports that others made (a shared server), taken into the table
    // without saving; the observers see each updated row as an Update, each removed row as
    // a Remove of that row, the added rows as one Append, a reset as a Replace.
    void take_remote(RemoteChanges changes);

    // The table in memory, as given, without saving (unsaved() is then true).
    void set_df(DrugTable table);
    // Saves the whole table if it holds unsaved changes. Throws SaveFailed.
    void save();

    // The table the store holds now (read again after a save was refused), with the
    // pending changes applied to it again and saved. Gives the changes that found nothing
    // to apply to (see reapply). Throws SaveFailed; the table is then the fresh one with
    // the changes applied, still pending.
    QStringList reload(DrugTable fresh);

    // Told after every attempt to save: null when it went through, the failure otherwise.
    using SaveObserver = std::function<void(const SaveFailed *)>;
    void set_save_observer(SaveObserver observer) { m_on_save = std::move(observer); }

private:
    class PendingCopy;
    void _save(Outcome &outcome, PendingCopy &copy, bool pending = true);
    void _apply(const Change &change, DrugTable table);

    Observer m_before;
    Observer m_after;
    SaveObserver m_on_save;
    std::vector<Change> m_pending;

    Store *m_store;
    DrugTable m_df;
    bool m_unsaved = false;
    // The table in memory holds a change that wants a copy of the store before it is
    // written (its own save failed).
    bool m_copy_due = false;
};
