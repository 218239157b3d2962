#include "ui/table_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The sort key of an absent expiry: after every real date.
const Timestamp NO_EXPIRY = make_timestamp(QDate(9999, 12, 31));

// The day number of an expiry's date; NO_DAY for none.
constexpr qint64 NO_DAY = std::numeric_limits<qint64>::min();
// An expiry whose date is invalid: QDate::daysTo counts no days to it.
constexpr qint64 INVALID_DAY = NO_DAY + 1;

qint64 _day_number(const std::optional<Timestamp> &expiry)
{
    if (!expiry)
        return NO_DAY;
    const QDate date = expiry->date();
    return date.isValid() ? date.toJulianDay() : INVALID_DAY;
}

const Timestamp &_expiry_key(const std::optional<Timestamp> &expiry)
{
    return expiry ? *expiry : NO_EXPIRY;
}

} // namespace

DrugModel::DrugModel(DrugTable df, QObject *parent)
    : DrugModel(nullptr, std::move(df), parent)
{
}

DrugModel::DrugModel(Store *store, DrugTable df, QObject *parent)
    : QAbstractTableModel(parent)
    , m_inventory(store, std::move(df))
{
    _observe();
}

void DrugModel::_observe()
{
    // An edit of one row is a change of its cells; every other change puts a new table in
    // place.
    m_inventory.set_observer(
        [this](const Change &change) {
            if (m_remote && change.kind == Change::Kind::Remove)
                beginRemoveRows({}, int(change.rows.front()), int(change.rows.front()));
            else if (m_remote && change.kind == Change::Kind::Append)
                beginInsertRows({}, int(change.rows.front()), int(change.rows.back()));
            else if (change.kind != Change::Kind::Update)
                beginResetModel();
        },
        [this](const Change &change) {
            if (m_remote && change.kind == Change::Kind::Remove) {
                endRemoveRows();
                return;
            }
            if (m_remote && change.kind == Change::Kind::Append) {
                endInsertRows();
                return;
            }
            if (change.kind != Change::Kind::Update) {
                endResetModel();
                return;
            }
            const int row = int(change.rows.front());
            emit dataChanged(index(row, 0), index(row, int(KEYS.size()) - 1));
        });
}

void DrugModel::take_remote(RemoteChanges changes)
{
    m_remote = true;
    m_inventory.take_remote(std::move(changes));
    m_remote = false;
}

// Bounds checks only: QAbstractTableModel's own index asks rowCount and columnCount
// through virtual calls, and a sort asks for two indexes per comparison.
QModelIndex DrugModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || std::size_t(row) >= df().size() ||
        column >= int(KEYS.size()))
        return {};
    return createIndex(row, column);
}

int DrugModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(df().size());
}

int DrugModel::columnCount(const QModelIndex &) const
{
    return int(KEYS.size());
}

QVariant DrugModel::data(const QModelIndex &index, int role) const
{
    const DrugTable &table = df();
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= table.size())
        return {};
    const DrugRecord &r = table[std::size_t(index.row())];
    const int column = index.column();
    try {
        switch (role) {
        case Qt::DisplayRole:
            switch (column) {
            case COL_NAME:
                return as_written(r.name);
            case COL_QTY:
                return QString::number(r.qty);
            case COL_COST:
                return money_text(r.cost);
            case COL_PRICE:
                return money_text(r.price);
            case COL_EXPIRY:
                return r.expiry ? date_text(r.expiry->date()) : QString();
            case COL_BATCH:
                return as_written(r.batch);
            }
            break;
        case Qt::UserRole:
            switch (column) {
            case COL_NAME:
                return lowered(r.name);
            case COL_QTY:
                return QVariant::fromValue<qlonglong>(r.qty);
            case COL_COST:
                return r.cost;
            case COL_PRICE:
                return r.price;
            case COL_EXPIRY:
                return _expiry_key(r.expiry);
            case COL_BATCH:
                return lowered(r.batch);
            }
            break;
        case Qt::TextAlignmentRole:
            if (column >= COL_QTY && column <= COL_BATCH)
                return int(Qt::AlignCenter);
            break;
        case Qt::ForegroundRole:
            if (column == COL_QTY && passes(r, StockFilter::Low, std::nullopt))
                return RED;
            if (column == COL_EXPIRY) {
                const std::optional<qint64> d = days_left(r.expiry);
                if (passes(r, StockFilter::Expired, d))
                    return RED;
                if (passes(r, StockFilter::Expiring, d))
                    return ORANGE;
            }
            break;
        default:
            break;
        }
    } catch (const std::exception &) {
        // a view asking for a cell is no place to report a failure; the cell stays empty
    }
    return {};
}

QVariant DrugModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= int(FIELDS.size()))
        return {};
    return FIELDS[std::size_t(section)].toString();
}

void DrugModel::set_df(DrugTable df)
{
    m_inventory.set_df(std::move(df));
}

Outcome DrugModel::add(const DrugRecord &record)
{
    return m_inventory.add(record);
}

Outcome DrugModel::update(int row, const DrugRecord &record)
{
    if (row < 0 || std::size_t(row) >= df().size())
        return {};
    return m_inventory.update(std::size_t(row), record);
}

Outcome DrugModel::remove(std::vector<int> rows)
{
    return m_inventory.remove(rows);
}

Outcome DrugModel::import_rows(DrugTable rows, bool append, const QString &source)
{
    return m_inventory.import_rows(std::move(rows), append, source);
}

Outcome DrugModel::undo()
{
    return m_inventory.undo();
}

Outcome DrugModel::redo()
{
    return m_inventory.redo();
}

DrugProxy::DrugProxy(QObject *parent)
    : QAbstractProxyModel(parent)
{
}

DrugProxy::~DrugProxy() = default;

void DrugProxy::set_text(const QString &text)
{
    m_text = lowered(trimmed(text));
    m_needle = fold(trimmed(text));
    m_hits.clear();
    m_day = today();
    _show(_shown_rows());
}

void DrugProxy::set_mode(const QString &mode)
{
    m_mode = mode;
    m_filter = filter_from_key(mode).value_or(StockFilter::All);
    m_day = today();
    _show(_shown_rows());
}

void DrugProxy::sort(int column, Qt::SortOrder order)
{
    if (column < -1 || column >= int(KEYS.size()))
        return;
    m_sort_column = column;
    m_sort_order = order;
    _sort_all();
    _show(_shown_rows());
}

void DrugProxy::_sort_all()
{
    m_order = {};
    if (m_sort_column < 0 || !m_model)
        return;
    try {
        m_order = _sorted_rows(m_sort_column);
    } catch (const std::exception &) {
        // no memory for the keys: the rows stay in the model's order
        m_order = {};
    }
}

void DrugProxy::setSourceModel(QAbstractItemModel *model)
{
    beginResetModel();
    if (QAbstractItemModel *old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    m_model = qobject_cast<const DrugModel *>(model);
    _drop_keys();
    m_day = today();
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            beginResetModel();
            _drop_keys();
        });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            _drop_keys();
            m_day = today();
            _sort_all();
            _place(_shown_rows());
            endResetModel();
        });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &first, const QModelIndex &last) {
                    _update_keys(first.row(), last.row());
                    m_day = today();
                    _data_changed(first.row(), last.row());
                });
        for (auto signal : {&QAbstractItemModel::rowsAboutToBeInserted,
                            &QAbstractItemModel::rowsAboutToBeRemoved})
            connect(model, signal, this, [this] { _rows_about_to_change(); });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) {
                    _rows_changed(first, last - first + 1, true);
                });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) {
                    _rows_changed(first, last - first + 1, false);
                });
        // The model never moves rows nor lays them out again; were it to, everything is new.
        const auto begin_all = [this] {
            beginResetModel();
            _drop_keys();
        };
        const auto end_all = [this] {
            _sort_all();
            _place(_shown_rows());
            endResetModel();
        };
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, begin_all);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, begin_all);
        connect(model, &QAbstractItemModel::rowsMoved, this, end_all);
        connect(model, &QAbstractItemModel::layoutChanged, this, end_all);
    }
    _start_folding();
    _sort_all();
    _place(_shown_rows());
    endResetModel();
}

void DrugProxy::_place(std::vector<int> rows)
{
    m_rows = std::move(rows);
    m_at.assign(m_model ? m_model->df().size() : 0, -1);
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_at[std::size_t(m_rows[i])] = int(i);
}

std::vector<int> DrugProxy::_shown_rows() const
{
    std::vector<int> rows;
    if (!m_model)
        return rows;
    const int count = int(m_model->df().size());
    const bool ordered = m_order.size() == std::size_t(count);
    if (m_needle.isEmpty() && m_filter == StockFilter::All) {
        // Every row passes.
        rows.resize(std::size_t(count));
        for (int i = 0; i < count; ++i)
            rows[std::size_t(i)] = ordered ? int(m_order[std::size_t(i)]) : i;
        return rows;
    }
    for (int i = 0; i < count; ++i) {
        const int row = ordered ? int(m_order[std::size_t(i)]) : i;
        if (filterAcceptsRow(row, {}))
            rows.push_back(row);
    }
    return rows;
}

// The rows shown become these: one change of layout, the selection and the current row kept
// on the drugs they were on while those are still shown.
void DrugProxy::_show(std::vector<int> rows)
{
    if (rows == m_rows)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> model_rows;
    model_rows.reserve(std::size_t(before.size()));
    for (const QModelIndex &index : before)
        model_rows.push_back(index.row() >= 0 && std::size_t(index.row()) < m_rows.size()
                                 ? m_rows[std::size_t(index.row())]
                                 : -1);
    _place(std::move(rows));
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = model_rows[std::size_t(i)];
        const int at = row >= 0 && std::size_t(row) < m_at.size() ? m_at[std::size_t(row)] : -1;
        after.push_back(at >= 0 ? index(at, before[i].column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DrugProxy::_rows_about_to_change()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_persistent = persistentIndexList();
    m_persistent_rows.clear();
    for (const QModelIndex &index : m_persistent)
        m_persistent_rows.push_back(index.row() >= 0 && std::size_t(index.row()) < m_rows.size()
                                        ? m_rows[std::size_t(index.row())]
                                        : -1);
    _drop_keys();
}

// Rows inserted into the model or removed from it, one run at a time: the order keeps its
// other rows as they stand and places the inserted ones by their keys.
void DrugProxy::_rows_changed(int first, int count, bool inserted)
{
    if (!m_model) {
        m_persistent = {};
        m_persistent_rows.clear();
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }
    const auto moved = [&](int row) {
        if (row < first)
            return row;
        if (inserted)
            return row + count;
        return row < first + count ? -1 : row - count;
    };
    if (!m_order.empty()) {
        std::vector<std::uint32_t> order;
        order.reserve(m_model->df().size());
        for (std::uint32_t row : m_order) {
            const int now = moved(int(row));
            if (now >= 0)
                order.push_back(std::uint32_t(now));
        }
        if (inserted) {
            try {
                for (int row = first; row < first + count; ++row)
                    _insert_sorted(order, std::uint32_t(row));
            } catch (const std::exception &) {
                order.clear();
            }
        }
        m_order =
            order.size() == m_model->df().size() ? std::move(order) : std::vector<std::uint32_t>{};
        if (m_order.empty())
            _sort_all();
    }
    m_day = today();
    _place(_shown_rows());
    QModelIndexList after;
    after.reserve(m_persistent.size());
    for (qsizetype i = 0; i < m_persistent.size(); ++i) {
        const int was = m_persistent_rows[std::size_t(i)];
        const int row = was >= 0 ? moved(was) : -1;
        const int at = row >= 0 && std::size_t(row) < m_at.size() ? m_at[std::size_t(row)] : -1;
        after.push_back(at >= 0 ? index(at, m_persistent[i].column()) : QModelIndex());
    }
    changePersistentIndexList(m_persistent, after);
    m_persistent = {};
    m_persistent_rows.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DrugProxy::_insert_sorted(std::vector<std::uint32_t> &order, std::uint32_t row) const
{
    const auto at =
        std::upper_bound(order.begin(), order.end(), row, [this](std::uint32_t a, std::uint32_t b) {
            return m_sort_order == Qt::AscendingOrder ? _before(a, b) : _before(b, a);
        });
    order.insert(at, row);
}

// Edited rows: each takes its place by its new keys among the others, which keep theirs;
// when no row moves in or out of sight nor changes place, the view only redraws them.
void DrugProxy::_data_changed(int first, int last)
{
    if (!m_model)
        return;
    const int count = int(m_model->df().size());
    if (first < 0 || last < first || last >= count)
        return;
    if (!m_order.empty()) {
        try {
            std::vector<std::uint32_t> order;
            order.reserve(m_order.size());
            for (std::uint32_t row : m_order) {
                if (int(row) < first || int(row) > last)
                    order.push_back(row);
            }
            for (int row = first; row <= last; ++row)
                _insert_sorted(order, std::uint32_t(row));
            m_order = std::move(order);
        } catch (const std::exception &) {
            _sort_all();
        }
    }
    std::vector<int> rows = _shown_rows();
    if (rows != m_rows) {
        _show(std::move(rows));
        return;
    }
    for (int row = first; row <= last; ++row) {
        const int at = m_at[std::size_t(row)];
        if (at >= 0)
            emit dataChanged(index(at, 0), index(at, columnCount() - 1));
    }
}

QModelIndex DrugProxy::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || std::size_t(row) >= m_rows.size() ||
        column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex DrugProxy::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex DrugProxy::sibling(int row, int column, const QModelIndex &at) const
{
    return at.isValid() ? index(row, column) : QModelIndex();
}

int DrugProxy::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DrugProxy::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

bool DrugProxy::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_rows.empty() && columnCount() > 0;
}

QVariant DrugProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return {};
    if (orientation == Qt::Vertical) {
        if (section < 0 || std::size_t(section) >= m_rows.size())
            return {};
        section = m_rows[std::size_t(section)];
    }
    return sourceModel()->headerData(section, orientation, role);
}

QModelIndex DrugProxy::mapToSource(const QModelIndex &proxy_index) const
{
    if (!proxy_index.isValid() || proxy_index.model() != this || !sourceModel() ||
        proxy_index.row() < 0 || std::size_t(proxy_index.row()) >= m_rows.size())
        return {};
    return sourceModel()->index(m_rows[std::size_t(proxy_index.row())], proxy_index.column());
}

QModelIndex DrugProxy::mapFromSource(const QModelIndex &source_index) const
{
    if (!source_index.isValid() || source_index.model() != sourceModel() ||
        source_index.row() < 0 || std::size_t(source_index.row()) >= m_at.size())
        return {};
    const int at = m_at[std::size_t(source_index.row())];
    return at < 0 ? QModelIndex() : index(at, source_index.column());
}

namespace {

struct FoldRow
{
    QString name;
    QString batch;
};

} // namespace

// The search's keys folded on a thread of their own while the window starts, so that the
// first keystroke finds them made (after a change of the whole table, the first search folds
// them, as an import or an undo has just taken its time). The texts are copies (shared, not
// duplicated): the table may change meanwhile.
void DrugProxy::_start_folding()
{
    m_folding = {};
    m_fold_edits.clear();
    if (!m_model || m_model->df().empty())
        return;
    try {
        std::vector<FoldRow> rows;
        rows.reserve(m_model->df().size());
        for (const DrugRecord &r : m_model->df())
            rows.push_back({r.name, r.batch});
        // A thread of its own that nobody waits for unless a search needs its keys: a reset
        // of the table meanwhile leaves it to finish alone.
        std::packaged_task<FoldIndex()> task([rows = std::move(rows)] {
            FoldIndex index;
            index.assign(rows);
            return index;
        });
        m_folding = task.get_future();
        std::thread(std::move(task)).detach();
    } catch (const std::exception &) {
        // no thread or no memory for the copy: the first search folds the keys itself
        m_folding = {};
    }
}

bool DrugProxy::filterAcceptsRow(int source_row, const QModelIndex &) const
{
    if (!m_model)
        return true;
    const DrugTable &df = m_model->df();
    if (source_row < 0 || std::size_t(source_row) >= df.size())
        return false;
    const DrugRecord &r = df[std::size_t(source_row)];
    try {
        if (!m_needle.isEmpty()) {
            if (m_hits.size() != df.size())
                _find_needle();
            if (!m_hits[std::size_t(source_row)])
                return false;
        }
        // Only the two expiry modes need the day.
        const bool dated = m_filter == StockFilter::Expiring || m_filter == StockFilter::Expired;
        return passes(r, m_filter, dated ? _days_left(std::size_t(source_row)) : std::nullopt);
    } catch (const std::exception &) {
        // a row whose texts cannot be compared is still shown
    }
    return true;
}

// days_left against the day of the current pass, from the expiry's day number: the same
// whole days as QDate::daysTo, without converting the timestamp again for every pass.
std::optional<qint64> DrugProxy::_days_left(std::size_t row) const
{
    const DrugTable &df = m_model->df();
    if (m_expiry_days.size() != df.size()) {
        m_expiry_days.clear();
        m_expiry_days.reserve(df.size());
        for (const DrugRecord &r : df)
            m_expiry_days.push_back(_day_number(r.expiry));
    }
    const qint64 day = m_expiry_days[row];
    if (day == NO_DAY)
        return std::nullopt;
    const QDate today_date = m_day.isValid() ? m_day : today();
    return day == INVALID_DAY ? 0 : today_date.daysTo(QDate::fromJulianDay(day));
}

void DrugProxy::_find_needle() const
{
    const DrugTable &df = m_model->df();
    if (m_fold.size() != df.size() && m_folding.valid()) {
        try {
            m_fold = m_folding.get();
            if (m_fold.size() == df.size()) {
                for (std::size_t row : m_fold_edits)
                    m_fold.set_row(row, df[row]);
            }
        } catch (const std::exception &) {
            m_fold.clear();
        }
        m_fold_edits.clear();
    }
    if (m_fold.size() != df.size())
        m_fold.assign(df);
    m_fold.find(m_needle, m_hits);
}

void DrugProxy::_drop_keys()
{
    m_folding = {};
    m_fold_edits.clear();
    m_fold.clear();
    m_hits.clear();
    m_expiry_days = {};
    m_key_column = -1;
    m_text_keys = {};
    m_number_keys = {};
}

void DrugProxy::_update_keys(int first, int last)
{
    if (!m_model)
        return;
    const DrugTable &df = m_model->df();
    if (m_fold.empty() && m_folding.valid()) {
        if (first < 0 || last < first || std::size_t(last) >= df.size()) {
            m_folding = {};
            m_fold_edits.clear();
        } else {
            for (int row = first; row <= last; ++row)
                m_fold_edits.push_back(std::size_t(row));
        }
    }
    if (!m_fold.empty()) {
        if (first < 0 || last < first || m_fold.size() != df.size() ||
            std::size_t(last) >= df.size()) {
            m_fold.clear();
            m_hits.clear();
        } else {
            for (int row = first; row <= last; ++row) {
                m_fold.set_row(std::size_t(row), df[std::size_t(row)]);
                if (m_hits.size() == df.size())
                    m_hits[std::size_t(row)] = m_fold.contains(std::size_t(row), m_needle);
            }
        }
    }
    if (!m_expiry_days.empty()) {
        if (first < 0 || last < first || m_expiry_days.size() != df.size() ||
            std::size_t(last) >= df.size()) {
            m_expiry_days = {};
        } else {
            for (int row = first; row <= last; ++row)
                m_expiry_days[std::size_t(row)] = _day_number(df[std::size_t(row)].expiry);
        }
    }
    if (m_key_column < 0)
        return;
    const std::size_t keys = m_key_column == COL_EXPIRY ? m_number_keys.size() : m_text_keys.size();
    if (first < 0 || last < first || keys != df.size() || std::size_t(last) >= df.size()) {
        m_key_column = -1;
        m_text_keys = {};
        m_number_keys = {};
        return;
    }
    for (int row = first; row <= last; ++row) {
        const DrugRecord &r = df[std::size_t(row)];
        if (m_key_column == COL_NAME)
            m_text_keys[std::size_t(row)] = lowered(r.name);
        else if (m_key_column == COL_BATCH)
            m_text_keys[std::size_t(row)] = lowered(r.batch);
        else if (m_key_column == COL_EXPIRY)
            m_number_keys[std::size_t(row)] = _expiry_msecs(row);
    }
}

qint64 DrugProxy::_expiry_msecs(int row) const
{
    const Timestamp &t = _expiry_key(m_model->df()[std::size_t(row)].expiry);
    // An invalid timestamp sorts before every valid one, as QDateTime compares them.
    return t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

void DrugProxy::_build_keys(int column) const
{
    const DrugTable &df = m_model->df();
    m_text_keys.clear();
    m_number_keys.clear();
    if (column == COL_NAME || column == COL_BATCH) {
        m_text_keys.reserve(df.size());
        for (const DrugRecord &r : df)
            m_text_keys.push_back(lowered(column == COL_NAME ? r.name : r.batch));
    } else if (column == COL_EXPIRY) {
        m_number_keys.reserve(df.size());
        for (int row = 0; row < int(df.size()); ++row)
            m_number_keys.push_back(_expiry_msecs(row));
    }
    m_key_column = column;
}

namespace {

// The order of two money figures: a figure that is not a number after every other, so that
// the order is one order whatever the figures.
bool _money_before(double a, double b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

// A money figure as a whole number in the same order as _money_before: a figure that is not
// a number after every other, -0 equal to 0.
qint64 _money_key(double value)
{
    if (std::isnan(value))
        return std::numeric_limits<qint64>::max();
    if (value == 0)
        value = 0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t SIGN = std::uint64_t(1) << 63;
    bits = (bits & SIGN) ? ~bits : bits | SIGN;
    return qint64(bits ^ SIGN);
}

// The rows of the keys in the order of their keys, ascending or descending; rows of equal
// keys in the model's order either way.
template <typename Key, typename Before>
std::vector<std::uint32_t> _order_of(std::vector<std::pair<Key, std::uint32_t>> &keys,
                                     Before before, Qt::SortOrder order)
{
    std::stable_sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
        return order == Qt::AscendingOrder ? before(a.first, b.first) : before(b.first, a.first);
    });
    std::vector<std::uint32_t> rows(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        rows[i] = keys[i].second;
    return rows;
}

} // namespace

// Every row in the order of a column: the column's keys read once in row order into one
// array beside their rows, sorted once.
std::vector<std::uint32_t> DrugProxy::_sorted_rows(int column) const
{
    const DrugTable &df = m_model->df();
    const auto less = [](const auto &a, const auto &b) { return a < b; };
    if (column == COL_QTY) {
        std::vector<std::pair<qint64, std::uint32_t>> keys(df.size());
        for (std::size_t row = 0; row < df.size(); ++row)
            keys[row] = {df[row].qty, std::uint32_t(row)};
        return _order_of(keys, less, m_sort_order);
    }
    if (column == COL_COST || column == COL_PRICE) {
        std::vector<std::pair<qint64, std::uint32_t>> keys(df.size());
        for (std::size_t row = 0; row < df.size(); ++row)
            keys[row] = {_money_key(column == COL_COST ? df[row].cost : df[row].price),
                         std::uint32_t(row)};
        return _order_of(keys, less, m_sort_order);
    }
    if (m_key_column != column)
        _build_keys(column);
    if (column == COL_EXPIRY) {
        std::vector<std::pair<qint64, std::uint32_t>> keys(df.size());
        for (std::size_t row = 0; row < df.size(); ++row)
            keys[row] = {m_number_keys[row], std::uint32_t(row)};
        return _order_of(keys, less, m_sort_order);
    }
    std::vector<std::pair<QStringView, std::uint32_t>> keys(df.size());
    for (std::size_t row = 0; row < df.size(); ++row)
        keys[row] = {m_text_keys[row], std::uint32_t(row)};
    return _order_of(keys, less, m_sort_order);
}

// The order of the sort keys that data gives for Qt::UserRole (the lowered name and batch,
// the figures, the expiry with its time of day and none after every date), read from the
// table and the key cache without a QVariant.
bool DrugProxy::_before(std::size_t a, std::size_t b) const
{
    const DrugTable &df = m_model->df();
    switch (m_sort_column) {
    case COL_QTY:
        return df[a].qty < df[b].qty;
    case COL_COST:
        return _money_before(df[a].cost, df[b].cost);
    case COL_PRICE:
        return _money_before(df[a].price, df[b].price);
    default:
        break;
    }
    if (m_key_column != m_sort_column)
        _build_keys(m_sort_column);
    if (m_sort_column == COL_EXPIRY)
        return m_number_keys[a] < m_number_keys[b];
    return m_text_keys[a] < m_text_keys[b];
}
