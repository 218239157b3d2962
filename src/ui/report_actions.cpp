#include "ui/report_actions.h"

#include "core/base/clock.h"
#include "report/report_render.h"
#include "ui/icons.h"
#include "ui/inventory_page.h"
#include "ui/long_work.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEngine>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The menu's name of each report, in REPORT_KINDS order.
const std::array<QStringView, 3> MENU_NAMES = {u"قائمة إعادة الطلب", u"قائمة انتهاء الصلاحية",
                                               u"المخزون كما هو معروض"};

const QColor GREY = icons::COMMAND_GREY;

// The pages the print preview shows at once, before it paints the others, and how long
// they are shown alone.
constexpr int FIRST_PAGES = 2;
constexpr int REST_AFTER_MS = 300;

// The wait cursor for as long as it lives, also when what it waits for throws.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// A widget (and what it holds) not repainted for as long as this lives.
class HeldPainting
{
public:
    explicit HeldPainting(QWidget *widget)
        : m_widget(widget)
        , m_enabled(widget && widget->updatesEnabled())
    {
        if (m_widget)
            m_widget->setUpdatesEnabled(false);
    }
    ~HeldPainting()
    {
        if (m_widget)
            m_widget->setUpdatesEnabled(m_enabled);
    }
    HeldPainting(const HeldPainting &) = delete;
    HeldPainting &operator=(const HeldPainting &) = delete;

private:
    QPointer<QWidget> m_widget;
    bool m_enabled;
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
    bool abandoned = false; // a print job cancelled
    // The first pages are shown at once; then all of them are painted under a progress
    // dialog, whose cancel brings the first pages back (a cancel while the rows are still
    // measured would otherwise leave the preview empty).
    bool whole = false;
    bool rest_cancelled = false;
    // The preview paints every page again for each change of its settings, and printing
    // paints them once more on the printer; no failure may leave this slot. A print job
    // cancelled is abandoned rather than printed in part.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter *target) {
        const bool on_paper = target->paintEngine()->type() != QPaintEngine::Picture;
        const bool color = target->colorMode() == QPrinter::Color;
        // The preview lets go of the pages it shows as soon as it asks for new ones: its
        // pages are not repainted until they are there.
        const HeldPainting held(preview.findChild<QPrintPreviewWidget *>());
        try {
            if (!on_paper && !whole) {
                if (render_report(*made, *target, color, {}, FIRST_PAGES) > FIRST_PAGES &&
                    !rest_cancelled) {
                    // Once the preview has shown them.
                    QTimer::singleShot(REST_AFTER_MS, &preview, [&] {
                        whole = true;
                        if (auto *pages = preview.findChild<QPrintPreviewWidget *>())
                            pages->updatePreview();
                    });
                }
                return;
            }
            LongWork work(&preview, on_paper ? u"جارٍ إرسال الصفحات إلى الطابعة…"_s
                                             : u"جارٍ تجهيز صفحات المعاينة…"_s);
            render_report(*made, *target, color, work.progress());
            if (on_paper)
                abandoned = false;
        } catch (const Cancelled &) {
            if (on_paper) {
                abandoned = true;
                target->abort();
            } else {
                rest_cancelled = true;
                QTimer::singleShot(0, &preview, [&] {
                    whole = false;
                    if (auto *pages = preview.findChild<QPrintPreviewWidget *>())
                        pages->updatePreview();
                });
            }
        } catch (const std::exception &e) {
            failure = _error(e);
        }
    });
    preview.exec();
    if (!failure.isEmpty())
        emit notify(u"فشلت الطباعة: "_s + failure, u"error"_s);
    else if (abandoned)
        emit notify(u"أُلغيت الطباعة"_s, u"info"_s);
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
        std::optional<Report> made;
        {
            WaitCursor wait;
            made = report(kind);
        }
        LongWork work(m_page, u"جارٍ حفظ التقرير…"_s);
        write_report_pdf(*made, path, work.progress());
    } catch (const Cancelled &) {
        emit notify(u"أُلغي حفظ التقرير، ولم يُكتب الملف"_s, u"info"_s);
        return;
    } catch (const std::exception &e) {
        emit notify(u"فشل حفظ التقرير: "_s + _error(e), u"error"_s);
        return;
    }
    emit notify(u"تم حفظ التقرير"_s, u"success"_s);
}
