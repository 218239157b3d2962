#pragma once

#include <QFrame>
#include <QString>

#include <array>
#include <utility>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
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

    // With `undoable`, the banner carries the button "تراجع", which emits undo_clicked.
    void show_message(const QString &text, const QString &kind = QStringLiteral("info"),
                      bool undoable = false);

    // For tests and pictures.
    QLabel *icon_label() const { return m_icon; }
    QLabel *text_label() const { return m_text; }
    QPushButton *undo_button() const { return m_undo; }
    QPropertyAnimation *animation() const { return m_anim; }
    QGraphicsOpacityEffect *effect() const { return m_effect; }
    QTimer *timer() const { return m_timer; }

    void _fade_out();
    void _done();

signals:
    void undo_clicked();

private:
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_undo = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    QPropertyAnimation *m_anim = nullptr;
    QTimer *m_timer = nullptr;
};
