#include "ui/figure_delegate.h"

namespace {

// A left-to-right mark: the digits after it take its direction (the bidi rule W7), and
// the signs and separators between them follow.
constexpr QChar LRM(0x200E);

bool ascii_digit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

QString FigureDelegate::marked(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const bool starts =
            ascii_digit(text[i]) || (text[i] == u'-' && i + 1 < n && ascii_digit(text[i + 1]));
        if (!starts) {
            out += text[i++];
            continue;
        }
        qsizetype end = i + 1;
        // Digits, and a separator only where a digit follows it.
        while (end < n && (ascii_digit(text[end]) ||
                           ((text[end] == u'-' || text[end] == u',' || text[end] == u'.') &&
                            end + 1 < n && ascii_digit(text[end + 1]))))
            ++end;
        out += LRM;
        out += QStringView(text).sliced(i, end - i);
        i = end;
    }
    return out;
}

void FigureDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = marked(option->text);
    // A selected cell is drawn in the highlighted text colour: a warning figure keeps its own.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (foreground.canConvert<QBrush>())
        option->palette.setBrush(QPalette::HighlightedText, qvariant_cast<QBrush>(foreground));
}
