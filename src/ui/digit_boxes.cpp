#include "ui/digit_boxes.h"

#include "core/text/numbers.h"

QString western_input(const QString &text, const QLocale &locale)
{
    QString out = latin_digits(text);
    out.replace(QChar(0x066B), locale.decimalPoint());
    out.replace(QChar(0x066C), locale.groupSeparator());
    return out;
}

// A validator may change the text it is given: the box then holds the Western form.
QValidator::State DigitDateEdit::validate(QString &input, int &pos) const
{
    input = western_input(input, locale());
    return QDateEdit::validate(input, pos);
}
