#include "ui/drug_dialog.h"

#include "ui/digit_boxes.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int QTY_MAX = 10'000'000;
constexpr double MONEY_MAX = 1e9;

// A stored amount as the money boxes can hold it: within 0..1e9 (not a number counts as
// 0); the box itself rounds it to two decimals.
double _money_in_range(double value)
{
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, MONEY_MAX);
}

} // namespace

DrugDialog::DrugDialog(QWidget *parent, const std::optional<DrugRecord> &row)
    : QDialog(parent)
    , m_name(new QLineEdit)
    , m_qty(new DigitSpinBox)
    , m_cost(new DigitDoubleSpinBox)
    , m_price(new DigitDoubleSpinBox)
    , m_has_expiry(new QCheckBox(u"له تاريخ انتهاء"_s))
    , m_expiry(new DigitDateEdit)
    , m_batch(new QLineEdit)
{
    setWindowTitle(row ? u"تعديل دواء"_s : u"إضافة دواء"_s);
    setMinimumWidth(380);
    m_name->setObjectName(u"nameEdit"_s);
    m_qty->setObjectName(u"qtyBox"_s);
    m_cost->setObjectName(u"costBox"_s);
    m_price->setObjectName(u"priceBox"_s);
    m_has_expiry->setObjectName(u"hasExpiry"_s);
    m_expiry->setObjectName(u"expiryEdit"_s);
    m_batch->setObjectName(u"batchEdit"_s);

    m_qty->setRange(0, QTY_MAX);
    for (QDoubleSpinBox *box : {m_cost, m_price}) {
        box->setDecimals(2);
        box->setRange(0.0, MONEY_MAX);
    }
    m_expiry->setCalendarPopup(true);
    // Right to left, the date edit lays its sections out mirrored (24-10-2027); the date
    // reads as everywhere else in the program when the box runs left to right. The
    // direction must be set before the format, which the box reorders by it.
    m_expiry->setLayoutDirection(Qt::LeftToRight);
    m_expiry->setDisplayFormat(u"yyyy-MM-dd"_s);
    // The box's own floor is 1752-09-14: a stored expiry before it would be moved.
    m_expiry->setMinimumDate(QDate(100, 1, 1));
    m_expiry->setDate(QDate::currentDate().addYears(1));
    m_has_expiry->setChecked(true);
    m_expiry->setEnabled(true);
    connect(m_has_expiry, &QCheckBox::toggled, m_expiry, &QDateEdit::setEnabled);

    auto *form = new QFormLayout;
    form->addRow(FIELDS[COL_NAME].toString(), m_name);
    form->addRow(FIELDS[COL_QTY].toString(), m_qty);
    form->addRow(FIELDS[COL_COST].toString(), m_cost);
    form->addRow(FIELDS[COL_PRICE].toString(), m_price);
    form->addRow(m_has_expiry, m_expiry);
    form->addRow(FIELDS[COL_BATCH].toString(), m_batch);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    save->setText(u"حفظ"_s);
    save->setObjectName(u"primary"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"إلغاء"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &DrugDialog::_validate);
    connect(buttons, &QDialogButtonBox::rejected, this, &DrugDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    if (row) {
        m_name->setText(row->name);
        // Stored values may lie outside what the boxes can hold (an import takes any
        // number); they are held to the boxes' ranges, and that is what a save keeps.
        m_qty->setValue(int(std::clamp<qint64>(row->qty, 0, QTY_MAX)));
        m_cost->setValue(_money_in_range(row->cost));
        m_price->setValue(_money_in_range(row->price));
        m_batch->setText(row->batch);
        if (row->expiry)
            m_expiry->setDate(row->expiry->date());
        else
            m_has_expiry->setChecked(false);
    }
}

DrugRecord DrugDialog::values() const
{
    DrugRecord r;
    r.name = trimmed(m_name->text());
    r.qty = m_qty->value();
    r.cost = m_cost->value();
    r.price = m_price->value();
    if (m_has_expiry->isChecked())
        r.expiry = make_timestamp(m_expiry->date());
    r.batch = trimmed(m_batch->text());
    return r;
}

void DrugDialog::_validate()
{
    if (trimmed(m_name->text()).isEmpty()) {
        QMessageBox::warning(this, u"تنبيه"_s, u"اسم الدواء مطلوب."_s);
        return;
    }
    accept();
}
