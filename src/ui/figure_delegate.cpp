#include "ui/figure_delegate.h"

namespace {

constexpr QChar LRI(0x2066);
constexpr QChar PDI(0x2069);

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
        out += LRI;
        out += QStringView(text).sliced(i, end - i);
        out += PDI;
        i = end;
    }
    return out;
}

void FigureDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = marked(option->text);
}
