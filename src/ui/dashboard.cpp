#include "ui/dashboard.h"

#include "core/stock/stock.h"
#include "core/text/text.h"
#include "ui/figure_delegate.h"
#include "ui/icons.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

// Icon, colour and filter of each figure's card, in SUMMARY_FIGURES order.
struct CardLook
{
    QString icon;
    QColor color;
    std::optional<StockFilter> filter; // none: not clickable
};

const CardLook CARDS[] = {
    {u"fa5s.pills"_s, QColor(0x25, 0x63, 0xEB), StockFilter::All},
    {u"fa5s.exclamation-triangle"_s, QColor(0xD9, 0x77, 0x06), StockFilter::Low},
    {u"fa5s.hourglass-half"_s, QColor(0xEA, 0x58, 0x0C), StockFilter::Expiring},
    {u"fa5s.times-circle"_s, QColor(0xDC, 0x26, 0x26), StockFilter::Expired},
    {u"fa5s.coins"_s, QColor(0x16, 0xA3, 0x4A), {}},
};
static_assert(std::size(CARDS) == SUMMARY_FIGURES.size());

// The lines of the two lists as Dashboard::shown draws them. A line wider than its list
// shortens the name, so that the figures after it stay in sight; lines are never wider than
// the list, which therefore never scrolls sideways.
class ListLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(0); // as wide as the list
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QWidget *widget = option->widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        // The text's room in the line, less the margins the style keeps on either side of it
        // and a character's width, as the style's own layout of the text measures it a few
        // pixels wider than the font's advances add up to.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const int room =
            style->subElementRect(QStyle::SE_ItemViewItemText, option, widget).width() -
            2 * margin - option->fontMetrics.averageCharWidth();
        QString line = option->text;
        QString name = index.data(Dashboard::NAME_ROLE).toString();
        if (option->rect.width() > 0 && !name.isEmpty() && line.startsWith(name)) {
            // What follows the name stays whole: the shortened name is what stands before it.
            const qsizetype rest = line.size() - name.size();
            line = Dashboard::fit_line(line, name, option->fontMetrics, room);
            name = line.chopped(rest);
        } else if (option->rect.width() > 0) {
            line = Dashboard::fit_line(line, name, option->fontMetrics, room);
        }
        option->text = Dashboard::shown(line, name);
    }
};

} // namespace

StatCard::StatCard(const QString &caption, const QString &icon, const QColor &color, bool clickable,
                   QWidget *parent)
    : QFrame(parent)
    , m_clickable(clickable)
{
    setObjectName(u"card"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);

    auto *icon_label = new QLabel;
    icon_label->setPixmap(icons::pixmap(icon, color, QSize(30, 30)));
    // Not absolute: under right-to-left this puts the icon at the card's left-hand edge.
    layout->addWidget(icon_label, 0, Qt::AlignRight);

    m_value = new QLabel(u"0"_s);
    m_value->setObjectName(u"cardValue"_s);
    layout->addWidget(m_value);

    auto *caption_label = new QLabel(caption);
    caption_label->setObjectName(u"muted"_s);
    layout->addWidget(caption_label);

    if (clickable)
        setCursor(Qt::PointingHandCursor);
}

void StatCard::set_value(const QString &text)
{
    m_value->setText(text);
}

void StatCard::mousePressEvent(QMouseEvent *event)
{
    if (!m_clickable) {
        QFrame::mousePressEvent(event);
        return;
    }
    event->accept();
    emit clicked();
}

Dashboard::Dashboard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"page"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto *title = new QLabel(u"لوحة التحكم"_s);
    title->setObjectName(u"pageTitle"_s);
    layout->addWidget(title);

    auto *grid = new QGridLayout;
    grid->setSpacing(14);
    for (std::size_t i = 0; i < SUMMARY_FIGURES.size(); ++i) {
        const CardLook &card_spec = CARDS[i];
        const auto &[key, caption] = SUMMARY_FIGURES[i];
        const bool clickable = card_spec.filter.has_value();
        auto *card = new StatCard(caption.toString(), card_spec.icon, card_spec.color, clickable);
        m_cards.insert(key.toString(), card);
        grid->addWidget(card, int(i / 3), int(i % 3));
        if (clickable) {
            const QString filter = filter_key(*card_spec.filter).toString();
            connect(card, &StatCard::clicked, this, [this, filter] { emit open_filter(filter); });
        }
    }
    layout->addLayout(grid);

    auto *panels = new QHBoxLayout;
    panels->setSpacing(14);
    auto [low_panel, low_list] = _panel(LOW_LIST_TITLE.toString());
    auto [expiry_panel, expiry_list] = _panel(EXPIRY_LIST_TITLE.toString());
    m_low_list = low_list;
    m_expiry_list = expiry_list;
    panels->addWidget(low_panel);
    panels->addWidget(expiry_panel);
    layout->addLayout(panels, 1);

    for (QListWidget *list : {m_low_list, m_expiry_list}) {
        connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
            emit open_row(int(item->data(ROW_ROLE).toLongLong()));
        });
    }
}

std::pair<QFrame *, QListWidget *> Dashboard::_panel(const QString &title)
{
    auto *frame = new QFrame;
    frame->setObjectName(u"card"_s);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    auto *label = new QLabel(title);
    label->setObjectName(u"panelTitle"_s);
    layout->addWidget(label);
    auto *list = new QListWidget;
    list->setItemDelegate(new ListLineDelegate(list));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(list);
    return {frame, list};
}

void Dashboard::refresh(const DrugTable &table)
{
    const StockSummary summary = summarize(table);
    for (const auto &[key, caption] : SUMMARY_FIGURES)
        m_cards.value(key.toString())->set_value(figure_text(summary, key));

    // Each line knows its row, for a double-click to open.
    const auto add = [&](QListWidget *list, const QString &text, std::size_t row) {
        auto *item = new QListWidgetItem(text, list);
        item->setData(ROW_ROLE, qlonglong(row));
        item->setData(NAME_ROLE, table[row].name);
    };
    m_low_list->clear();
    for (std::size_t row : summary.low_rows)
        add(m_low_list, low_item(table[row]), row);
    m_expiry_list->clear();
    for (std::size_t row : summary.expiry_rows)
        add(m_expiry_list, expiry_item(table[row], *summary.days[row]), row);
}

QString Dashboard::shown(const QModelIndex &index)
{
    return shown(index.data(Qt::DisplayRole).toString(), index.data(NAME_ROLE).toString());
}

QString Dashboard::shown(const QString &line, const QString &name)
{
    if (name.isEmpty() || !line.startsWith(name))
        return FigureDelegate::marked(line);
    // A right-to-left mark on either side of each dash keeps a Latin name from taking the
    // date or the figure after it into its own left-to-right run (which would put the date
    // first, at the right).
    QString rest = FigureDelegate::marked(line.sliced(name.size()));
    rest.replace(u"  —  "_s, u"\u200F  —  \u200F"_s);
    return isolated(name) + rest;
}

QString Dashboard::fit_line(const QString &line, const QString &name, const QFontMetrics &metrics,
                            int width)
{
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    const qsizetype at = name.isEmpty() ? -1 : line.indexOf(name);
    if (at < 0)
        return metrics.elidedText(line, Qt::ElideRight, width);
    const QString before = line.left(at);
    const QString after = line.mid(at + name.size());
    // A mark of the name's direction after the ellipsis keeps it at the name's end: at the
    // right-hand end of a Latin name, not beyond it in the line's right-to-left order.
    const QChar mark = name.isRightToLeft() ? QChar(0x200F) : QChar(0x200E);
    const QString ellipsis = u"…"_s;
    // An ellipsis at least, where the name stood. Letters join and kern differently once cut,
    // so the line is measured again and the name's room narrowed until it fits.
    int room = width - metrics.horizontalAdvance(before + after);
    QString fitted;
    for (int step = 0; step < 8; ++step) {
        const QString short_name = room > metrics.horizontalAdvance(ellipsis)
                                       ? metrics.elidedText(name, Qt::ElideRight, room)
                                       : ellipsis;
        fitted = before + (short_name.isEmpty() ? ellipsis : short_name) + mark + after;
        const int over = metrics.horizontalAdvance(fitted) - width;
        if (over <= 0 || short_name == ellipsis)
            break;
        room -= std::max(over, 1);
    }
    return fitted;
}
