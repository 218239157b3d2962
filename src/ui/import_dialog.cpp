#include "ui/import_dialog.h"

#include "core/text/counted.h"
#include "ui/plain_text.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The sheet's table under the heading row its first rows suggest.
void _read_sheet(ImportSource &source)
{
    source.rows.clear();
    source.raw = read_raw(source.path, source.sheet, &source.rows);
    source.top = sheet_top(source.raw, &source.rows);
    source.header = find_header_row(source.top);
    move_header_row(source.raw, source.rows, source.top, 0, source.header);
}

// A row of the sheet as the heading-row choice shows it: its number and its first texts.
QString _row_summary(int sheet_row, const std::vector<Cell> &cells)
{
    QStringList texts;
    for (const Cell &cell : cells) {
        const QString text = trimmed(cell_text(cell));
        if (!text.isEmpty())
            texts << text;
        if (texts.size() == 4)
            break;
    }
    QString summary = texts.join(u" | "_s);
    if (summary.size() > 60)
        summary = summary.first(59) + u"…"_s;
    return u"%1: %2"_s.arg(QString::number(sheet_row), summary);
}
// The counts of the preview's first line, after "استيراد" and after "من".
const CountWords IMPORTED_DRUGS{u"دواء واحد", u"دواءين", u"%1 أدوية", u"%1 دواءً", u"%1 دواء"};
const CountWords FROM_ROWS{u"صف واحد", u"صفّين", u"%1 صفوف", u"%1 صفًّا", u"%1 صف"};

} // namespace

ImportSource read_source(const QString &path, int sheet)
{
    ImportSource source;
    source.path = path;
    source.sheets = list_sheets(path);
    source.sheet = sheet;
    _read_sheet(source);
    return source;
}

ImportDialog::ImportDialog(const std::vector<Cell> &columns, QWidget *parent)
    : ImportDialog(ImportSource{QString(), {}, 0, RawTable{columns, {}}, {}, {}, 0}, parent)
{
}

// Each field combo's items carry the column index as data; the ignore item carries none.
ImportDialog::ImportDialog(ImportSource source, QWidget *parent)
    : QDialog(parent)
    , m_source(std::move(source))
    , m_mode(new QComboBox)
    , m_items(new QStandardItemModel(this))
    , m_preview(new QTableWidget)
    , m_notes(new QLabel)
{
    setWindowTitle(u"تعيين أعمدة ملف Excel"_s);
    setMinimumWidth(420);

    auto *form = new QFormLayout;
    if (m_source.sheets.size() > 1) {
        // A workbook of several sheets: the first is read at first, as it always was.
        m_sheet = new QComboBox;
        m_sheet->setObjectName(u"sheetCombo"_s);
        for (const SheetInfo &sheet : m_source.sheets)
            m_sheet->addItem(sheet.hidden ? sheet.name + u" (مخفية)"_s : sheet.name);
        m_sheet->setCurrentIndex(m_source.sheet);
        form->addRow(u"الورقة"_s, m_sheet);
        connect(m_sheet, &QComboBox::currentIndexChanged, this,
                [this](int sheet) { _choose_sheet(sheet); });
    }
    if (!m_source.top.rows.empty()) {
        // A supplier's invoice has a title above its headings: the row found is offered
        // among the first rows of the sheet.
        m_header = new QComboBox;
        m_header->setObjectName(u"headerRow"_s);
        m_header->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_header->setMinimumContentsLength(30);
        form->addRow(u"صف العناوين"_s, m_header);
        _fill_header_rows();
        connect(m_header, &QComboBox::currentIndexChanged, this,
                [this](int header) { _choose_header(header); });
    }
    // The six field combos list the same items: they share one model, and their width comes
    // from a fixed number of characters rather than from measuring every column name, so
    // that a sheet of thousands of columns opens the dialog at once.
    for (std::size_t key = 0; key < KEYS.size(); ++key) {
        auto *combo = new QComboBox;
        combo->setModel(m_items);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(18);
        m_fields[key] = combo;
        QString label = FIELDS[key].toString();
        if (key == COL_NAME)
            label += u" *"_s;
        form->addRow(label, combo);
    }
    _fill_columns();
    for (QComboBox *combo : m_fields)
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { _update_preview(); });
    m_mode->addItem(u"استبدال البيانات الحالية"_s, false);
    m_mode->addItem(u"إضافة إلى البيانات الحالية"_s, true);
    form->addRow(u"طريقة الاستيراد"_s, m_mode);

    auto *hint = new QLabel(u"طابق كل حقل مع العمود المناسب في الملف."_s);
    hint->setObjectName(u"muted"_s);

    auto *file = new QLabel(u"الملف: "_s + QFileInfo(m_source.path).fileName());
    file->setObjectName(u"fileName"_s);
    file->setTextFormat(Qt::PlainText);
    file->setVisible(!m_source.path.isEmpty());
    auto *preview_title = new QLabel(u"معاينة أول الصفوف كما ستُستورد:"_s);
    preview_title->setObjectName(u"muted"_s);
    m_preview->setObjectName(u"previewTable"_s);
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->setSelectionMode(QAbstractItemView::NoSelection);
    m_preview->setColumnCount(7);
    QStringList labels{u"الصف"_s};
    for (QStringView field : FIELDS)
        labels << field.toString();
    m_preview->setHorizontalHeaderLabels(labels);
    m_preview->verticalHeader()->hide();
    // The figures as wide as they are, the name over what they leave (shortened when long),
    // so that every column stays in sight; the rows above a sideways scroll bar, should the
    // figures alone be too wide.
    m_preview->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_preview->horizontalHeader()->setSectionResizeMode(1 + COL_NAME, QHeaderView::Stretch);
    m_preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_preview->setMinimumHeight(m_preview->horizontalHeader()->sizeHint().height() +
                                PREVIEW_ROWS * m_preview->verticalHeader()->defaultSectionSize() +
                                m_preview->horizontalScrollBar()->sizeHint().height() +
                                2 * m_preview->frameWidth() + 2);
    m_notes->setObjectName(u"previewNotes"_s);
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setWordWrap(true);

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
    layout->addWidget(file);
    layout->addWidget(preview_title);
    layout->addWidget(m_preview);
    layout->addWidget(m_notes);
    layout->addWidget(buttons);
    _update_preview();
    // Wide enough for the six fields of the preview side by side.
    resize(std::max(760, sizeHint().width()), sizeHint().height());
}

// The items of the field combos for the table's columns, the guess selected.
void ImportDialog::_fill_columns()
{
    const std::vector<Cell> &columns = m_source.raw.columns;
    const ColumnMapping guess = guess_mapping(columns);
    std::vector<QSignalBlocker> quiet;
    for (QComboBox *combo : m_fields)
        quiet.emplace_back(combo);
    // All items in one insertion: the six combos hear of it once, not once an item.
    QList<QStandardItem *> items;
    items.reserve(qsizetype(columns.size()) + 1);
    items.append(new QStandardItem(u"— تجاهل —"_s));
    for (std::size_t c = 0; c < columns.size(); ++c) {
        auto *item = new QStandardItem(cell_text(columns[c]));
        item->setData(int(c), Qt::UserRole);
        items.append(item);
    }
    m_items->clear();
    m_items->appendColumn(items);
    for (std::size_t key = 0; key < KEYS.size(); ++key)
        m_fields[key]->setCurrentIndex(guess[key] ? *guess[key] + 1 : 0);
}

void ImportDialog::_fill_header_rows()
{
    const QSignalBlocker quiet(m_header);
    m_header->clear();
    for (std::size_t r = 0; r < m_source.top.rows.size(); ++r)
        m_header->addItem(_row_summary(m_source.top.sheet_rows[r], m_source.top.rows[r]));
    m_header->setCurrentIndex(m_source.header);
}

void ImportDialog::_choose_header(int header)
{
    if (header < 0 || header == m_source.header)
        return;
    move_header_row(m_source.raw, m_source.rows, m_source.top, m_source.header, header);
    m_source.header = header;
    _fill_columns();
    _update_preview();
}

void ImportDialog::_choose_sheet(int sheet)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        ImportSource next;
        next.path = m_source.path;
        next.sheets = m_source.sheets;
        next.sheet = sheet;
        _read_sheet(next);
        m_source = std::move(next);
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        const QSignalBlocker quiet(m_sheet);
        m_sheet->setCurrentIndex(m_source.sheet);
        plain_warning(this, u"تنبيه"_s, u"تعذّر قراءة الورقة: "_s + QString::fromUtf8(e.what()));
        return;
    }
    QApplication::restoreOverrideCursor();
    if (m_header)
        _fill_header_rows();
    _fill_columns();
    _update_preview();
}

// The first rows of the plan under the current mapping, and its counts.
void ImportDialog::_update_preview()
{
    m_preview->setRowCount(0);
    QStringList lines;
    try {
        const ImportPlan plan =
            plan_import(m_source.raw, mapping(), &m_source.rows, m_source.header_row());
        const int shown = int(std::min<std::size_t>(plan.records.size(), PREVIEW_ROWS));
        m_preview->setRowCount(shown);
        for (int row = 0; row < shown; ++row) {
            const DrugRecord &r = plan.records[std::size_t(row)];
            // The figures as the inventory's table writes them.
            const QStringList cells{
                QString::number(plan.rows[std::size_t(row)]),
                r.name,
                QString::number(r.qty),
                money_text(r.cost),
                money_text(r.price),
                r.expiry ? date_text(r.expiry->date()) : u"—"_s,
                r.batch,
            };
            for (int column = 0; column < cells.size(); ++column)
                m_preview->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
        lines << u"سيتم استيراد %1 من %2."_s.arg(
            counted(qint64(plan.records.size()), IMPORTED_DRUGS),
            counted(qint64(m_source.raw.rows.size()), FROM_ROWS));
        for (const QString &note : plan_notes(plan))
            lines << u"• "_s + note;
    } catch (const std::exception &e) {
        lines << u"لا يمكن الاستيراد بهذا التعيين: "_s + QString::fromUtf8(e.what());
    }
    m_notes->setText(lines.join(u'\n'));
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

void ImportDialog::set_append(bool append)
{
    m_mode->setCurrentIndex(append ? 1 : 0);
}

void ImportDialog::_validate()
{
    if (!m_fields[COL_NAME]->currentData().isValid()) {
        QMessageBox::warning(this, u"تنبيه"_s, u"يجب تعيين عمود اسم الدواء."_s);
        return;
    }
    accept();
}
