#pragma once

#include "core/store/store.h"

#include <QDialog>

#include <optional>
#include <vector>

class QPushButton;
class QTableWidget;

// The safety copies of the store, newest first, with the time each was made and the drugs
// it holds; one that fails its checks is shown as damaged and cannot be chosen. Restoring
// asks first; the dialog then closes with the chosen copy, which the window restores.
class CopiesDialog : public QDialog
{
    Q_OBJECT

public:
    // current: the drugs the inventory holds now, named in the question; none when the store
    // could not be read.
    CopiesDialog(std::vector<CopyInfo> copies, std::optional<std::size_t> current,
                 QWidget *parent = nullptr);

    // The copy to restore once the dialog was accepted.
    const QString &chosen() const { return m_chosen; }
    QTableWidget *table() const { return m_table; }
    QPushButton *restore_button() const { return m_restore; }

    // The question before restoring the copy, and the answer; default No.
    bool _confirm(const CopyInfo &copy);

    // Local time of a copy as listed and asked about.
    static QString time_text(const CopyInfo &copy);

private:
    void _selection_changed();
    void _restore();

    std::vector<CopyInfo> m_copies;
    std::optional<std::size_t> m_current;
    QString m_chosen;
    QTableWidget *m_table;
    QPushButton *m_restore;
};
