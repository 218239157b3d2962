#pragma once

#include "core/stock/data.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QDateEdit;
class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;
class NumberBox;
class MoneyBox;

// The modal form that adds a drug (empty) or edits one (filled from a row).
class DrugDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DrugDialog(QWidget *parent = nullptr,
                        const std::optional<DrugRecord> &row = std::nullopt);
    ~DrugDialog() override;

    DrugRecord values() const;
    void _validate();

private:
    // A muted note on the row under a field, hidden while it has nothing to say.
    QLabel *_note_under(QFormLayout *form, QWidget *field);
    void _show_note(QLabel *note, const QString &text);
    void _keep_unshown(const DrugRecord &row);

    QLineEdit *m_name;
    NumberBox *m_qty;
    MoneyBox *m_cost;
    MoneyBox *m_price;
    QCheckBox *m_has_expiry;
    QDateEdit *m_expiry;
    QLineEdit *m_batch;
    QFormLayout *m_form = nullptr;
    QLabel *m_qty_note = nullptr;
    QLabel *m_cost_note = nullptr;
    QLabel *m_price_note = nullptr;
    QLabel *m_expiry_note = nullptr;

    // Stored values the boxes cannot show (out of their range, finer than two decimals, a date
    // before the date box's first day): kept as they are unless the user changes the field.
    std::optional<qint64> m_kept_qty;
    std::optional<double> m_kept_cost;
    std::optional<double> m_kept_price;
    std::optional<Timestamp> m_kept_expiry;
};
