#include "ui/import_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Each field combo's items carry the column index as data; the ignore item carries none.
ImportDialog::ImportDialog(const std::vector<Cell> &columns, QWidget *parent)
    : QDialog(parent)
    , m_mode(new QComboBox)
{
    setWindowTitle(u"تعيين أعمدة ملف Excel"_s);
    setMinimumWidth(420);

    const ColumnMapping guess = guess_mapping(columns);
    // The six field combos list the same items: they share one model, and their width comes
    // from a fixed number of characters rather than from measuring every column name, so
    // that a sheet of thousands of columns opens the dialog at once.
    auto *items = new QStandardItemModel(this);
    items->appendRow(new QStandardItem(u"— تجاهل —"_s));
    for (std::size_t c = 0; c < columns.size(); ++c) {
        auto *item = new QStandardItem(cell_text(columns[c]));
        item->setData(int(c), Qt::UserRole);
        items->appendRow(item);
    }
    auto *form = new QFormLayout;
    for (std::size_t key = 0; key < KEYS.size(); ++key) {
        auto *combo = new QComboBox;
        combo->setModel(items);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(18);
        if (guess[key])
            combo->setCurrentIndex(*guess[key] + 1);
        m_fields[key] = combo;
        QString label = FIELDS[key].toString();
        if (key == COL_NAME)
            label += u" *"_s;
        form->addRow(label, combo);
    }
    m_mode->addItem(u"استبدال البيانات الحالية"_s, false);
    m_mode->addItem(u"إضافة إلى البيانات الحالية"_s, true);
    form->addRow(u"طريقة الاستيراد"_s, m_mode);

    auto *hint = new QLabel(u"طابق كل حقل مع العمود المناسب في الملف."_s);
    hint->setObjectName(u"muted"_s);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(u"استيراد"_s);
    ok->setObjectName(u"primary"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"إلغاء"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &ImportDialog::_validate);
    connect(buttons, &QDialogButtonBox::rejected, this, &ImportDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

ColumnMapping ImportDialog::mapping() const
{
    ColumnMapping result{};
    for (std::size_t key = 0; key < KEYS.size(); ++key) {
        const QVariant column = m_fields[key]->currentData();
        if (column.isValid())
            result[key] = column.toInt();
    }
    return result;
}

bool ImportDialog::append() const
{
    return m_mode->currentData().toBool();
}

void ImportDialog::_validate()
{
    if (!m_fields[COL_NAME]->currentData().isValid()) {
        QMessageBox::warning(this, u"تنبيه"_s, u"يجب تعيين عمود اسم الدواء."_s);
        return;
    }
    accept();
}
