#include "report/report_render.h"

#include "core/base/error.h"
#include "core/base/progress.h"
#include "core/base/replace_file.h"
#include "core/text/text.h"
#include "report/pdf_text_layer.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The inventory table's colours.
const QColor RED{0xDC, 0x26, 0x26};
const QColor ORANGE{0xD9, 0x77, 0x06};
const QColor INK{0x0F, 0x17, 0x2A};
const QColor MUTED{0x64, 0x74, 0x8B};
const QColor RULE{0xCB, 0xD5, 0xE1};
const QColor HEADING_FILL{0xE2, 0xE8, 0xF0};
const QColor STRIPE_FILL{0xF8, 0xFA, 0xFC};
const QColor CARD_FILL{0xF1, 0xF5, 0xF9};
const QColor BAR_FILL{0x25, 0x63, 0xEB};

// Arabic first, Latin letters and digits from its companion family.
const QStringList FAMILIES = {u"Noto Sans Arabic"_s, u"Noto Sans"_s};

constexpr double TABLE_POINTS = 9.5;
constexpr double SMALL_POINTS = 8.0;
constexpr double TITLE_POINTS = 15.0;
constexpr double FIGURE_POINTS = 12.0;

constexpr int CARDS_PER_ROW = 3;
constexpr double CHART_MM = 62.0;

// Rows measured between two reports of progress.
constexpr std::size_t MEASURE_STEP = 500;
// How much wider than the sum of its characters' own widths a line of text may be laid out.
constexpr double WIDTH_MARGIN = 1.05;

// The most lines a cell of the table takes.
constexpr int MAX_CELL_LINES = 6;
const QString ELLIPSIS = u"…"_s;

const QString RED_MARK = u"!!"_s;
const QString ORANGE_MARK = u"!"_s;

QFont _font(double points, bool bold = false)
{
    QFont font;
    font.setFamilies(FAMILIES);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Pages whose rows are laid out together, ahead of their painting.
constexpr std::size_t BATCH_PAGES = 8;
// The most threads that lay rows out beside the painting one.
constexpr unsigned MAX_HELPERS = 4;

// A run of glyphs of one cell laid out by a helper thread: the glyphs, where each stands, and
// the font they are set in by name, as a font stays with the thread that opened it.
struct ShapedRun
{
    QString family;
    QString style;
    double pixels = 0;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};
using ShapedCell = std::vector<ShapedRun>;

// The one-line rows of a batch of pages, [first, last), laid out by the helper threads; a
// row left empty is painted as usual.
struct Batch
{
    std::size_t first = 0;
    std::size_t last = 0;
    std::vector<std::vector<ShapedCell>> rows;
    unsigned done = 0; // helpers through with it

    const std::vector<ShapedCell> *row(std::size_t r) const
    {
        if (r < first || r >= last || rows[r - first].empty())
            return nullptr;
        return &rows[r - first];
    }
};

// The helper threads and the batches they lay out, a few ahead of the painting: the
// painting thread opens a batch to them (allowed), waits until all are through with it
// (done), paints it and lets it go. Ended (also when the painting throws), the helpers stop
// and are joined.
struct Ahead
{
    static constexpr std::size_t OPEN_AHEAD = 2;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Batch> batches;
    std::size_t allowed = 0; // batches [0, allowed) may be laid out
    bool stop = false;
    bool failed = false;
    std::vector<std::thread> helpers;
    // The rows of the batches painted, let go by a helper: freeing them costs the painting
    // thread as much as a tenth of its time.
    std::vector<std::vector<std::vector<ShapedCell>>> spent;

    ~Ahead()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread &helper : helpers)
            helper.join();
    }
};

// Everything about one page set: sizes in device pixels and the fonts measured on it.
class Layout
{
public:
    Layout(const Report &report, QPagedPaintDevice &device, bool color)
        : m_report(report)
        , m_device(device)
        , m_color(color)
        , m_mm(device.logicalDpiY() / 25.4)
        , m_width(device.width())
        , m_height(device.height())
        , m_table_font(_font(TABLE_POINTS))
        , m_heading_font(_font(TABLE_POINTS, true))
        , m_small_font(_font(SMALL_POINTS))
        , m_title_font(_font(TITLE_POINTS, true))
        , m_figure_font(_font(FIGURE_POINTS, true))
        , m_table_metrics(m_table_font, &device)
        // A picture (the print preview's pages) keeps each run of text as a string and lays
        // it out again, left to right and on its own, when it is shown: the spaces at the
        // ends of an Arabic run move to its other side. Word by word, no run has any.
        , m_by_word(device.paintEngine() && device.paintEngine()->type() == QPaintEngine::Picture)
        , m_device_table_font(m_table_font, &device)
    {
        m_pad = 0.9 * m_mm;
        m_line = m_table_metrics.height();
        double left = m_width;
        for (const ReportColumn &column : report.columns) {
            const double width = std::floor(column.share * m_width);
            m_right.push_back(left);
            m_widths.push_back(width);
            left -= width;
        }
        // The last column takes what rounding left over.
        if (!m_widths.empty())
            m_widths.back() += left;
    }

    int paint(const Progress &progress, int first_pages)
    {
        _measure_rows(progress);
        _paginate();
        QPainter painter;
        if (!painter.begin(&m_device))
            throw VelmoraError(u"تعذّر بدء الرسم على الصفحة."_s);
        painter.setLayoutDirection(Qt::RightToLeft);
        const int pages = int(m_pages.size());
        // A picture replays text from its characters: glyphs laid out ahead are of no use.
        std::unique_ptr<Ahead> ahead = m_by_word ? nullptr : _start_helpers();
        const Batch *batch = nullptr;
        const int painted = first_pages > 0 ? std::min(pages, first_pages) : pages;
        for (int page = 0; page < painted; ++page) {
            // Told between pages: a page is never left half-drawn.
            report_progress(progress, _steps_done(m_pages[std::size_t(page)].first, true),
                            _steps());
            if (ahead && std::size_t(page) % BATCH_PAGES == 0)
                batch = _next_batch(*ahead, std::size_t(page) / BATCH_PAGES);
            if (page > 0 && !m_device.newPage())
                throw VelmoraError(u"تعذّر بدء صفحة جديدة."_s);
            double y = _page_head(painter);
            if (page == 0)
                y = _first_page_block(painter, y);
            y = _table_heading(painter, y);
            const auto [first, last] = m_pages[std::size_t(page)];
            if (m_report.rows.empty())
                _text(painter, QRectF(0, y, m_width, m_line + 2 * m_pad), u"لا توجد أدوية"_s,
                      m_table_font, MUTED, Qt::AlignCenter);
            _grounds(painter, first, last, y);
            for (std::size_t row = first; row < last; ++row) {
                const std::vector<ShapedCell> *shaped = batch ? batch->row(row) : nullptr;
                y = shaped ? _shaped_row(row, *shaped, y) : _row(painter, row, y);
            }
            _page_text(painter);
            _page_foot(painter, page + 1, pages);
        }
        painter.end();
        report_progress(progress, _steps(), _steps());
        return pages;
    }

private:
    // The cell's text as printed: with its mark when colours are not printed. A name or a
    // batch is isolated, so that direction controls it holds turn neither its own letters
    // (each word is drawn alone) nor the mark after it.
    QString _cell_text(const ReportCell &cell, std::size_t column) const
    {
        const QString text = m_report.columns[column].figure ? cell.text : isolated(cell.text);
        if (m_color || cell.flag == Flag::None)
            return text;
        return text + u' ' + (cell.flag == Flag::Red ? RED_MARK : ORANGE_MARK);
    }

    static QTextOption _option(Qt::Alignment alignment, Qt::LayoutDirection direction,
                               bool wrap = false)
    {
        QTextOption option(alignment);
        option.setTextDirection(direction);
        option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        return option;
    }

    // A text in its own direction (a Latin name reads left to right), set at the right.
    static Qt::LayoutDirection _direction(const QString &text)
    {
        return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    }

    void _text(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
               const QColor &color, Qt::Alignment alignment,
               Qt::LayoutDirection direction = Qt::RightToLeft, bool wrap = false) const
    {
        // Every change of font or pen is written into the page: set them only when they change.
        if (painter.font() != font)
            painter.setFont(font);
        _ink_pen(painter, color);
        const QTextOption option = _option(alignment | Qt::AlignAbsolute, direction, wrap);
        if (m_by_word)
            _words(painter, box, text, font, option);
        else
            painter.drawText(box, text, option);
    }

    // The text laid out as drawText lays it out, then drawn a word at a time where the
    // layout put each word, left to right as the picture will replay it: an Arabic word
    // reads the same either way, and its brackets are not mirrored twice.
    void _words(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
                const QTextOption &option) const
    {
        QTextLayout layout(text, font, &m_device);
        layout.setTextOption(option);
        layout.beginLayout();
        double height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(box.width());
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        double top = box.top();
        if (option.alignment() & Qt::AlignVCenter)
            top += (box.height() - height) / 2;
        else if (option.alignment() & Qt::AlignBottom)
            top = box.bottom() - height;
        const QFontMetricsF metrics(font, &m_device);
        const bool rtl = option.textDirection() == Qt::RightToLeft;
        QTextOption alone(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
        alone.setTextDirection(Qt::LeftToRight);
        alone.setWrapMode(QTextOption::NoWrap);
        for (int l = 0; l < layout.lineCount(); ++l) {
            const QTextLine line = layout.lineAt(l);
            const int end = line.textStart() + line.textLength();
            for (int start = line.textStart(); start < end;) {
                if (text[start].isSpace()) {
                    ++start;
                    continue;
                }
                int stop = start;
                double left = 1e300, right = -1e300;
                for (; stop < end && !text[stop].isSpace(); ++stop) {
                    for (QTextLine::Edge edge : {QTextLine::Leading, QTextLine::Trailing}) {
                        int at = stop;
                        const double x = line.cursorToX(&at, edge);
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
                const QString word = text.mid(start, stop - start);
                // The layout gives no width to a left-to-right word that ends a
                // right-to-left line: it stands where that line ends.
                const double advance = metrics.horizontalAdvance(word);
                if (right - left < advance - 0.5) {
                    if (rtl)
                        left = right - advance;
                    else
                        right = left + advance;
                }
                painter.drawText(QRectF(box.left() + left, top + line.y(),
                                        std::max(right - left, advance), line.height()),
                                 word, alone);
                start = stop;
            }
        }
    }

    double _text_width(std::size_t column) const { return m_widths[column] - 2 * m_pad; }

    // The steps of the work, counted in rows: measuring a row is one step, painting it
    // PAINT_STEPS more (painting takes about that much longer).
    static constexpr qint64 PAINT_STEPS = 3;
    qint64 _steps() const { return (1 + PAINT_STEPS) * qint64(m_report.rows.size()); }
    qint64 _steps_done(std::size_t rows, bool measured) const
    {
        return measured ? qint64(m_report.rows.size()) + PAINT_STEPS * qint64(rows) : qint64(rows);
    }

    // The widest a character is set in the table font: alone or, for an Arabic letter that
    // joins, in any of its joined forms (a medial letter can be wider than the letter alone).
    double _char_bound(QChar c) const
    {
        double width = m_table_metrics.horizontalAdvance(c);
        const QChar::JoiningType joining = c.joiningType();
        if (joining == QChar::Joining_Dual || joining == QChar::Joining_Right ||
            joining == QChar::Joining_Causing) {
            const QChar tatweel(0x0640);
            const double link = m_table_metrics.horizontalAdvance(tatweel);
            for (const QString &form :
                 {QString(tatweel) + c, QString(c) + tatweel, QString(tatweel) + c + tatweel})
                width = std::max(width, m_table_metrics.horizontalAdvance(form) -
                                            link * double(form.size() - 1));
        }
        return width;
    }

    // A bound of the text's width in one line: each character as wide as its widest form,
    // plus a margin for kerning. Looking the characters up is far cheaper than laying the
    // text out, which is left to the texts the bound does not fit.
    double _width_bound(const QString &text)
    {
        double width = 0;
        for (QChar c : text) {
            auto found = m_char_widths.constFind(c.unicode());
            if (found == m_char_widths.cend())
                found = m_char_widths.insert(c.unicode(), _char_bound(c));
            width += *found;
        }
        return width * WIDTH_MARGIN;
    }

    // Row heights: one line, or as many as the longest wrapped text needs.
    void _measure_rows(const Progress &progress)
    {
        m_heights.reserve(m_report.rows.size());
        for (const std::vector<ReportCell> &row : m_report.rows) {
            if (m_heights.size() % MEASURE_STEP == 0)
                report_progress(progress, _steps_done(m_heights.size(), false), _steps());
            double height = m_line;
            for (std::size_t c = 0; c < row.size() && c < m_widths.size(); ++c) {
                if (m_report.columns[c].figure || row[c].text.isEmpty())
                    continue;
                const QString text = _cell_text(row[c], c);
                const double room = _text_width(c);
                if (_width_bound(text) <= room || m_table_metrics.horizontalAdvance(text) <= room)
                    continue;
                const QRectF needed = m_table_metrics.boundingRect(
                    QRectF(0, 0, room, 1e6), Qt::TextWrapAnywhere | Qt::TextWordWrap, text);
                if (needed.height() > MAX_CELL_LINES * m_line) {
                    m_cut[{m_heights.size(), c}] = _cut(text, room, _direction(row[c].text));
                    height = std::max(height, MAX_CELL_LINES * m_line);
                } else {
                    height = std::max(height, needed.height());
                }
            }
            m_heights.push_back(height + 2 * m_pad);
        }
    }

    // The first MAX_CELL_LINES lines of a wrapped text, ending in an ellipsis: a name of
    // thousands of characters would otherwise fill pages with one row.
    QString _cut(const QString &text, double room, Qt::LayoutDirection direction) const
    {
        QTextLayout layout(text, m_table_font, &m_device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(direction);
        layout.setTextOption(option);
        const double ellipsis = m_table_metrics.horizontalAdvance(ELLIPSIS);
        int end = 0;
        layout.beginLayout();
        for (int l = 0; l < MAX_CELL_LINES; ++l) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(l + 1 < MAX_CELL_LINES ? room : room - 2 * ellipsis);
            end = line.textStart() + line.textLength();
        }
        layout.endLayout();
        return text.left(end).trimmed() + ELLIPSIS;
    }

    double _head_height() const { return 13 * m_mm; }
    double _foot_height() const { return 8 * m_mm; }
    double _heading_height() const { return m_line + 2 * m_pad; }

    double _first_block_height() const
    {
        const int card_rows = int(m_report.figures.size() + CARDS_PER_ROW - 1) / CARDS_PER_ROW;
        double height = card_rows * 16 * m_mm + 2 * m_mm;
        if (!m_color)
            height += 7 * m_mm;
        if (!m_report.bars.empty())
            height += CHART_MM * m_mm + 4 * m_mm;
        return height;
    }

    // Rows per page, [first, last), at least one page.
    void _paginate()
    {
        const double room_first =
            m_height - _head_height() - _first_block_height() - _heading_height() - _foot_height();
        const double room = m_height - _head_height() - _heading_height() - _foot_height();
        std::size_t first = 0;
        double left = room_first;
        for (std::size_t row = 0; row < m_heights.size(); ++row) {
            // A row starts a page when it does not fit; cut cells keep any row within a page.
            if (m_heights[row] > left && row > first) {
                m_pages.push_back({first, row});
                first = row;
                left = room;
            }
            left -= m_heights[row];
        }
        m_pages.push_back({first, m_heights.size()});
    }

    double _page_head(QPainter &painter) const
    {
        const double title_height = 8 * m_mm;
        _text(painter, QRectF(0, 0, m_width, title_height), m_report.title, m_title_font, INK,
              Qt::AlignRight | Qt::AlignVCenter);
        // The date and time left to right at the left edge, their caption beside them.
        const double made_width =
            QFontMetricsF(m_small_font, &m_device).horizontalAdvance(m_report.made) + m_mm;
        _text(painter, QRectF(0, 0, made_width, title_height), m_report.made, m_small_font, MUTED,
              Qt::AlignLeft | Qt::AlignVCenter, Qt::LeftToRight);
        _text(painter, QRectF(made_width, 0, m_width / 3, title_height), u"تاريخ الإعداد:"_s,
              m_small_font, MUTED, Qt::AlignLeft | Qt::AlignVCenter);
        const double rule = title_height + 2.5 * m_mm;
        painter.setPen(QPen(RULE, 0.3 * m_mm));
        painter.drawLine(QPointF(0, rule), QPointF(m_width, rule));
        return _head_height();
    }

    double _first_page_block(QPainter &painter, double y) const
    {
        const double gap = 3 * m_mm;
        const double card_width = (m_width - (CARDS_PER_ROW - 1) * gap) / CARDS_PER_ROW;
        const double card_height = 14 * m_mm;
        for (std::size_t i = 0; i < m_report.figures.size(); ++i) {
            const ReportFigure &figure = m_report.figures[i];
            const int row = int(i) / CARDS_PER_ROW;
            const int column = int(i) % CARDS_PER_ROW;
            const QRectF card(m_width - (column + 1) * card_width - column * gap,
                              y + row * 16 * m_mm, card_width, card_height);
            painter.setPen(Qt::NoPen);
            painter.setBrush(CARD_FILL);
            painter.drawRoundedRect(card, 1.5 * m_mm, 1.5 * m_mm);
            const QRectF inner = card.adjusted(3 * m_mm, 1.5 * m_mm, -3 * m_mm, -1.5 * m_mm);
            if (figure.caption.isEmpty()) {
                _text(painter, inner, figure.value, m_figure_font, INK,
                      Qt::AlignRight | Qt::AlignVCenter);
                continue;
            }
            const QRectF top(inner.x(), inner.y(), inner.width(), inner.height() / 2);
            const QRectF bottom(inner.x(), inner.center().y(), inner.width(), inner.height() / 2);
            _text(painter, top, figure.value, m_figure_font, INK, Qt::AlignRight | Qt::AlignVCenter,
                  _direction(figure.value));
            _text(painter, bottom, figure.caption, m_small_font, MUTED,
                  Qt::AlignRight | Qt::AlignVCenter);
        }
        const int card_rows = int(m_report.figures.size() + CARDS_PER_ROW - 1) / CARDS_PER_ROW;
        y += card_rows * 16 * m_mm + 2 * m_mm;
        if (!m_color) {
            _text(painter, QRectF(0, y, m_width, 6 * m_mm),
                  u"العلامة %1: مخزون منخفض أو منتهي الصلاحية، العلامة %2: قريب الانتهاء"_s.arg(
                      RED_MARK, ORANGE_MARK),
                  m_small_font, INK, Qt::AlignRight | Qt::AlignVCenter);
            y += 7 * m_mm;
        }
        if (!m_report.bars.empty())
            y = _chart(painter, y) + 4 * m_mm;
        return y;
    }

    // One bar per entry, the first at the right: past expiries, then month after month.
    double _chart(QPainter &painter, double y) const
    {
        const QRectF box(0, y, m_width, CHART_MM * m_mm);
        painter.setPen(QPen(RULE, 0.3 * m_mm));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 1.5 * m_mm, 1.5 * m_mm);
        _text(painter, QRectF(3 * m_mm, y + 1.5 * m_mm, m_width - 6 * m_mm, 6 * m_mm),
              m_report.chart_title, m_heading_font, INK, Qt::AlignRight | Qt::AlignVCenter);

        const QFontMetricsF small(m_small_font, &m_device);
        const double count_height = small.height() + 0.5 * m_mm;
        const double labels_height = 2 * small.height() + 1.5 * m_mm;
        const double top = y + 9 * m_mm + count_height;
        const double base = box.bottom() - 2 * m_mm - labels_height;
        const double slot = (m_width - 6 * m_mm) / double(m_report.bars.size());
        qint64 most = 1;
        for (const ChartBar &bar : m_report.bars)
            most = std::max(most, bar.drugs);

        painter.setPen(QPen(RULE, 0.3 * m_mm));
        painter.drawLine(QPointF(3 * m_mm, base), QPointF(m_width - 3 * m_mm, base));
        for (std::size_t i = 0; i < m_report.bars.size(); ++i) {
            const ChartBar &bar = m_report.bars[i];
            const double right = m_width - 3 * m_mm - double(i) * slot;
            const double height = (base - top) * double(bar.drugs) / double(most);
            const QRectF shape(right - slot * 0.8, base - height, slot * 0.6, height);
            painter.setPen(Qt::NoPen);
            painter.setBrush(i == 0 ? RED : BAR_FILL);
            if (bar.drugs > 0)
                painter.drawRect(shape);
            const QRectF column(right - slot, 0, slot, 0);
            _text(painter, QRectF(column.x(), base - height - count_height, slot, count_height),
                  grouped(bar.drugs), m_small_font, INK, Qt::AlignHCenter | Qt::AlignBottom,
                  Qt::LeftToRight);
            _text(painter, QRectF(column.x(), base + 0.5 * m_mm, slot, small.height()), bar.label,
                  m_small_font, INK, Qt::AlignCenter, _direction(bar.label));
            _text(painter,
                  QRectF(column.x(), base + 0.5 * m_mm + small.height(), slot, small.height()),
                  bar.value, m_small_font, MUTED, Qt::AlignCenter, Qt::LeftToRight);
        }
        return box.bottom();
    }

    double _table_heading(QPainter &painter, double y) const
    {
        const double height = _heading_height();
        painter.setPen(Qt::NoPen);
        painter.setBrush(HEADING_FILL);
        painter.drawRect(QRectF(0, y, m_width, height));
        for (std::size_t c = 0; c < m_report.columns.size(); ++c) {
            const QRectF cell(m_right[c] - m_widths[c] + m_pad, y, _text_width(c), height);
            _text(painter, cell, m_report.columns[c].heading, m_heading_font, INK,
                  (m_report.columns[c].figure ? Qt::AlignHCenter : Qt::AlignRight) |
                      Qt::AlignVCenter);
        }
        return y + height;
    }

    // Whether every cell of the row stands on one line.
    bool _one_line(std::size_t row) const { return m_heights[row] <= m_line + 2 * m_pad; }

    // The helper threads, each with a font of its own, laying out the batches of pages
    // while the pages before them are painted.
    std::unique_ptr<Ahead> _start_helpers() const
    {
        auto ahead = std::make_unique<Ahead>();
        for (std::size_t page = 0; page < m_pages.size(); page += BATCH_PAGES) {
            Batch batch;
            batch.first = m_pages[page].first;
            batch.last = m_pages[std::min(m_pages.size(), page + BATCH_PAGES) - 1].second;
            ahead->batches.push_back(std::move(batch));
        }
        const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_HELPERS);
        for (unsigned h = 0; h < helpers; ++h) {
            // A font shared between threads is looked up again by each in turn.
            const QFont font(_font(TABLE_POINTS), &m_device);
            ahead->helpers.emplace_back(
                [this, a = ahead.get(), font, h, helpers] { _help(*a, font, h, helpers); });
        }
        return ahead;
    }

    // Opens the batches up to `index` + OPEN_AHEAD to the helpers, lets the one before
    // `index` go and waits until the helpers are through with `index`.
    const Batch *_next_batch(Ahead &ahead, std::size_t index) const
    {
        std::unique_lock<std::mutex> lock(ahead.mutex);
        if (index > 0)
            ahead.spent.push_back(std::exchange(ahead.batches[index - 1].rows, {}));
        const std::size_t open = std::min(ahead.batches.size(), index + 1 + Ahead::OPEN_AHEAD);
        for (std::size_t b = ahead.allowed; b < open; ++b)
            ahead.batches[b].rows.resize(ahead.batches[b].last - ahead.batches[b].first);
        ahead.allowed = std::max(ahead.allowed, open);
        ahead.changed.notify_all();
        ahead.changed.wait(lock, [&] {
            return ahead.failed || ahead.batches[index].done == ahead.helpers.size();
        });
        if (ahead.failed)
            throw VelmoraError(u"تعذّر تجهيز صفوف التقرير."_s);
        return &ahead.batches[index];
    }

    // A helper thread: every `stride`-th one-line row of each batch from its `offset`-th,
    // batch after batch as they are opened. Only what the layout was handed is read, and
    // only those rows are written; nothing is thrown out of the thread, a failure is noted.
    void _help(Ahead &ahead, const QFont &font, std::size_t offset, std::size_t stride) const
    {
        for (std::size_t b = 0; b < ahead.batches.size(); ++b) {
            Batch *batch = nullptr;
            std::vector<std::vector<std::vector<ShapedCell>>> spent; // freed unlocked
            {
                std::unique_lock<std::mutex> lock(ahead.mutex);
                ahead.changed.wait(lock, [&] { return ahead.stop || b < ahead.allowed; });
                if (ahead.stop)
                    return;
                batch = &ahead.batches[b];
                spent.swap(ahead.spent);
            }
            bool ok = true;
            try {
                for (std::size_t row = batch->first + offset; row < batch->last; row += stride) {
                    if (_one_line(row))
                        batch->rows[row - batch->first] = _shape_row(row, font);
                }
            } catch (...) {
                ok = false;
            }
            {
                const std::lock_guard<std::mutex> lock(ahead.mutex);
                ++batch->done;
                ahead.failed = ahead.failed || !ok;
            }
            ahead.changed.notify_all();
        }
    }

    // The glyphs of a one-line row's cells, laid out as _row sets them.
    std::vector<ShapedCell> _shape_row(std::size_t row, const QFont &font) const
    {
        const std::vector<ReportCell> &cells = m_report.rows[row];
        std::vector<ShapedCell> shaped(cells.size());
        for (std::size_t c = 0; c < cells.size() && c < m_widths.size(); ++c) {
            if (cells[c].text.isEmpty())
                continue;
            const bool figure = m_report.columns[c].figure;
            QTextLayout layout(_cell_text(cells[c], c), font);
            layout.setTextOption(
                _option((figure ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignAbsolute,
                        figure ? Qt::LeftToRight : _direction(cells[c].text)));
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(_text_width(c));
            layout.endLayout();
            for (const QGlyphRun &run : layout.glyphRuns()) {
                const QRawFont raw = run.rawFont();
                shaped[c].push_back({raw.familyName(), raw.styleName(), raw.pixelSize(),
                                     run.glyphIndexes(), run.positions()});
            }
        }
        return shaped;
    }

    // The painting thread's own font of a run laid out by a helper: a report sets its table
    // in a font or two, looked up here one after the other.
    int _raw_font(const ShapedRun &run)
    {
        for (std::size_t i = 0; i < m_raw_fonts.size(); ++i) {
            const RawFont &known = m_raw_fonts[i];
            if (known.pixels == run.pixels && known.family == run.family &&
                known.style == run.style)
                return int(i);
        }
        QFont font = m_device_table_font;
        font.setFamilies({run.family});
        font.setStyleName(run.style);
        QRawFont raw = QRawFont::fromFont(font);
        raw.setPixelSize(run.pixels);
        m_raw_fonts.push_back({run.family, run.style, run.pixels, raw});
        return int(m_raw_fonts.size() - 1);
    }

    // A one-line row from the glyphs a helper laid out, where _row would set its texts. The
    // glyphs wait in the page's text (_page_text) and are drawn with it. Returns where the
    // next row starts.
    double _shaped_row(std::size_t row, const std::vector<ShapedCell> &shaped, double y)
    {
        const double height = m_heights[row];
        const std::vector<ReportCell> &cells = m_report.rows[row];
        for (std::size_t c = 0; c < shaped.size(); ++c) {
            if (shaped[c].empty())
                continue;
            const QColor ink = _ink(cells[c]);
            const double inner = height - 2 * m_pad;
            const double top =
                m_report.columns[c].figure ? y + m_pad + (inner - m_line) / 2 : y + m_pad;
            const QPointF at(m_right[c] - m_widths[c] + m_pad, top);
            for (const ShapedRun &run : shaped[c]) {
                const int font = _raw_font(run);
                auto text =
                    std::find_if(m_page_text.begin(), m_page_text.end(),
                                 [&](const PageText &t) { return t.font == font && t.ink == ink; });
                if (text == m_page_text.end())
                    text = m_page_text.insert(m_page_text.end(), PageText{font, ink, {}, {}});
                text->glyphs.append(run.glyphs);
                for (const QPointF &position : run.positions)
                    text->positions.append(at + position);
            }
        }
        return y + height;
    }

    // The glyphs of the page's one-line rows, one run for each font and colour, over the
    // stripes and rules painted before them. The file writes a text object, its colour and
    // its font for every run drawn: drawn cell by cell, those took as much room as the
    // glyphs.
    void _page_text(QPainter &painter)
    {
        for (const PageText &text : m_page_text) {
            if (text.glyphs.isEmpty())
                continue;
            _ink_pen(painter, text.ink);
            QGlyphRun glyphs;
            glyphs.setRawFont(m_raw_fonts[std::size_t(text.font)].raw);
            glyphs.setGlyphIndexes(text.glyphs);
            glyphs.setPositions(text.positions);
            painter.drawGlyphRun(QPointF(0, 0), glyphs);
        }
        // The runs stay, empty, with their room: the next page has the same fonts and colours.
        for (PageText &text : m_page_text) {
            text.glyphs.clear();
            text.positions.clear();
        }
    }

    // The grounds of the page's rows from `y` on: every other row on a light ground, a rule
    // under each row. Laid row by row, a stripe covers the rule above it and the rule under
    // it covers the stripe; so are they laid here, in three passes over the page in place of
    // a change of pen and brush for every row: the rules under the plain rows, the stripes,
    // the rules under the striped rows.
    void _grounds(QPainter &painter, std::size_t first, std::size_t last, double y) const
    {
        QList<QLineF> under_plain;
        QList<QLineF> under_striped;
        QList<QRectF> stripes;
        for (std::size_t row = first; row < last; ++row) {
            const double bottom = y + m_heights[row];
            const QLineF rule(0, bottom, m_width, bottom);
            if (row % 2 == 1) {
                stripes.append(QRectF(0, y, m_width, m_heights[row]));
                under_striped.append(rule);
            } else {
                under_plain.append(rule);
            }
            y = bottom;
        }
        // One line or rectangle a call: a viewer aligns a path of one rectangle to its pixels,
        // and not one of many.
        const QPen rule_pen(RULE, 0.15 * m_mm);
        painter.setPen(rule_pen);
        for (const QLineF &rule : under_plain)
            painter.drawLine(rule);
        painter.setPen(Qt::NoPen);
        painter.setBrush(STRIPE_FILL);
        for (const QRectF &stripe : stripes)
            painter.drawRect(stripe);
        painter.setPen(rule_pen);
        for (const QLineF &rule : under_striped)
            painter.drawLine(rule);
    }

    // The pen of a text in that colour. Every change of pen is written into the page: it is
    // set only when it changes.
    static void _ink_pen(QPainter &painter, const QColor &color)
    {
        if (painter.pen().style() != Qt::SolidLine || painter.pen().color() != color ||
            painter.pen().widthF() != 0)
            painter.setPen(color);
    }

    // A cell's colour as the inventory table has it, when colours are printed.
    QColor _ink(const ReportCell &cell) const
    {
        if (m_color && cell.flag == Flag::Red)
            return RED;
        if (m_color && cell.flag == Flag::Orange)
            return ORANGE;
        return INK;
    }

    // The texts of a row, over its ground (_grounds); returns where the next row starts.
    double _row(QPainter &painter, std::size_t row, double y) const
    {
        const double height = m_heights[row];
        const std::vector<ReportCell> &cells = m_report.rows[row];
        for (std::size_t c = 0; c < cells.size() && c < m_widths.size(); ++c) {
            const ReportCell &cell = cells[c];
            if (cell.text.isEmpty())
                continue;
            const QRectF box(m_right[c] - m_widths[c] + m_pad, y + m_pad, _text_width(c),
                             height - 2 * m_pad);
            const QColor ink = _ink(cell);
            const auto cut = m_cut.find({row, c});
            const QString text = cut != m_cut.end() ? cut->second : _cell_text(cell, c);
            if (m_report.columns[c].figure)
                _text(painter, box, text, m_table_font, ink, Qt::AlignCenter, Qt::LeftToRight);
            else
                _text(painter, box, text, m_table_font, ink, Qt::AlignRight | Qt::AlignTop,
                      _direction(cell.text), true);
        }
        return y + height;
    }

    void _page_foot(QPainter &painter, int page, int pages) const
    {
        _text(painter, QRectF(0, m_height - _foot_height(), m_width, _foot_height()),
              u"صفحة %1 من %2"_s.arg(page).arg(pages), m_small_font, MUTED,
              Qt::AlignHCenter | Qt::AlignBottom);
    }

    const Report &m_report;
    QPagedPaintDevice &m_device;
    bool m_color;
    double m_mm;
    double m_width;
    double m_height;
    QFont m_table_font;
    QFont m_heading_font;
    QFont m_small_font;
    QFont m_title_font;
    QFont m_figure_font;
    QFontMetricsF m_table_metrics;
    bool m_by_word;
    QFont m_device_table_font; // the table font as set on the device
    double m_pad = 0;
    double m_line = 0;
    std::vector<double> m_right;  // right-hand edge of each column, the first at the right
    std::vector<double> m_widths; // width of each column
    std::vector<double> m_heights;
    std::map<std::pair<std::size_t, std::size_t>, QString> m_cut; // (row, column): text shown
    std::vector<std::pair<std::size_t, std::size_t>> m_pages;
    QHash<char16_t, double> m_char_widths; // _char_bound of each character met
    struct RawFont
    {
        QString family;
        QString style;
        double pixels;
        QRawFont raw;
    };
    std::vector<RawFont> m_raw_fonts; // _raw_font's
    struct PageText
    {
        int font; // in m_raw_fonts
        QColor ink;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    std::vector<PageText> m_page_text; // _page_text's, gathered by _shaped_row
};

} // namespace

int render_report(const Report &report, QPagedPaintDevice &device, bool color,
                  const Progress &progress, int first_pages)
{
    return Layout(report, device, color).paint(progress, first_pages);
}

QPageLayout report_page_layout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(14, 14, 14, 14),
                       QPageLayout::Millimeter);
}

void write_report_pdf(const Report &report, const QString &path, const Progress &progress)
{
    write_replacing(path, [&](const QString &temp_path) {
        {
            QPdfWriter writer(temp_path);
            writer.setPageLayout(report_page_layout());
            writer.setResolution(600);
            writer.setTitle(report.title);
            writer.setCreator(u"Velmora"_s);
            render_report(report, writer, true, progress);
        }
        // QPdfWriter reports no failure of its own: a file it could not write stays empty.
        const QString failed = u"تعذّرت كتابة الملف %1"_s.arg(QDir::toNativeSeparators(path));
        QFile file(temp_path);
        if (!file.open(QIODevice::ReadWrite) || file.size() == 0)
            throw VelmoraError(failed);
        const QByteArray searchable = with_logical_text(file.readAll());
        if (!file.resize(0) || !file.seek(0) || file.write(searchable) != searchable.size() ||
            !file.flush())
            throw VelmoraError(failed + u": "_s + file.errorString());
    });
}

QString with_pdf_suffix(const QString &path)
{
    if (path.endsWith(u".pdf"_s, Qt::CaseInsensitive))
        return path;
    return path + u".pdf"_s;
}
