#include "ui/table_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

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
    : QSortFilterProxyModel(parent)
{
    setSortRole(Qt::UserRole);
}

void DrugProxy::set_text(const QString &text)
{
    m_text = lowered(trimmed(text));
    m_needle = fold(trimmed(text));
    m_hits.clear();
    m_day = today();
    // A full rebuild rather than invalidateFilter: widening the filter over a large table
    // row range by row range costs the proxy quadratic time (most of a second at 100,000
    // rows), while rebuilding its mapping re-runs filterAcceptsRow once per row.
    invalidate();
}

void DrugProxy::set_mode(const QString &mode)
{
    m_mode = mode;
    m_filter = filter_from_key(mode).value_or(StockFilter::All);
    m_day = today();
    invalidate();
}

void DrugProxy::setSourceModel(QAbstractItemModel *model)
{
    if (QAbstractItemModel *old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    m_model = qobject_cast<const DrugModel *>(model);
    _drop_keys();
    m_day = today();
    // Connected before the base class connects its own handlers, so that the keys and the
    // day are fresh when it re-filters and re-sorts in answer to the same signals.
    if (model) {
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { _drop_keys(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            _drop_keys();
            m_day = today();
        });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &first, const QModelIndex &last) {
                    _update_keys(first.row(), last.row());
                    m_day = today();
                });
        for (auto signal : {&QAbstractItemModel::rowsAboutToBeInserted,
                            &QAbstractItemModel::rowsAboutToBeRemoved})
            connect(model, signal, this, [this] { _drop_keys(); });
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { _drop_keys(); });
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { _drop_keys(); });
    }
    QSortFilterProxyModel::setSourceModel(model);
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
    if (m_fold.size() != df.size())
        m_fold.assign(df);
    m_fold.find(m_needle, m_hits);
}

void DrugProxy::_drop_keys()
{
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
        _drop_keys();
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

// The order of the sort keys that data gives for Qt::UserRole, compared as the base class
// compares those values, but read from the table (and the key cache) without a QVariant.
bool DrugProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int column = left.column();
    if (!m_model || sortRole() != Qt::UserRole || left.model() != m_model ||
        right.model() != m_model || right.column() != column)
        return QSortFilterProxyModel::lessThan(left, right);
    const DrugTable &df = m_model->df();
    const std::size_t a = std::size_t(left.row());
    const std::size_t b = std::size_t(right.row());
    if (a >= df.size() || b >= df.size())
        return QSortFilterProxyModel::lessThan(left, right);
    try {
        switch (column) {
        case COL_QTY:
            return df[a].qty < df[b].qty;
        case COL_COST:
            return df[a].cost < df[b].cost;
        case COL_PRICE:
            return df[a].price < df[b].price;
        default:
            break;
        }
        if (sortCaseSensitivity() != Qt::CaseSensitive || isSortLocaleAware())
            return QSortFilterProxyModel::lessThan(left, right);
        if (m_key_column != column)
            _build_keys(column);
        if (column == COL_EXPIRY)
            return m_number_keys[a] < m_number_keys[b];
        return m_text_keys[a] < m_text_keys[b];
    } catch (const std::exception &) {
        // keys that could not be built are built again at the next comparison
        m_key_column = -1;
    }
    return false;
}
