#pragma once

#include <QFrame>
#include <QString>

#include <array>
#include <utility>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QTimer;

// The coloured banner that fades in near the bottom of the window and out by itself.
class Toast : public QFrame
{
    Q_OBJECT

public:
    // kind -> background colour / icon character
    static const std::array<std::pair<QStringView, QStringView>, 3> COLORS;
    static const std::array<std::pair<QStringView, QStringView>, 3> ICONS;

    explicit Toast(QWidget *parent);

    void show_message(const QString &text, const QString &kind = QStringLiteral("info"));

    // For tests and pictures.
    QLabel *icon_label() const { return m_icon; }
    QLabel *text_label() const { return m_text; }
    QPropertyAnimation *animation() const { return m_anim; }
    QGraphicsOpacityEffect *effect() const { return m_effect; }
    QTimer *timer() const { return m_timer; }

    void _fade_out();
    void _done();

private:
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    QPropertyAnimation *m_anim = nullptr;
    QTimer *m_timer = nullptr;
};
