#include "ui/inventory_page.h"

#include "core/text/fold.h"
#include "ui/drug_dialog.h"
#include "ui/figure_delegate.h"
#include "ui/icons.h"
#include "ui/report_actions.h"
#include "ui/shortcuts.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <span>

using namespace Qt::StringLiterals;

const std::array<std::pair<QStringView, QStringView>, 4> InventoryPage::FILTERS = {{
    {FILTER_KEYS[std::size_t(StockFilter::All)], u"كل الأدوية"},
    {FILTER_KEYS[std::size_t(StockFilter::Low)], u"مخزون منخفض"},
    {FILTER_KEYS[std::size_t(StockFilter::Expiring)], u"قريبة الانتهاء"},
    {FILTER_KEYS[std::size_t(StockFilter::Expired)], u"منتهية الصلاحية"},
}};

namespace {

QPushButton *_button(const QString &icon_name, const QColor &color, const QString &text)
{
    return new QPushButton(icons::icon(icon_name, color), text);
}

} // namespace

InventoryPage::InventoryPage(DrugModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_proxy(new DrugProxy(this))
{
    setObjectName(u"page"_s);
    m_proxy->setSourceModel(model);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(14);

    auto *title = new QLabel(u"المخزون"_s);
    title->setObjectName(u"pageTitle"_s);
    layout->addWidget(title);

    auto *bar = new QHBoxLayout;
    m_search = new QLineEdit;
    m_search->setObjectName(u"searchBox"_s);
    m_search->setPlaceholderText(u"ابحث بالاسم أو رقم التشغيلة…"_s);
    m_search->setClearButtonEnabled(true);
    // In a narrow window the buttons keep their words and the search box keeps room for a
    // few words of its own.
    m_search->setMinimumWidth(SEARCH_MIN_WIDTH);
    bar->addWidget(m_search, 1);

    m_filter = new QComboBox;
    m_filter->setObjectName(u"filterCombo"_s);
    for (const auto &[mode, label] : FILTERS)
        m_filter->addItem(label.toString(), mode.toString());
    m_filter->setCurrentIndex(0);
    bar->addWidget(m_filter);

    auto *add = _button(u"fa5s.plus"_s, Qt::white, u" إضافة"_s);
    add->setObjectName(u"primary"_s);
    auto *edit = _button(u"fa5s.edit"_s, QColor(0x64, 0x74, 0x8B), u" تعديل"_s);
    auto *del = _button(u"fa5s.trash"_s, QColor(0xDC, 0x26, 0x26), u" حذف"_s);
    del->setObjectName(u"danger"_s);
    bar->addWidget(add);
    bar->addWidget(edit);
    bar->addWidget(del);
    auto *reports = new ReportActions(this);
    connect(reports, &ReportActions::notify, this, &InventoryPage::notify);
    bar->addWidget(reports->button());
    layout->addLayout(bar);

    m_view = new QTableView;
    m_view->setObjectName(u"inventoryTable"_s);
    m_view->setModel(m_proxy);
    // Rows stand in the model's order until the user picks a column: no column chosen,
    // no indicator shown; the first click on a header sorts by it ascending.
    QHeaderView *header = m_view->horizontalHeader();
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_view->setSortingEnabled(true);
    header->setSortIndicatorShown(false);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    auto *figures = new FigureDelegate(m_view);
    for (int column : {COL_QTY, COL_COST, COL_PRICE, COL_EXPIRY})
        m_view->setItemDelegateForColumn(column, figures);
    // Measured when the rows change (_measure_columns), not at every layout: a column sized
    // by the rows in sight would change width when a click on a heading sorts them, and a
    // second click at the same place would land on its neighbour. Fixed: no edge to drag, so
    // that a click near one sorts as well.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(COL_NAME, QHeaderView::Stretch);
    layout->addWidget(m_view, 1);

    m_count = new QLabel;
    m_count->setObjectName(u"muted"_s);
    layout->addWidget(m_count);

    // Over an empty table, when the search or the filter let no drug through.
    m_nothing = new QLabel(NOTHING_MATCHED.toString());
    m_nothing->setObjectName(u"muted"_s);
    m_nothing->setAlignment(Qt::AlignCenter);
    auto *over = new QVBoxLayout(m_view->viewport());
    over->addWidget(m_nothing, 0, Qt::AlignCenter);
    m_nothing->hide();

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_proxy->set_text(text);
        update_count();
    });
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] {
        m_proxy->set_mode(m_filter->currentData().toString());
        update_count();
    });
    connect(add, &QPushButton::clicked, this, [this] { add_drug(); });
    connect(edit, &QPushButton::clicked, this, [this] { edit_selected(); });
    connect(del, &QPushButton::clicked, this, [this] { delete_selected(); });
    connect(m_view, &QTableView::doubleClicked, this, [this] { edit_selected(); });
    // The proxy was connected to the model first, so it has its rows when these run.
    connect(m_model, &DrugModel::modelReset, this, &InventoryPage::update_count);
    // Measuring the columns asks the delegate for the size of many cells: only when the
    // table's rows or the view's width change, not at every keystroke.
    connect(m_model, &DrugModel::modelReset, this, [this] {
        m_widest_stale = true;
        _measure_columns();
    });
    connect(m_model, &DrugModel::modelReset, this, &InventoryPage::_fit_name_column);
    // An edit can move a row in or out of the current search or filter.
    connect(m_model, &DrugModel::dataChanged, this, &InventoryPage::update_count);
    // Once for a burst of changes (a shared store's changes come row by row).
    const auto remeasure = [this] {
        m_widest_stale = true;
        if (m_remeasure)
            return;
        m_remeasure = true;
        QTimer::singleShot(0, this, [this] {
            m_remeasure = false;
            _measure_columns();
            _fit_name_column();
        });
    };
    // An edit measures again only when it makes a text longer than the longest, or changes
    // the row that held it.
    connect(m_model, &DrugModel::dataChanged, this,
            [this, remeasure](const QModelIndex &first, const QModelIndex &last) {
                if (_widens(first.row(), last.row()))
                    remeasure();
            });
    connect(m_model, &DrugModel::rowsInserted, this, remeasure);
    connect(m_model, &DrugModel::rowsRemoved, this, remeasure);
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [header] { header->setSortIndicatorShown(true); });

    // Enter acts on the table's selection while the table has the focus; the window's own
    // shortcuts (add, search, delete, ...) work wherever the focus is.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *edit_key = new QShortcut(key, m_view);
        edit_key->setContext(Qt::WidgetShortcut);
        connect(edit_key, &QShortcut::activated, this, [this] { edit_selected(); });
    }
    // Tab leaves the table rather than walking its cells; arriving by Tab (or Shift+Tab) makes
    // a row current and selected, so that Delete and Enter have one to act on.
    m_view->setTabKeyNavigation(false);
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    // Escape empties the search box; the window's commands work from it.
    m_search->installEventFilter(this);

    _measure_columns();
    update_count();
}

void InventoryPage::update_count()
{
    m_count->setText(u"عرض %1 من %2 دواء"_s.arg(m_proxy->rowCount()).arg(m_model->rowCount()));
    m_nothing->setVisible(m_proxy->rowCount() == 0 && m_model->rowCount() > 0);
}

void InventoryPage::focus_search()
{
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

void InventoryPage::show_row(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    QModelIndex at = m_proxy->mapFromSource(m_model->index(row, COL_NAME));
    if (!at.isValid()) {
        // Hidden by the search or the filter: show every drug again.
        m_search->clear();
        set_filter(u"all"_s);
        at = m_proxy->mapFromSource(m_model->index(row, COL_NAME));
    }
    m_view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    m_view->scrollTo(at);
    // So that Enter edits it and Delete deletes it.
    m_view->setFocus(Qt::OtherFocusReason);
}

bool InventoryPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::ShortcutOverride) {
        // Left unclaimed, the window's shortcut runs.
        if (is_window_command(*static_cast<QKeyEvent *>(event))) {
            event->ignore();
            return true;
        }
    } else if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
            !m_search->text().isEmpty()) {
            m_search->clear();
            return true;
        }
    } else if (watched == m_view && event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        QItemSelectionModel *selection = m_view->selectionModel();
        const bool by_tab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        if (by_tab && m_proxy->rowCount() > 0) {
            const QModelIndexList rows = selection->selectedRows();
            if (rows.isEmpty()) {
                const QModelIndex current = m_view->currentIndex();
                selection->setCurrentIndex(current.isValid() ? current : m_proxy->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
            } else if (!selection->isRowSelected(m_view->currentIndex().row())) {
                selection->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
            }
        }
    } else if (watched == m_view && event->type() == QEvent::StyleChange) {
        // Another theme: other paddings.
        _measure_columns();
        _fit_name_column();
    } else if (watched == m_view->viewport() && event->type() == QEvent::Resize) {
        _fit_name_column();
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// How many of the first rows a measure of the columns takes, beside the rows that hold each
// column's longest text.
constexpr int SAMPLE_ROWS = 200;

// The characters of a whole number as shown, its sign included.
qsizetype _digits(qint64 value)
{
    qsizetype n = value < 0 ? 2 : 1;
    for (quint64 v = value < 0 ? 0 - quint64(value) : quint64(value); v >= 10; v /= 10)
        ++n;
    return n;
}

// The characters before the decimal point of a money text, its sign included: a money text's
// length grows with them (the grouping and the two decimals follow from them).
qsizetype _money_digits(double value)
{
    if (!std::isfinite(value))
        return 4;
    const double size = std::abs(value);
    return (value < 0 ? 1 : 0) + (size < 10 ? 1 : qsizetype(std::floor(std::log10(size))) + 1);
}

} // namespace

// The rows whose texts are the longest of their column: name, batch, qty, cost and price.
// Every date shows as many characters.
InventoryPage::Widest InventoryPage::_find_widest(std::span<const DrugRecord> rows)
{
    Widest w;
    for (int row = 0; row < int(rows.size()); ++row) {
        const DrugRecord &r = rows[std::size_t(row)];
        const std::array<qsizetype, 5> lengths = {r.name.size(), r.batch.size(), _digits(r.qty),
                                                  _money_digits(r.cost), _money_digits(r.price)};
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            if (w.rows[k] < 0 || lengths[k] > w.lengths[k]) {
                w.rows[k] = row;
                w.lengths[k] = lengths[k];
            }
        }
    }
    return w;
}

bool InventoryPage::_widens(int first, int last) const
{
    const DrugTable &df = m_model->df();
    if (first < 0 || last < first || std::size_t(last) >= df.size())
        return true;
    for (int row = first; row <= last; ++row) {
        if (std::find(m_widest.rows.begin(), m_widest.rows.end(), row) != m_widest.rows.end())
            return true;
        const Widest w = _find_widest(std::span(&df[std::size_t(row)], 1));
        for (std::size_t k = 0; k < w.lengths.size(); ++k) {
            if (w.lengths[k] > m_widest.lengths[k])
                return true;
        }
    }
    return false;
}

// Every column but the name as wide as its heading, with room for the sort arrow whether or
// not it is shown yet, and as the widest cell of a sample: the first rows and those that hold
// each column's longest text, wherever the search, the filter and the sort put them. The
// delegate measures the cells as it draws them.
void InventoryPage::_measure_columns()
{
    const DrugTable &df = m_model->df();
    // Another style measures the same rows again.
    if (m_widest_stale) {
        m_widest = _find_widest(df);
        m_widest_stale = false;
    }
    std::vector<int> sample;
    for (int row = 0; row < std::min(int(df.size()), SAMPLE_ROWS); ++row)
        sample.push_back(row);
    for (int row : m_widest.rows) {
        if (row >= SAMPLE_ROWS)
            sample.push_back(row);
    }
    QHeaderView *header = m_view->horizontalHeader();
    const bool arrow = header->isSortIndicatorShown();
    // No column carries the arrow before the first sort, so showing it draws nothing.
    if (!arrow)
        header->setSortIndicatorShown(true);
    QStyleOptionViewItem option;
    option.initFrom(m_view);
    option.font = m_view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignCenter;
    const int grid = m_view->showGrid() ? 1 : 0;
    for (int column = COL_NAME + 1; column < header->count(); ++column) {
        QAbstractItemDelegate *delegate = m_view->itemDelegateForColumn(column);
        if (!delegate)
            delegate = m_view->itemDelegate();
        int width = header->sectionSizeHint(column);
        for (int row : sample)
            width = std::max(
                width, delegate->sizeHint(option, m_model->index(row, column)).width() + grid);
        header->resizeSection(column, width);
    }
    if (!arrow)
        header->setSortIndicatorShown(false);
}

// The name column takes what the other columns leave, but never less than NAME_MIN_WIDTH:
// in a narrow window it keeps that width and the table scrolls sideways.
void InventoryPage::_fit_name_column()
{
    QHeaderView *header = m_view->horizontalHeader();
    int others = 0;
    for (int column = COL_NAME + 1; column < header->count(); ++column)
        others += header->sectionSize(column);
    const bool narrow = m_view->viewport()->width() - others < NAME_MIN_WIDTH;
    const auto mode = narrow ? QHeaderView::Interactive : QHeaderView::Stretch;
    if (header->sectionResizeMode(COL_NAME) != mode) {
        header->setSectionResizeMode(COL_NAME, mode);
        if (narrow)
            header->resizeSection(COL_NAME, NAME_MIN_WIDTH);
    }
}

void InventoryPage::set_filter(const QString &mode)
{
    const int found = m_filter->findData(mode);
    m_filter->setCurrentIndex(found < 0 ? 0 : found);
}

std::vector<int> InventoryPage::_selected_rows() const
{
    std::vector<int> rows;
    const QModelIndexList selected = m_view->selectionModel()->selectedRows();
    rows.reserve(std::size_t(selected.size()));
    for (const QModelIndex &index : selected)
        rows.push_back(m_proxy->mapToSource(index).row());
    return rows;
}

void InventoryPage::select_rows(const std::vector<std::size_t> &rows)
{
    QItemSelection selection;
    QModelIndex first;
    for (std::size_t row : rows) {
        const QModelIndex shown = m_proxy->mapFromSource(m_model->index(int(row), 0));
        if (!shown.isValid())
            continue;
        selection.select(shown, shown);
        if (!first.isValid() || shown.row() < first.row())
            first = shown;
    }
    QItemSelectionModel *model = m_view->selectionModel();
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (first.isValid()) {
        model->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        m_view->scrollTo(first);
    }
}

bool InventoryPage::_run(const std::function<void()> &command, const QString &failure,
                         const QString &success)
{
    try {
        command();
    } catch (const SaveFailed &e) {
        // The change is in the table, not in the store.
        emit notify(u"فشل الحفظ: "_s + e.message(), u"error"_s);
        return false;
    } catch (const std::exception &e) {
        emit notify(failure + QString::fromUtf8(e.what()), u"error"_s);
        return false;
    }
    emit changed();
    emit notify(success, u"success"_s);
    return true;
}

void InventoryPage::add_drug()
{
    DrugDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const DrugRecord record = dialog.values();
    _run([&] { m_model->add(record); }, u"فشلت الإضافة: "_s, u"تمت إضافة الدواء"_s);
}

void InventoryPage::edit_selected()
{
    const std::vector<int> rows = _selected_rows();
    if (rows.size() != 1) {
        emit notify(u"اختر دواءً واحداً للتعديل"_s, u"info"_s);
        return;
    }
    const int row = rows.front();
    if (row < 0 || std::size_t(row) >= m_model->df().size())
        return;
    const DrugRecord current = m_model->df()[std::size_t(row)];
    DrugDialog dialog(this, current);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const DrugRecord record = dialog.values();
    _run([&] { m_model->update(row, record); }, u"فشل التعديل: "_s, u"تم حفظ التعديلات"_s);
}

void InventoryPage::delete_selected()
{
    const std::vector<int> rows = _selected_rows();
    if (rows.empty()) {
        emit notify(u"لم يتم تحديد أي دواء"_s, u"info"_s);
        return;
    }
    // No is the default: Enter pressed out of habit deletes nothing.
    const auto answer =
        QMessageBox::question(this, u"تأكيد الحذف"_s, u"هل تريد حذف %1 دواء؟"_s.arg(rows.size()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Several rows at once: the inventory keeps a safety copy of the store first.
    _run([&] { m_model->remove(rows); }, u"فشل الحذف: "_s, u"تم الحذف"_s);
}
