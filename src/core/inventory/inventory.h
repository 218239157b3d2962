#pragma once

#include "core/base/error.h"
#include "core/stock/change.h"
#include "core/stock/drug.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>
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
    // Undo and redo: what the change undone or done again was ("إضافة Aspirin"), and the
    // rows (positions in the table after) that it put back, for a view to select.
    QString what;
    std::vector<std::size_t> rows;
};

// How many changes undo reaches back: always the newest UNDO_STEPS, and up to
// UNDO_MAX_STEPS as long as the history holds no more than UNDO_MAX_RECORDS records (an
// import that replaced 100,000 rows holds them all).
inline constexpr std::size_t UNDO_STEPS = 20;
inline constexpr std::size_t UNDO_MAX_STEPS = 100;
inline constexpr std::size_t UNDO_MAX_RECORDS = 300000;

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
//
// Every change a command makes is kept for undo, as its inverse: the rows it removed, the
// records it overwrote, the table it replaced, never a copy of the whole table when less
// will do. undo and redo are changes like the others: applied in memory, written through
// the store as one Change, a failed save thrown as SaveFailed with the step kept in memory.
// A new change drops what could be redone; a table put in place by set_df drops the whole
// history, whose positions no longer mean anything.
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

    // Appends the record and normalizes the whole table. The change is an Add (a Replace
    // when normalizing dropped earlier rows; over a store that cannot insert anywhere, a
    // shared one written row by row, the earlier rows stay as they are and it is an Add).
    Outcome add(const DrugRecord &record);
    // Puts the record in the place of one row, as given. Throws VelmoraError for a row
    // outside the table.
    Outcome update(std::size_t row, const DrugRecord &record);
    // Removes the rows (positions in the table; duplicates and positions outside it are
    // ignored). Several rows: a safety copy first.
    Outcome remove(const std::vector<int> &rows);
    // Imported rows after or (append false) in place of the table. Replacing: a safety
    // copy first, which names the file imported (source, its name alone).
    Outcome import_rows(DrugTable rows, bool append, const QString &source = {});
    // Puts a safety copy in place of the store (Store::restore_copy) and its table in
    // place of this one: one Replace whose previous is the table before, undone like any
    // change (the table before written back through the store). Throws
    // VelmoraError, and then neither the store nor the table has changed.
    Outcome restore_copy(const QString &copy);

    // Called around every change of the table in memory, before the save: `before` just
    // ahead of it, `after` once the table holds it. A model uses them for its signals.
    using Observer = std::function<void(const Change &)>;
    void set_observer(Observer before, Observer after);

    // Changes the store reports that others made (a shared server), taken into the table
    // without saving; the observers see each updated row as an Update, each removed row as
    // a Remove of that row, the added rows as one Append, a reset as a Replace. This
    // program's own changes stay undoable as long as the rows they touched are not changed
    // by others: undo of the newest one whose rows another program changed, and of any
    // before it, is refused with the reason. A reset or a revert drops the undo history;
    // redo is always dropped.
    void take_remote(RemoteChanges changes);

    bool can_undo() const { return !m_undo.empty(); }
    bool can_redo() const { return !m_redo.empty(); }
    std::size_t undo_count() const { return m_undo.size(); }
    std::size_t redo_count() const { return m_redo.size(); }
    // Reverses the newest change not yet undone / makes the newest undone change again.
    // Throws VelmoraError when there is none (nothing changes), SaveFailed when the save
    // fails (the table holds the step).
    Outcome undo();
    Outcome redo();

    // The table in memory, as given, without saving (unsaved() is then true). Drops the
    // undo history.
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
    // A change to the table as undo keeps it, applied in this order: the rows at `erase`
    // (ascending positions in the table before) are removed, the rows at `put` (positions
    // then) get the records `put_records`, and `insert_records` go in at `insert`
    // (ascending positions in the table after). `whole`, when set, is the table in place
    // of all of that. Applying an edit gives its inverse.
    struct Edit
    {
        std::vector<std::size_t> erase;
        std::vector<std::size_t> put;
        DrugTable put_records;
        std::vector<std::size_t> insert;
        DrugTable insert_records;
        std::optional<DrugTable> whole;

        bool empty() const { return erase.empty() && put.empty() && insert.empty() && !whole; }
        std::size_t records() const;
    };
    struct Step
    {
        Edit edit;
        QString what;
        // Set on the oldest step kept when older ones could no longer be undone: why undo
        // stops there.
        QString refused;
    };

    class PendingCopy;
    // Keeps the inverse of the change just applied for undo and saves it.
    void _save(Outcome &outcome, PendingCopy &copy);
    void _save(Outcome &outcome, PendingCopy &copy, Edit undo, const QString &what = {});
    void _record(Edit undo, const QString &what);
    // The write itself; the change goes into pending() unless `pending` is false.
    void _write(Outcome &outcome, PendingCopy &copy, bool pending = true);
    void _apply(const Change &change, DrugTable table);
    Outcome _step(std::deque<Step> &from, std::deque<Step> &to);
    Change _change_of(const Edit &edit);
    Edit _apply_edit(Edit edit);
    void _trim();
    void _follow_remote(const RemoteChanges &changes);

    std::deque<Step> m_undo;
    std::deque<Step> m_redo;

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
