#pragma once

#include "core/excel_io.h"

#include <QDialog>

#include <array>
#include <vector>

class QComboBox;

// Confirms or corrects the guessed column of each field, and the import mode.
class ImportDialog : public QDialog
{
    Q_OBJECT

public:
    ImportDialog(const std::vector<Cell> &columns, QWidget *parent = nullptr);

    ColumnMapping mapping() const;
    bool append() const;
    void _validate();

    QComboBox *field_combo(int key) const { return m_fields[key]; }
    QComboBox *mode_combo() const { return m_mode; }

private:
    std::array<QComboBox *, 6> m_fields{};
    QComboBox *m_mode = nullptr;
};
