/*
 * Lists the backup copies in a table and lets the user choose one to restore. Rows are filled in
 * the order of m_copies, so a row number is also an index into it; sorting the table alone would
 * make the handlers pick the wrong copy. Selecting a row enables the restore button, its click
 * asks for confirmation, and a yes stores the path in m_chosen and accepts the dialog. No file is
 * replaced here.
 */
#include "ui/copies_dialog.h"

#include "core/text/text.h"
#include "ui/figure_delegate.h"
#include "ui/plain_text.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The default branch takes every state other than Ok and Damaged and puts the copy's reason in the
// cell itself.
QString state_text(const CopyInfo &copy)
{
    switch (copy.state) {
    case LoadState::Ok:
        return u"سليمة"_s;
    case LoadState::Damaged:
        return u"تالفة، لا يمكن استعادتها"_s; // the reason is in the tooltip
    default:
        return u"لا يمكن استعادتها: "_s + copy.reason;
    }
}

} // namespace

// An empty `current` means the present data file could not be read, which changes the wording of
// the question in _confirm(). The table takes its row count from m_copies, so that member must be
// declared before m_table: members are initialised in the order of declaration.
CopiesDialog::CopiesDialog(std::vector<CopyInfo> copies, std::optional<std::size_t> current,
                           QWidget *parent)
    : QDialog(parent)
    , m_copies(std::move(copies))
    , m_current(current)
    , m_table(new QTableWidget(int(m_copies.size()), 0))
    , m_restore(new QPushButton(u"استعادة النسخة"_s))
{
    setWindowTitle(u"النسخ الاحتياطية"_s);
    resize(720, 440);

    auto *intro = new QLabel(
        m_copies.empty()
            ? u"لا توجد نسخ احتياطية بعد. تُحفظ نسخة قبل كل استيراد يستبدل المخزون وقبل حذف عدة أدوية معًا."_s
            : u"تُحفظ نسخة قبل كل استيراد يستبدل المخزون وقبل حذف عدة أدوية معًا. اختر نسخة لاستعادتها."_s);
    intro->setWordWrap(true);

    // A shared server's history says what each entry was kept before; local copies do not.
    const bool told = std::any_of(m_copies.begin(), m_copies.end(),
                                  [](const CopyInfo &copy) { return !copy.what.isEmpty(); });
    QStringList headings{u"وقت النسخة"_s, u"عدد الأدوية"_s, u"الحالة"_s};
    // The cells below are inserted at the same index under the same flag, which keeps them under
    // their headings: time, kept before, count, state, or three columns without the second.
    if (told)
        headings.insert(1, u"حُفظت قبل"_s);
    m_table->setObjectName(u"copiesTable"_s);
    m_table->setColumnCount(int(headings.size()));
    m_table->setHorizontalHeaderLabels(headings);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    // The last column is left out, since it stretches over the remaining width: with four columns,
    // 0 to 2 fit their contents.
    for (int column = 0; column + 1 < m_table->columnCount(); ++column)
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setItemDelegate(new FigureDelegate(m_table));
    for (int row = 0; row < int(m_copies.size()); ++row) {
        const CopyInfo &copy = m_copies[std::size_t(row)];
        const bool good = copy.state == LoadState::Ok;
        // The count is shown only for a sound copy that has one; otherwise a dash stands in for
        // it.
        QStringList cells{time_text(copy),
                          good && copy.drugs ? grouped(qint64(*copy.drugs)) : u"—"_s,
                          state_text(copy)};
        if (told)
            cells.insert(1, copy.what.isEmpty() ? u"—"_s : copy.what);
        for (int column = 0; column < int(cells.size()); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setToolTip(plain_tooltip(good ? copy.path : copy.path + u"\n"_s + copy.reason));
            // Done for every cell of the row, so a click on it selects no items and the restore
            // button stays disabled.
            if (!good) {
                // Listed, but not to be chosen.
                item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
                item->setForeground(QColor(0xDC, 0x26, 0x26));
            }
            m_table->setItem(row, column, item);
        }
    }

    m_restore->setObjectName(u"restoreButton"_s);
    m_restore->setEnabled(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->addButton(m_restore, QDialogButtonBox::ActionRole);
    buttons->button(QDialogButtonBox::Close)->setText(u"إغلاق"_s);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_restore, &QPushButton::clicked, this, &CopiesDialog::_restore);
    // Connected before the first selection is made below, so that this selection already enables
    // the button.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &CopiesDialog::_selection_changed);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);

    // The newest copy that can be restored is the likely choice.
    for (int row = 0; row < int(m_copies.size()); ++row) {
        // With the states Damaged, Ok, Ok, row 1 is selected. If no copy is Ok, nothing is
        // selected and the button stays disabled.
        if (m_copies[std::size_t(row)].state == LoadState::Ok) {
            m_table->setCurrentCell(row, 0);
            break;
        }
    }
}

// A copy without a valid time is named by its path, both in the table and in the question.
QString CopiesDialog::time_text(const CopyInfo &copy)
{
    return copy.made.isValid() ? copy.made.toString(u"yyyy-MM-dd HH:mm:ss"_s) : copy.path;
}

void CopiesDialog::_selection_changed()
{
    // A selected row gives one item per column, all with the same row number, so the first is
    // enough.
    const QList<QTableWidgetItem *> items = m_table->selectedItems();
    const int row = items.isEmpty() ? -1 : items.first()->row();
    m_restore->setEnabled(row >= 0 && m_copies[std::size_t(row)].state == LoadState::Ok);
}

bool CopiesDialog::_confirm(const CopyInfo &copy)
{
    const QString now = m_current ? u"المخزون الحالي (%1 دواء)"_s.arg(grouped(qint64(*m_current)))
                                  : u"ملف البيانات الحالي، الذي تعذّرت قراءته،"_s;
    // Carries its own leading space, because %2 and %3 touch in the question; without a count it
    // adds nothing.
    const QString held = copy.drugs ? u" (%1 دواء)"_s.arg(grouped(qint64(*copy.drugs))) : QString();
    // The three values go in with one arg() call, so a "%1" inside a path is not taken for a place
    // to fill.
    const QString question = u"سيتم استبدال %1 بالنسخة المحفوظة في %2%3.\n"
                             "يُحفظ الملف الحالي نسخةً احتياطية قبل الاستبدال.\n\nهل تريد "
                             "المتابعة؟"_s.arg(now, time_text(copy), held);
    QMessageBox box(QMessageBox::Question, u"استعادة نسخة احتياطية"_s,
                    FigureDelegate::marked(question), QMessageBox::Yes | QMessageBox::No, this);
    plain_labels(box);
    // Enter pressed without thinking keeps the current data.
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(u"نعم، استعادة"_s);
    box.button(QMessageBox::No)->setText(u"لا"_s);
    return box.exec() == QMessageBox::Yes;
}

void CopiesDialog::_restore()
{
    const QList<QTableWidgetItem *> items = m_table->selectedItems();
    if (items.isEmpty())
        return;
    // The reference stays good while the question is open, as m_copies is not changed after
    // construction.
    const CopyInfo &copy = m_copies[std::size_t(items.first()->row())];
    // The state is tested first, so no question is asked about a copy that cannot be restored.
    // After a no the dialog stays open with its selection.
    if (copy.state != LoadState::Ok || !_confirm(copy))
        return;
    // Set before accept(), so the path is in place when the dialog reports that it has finished.
    m_chosen = copy.path;
    accept();
}
