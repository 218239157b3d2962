#pragma once

#include "core/stock/data.h"

#include <QFrame>
#include <QMap>
#include <QWidget>

#include <utility>

class QFontMetrics;
class QLabel;
class QListWidget;
class QModelIndex;
class QMouseEvent;

// A figure with its caption and icon; clickable ones emit clicked on any mouse press.
class StatCard : public QFrame
{
    Q_OBJECT

public:
    StatCard(const QString &caption, const QString &icon, const QColor &color,
             bool clickable = true, QWidget *parent = nullptr);

    void set_value(const QString &text);
    QLabel *value_label() const { return m_value; }
    bool clickable() const { return m_clickable; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_value = nullptr;
    bool m_clickable;
};

// Figures about the inventory on cards, and the two attention lists.
class Dashboard : public QWidget
{
    Q_OBJECT

public:
    explicit Dashboard(QWidget *parent = nullptr);

    void refresh(const DrugTable &table);

    // keys: 'total', 'low', 'soon', 'expired', 'value'
    StatCard *card(const QString &key) const { return m_cards.value(key); }
    QListWidget *low_list() const { return m_low_list; }
    QListWidget *expiry_list() const { return m_expiry_list; }

    static std::pair<QFrame *, QListWidget *> _panel(const QString &title);

    // The roles under which each list line holds its row position in the table and its
    // drug's name.
    static constexpr int ROW_ROLE = Qt::UserRole + 1;
    static constexpr int NAME_ROLE = Qt::UserRole + 2;
    // A list line as it is drawn: the name (as given, or shortened by fit_line) isolated, so
    // that whatever it holds reorders nothing after it, and each figure after it read left
    // to right.
    static QString shown(const QString &line, const QString &name);
    static QString shown(const QModelIndex &index);

    // A list line within width pixels: the name in it shortened with an ellipsis as far as
    // needed (the line as a whole when the name is not in it).
    static QString fit_line(const QString &line, const QString &name, const QFontMetrics &metrics,
                            int width);

signals:
    void open_filter(const QString &mode);
    // A list line was double-clicked: the drug at that row position.
    void open_row(int row);

private:
    QMap<QString, StatCard *> m_cards;
    QListWidget *m_low_list = nullptr;
    QListWidget *m_expiry_list = nullptr;
};
