#include "ui/report_actions.h"

#include "core/base/clock.h"
#include "report/report_render.h"
#include "ui/icons.h"
#include "ui/inventory_page.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// The menu's name of each report, in REPORT_KINDS order.
const std::array<QStringView, 3> MENU_NAMES = {u"قائمة إعادة الطلب", u"قائمة انتهاء الصلاحية",
                                               u"المخزون كما هو معروض"};

const QColor GREY = icons::COMMAND_GREY;

// The wait cursor for as long as it lives, also when what it waits for throws.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

QString _error(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

ReportActions::ReportActions(InventoryPage *page)
    : QObject(page)
    , m_page(page)
    , m_button(new QPushButton(icons::icon(u"fa5s.print"_s, GREY), u" طباعة"_s))
{
    m_button->setObjectName(u"reportButton"_s);
    auto *menu = new QMenu(m_button);
    menu->setObjectName(u"reportMenu"_s);
    // Paper first, then files: one entry per report in each group.
    struct Way
    {
        QString icon;
        QColor color;
        QString text;
        QString name;
        void (ReportActions::*run)(ReportKind);
    };
    const Way ways[] = {
        {u"fa5s.print"_s, GREY, u"طباعة %1…"_s, u"print_"_s, &ReportActions::print},
        {u"fa5s.file-pdf"_s, RED, u"حفظ بصيغة PDF: %1…"_s, u"pdf_"_s, &ReportActions::save_pdf},
    };
    for (const Way &way : ways) {
        if (!menu->isEmpty())
            menu->addSeparator();
        for (std::size_t i = 0; i < REPORT_KINDS.size(); ++i) {
            const ReportKind kind = REPORT_KINDS[i];
            QAction *action =
                menu->addAction(icons::icon(way.icon, way.color), way.text.arg(MENU_NAMES[i]));
            action->setObjectName(way.name + report_key(kind));
            connect(action, &QAction::triggered, this,
                    [this, kind, run = way.run] { (this->*run)(kind); });
        }
    }
    m_button->setMenu(menu);
}

std::vector<std::size_t> ReportActions::_shown_rows() const
{
    const DrugProxy *proxy = m_page->proxy();
    std::vector<std::size_t> rows;
    rows.reserve(std::size_t(proxy->rowCount()));
    for (int row = 0; row < proxy->rowCount(); ++row)
        rows.push_back(std::size_t(proxy->mapToSource(proxy->index(row, 0)).row()));
    return rows;
}

Report ReportActions::report(ReportKind kind) const
{
    const std::vector<std::size_t> rows =
        kind == ReportKind::Inventory ? _shown_rows() : std::vector<std::size_t>();
    return make_report(kind, m_page->model()->df(), rows, today(), now());
}

void ReportActions::print(ReportKind kind)
{
    std::optional<Report> made;
    try {
        WaitCursor wait;
        made = report(kind);
    } catch (const std::exception &e) {
        emit notify(u"فشلت الطباعة: "_s + _error(e), u"error"_s);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(report_page_layout());
    printer.setDocName(made->title);
    QPrintPreviewDialog preview(&printer, m_page);
    preview.setObjectName(u"reportPreview"_s);
    preview.setWindowTitle(u"معاينة الطباعة: "_s + made->title);
    // The zoom box is an editable combo box: its text field would take the padding and the
    // border of every text field inside the box's own, and show its text cut in half.
    for (QComboBox *zoom : preview.findChildren<QComboBox *>()) {
        if (QLineEdit *text = zoom->lineEdit())
            text->setStyleSheet(
                u"QLineEdit { padding: 0; border: none; background: transparent; }"_s);
    }
    QString failure;
    // The preview paints every page again for each change of its settings, and printing
    // paints them once more on the printer; no failure may leave this slot.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter *target) {
        try {
            WaitCursor wait;
            render_report(*made, *target, target->colorMode() == QPrinter::Color);
        } catch (const std::exception &e) {
            failure = _error(e);
        }
    });
    preview.exec();
    if (!failure.isEmpty())
        emit notify(u"فشلت الطباعة: "_s + failure, u"error"_s);
}

void ReportActions::save_pdf(ReportKind kind)
{
    QFileDialog dialog(m_page, u"حفظ التقرير بصيغة PDF"_s);
    dialog.setObjectName(u"reportFileDialog"_s);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(u"PDF (*.pdf)"_s);
    // Added before the dialog asks whether to replace an existing file.
    dialog.setDefaultSuffix(u"pdf"_s);
    dialog.selectFile(u"%1_%2.pdf"_s.arg(report_key(kind), date_text(today())));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    write_pdf(kind, with_pdf_suffix(dialog.selectedFiles().first()));
}

void ReportActions::write_pdf(ReportKind kind, const QString &path)
{
    try {
        WaitCursor wait;
        write_report_pdf(report(kind), path);
    } catch (const std::exception &e) {
        emit notify(u"فشل حفظ التقرير: "_s + _error(e), u"error"_s);
        return;
    }
    emit notify(u"تم حفظ التقرير"_s, u"success"_s);
}
