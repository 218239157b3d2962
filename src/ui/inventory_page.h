#pragma once

#include "ui/table_model.h"

#include <QWidget>

#include <array>
#include <functional>
#include <span>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

// The inventory as a sortable, searchable, filterable table with the editing commands.
class InventoryPage : public QWidget
{
    Q_OBJECT

public:
    // mode -> label, in combo order
    static const std::array<std::pair<QStringView, QStringView>, 4> FILTERS;

    explicit InventoryPage(DrugModel *model, QWidget *parent = nullptr);

    void update_count();
    void set_filter(const QString &mode);
    std::vector<int> _selected_rows() const;
    // Selects these rows of the model (those the search and filter show) and scrolls to
    // the first; an empty list clears the selection.
    void select_rows(const std::vector<std::size_t> &rows);

    void add_drug();
    void edit_selected();
    void delete_selected();
    // The search box takes the focus, its text selected.
    void focus_search();
    // Makes the drug at that row position of the model current and selected, showing every
    // drug first when the search or the filter hides it.
    void show_row(int row);

    // The least width of the name column and of the search box, in pixels.
    static constexpr int NAME_MIN_WIDTH = 200;
    static constexpr int SEARCH_MIN_WIDTH = 200;
    ;

    DrugModel *model() const { return m_model; }
    DrugProxy *proxy() const { return m_proxy; }
    QLineEdit *search() const { return m_search; }
    QComboBox *filter_combo() const { return m_filter; }
    QTableView *view() const { return m_view; }
    QLabel *count_label() const { return m_count; }
    QLabel *nothing_label() const { return m_nothing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // A command changed the inventory and saved it; notify follows with its message. A
    // command that failed (its save included) sends only notify, with the error.
    void changed();
    void notify(const QString &text, const QString &kind);

private:
    // Runs a command of the model and reports its outcome.
    bool _run(const std::function<void()> &command, const QString &failure, const QString &success);
    // The rows that hold the longest text of the columns name, batch, qty, cost and price,
    // and those lengths.
    struct Widest
    {
        std::array<int, 5> rows{-1, -1, -1, -1, -1};
        std::array<qsizetype, 5> lengths{};
    };
    static Widest _find_widest(std::span<const DrugRecord> rows);
    // Whether an edit of those rows changes what the longest texts are.
    bool _widens(int first, int last) const;
    void _measure_columns();
    void _fit_name_column();

    DrugModel *m_model;
    DrugProxy *m_proxy;
    QLineEdit *m_search = nullptr;
    QComboBox *m_filter = nullptr;
    QTableView *m_view = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_nothing = nullptr;
    bool m_remeasure = false; // the columns are to be measured again
    Widest m_widest;
    bool m_widest_stale = true; // the rows changed since m_widest was found
};
