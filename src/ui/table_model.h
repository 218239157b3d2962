#pragma once

#include "core/inventory/inventory.h"
#include "core/stock/data.h"
#include "core/text/fold.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QSortFilterProxyModel>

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

// Search by name or batch and the four stock filters, over the model's table.
class DrugProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit DrugProxy(QObject *parent = nullptr);

    void set_text(const QString &text);
    void set_mode(const QString &mode);
    const QString &text() const { return m_text; }
    const QString &mode() const { return m_mode; }

    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
    void setSourceModel(QAbstractItemModel *model) override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void _drop_keys();
    void _find_needle() const;
    void _update_keys(int first, int last);
    void _build_keys(int column) const;
    qint64 _expiry_msecs(int row) const;
    std::optional<qint64> _days_left(std::size_t row) const;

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

    // Sort keys of one column, one per model row, built at the first comparison after
    // any change of the model; -1 when there are none.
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
};
