/*
 * Fills and empties a strip that holds an icon, a wrapped text and a row of buttons. show_notice()
 * looks the kind up in a fixed table, restyles the strip from that row, rebuilds the buttons and
 * shows it; clear() empties it and hides it again. A click only emits action() with the button's
 * id, and nothing here hides the strip in answer. m_text keeps the text as it was given, while the
 * label shows what messages::shown() makes of it.
 */
#include "ui/banner.h"

#include "ui/icons.h"
#include "ui/messages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Dark text on a pale ground with a strong edge: readable beside the light pages and the
// dark ones alike (contrast of text on ground above 7:1 for every kind).
struct Look
{
    Banner::Kind kind;
    const char *background;
    const char *text;
    const char *edge;
    const char *icon;
};

// The first row is also what look() falls back to, so the order matters.
constexpr Look LOOKS[] = {
    {Banner::Kind::Error, "#FEE2E2", "#7F1D1D", "#DC2626", "fa5s.exclamation-circle"},
    {Banner::Kind::Warning, "#FEF3C7", "#78350F", "#D97706", "fa5s.exclamation-triangle"},
    {Banner::Kind::Info, "#DBEAFE", "#1E3A8A", "#2563EB", "fa5s.info-circle"},
};

// The reference points into the constant table, so it stays valid for the whole run. A kind
// without a row gets the Error look.
const Look &look(Banner::Kind kind)
{
    for (const Look &l : LOOKS) {
        if (l.kind == kind)
            return l;
    }
    return LOOKS[0];
}

constexpr int ICON_SIZE = 20;

} // namespace

Banner::Colors Banner::colors(Kind kind)
{
    const Look &l = look(kind);
    return {QColor(QLatin1StringView(l.background)), QColor(QLatin1StringView(l.text)),
            QColor(QLatin1StringView(l.edge))};
}

Banner::Banner(QWidget *parent)
    : QFrame(parent)
    , m_icon(new QLabel)
    , m_text_label(new QLabel)
    , m_buttons(new QHBoxLayout)
{
    // The style sheet in show_notice() selects by "#banner"; under another name none of its rules
    // would apply.
    setObjectName(u"banner"_s);
    // A file name or a reason from the system is shown as it is, never as markup.
    m_text_label->setTextFormat(Qt::PlainText);
    m_text_label->setWordWrap(true);
    m_text_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text_label->setObjectName(u"bannerText"_s);
    m_icon->setFixedSize(ICON_SIZE, ICON_SIZE);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text_label, 1);
    m_buttons->setSpacing(8);
    row->addLayout(m_buttons);
    hide();
}

void Banner::show_notice(const QString &text, Kind kind, const QList<Action> &actions)
{
    m_kind = kind;
    const Look &l = look(kind);
    // One arg() call fills all three places and may use a number twice: for a Warning both %1
    // become #FEF3C7, the ground and the hovered button.
    setStyleSheet(
        QString::fromLatin1(
            "#banner{background:%1;border:none;border-bottom:2px solid %3;}"
            "#banner QLabel{color:%2;background:transparent;font-size:13px;font-weight:600;}"
            "#banner QPushButton{background:white;color:%2;border:1px solid %3;border-radius:8px;"
            "padding:6px 12px;font-weight:600;}"
            "#banner QPushButton:hover{background:%1;}")
            .arg(QLatin1StringView(l.background), QLatin1StringView(l.text),
                 QLatin1StringView(l.edge)));
    m_icon->setPixmap(icons::pixmap(QString::fromLatin1(l.icon), QColor(QLatin1StringView(l.edge)),
                                    QSize(ICON_SIZE, ICON_SIZE)));
    m_text = text;
    m_text_label->setText(messages::shown(text));
    // The system's own words, where the banner says them in Arabic.
    m_text_label->setToolTip(messages::in_arabic(text) != text ? text : QString());

    _drop_buttons();
    for (const Action &a : actions) {
        auto *button = new QPushButton(a.text);
        button->setObjectName(a.id);
        button->setCursor(Qt::PointingHandCursor);
        // The id is copied into the lambda, because the click comes long after the caller's list
        // may be gone.
        connect(button, &QPushButton::clicked, this, [this, id = a.id] { emit action(id); });
        m_buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    show();
}

void Banner::clear()
{
    m_text.clear();
    m_text_label->clear();
    m_text_label->setToolTip(QString());
    _drop_buttons();
    hide();
}

void Banner::_drop_buttons()
{
    // A button may be the one whose click led here: it goes once its signal is over.
    while (QLayoutItem *item = m_buttons->takeAt(0)) {
        // takeAt() hands over the layout item, not the widget, so each is disposed of separately.
        // Without a parent the button leaves the banner at once, though it is freed later.
        if (QWidget *button = item->widget()) {
            button->hide();
            button->setParent(nullptr);
            button->deleteLater();
        }
        delete item;
    }
}

bool Banner::has_notice() const
{
    return !m_text.isEmpty();
}

// Searches the layout, so buttons already dropped are not found. If two actions share an id, the
// first one is returned.
QPushButton *Banner::button(const QString &id) const
{
    for (int i = 0; i < m_buttons->count(); ++i) {
        auto *button = qobject_cast<QPushButton *>(m_buttons->itemAt(i)->widget());
        if (button && button->objectName() == id)
            return button;
    }
    return nullptr;
}
