#include "ui/toast.h"

#include "core/base/clock.h"
#include "ui/messages.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

using namespace Qt::StringLiterals;

const std::array<std::pair<QStringView, QStringView>, 3> Toast::COLORS = {{
    {u"success", u"#16A34A"},
    {u"error", u"#DC2626"},
    {u"info", u"#2563EB"},
}};

const std::array<std::pair<QStringView, QStringView>, 3> Toast::ICONS = {{
    {u"success", u"✓"},
    {u"error", u"✕"},
    {u"info", u"ℹ"},
}};

namespace {

constexpr int FADE_MS = 250;
constexpr int SHOWN_MS = 3200;
constexpr int BOTTOM_GAP = 30;
constexpr int UNDO_GAP = 6;

// The undo button's own sheet: a widget's sheet wins over the theme's, so it stays white on
// the banner's colour in both themes.
const QString UNDO_SHEET =
    u"QPushButton{color:white;background:rgba(255,255,255,40);border:1px solid white;"
    "border-radius:6px;padding:2px 12px;font-weight:600;font-size:12px;}"
    "QPushButton:hover{background:rgba(255,255,255,80);}"_s;

// The entry for kind; an unknown kind is shown as 'info' (the last entry).
QStringView _lookup(const std::array<std::pair<QStringView, QStringView>, 3> &table,
                    const QString &kind)
{
    for (const auto &[key, value] : table) {
        if (key == kind)
            return value;
    }
    return table.back().second;
}

int _floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

} // namespace

Toast::Toast(QWidget *parent)
    : QFrame(parent)
    , m_icon(new QLabel)
    , m_text(new QLabel)
    , m_undo(new QPushButton(u"تراجع"_s))
    , m_gap(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum))
{
    setObjectName(u"toast"_s);
    // A drug name or an error description is shown as it is, never as markup.
    m_icon->setTextFormat(Qt::PlainText);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(false);
    m_undo->setObjectName(u"toastUndo"_s);
    m_undo->setStyleSheet(UNDO_SHEET);
    m_undo->setCursor(Qt::PointingHandCursor);
    // The mouse's shortcut only: the keyboard has Ctrl+Z, and the focus stays where it was.
    m_undo->setFocusPolicy(Qt::NoFocus);
    m_undo->hide();
    connect(m_undo, &QPushButton::clicked, this, [this] { emit undo_clicked(); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 10, 18, 10);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    layout->addSpacerItem(m_gap);
    layout->addWidget(m_undo);

    // Effect, fade and timer after the layout and its labels.
    m_effect = new QGraphicsOpacityEffect(this);
    m_anim = new QPropertyAnimation(m_effect, "opacity", this);
    m_timer = new QTimer(this);
    setGraphicsEffect(m_effect);

    m_anim->setDuration(duration_ms(FADE_MS));
    // finished comes only when a fade reaches its end value; a stopped fade stays silent.
    connect(m_anim, &QPropertyAnimation::finished, this, [this] { _done(); });

    m_timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the banner stays its full time.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(duration_ms(SHOWN_MS));
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The pointer may have come to rest on the banner while it faded in.
        if (_held())
            return;
        _fade_out();
    });

    hide();
}

void Toast::show_message(const QString &text, const QString &kind, bool undoable)
{
    setStyleSheet(u"#toast{background:"_s + _lookup(COLORS, kind).toString() +
                  u";border-radius:10px;}QLabel{color:white;font-weight:600;font-size:13px;}"_s);
    m_icon->setText(_lookup(ICONS, kind).toString());
    m_text->setText(messages::shown(text));
    // The system's own words, where the banner says them in Arabic.
    setToolTip(messages::in_arabic(text) != text ? text : QString());
    m_undo->setVisible(undoable);
    m_gap->changeSize(undoable ? UNDO_GAP : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    if (layout())
        layout()->invalidate();

    ensurePolished();
    m_icon->ensurePolished();
    m_text->ensurePolished();
    m_undo->ensurePolished();
    if (layout())
        layout()->activate();
    resize(sizeHint());
    if (QWidget *parent = parentWidget())
        move(_floor_half(parent->width() - width()), parent->height() - height() - BOTTOM_GAP);

    raise();
    show();

    // Durations as the clock runs them, read at every message.
    m_anim->setDuration(duration_ms(FADE_MS));
    m_timer->setInterval(duration_ms(SHOWN_MS));
    m_anim->stop();
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->start();
    m_timer->start();
}

bool Toast::_held() const
{
    return isVisible() && m_undo->isVisible() && underMouse();
}

void Toast::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    if (!m_undo->isVisible())
        return;
    m_timer->stop();
    // Caught while fading out: back to full opacity, from where the fade had got to.
    if (m_anim->endValue().toDouble() < 1.0) {
        const double from = m_effect->opacity();
        m_anim->stop();
        m_anim->setStartValue(from);
        m_anim->setEndValue(1.0);
        m_anim->start();
    }
}

void Toast::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    // Once the pointer has left, the banner stays its full time again.
    if (m_undo->isVisible() && isVisible())
        m_timer->start();
}

void Toast::_fade_out()
{
    m_anim->stop();
    m_anim->setStartValue(1.0);
    m_anim->setEndValue(0.0);
    m_anim->start();
}

void Toast::_done()
{
    if (m_effect->opacity() <= 0.01)
        hide();
}
