#pragma once

#include <QStyledItemDelegate>

// Shows figures in reading order inside right-to-left views: under the right-to-left
// direction a negative quantity would read '5-' and, after an Arabic name, the parts of a
// date '06-12-2026'. Each run of figures (a number with its sign, separators and decimals,
// or a date) is drawn after a left-to-right mark; the model's texts stay as they are. A cell
// with a colour of its own keeps it when its row is selected.
class FigureDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The text as drawn: a left-to-right mark (U+200E) before every figure run.
    static QString marked(const QString &text);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
