#pragma once

#include "core/inventory/inventory.h"
#include "core/stock/data.h"
#include "core/text/fold.h"

#include <QAbstractProxyModel>
#include <QAbstractTableModel>
#include <QColor>

#include <cstdint>
#include <future>
#include <vector>

inline const QColor RED{0xDC, 0x26, 0x26};
inline const QColor ORANGE{0xD9, 0x77, 0x06};

// Presents the inventory to the views. Its commands are those of the Inventory it wraps
// (which saves through its store, if it has one) and it emits the model's signals around
// each change.
class DrugModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // A table in memory only: the commands save nothing.
    explicit DrugModel(DrugTable df, QObject *parent = nullptr);
    // The table of a store, which every command saves to.
    DrugModel(Store *store, DrugTable df, QObject *parent = nullptr);

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const DrugTable &df() const { return m_inventory.df(); }
    Inventory &inventory() { return m_inventory; }

    // The commands of Inventory: see there for what they throw. update ignores a row
    // outside the table.
    void set_df(DrugTable df);
    Outcome add(const DrugRecord &record);
    Outcome update(int row, const DrugRecord &record);
    Outcome remove(std::vector<int> rows);
    Outcome import_rows(DrugTable rows, bool append, const QString &source = {});
    // Undo and redo of those commands (Inventory::undo, redo): a reset, or dataChanged for
    // a step that puts one row back in place.
    bool can_undo() const { return m_inventory.can_undo(); }
    bool can_redo() const { return m_inventory.can_redo(); }
    Outcome undo();
    Outcome redo();

    // Changes other counters made on a shared store, taken in as they are: rows are changed,
    // removed and inserted one by one, so that the views keep their selection and order.
    void take_remote(RemoteChanges changes);

private:
    void _observe();

    Inventory m_inventory;
    bool m_remote = false; // inside take_remote
};

// Search by name or batch and the four stock filters, over the model's table, in the order
// of the column the view sorts by. The order of all rows by that column is made once per
// click from compact keys and handed to the view whole; the search and the filters pick
// their rows from it.
class DrugProxy : public QAbstractProxyModel
{
    Q_OBJECT

public:
    explicit DrugProxy(QObject *parent = nullptr);
    ~DrugProxy() override;

    void set_text(const QString &text);
    void set_mode(const QString &mode);
    const QString &text() const { return m_text; }
    const QString &mode() const { return m_mode; }

    // Whether a model row passes the search and the filter.
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent = {}) const;
    void setSourceModel(QAbstractItemModel *model) override;
    // Sorts by a column (-1: the model's order). Rows of equal keys stand in the model's
    // order, either way.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sort_column; }
    Qt::SortOrder sortOrder() const { return m_sort_order; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QModelIndex mapToSource(const QModelIndex &proxy_index) const override;
    QModelIndex mapFromSource(const QModelIndex &source_index) const override;

private:
    void _drop_keys();
    void _find_needle() const;
    void _update_keys(int first, int last);
    void _build_keys(int column) const;
    std::vector<std::uint32_t> _sorted_rows(int column) const;
    // Whether model row a sorts before row b by the sort column, ascending.
    bool _before(std::size_t a, std::size_t b) const;
    // Puts a row into an order sorted by the current column and direction, after its equals.
    void _insert_sorted(std::vector<std::uint32_t> &order, std::uint32_t row) const;
    void _start_folding();
    qint64 _expiry_msecs(int row) const;
    std::optional<qint64> _days_left(std::size_t row) const;

    // The rows shown, from the order and the filter; and the change of layout that puts new
    // rows in place, keeping the selection on the rows it was on.
    std::vector<int> _shown_rows() const;
    void _place(std::vector<int> rows);
    void _show(std::vector<int> rows);
    void _sort_all();
    // The model's rows as the view holds them while they are inserted or removed.
    void _rows_about_to_change();
    void _rows_changed(int first, int count, bool inserted);
    void _data_changed(int first, int last);

    QString m_text;
    // The search text folded (core/text/fold.h): what the rows' folded keys are searched for.
    QString m_needle;
    QString m_mode = QStringLiteral("all");
    StockFilter m_filter = StockFilter::All;
    const DrugModel *m_model = nullptr;
    // The day the filter decisions of the current pass are made against: read once at the
    // start of every pass over the rows (a search or mode change, a reset or an edit of the
    // model), like days_series.
    QDate m_day;

    int m_sort_column = -1;
    Qt::SortOrder m_sort_order = Qt::AscendingOrder;
    // Every model row in the sort column's order (empty: the model's order), the rows shown
    // (proxy row -> model row) and the place of each model row among them (-1: hidden).
    std::vector<std::uint32_t> m_order;
    std::vector<int> m_rows;
    std::vector<int> m_at;
    // While the model inserts or removes rows: the persistent indexes and the model rows
    // they stood on.
    QModelIndexList m_persistent;
    std::vector<int> m_persistent_rows;

    // Sort keys of one text or date column, one per model row, built when a sort needs them
    // after any change of the model; -1 when there are none.
    mutable int m_key_column = -1;
    mutable std::vector<QString> m_text_keys;
    mutable std::vector<qint64> m_number_keys;
    // The Julian day of every row's expiry (NO_DAY for none), for the expiry filters;
    // built at the first filter decision after any change of the model.
    mutable std::vector<qint64> m_expiry_days;
    // The folded name and batch of every row, made at the first search after any change of
    // the table's rows (an edit folds its row again), and whether each row holds the needle,
    // found for all rows at once when the needle changes.
    mutable FoldIndex m_fold;
    mutable std::vector<unsigned char> m_hits;
    // The keys being folded off the window's thread, from a copy of the names and batches
    // taken when the model's table was set, and the rows edited since, folded again when the
    // keys are taken.
    mutable std::future<FoldIndex> m_folding;
    mutable std::vector<std::size_t> m_fold_edits;
};
