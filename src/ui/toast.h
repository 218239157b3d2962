#pragma once

#include <QFrame>
#include <QString>

#include <array>
#include <utility>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QSpacerItem;
class QTimer;

// The coloured banner that fades in near the bottom of the window and out by itself. One
// that offers to undo stays while the pointer is on it, so that a late click on its button
// still lands there and not on what lies beneath once it has gone.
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

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // Whether the banner is held on screen now: it offers to undo and the pointer is on it.
    bool _held() const;

    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_undo = nullptr;
    // Between the text and the button; no width while the button is hidden.
    QSpacerItem *m_gap = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    QPropertyAnimation *m_anim = nullptr;
    QTimer *m_timer = nullptr;
};
