#pragma once

#include "core/data.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QDateEdit;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

// The modal form that adds a drug (empty) or edits one (filled from a row).
class DrugDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DrugDialog(QWidget *parent = nullptr,
                        const std::optional<DrugRecord> &row = std::nullopt);

    DrugRecord values() const;
    void _validate();

private:
    QLineEdit *m_name;
    QSpinBox *m_qty;
    QDoubleSpinBox *m_cost;
    QDoubleSpinBox *m_price;
    QCheckBox *m_has_expiry;
    QDateEdit *m_expiry;
    QLineEdit *m_batch;
};
