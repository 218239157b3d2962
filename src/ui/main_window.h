#pragma once

#include "core/store/store.h"

#include <QMainWindow>
#include <QPointer>
#include <QPropertyAnimation>
#include <QString>

class QButtonGroup;
class QCloseEvent;
class QPushButton;
class QStackedWidget;
class Banner;
class Dashboard;
class SaveFailed;
class DrugModel;
class InventoryPage;
class Toast;

// The one window: sidebar, the two pages, the toast, and the routine after every change.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The window over the store the program's entry point opened; the store outlives the
    // window. Without a store (its folder could not be made) `unavailable` says why: the
    // table then stays in memory and every save reports it.
    explicit MainWindow(Store *store, const QString &unavailable = {}, QWidget *parent = nullptr);

    void go(int index);
    // Saves what the model's table holds unsaved and refreshes the dashboard. A failed save
    // or refresh is shown as an error toast and returns false; the change stays in the model.
    bool after_change();
    void toggle_theme();
    void show_filtered(const QString &mode);
    // The inventory, with the drug at that row position of the model selected.
    void show_drug(int row);
    void import_excel();
    void export_excel();
    // Undo and redo of the latest change to the stock (Ctrl+Z; Ctrl+Shift+Z, Ctrl+Y), saved
    // like any change, with the outcome in the toast and the rows put back selected.
    void undo();
    void redo();
    // The safety copies: a dialog that lists them and restores the one chosen.
    void open_copies();

    // The import and export commands after their file dialogs.
    void import_file(const QString &path);
    void export_file(const QString &path);
    // Restores a copy as one change of the inventory and says how it went in the toast.
    void restore_copy(const QString &copy);

    const QString &mode() const { return m_mode; }
    DrugModel *model() const { return m_model; }
    Dashboard *dashboard() const { return m_dashboard; }
    InventoryPage *inventory() const { return m_inventory; }
    QStackedWidget *stack() const { return m_stack; }
    QButtonGroup *nav() const { return m_nav; }
    QPushButton *theme_button() const { return m_theme_button; }
    Toast *toast() const { return m_toast; }
    QPropertyAnimation *last_animation() const { return m_animation; }
    Banner *banner() const { return m_banner; }
    // Why there is no store, when main could not open one.
    QString m_unavailable;
    // What reading the store found (its table is in the model).
    const LoadResult &load_result() const { return m_load; }

protected:
    void showEvent(QShowEvent *event) override;
    // Unsaved changes are saved once more; if that fails too, the user chooses between
    // closing without them and staying.
    void closeEvent(QCloseEvent *event) override;

private:
    void _step(bool back);
    // The dashboard from the model's table; a failure is shown as an error toast.
    bool _refresh_dashboard();
    bool _confirm_replace(std::size_t incoming);
    void _show_inventory();
    void _add_shortcuts();
    void _fit_to_screen();
    void _show_store_state();
    void _saved(const SaveFailed *failure);
    void _store_action(const QString &id);
    // Reads the store again and applies the changes it did not take.
    void _reload();

    LoadResult m_load;
    Banner *m_banner = nullptr;
    // The import mode last chosen in this run, preselected in the next mapping dialog.
    bool m_import_append = false;
    QString m_mode = QStringLiteral("light");
    DrugModel *m_model = nullptr;
    Dashboard *m_dashboard = nullptr;
    InventoryPage *m_inventory = nullptr;
    QStackedWidget *m_stack = nullptr;
    QButtonGroup *m_nav = nullptr;
    QPushButton *m_theme_button = nullptr;
    Toast *m_toast = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    bool m_fitted_shown = false;
};

// The size of a window that wants `wanted` on a screen whose available area is `available`,
// with a frame that adds `frame` around it: the wanted size where it fits, shrunk to fit
// otherwise.
QSize fitted_window_size(QSize wanted, QSize available, QSize frame);
