#include "core/inventory/inventory.h"

#include "core/stock/normalize.h"
#include "core/stock/reapply.h"
#include "core/store/store.h"
#include "core/text/text.h"

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// Rows go through normalize in slices of this many: the rules read every row on its own,
// so slice by slice gives the same table as one pass, while the raw cells of one slice stay
// in the cache and its row vectors are reused from slice to slice.
constexpr std::size_t SLICE_ROWS = 2048;

// normalize over the rows of df followed by one more record.
DrugTable _normalized_with(const DrugTable &df, const DrugRecord &extra)
{
    const std::size_t total = df.size() + 1;
    RawTable raw;
    for (QStringView key : KEYS)
        raw.columns.emplace_back(key.toString());
    DrugTable result;
    result.reserve(total);
    for (std::size_t begin = 0; begin < total; begin += SLICE_ROWS) {
        const std::size_t count = std::min(SLICE_ROWS, total - begin);
        raw.rows.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = begin + i;
            put_raw_row(raw.rows[i], at < df.size() ? df[at] : extra);
        }
        DrugTable part = normalize(raw);
        if (part.size() == count) {
            // Each row stays the row it was.
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = begin + i;
                part[i].id = at < df.size() ? df[at].id : extra.id;
            }
        } else {
            // Rows went (blank names): each one read alone tells which.
            part.clear();
            RawTable one;
            one.columns = raw.columns;
            for (std::size_t i = 0; i < count; ++i) {
                one.rows = {raw.rows[i]};
                DrugTable row = normalize(one);
                const std::size_t at = begin + i;
                for (DrugRecord &r : row) {
                    r.id = at < df.size() ? df[at].id : extra.id;
                    part.push_back(std::move(r));
                }
            }
        }
        std::move(part.begin(), part.end(), std::back_inserter(result));
    }
    return result;
}

// A drug's name as a message names it: at most NAME_CHARS characters, isolated from the words
// around it.
constexpr qsizetype NAME_CHARS = 40;

QString _short_name(const QString &name)
{
    return isolated(name.size() <= NAME_CHARS ? name : name.left(NAME_CHARS - 1) + u'…');
}

// What a change did, in a few words, for the messages of undo and redo.
QString _describe(const Change &c)
{
    switch (c.kind) {
    case Change::Kind::Add:
        return c.records.empty() ? u"إضافة دواء"_s
                                 : u"إضافة "_s + _short_name(c.records.front().name);
    case Change::Kind::Update:
        return u"تعديل "_s + _short_name(c.records.front().name);
    case Change::Kind::Remove:
        if (c.previous.size() == 1)
            return u"حذف "_s + _short_name(c.previous.front().name);
        return u"حذف %1 دواء"_s.arg(c.previous.size());
    case Change::Kind::Append:
        return u"استيراد %1 دواء"_s.arg(c.records.size());
    case Change::Kind::Replace:
        break;
    }
    return u"استبدال المخزون بـ %1 دواء"_s.arg(c.records.size());
}

bool _ascending_below(const std::vector<std::size_t> &rows, std::size_t end)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] >= end || (i > 0 && rows[i] <= rows[i - 1]))
            return false;
    }
    return true;
}

} // namespace

std::size_t Inventory::Edit::records() const
{
    return put_records.size() + insert_records.size() + (whole ? whole->size() : 0);
}

// A safety copy for one change: made on request, kept once the change is saved, removed
// otherwise (also when a step after it throws), so a failed change leaves the copies as
// they were.
class Inventory::PendingCopy
{
public:
    explicit PendingCopy(Store *store)
        : m_store(store)
    {
    }
    ~PendingCopy()
    {
        if (!m_kept && !m_path.isEmpty()) {
            try {
                m_store->drop_copy(m_path);
            } catch (const std::exception &) {
                // an extra copy is harmless
            }
        }
    }
    PendingCopy(const PendingCopy &) = delete;
    PendingCopy &operator=(const PendingCopy &) = delete;

    void make(const QString &before = {})
    {
        if (m_store && !m_made) {
            m_path = m_store->make_pending_copy(before);
            m_made = true;
        }
    }
    bool made() const { return m_made; }
    QString keep()
    {
        m_kept = true;
        try {
            if (!m_path.isEmpty())
                m_store->keep_copy(m_path);
        } catch (const std::exception &) {
            // the change is saved; copies left over are rotated by the next one
        }
        return m_path;
    }

private:
    Store *m_store;
    QString m_path;
    bool m_made = false;
    bool m_kept = false;
};

Inventory::Inventory(Store *store, DrugTable table)
    : m_store(store)
    , m_df(std::move(table))
{
}

void Inventory::set_observer(Observer before, Observer after)
{
    m_before = std::move(before);
    m_after = std::move(after);
}

void Inventory::_apply(const Change &change, DrugTable table)
{
    if (m_before)
        m_before(change);
    m_df = std::move(table);
    if (m_after)
        m_after(change);
}

void Inventory::_save(Outcome &outcome, PendingCopy &copy)
{
    const Change &c = outcome.change;
    Edit undo;
    switch (c.kind) {
    case Change::Kind::Add:
    case Change::Kind::Append:
        undo.erase = c.rows;
        break;
    case Change::Kind::Update:
        undo.put = c.rows;
        undo.put_records = c.previous;
        break;
    case Change::Kind::Remove:
        undo.insert = c.rows;
        undo.insert_records = c.previous;
        if (m_store && !m_store->inserts_anywhere()) {
            // Back after the rows that stayed, where such a store puts them.
            for (std::size_t i = 0; i < c.rows.size(); ++i)
                undo.insert[i] = m_df.size() + i;
        }
        break;
    case Change::Kind::Replace:
        undo.whole = c.previous;
        break;
    }
    _save(outcome, copy, std::move(undo));
}

void Inventory::_save(Outcome &outcome, PendingCopy &copy, Edit undo, const QString &what)
{
    outcome.what = what.isEmpty() ? _describe(outcome.change) : what;
    _record(std::move(undo), outcome.what);
    _write(outcome, copy);
}

void Inventory::_record(Edit undo, const QString &what)
{
    if (undo.empty())
        return;
    m_redo.clear();
    m_undo.push_back({std::move(undo), what, {}});
    _trim();
}

void Inventory::_trim()
{
    std::size_t held = 0;
    for (const auto *steps : {&m_undo, &m_redo}) {
        for (const Step &step : *steps)
            held += step.edit.records();
    }
    while (m_undo.size() > UNDO_MAX_STEPS ||
           (m_undo.size() > UNDO_STEPS && held > UNDO_MAX_RECORDS)) {
        held -= m_undo.front().edit.records();
        m_undo.pop_front();
    }
}

void Inventory::_write(Outcome &outcome, PendingCopy &copy, bool pending)
{
    if (!m_store)
        return;
    // Changes the store has not taken yet go with this one: the table is written whole, as
    // the difference from what is stored.
    const bool behind = m_unsaved && m_store->writes_by_row();
    m_unsaved = true;
    m_copy_due = m_copy_due || copy.made();
    if (pending)
        m_pending.push_back(outcome.change);
    SaveResult saved;
    try {
        // A change whose own save failed earlier gets its copy now.
        if (m_copy_due)
            copy.make();
        if (behind) {
            Change whole;
            whole.kind = Change::Kind::Replace;
            saved = m_store->write(whole, m_df);
        } else {
            saved = m_store->write(outcome.change, m_df);
        }
    } catch (const std::exception &e) {
        const SaveFailed failure(QString::fromUtf8(e.what()),
                                 dynamic_cast<const StoreChanged *>(&e) ? SaveFailed::Why::Changed
                                 : dynamic_cast<const StoreBlocked *>(&e)
                                     ? SaveFailed::Why::Blocked
                                     : SaveFailed::Why::Failed);
        if (m_on_save)
            m_on_save(&failure);
        throw failure;
    }
    outcome.copied_aside = saved.copied_aside;
    // Rows the store took get their identity, here and in what the change says it added.
    for (const auto &[row, id] : saved.ids) {
        if (row < m_df.size())
            m_df[row].id = id;
    }
    const Change &c = outcome.change;
    if (!saved.ids.empty() && (c.kind == Change::Kind::Add || c.kind == Change::Kind::Append)) {
        for (std::size_t k = 0; k < c.rows.size() && k < c.records.size(); ++k)
            outcome.change.records[k].id = m_df[c.rows[k]].id;
    }
    outcome.copy = copy.keep();
    // Every change made so far is in the store now.
    m_unsaved = false;
    m_copy_due = false;
    m_pending.clear();
    if (m_on_save)
        m_on_save(nullptr);
}

Outcome Inventory::add(const DrugRecord &record)
{
    Outcome outcome;
    DrugTable table = _normalized_with(m_df, record);
    outcome.change.kind = Change::Kind::Add;
    Edit undo;
    // normalize may drop the record (a blank name): then nothing is added.
    if (table.size() > m_df.size()) {
        outcome.change.rows = {table.size() - 1};
        outcome.change.records = {table.back()};
        outcome.count = 1;
        undo.erase = outcome.change.rows;
        // normalize rewrites earlier rows too (a batch '7.0' set by an edit becomes '7'):
        // undo puts those rows back as they were.
        for (std::size_t i = 0; i < m_df.size(); ++i) {
            if (!(table[i] == m_df[i])) {
                undo.put.push_back(i);
                undo.put_records.push_back(m_df[i]);
            }
        }
    } else if (table != m_df) {
        if (m_store && !m_store->inserts_anywhere()) {
            // It dropped earlier rows (a blank name another program wrote): a store written
            // row by row keeps them, and the Add writes its own row alone, never the table.
            table = m_df;
            DrugTable added = _normalized_with({}, record);
            if (!added.empty()) {
                table.push_back(std::move(added.front()));
                outcome.change.rows = {table.size() - 1};
                outcome.change.records = {table.back()};
                outcome.count = 1;
                undo.erase = outcome.change.rows;
            }
        } else {
            // It dropped earlier rows (blank names set by an edit): no row keeps its place.
            undo.whole = m_df;
        }
    }
    const QString what = _describe(outcome.change);
    if (undo.whole) {
        // Rows went that the Add does not name: the store is told of the whole table.
        outcome.change.kind = Change::Kind::Replace;
        outcome.change.records = table;
        outcome.change.previous = m_df;
    }
    _apply(outcome.change, std::move(table));
    PendingCopy copy(m_store);
    _save(outcome, copy, std::move(undo), what);
    return outcome;
}

Outcome Inventory::update(std::size_t row, const DrugRecord &record)
{
    if (row >= m_df.size())
        throw VelmoraError(u"لا يوجد صف بالرقم %1"_s.arg(row));
    Outcome outcome;
    outcome.change.kind = Change::Kind::Update;
    outcome.change.rows = {row};
    // The row keeps its identity, whatever record gives for it.
    outcome.change.records = {record};
    outcome.change.records.front().id = m_df[row].id;
    outcome.change.previous = {m_df[row]};
    outcome.count = 1;
    if (m_before)
        m_before(outcome.change);
    m_df[row] = outcome.change.records.front();
    if (m_after)
        m_after(outcome.change);
    PendingCopy copy(m_store);
    _save(outcome, copy);
    return outcome;
}

Outcome Inventory::remove(const std::vector<int> &rows)
{
    std::vector<bool> drop(m_df.size(), false);
    for (int row : rows) {
        if (row >= 0 && std::size_t(row) < m_df.size())
            drop[std::size_t(row)] = true;
    }
    Outcome outcome;
    outcome.change.kind = Change::Kind::Remove;
    for (std::size_t i = 0; i < m_df.size(); ++i) {
        if (drop[i]) {
            outcome.change.rows.push_back(i);
            outcome.change.previous.push_back(m_df[i]);
        }
    }
    outcome.count = outcome.change.rows.size();
    // One click can empty the stock: keep a copy of the store before removing several rows.
    PendingCopy copy(m_store);
    if (outcome.count > 1)
        copy.make(u"قبل حذف %1 دواء"_s.arg(outcome.count));
    DrugTable table;
    table.reserve(m_df.size() - outcome.count);
    for (std::size_t i = 0; i < m_df.size(); ++i) {
        if (!drop[i])
            table.push_back(m_df[i]);
    }
    _apply(outcome.change, std::move(table));
    _save(outcome, copy);
    return outcome;
}

Outcome Inventory::import_rows(DrugTable rows, bool append, const QString &source)
{
    Outcome outcome;
    outcome.count = rows.size();
    PendingCopy copy(m_store);
    if (append) {
        outcome.change.kind = Change::Kind::Append;
        outcome.change.rows.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            outcome.change.rows.push_back(m_df.size() + i);
        outcome.change.records = rows;
        DrugTable table;
        table.reserve(m_df.size() + rows.size());
        table.insert(table.end(), m_df.begin(), m_df.end());
        table.insert(table.end(), std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
        _apply(outcome.change, std::move(table));
    } else {
        // Replacing the whole inventory asks no question: keep a copy of the store first.
        copy.make(source.isEmpty() ? u"قبل استبدال المخزون"_s
                                   : u"قبل استبدال المخزون من "_s + source);
        outcome.change.kind = Change::Kind::Replace;
        outcome.change.records = rows;
        outcome.change.previous = m_df;
        _apply(outcome.change, std::move(rows));
    }
    _save(outcome, copy);
    return outcome;
}

Outcome Inventory::restore_copy(const QString &copy)
{
    if (!m_store)
        throw VelmoraError(u"لا يوجد ملف بيانات تُستعاد إليه النسخة"_s);
    m_store->restore_copy(copy);
    LoadResult loaded = m_store->load();
    if (!readable(loaded.state))
        throw VelmoraError(u"وُضعت النسخة مكان ملف البيانات لكن تعذّرت قراءتها: "_s + loaded.reason);
    Outcome outcome;
    outcome.change.kind = Change::Kind::Replace;
    outcome.change.records = loaded.table;
    outcome.change.previous = m_df;
    outcome.count = loaded.table.size();
    _apply(outcome.change, std::move(loaded.table));
    outcome.what = u"استرجاع نسخة احتياطية"_s;
    Edit undo;
    undo.whole = outcome.change.previous;
    // The rows before were the replaced file's: in the copy put in place their ids name
    // nothing, or other rows. Undone, they are new rows.
    for (DrugRecord &r : *undo.whole)
        r.id = 0;
    _record(std::move(undo), outcome.what);
    // The store holds exactly this table now; what was unsaved is in the change's previous.
    m_unsaved = false;
    m_copy_due = false;
    m_pending.clear();
    if (m_on_save)
        m_on_save(nullptr);
    return outcome;
}

Outcome Inventory::undo()
{
    if (m_undo.empty())
        throw VelmoraError(u"لا يوجد ما يمكن التراجع عنه"_s);
    if (!m_undo.back().refused.isEmpty())
        throw VelmoraError(m_undo.back().refused);
    return _step(m_undo, m_redo);
}

Outcome Inventory::redo()
{
    if (m_redo.empty())
        throw VelmoraError(u"لا يوجد ما يمكن إعادته"_s);
    Outcome outcome = _step(m_redo, m_undo);
    _trim();
    return outcome;
}

Outcome Inventory::_step(std::deque<Step> &from, std::deque<Step> &to)
{
    Step step = std::move(from.back());
    from.pop_back();
    Outcome outcome;
    outcome.what = step.what;
    outcome.change = _change_of(step.edit);
    const Edit &e = step.edit;
    if (e.whole)
        outcome.count = e.whole->size();
    else
        outcome.count = e.erase.size() + e.put.size() + e.insert.size();
    // The rows to show: those put back; an edit of rows in place shows them.
    outcome.rows = e.insert;
    if (e.insert.empty() && e.erase.empty())
        outcome.rows = e.put;

    if (m_before)
        m_before(outcome.change);
    Edit inverse = _apply_edit(std::move(step.edit));
    if (outcome.change.kind == Change::Kind::Replace)
        outcome.change.records = m_df;
    if (m_after)
        m_after(outcome.change);
    to.push_back({std::move(inverse), std::move(step.what), {}});
    PendingCopy copy(m_store);
    _write(outcome, copy);
    return outcome;
}

// The change as the store writes it, from the table before: rows removed, rows added (at
// the positions they get), one row changed, or else the whole table (a Replace, whose
// records _step fills in once the edit is applied). Throws
// VelmoraError, and drops the history, when the edit does not fit the table.
Change Inventory::_change_of(const Edit &e)
{
    const std::size_t size = m_df.size();
    const std::size_t kept = size - std::min(size, e.erase.size());
    const bool fits = e.whole || (e.erase.size() <= size && _ascending_below(e.erase, size) &&
                                  e.put.size() == e.put_records.size() &&
                                  std::all_of(e.put.begin(), e.put.end(),
                                              [&](std::size_t row) { return row < kept; }) &&
                                  e.insert.size() == e.insert_records.size() &&
                                  _ascending_below(e.insert, kept + e.insert.size()));
    if (!fits) {
        m_undo.clear();
        m_redo.clear();
        throw VelmoraError(u"سجل التراجع لا يطابق الجدول الحالي"_s);
    }

    // Rows put back alongside rows added or removed are those normalize rewrote when a
    // drug was added; the Add never named them, nor does its undo or redo.
    Change c;
    if (!e.whole && e.insert.empty() && !e.erase.empty()) {
        c.kind = Change::Kind::Remove;
        c.rows = e.erase;
        for (std::size_t row : e.erase)
            c.previous.push_back(m_df[row]);
    } else if (!e.whole && e.erase.empty() && !e.insert.empty()) {
        // Rows removed from anywhere come back to their places.
        c.kind = Change::Kind::Append;
        c.rows = e.insert;
        c.records = e.insert_records;
    } else if (!e.whole && e.erase.empty() && e.insert.empty() && e.put.size() == 1) {
        c.kind = Change::Kind::Update;
        c.rows = e.put;
        c.records = e.put_records;
        c.previous = {m_df[e.put.front()]};
    } else {
        c.kind = Change::Kind::Replace;
        c.previous = m_df;
    }
    return c;
}

// Applies an edit that _change_of accepted and returns its inverse. Rows move, never copy.
Inventory::Edit Inventory::_apply_edit(Edit e)
{
    Edit inverse;
    if (e.whole) {
        inverse.whole = std::move(m_df);
        m_df = std::move(*e.whole);
        return inverse;
    }
    if (!e.erase.empty()) {
        inverse.insert = e.erase;
        inverse.insert_records.reserve(e.erase.size());
        // Rows ahead of the first one erased keep their places.
        std::size_t next = 0;
        std::size_t out = e.erase.front();
        for (std::size_t i = e.erase.front(); i < m_df.size(); ++i) {
            if (next < e.erase.size() && e.erase[next] == i) {
                inverse.insert_records.push_back(std::move(m_df[i]));
                ++next;
            } else {
                m_df[out++] = std::move(m_df[i]);
            }
        }
        m_df.resize(out);
    }
    for (std::size_t k = 0; k < e.put.size(); ++k)
        std::swap(m_df[e.put[k]], e.put_records[k]);
    inverse.put = std::move(e.put);
    inverse.put_records = std::move(e.put_records);
    if (!e.insert.empty()) {
        // Filled from the end: each old row moves once, up by the inserts still to come;
        // rows ahead of the first insert stay where they are.
        std::size_t old = m_df.size();
        std::size_t left = e.insert.size();
        m_df.resize(old + left);
        for (std::size_t pos = m_df.size(); left > 0 && pos-- > 0;) {
            if (e.insert[left - 1] == pos)
                m_df[pos] = std::move(e.insert_records[--left]);
            else
                m_df[pos] = std::move(m_df[--old]);
        }
        inverse.erase = std::move(e.insert);
    }
    return inverse;
}

// Follows other programs' changes through the undo history, from the newest step on: a row
// changed or removed by them is found in the table each step gives back, and a step that
// touches it cannot be undone, nor can any older one; rows removed by them move the positions
// the steps keep. Rows they added stay at the end of every table, unless a step puts rows
// back (there, the store would put them after the new rows): then nothing can be undone.
void Inventory::_follow_remote(const RemoteChanges &changes)
{
    m_redo.clear();
    std::size_t blocked = 0; // the steps below this one can no longer be undone
    QString why;
    const auto block = [&](std::size_t step, const QString &reason) {
        if (step + 1 > blocked) {
            blocked = step + 1;
            why = reason;
        }
    };
    const auto follow = [&](std::size_t row, bool removed, const QString &reason) {
        for (std::size_t j = m_undo.size(); j-- > blocked;) {
            Edit &e = m_undo[j].edit;
            if (e.whole)
                return block(j, reason);
            const auto erased = std::lower_bound(e.erase.begin(), e.erase.end(), row);
            if (erased != e.erase.end() && *erased == row)
                return block(j, reason);
            const std::size_t kept = row - std::size_t(erased - e.erase.begin());
            if (std::find(e.put.begin(), e.put.end(), kept) != e.put.end())
                return block(j, reason);
            std::size_t back = kept;
            for (std::size_t at : e.insert) {
                if (at <= back)
                    ++back;
            }
            if (removed) {
                for (std::size_t &p : e.erase)
                    p -= p > row ? 1 : 0;
                for (std::size_t &p : e.put)
                    p -= p > kept ? 1 : 0;
                for (std::size_t &p : e.insert)
                    p -= p > back ? 1 : 0;
            }
            row = back;
        }
    };
    for (const auto &[row, record] : changes.updated)
        follow(std::size_t(row), false,
               u"لا يمكن التراجع: غيّر جهاز آخر %1 بعد تغييرك"_s.arg(
                   _short_name(m_df[std::size_t(row)].name)));
    for (auto row = changes.removed.rbegin(); row != changes.removed.rend(); ++row)
        follow(std::size_t(*row), true,
               u"لا يمكن التراجع: حذف جهاز آخر %1 بعد تغييرك"_s.arg(
                   _short_name(m_df[std::size_t(*row)].name)));
    if (!changes.added.empty()) {
        for (std::size_t j = m_undo.size(); j-- > blocked;) {
            if (!m_undo[j].edit.insert.empty())
                block(j, u"لا يمكن التراجع: أضاف جهاز آخر أدوية بعد تغييرك"_s);
        }
    }
    if (blocked == 0)
        return;
    m_undo.erase(m_undo.begin(), m_undo.begin() + std::ptrdiff_t(blocked));
    m_undo.push_front({Edit{}, QString(), why});
}

void Inventory::take_remote(RemoteChanges changes)
{
    // Rows replaced whole, or this program's own change taken back: the positions undo
    // keeps no longer hold.
    if (changes.reset || changes.reverts) {
        m_undo.clear();
        m_redo.clear();
    } else if (!changes.empty()) {
        _follow_remote(changes);
    }
    if (changes.reset) {
        Change change;
        change.kind = Change::Kind::Replace;
        _apply(change, std::move(changes.table));
        m_unsaved = false;
        return;
    }
    const auto notify = [this](const Change &change, const std::function<void()> &edit) {
        if (m_before)
            m_before(change);
        edit();
        if (m_after)
            m_after(change);
    };
    for (auto &update : changes.updated) {
        const std::size_t row = std::size_t(update.first);
        Change change;
        change.kind = Change::Kind::Update;
        change.rows = {row};
        change.previous = {m_df[row]};
        notify(change, [&] { m_df[row] = std::move(update.second); });
    }
    for (auto row = changes.removed.rbegin(); row != changes.removed.rend(); ++row) {
        Change change;
        change.kind = Change::Kind::Remove;
        change.rows = {std::size_t(*row)};
        notify(change, [&] { m_df.erase(m_df.begin() + *row); });
    }
    if (!changes.added.empty()) {
        Change change;
        change.kind = Change::Kind::Append;
        for (std::size_t i = 0; i < changes.added.size(); ++i)
            change.rows.push_back(m_df.size() + i);
        notify(change, [&] {
            m_df.insert(m_df.end(), std::make_move_iterator(changes.added.begin()),
                        std::make_move_iterator(changes.added.end()));
        });
    }
    if (changes.reverts)
        m_unsaved = false;
}

void Inventory::set_df(DrugTable table)
{
    m_undo.clear();
    m_redo.clear();
    Change change;
    change.kind = Change::Kind::Replace;
    _apply(change, std::move(table));
    m_unsaved = m_store != nullptr;
    if (m_unsaved) {
        change.records = m_df;
        m_pending.push_back(std::move(change));
    }
}

void Inventory::save()
{
    if (!m_unsaved)
        return;
    Outcome outcome;
    outcome.change.kind = Change::Kind::Replace;
    outcome.change.records = m_df;
    // Saving again what is pending adds no change of its own.
    PendingCopy copy(m_store);
    _write(outcome, copy, m_pending.empty());
}

QStringList Inventory::reload(DrugTable fresh)
{
    // The changes land on another table now: their positions no longer hold for undo.
    m_undo.clear();
    m_redo.clear();
    Reapplied again = reapply(std::move(fresh), m_pending);
    Change change;
    change.kind = Change::Kind::Replace;
    _apply(change, std::move(again.table));
    m_pending = std::move(again.changes);
    m_unsaved = !m_pending.empty();
    if (m_unsaved) {
        Outcome outcome;
        outcome.change = change;
        outcome.change.records = m_df;
        PendingCopy copy(m_store);
        _write(outcome, copy, false);
    }
    return again.missed;
}
