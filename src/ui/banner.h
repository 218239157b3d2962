#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;

// A lasting notice above the pages: what is wrong with the store (it could not be read,
// or a change could not be saved) and what the user can do about it. Unlike the toast it
// does not fade: it stays until the program clears it, once the trouble is over. Its
// colours are its own, so it reads the same in the light and the dark theme.
class Banner : public QFrame
{
    Q_OBJECT

public:
    enum class Kind { Error, Warning, Info };

    // One button of the banner: the id its click reports, and its text.
    struct Action
    {
        QString id;
        QString text;
    };

    // The colours of a kind: background, text, edge.
    struct Colors
    {
        QColor background;
        QColor text;
        QColor edge;
    };
    static Colors colors(Kind kind);

    explicit Banner(QWidget *parent = nullptr);

    // Shows the text (plain, wrapped) with the kind's colours and icon and one button per
    // action, replacing whatever the banner showed.
    void show_notice(const QString &text, Kind kind, const QList<Action> &actions = {});
    // Hides the banner and forgets its notice.
    void clear();

    bool has_notice() const;
    QString text() const { return m_text; }
    Kind kind() const { return m_kind; }
    QLabel *text_label() const { return m_text_label; }
    // The button of an action, or null.
    QPushButton *button(const QString &id) const;

signals:
    // A button was clicked; the banner stays until it is cleared.
    void action(const QString &id);

private:
    void _drop_buttons();

    QLabel *m_icon = nullptr;
    QLabel *m_text_label = nullptr;
    QHBoxLayout *m_buttons = nullptr;
    Kind m_kind = Kind::Info;
    QString m_text;
};
