#include "core/inventory.h"

#include "core/normalize.h"
#include "core/reapply.h"
#include "core/store.h"

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// Rows go through normalize in slices of this many: the rules read every row on its own,
// so slice by slice gives the same table as one pass, while the raw cells of one slice stay
// in the cache and its row vectors are reused from slice to slice.
constexpr std::size_t SLICE_ROWS = 2048;

void _put_raw_row(std::vector<Cell> &row, const DrugRecord &r)
{
    row.resize(KEYS.size());
    row[COL_NAME] = r.name;
    row[COL_QTY] = r.qty;
    row[COL_COST] = r.cost;
    row[COL_PRICE] = r.price;
    if (r.expiry)
        row[COL_EXPIRY] = *r.expiry;
    else
        row[COL_EXPIRY] = std::monostate{};
    row[COL_BATCH] = r.batch;
}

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
            _put_raw_row(raw.rows[i], at < df.size() ? df[at] : extra);
        }
        DrugTable part = normalize(raw);
        std::move(part.begin(), part.end(), std::back_inserter(result));
    }
    return result;
}

} // namespace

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

    void make()
    {
        if (m_store && !m_made) {
            m_path = m_store->make_pending_copy();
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

void Inventory::_save(Outcome &outcome, PendingCopy &copy, bool pending)
{
    if (!m_store)
        return;
    m_unsaved = true;
    m_copy_due = m_copy_due || copy.made();
    if (pending)
        m_pending.push_back(outcome.change);
    try {
        // A change whose own save failed earlier gets its copy now.
        if (m_copy_due)
            copy.make();
        outcome.copied_aside = m_store->write(outcome.change, m_df).copied_aside;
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
    outcome.copy = copy.keep();
    // The whole table is written: every change made so far is in the store.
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
    // normalize may drop the record (a blank name): then nothing is added.
    if (table.size() > m_df.size()) {
        outcome.change.rows = {table.size() - 1};
        outcome.change.records = {table.back()};
        outcome.count = 1;
    }
    _apply(outcome.change, std::move(table));
    PendingCopy copy(m_store);
    _save(outcome, copy);
    return outcome;
}

Outcome Inventory::update(std::size_t row, const DrugRecord &record)
{
    if (row >= m_df.size())
        throw VelmoraError(u"لا يوجد صف بالرقم %1"_s.arg(row));
    Outcome outcome;
    outcome.change.kind = Change::Kind::Update;
    outcome.change.rows = {row};
    outcome.change.records = {record};
    outcome.change.previous = {m_df[row]};
    outcome.count = 1;
    if (m_before)
        m_before(outcome.change);
    m_df[row] = record;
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
        copy.make();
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

Outcome Inventory::import_rows(DrugTable rows, bool append)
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
        copy.make();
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
    // The store holds exactly this table now; what was unsaved is in the change's previous.
    m_unsaved = false;
    m_copy_due = false;
    m_pending.clear();
    if (m_on_save)
        m_on_save(nullptr);
    return outcome;
}

void Inventory::take_remote(RemoteChanges changes)
{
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
    _save(outcome, copy, m_pending.empty());
}

QStringList Inventory::reload(DrugTable fresh)
{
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
        _save(outcome, copy, false);
    }
    return again.missed;
}
