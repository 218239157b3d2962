/*
 * Chooses a noun's form by the size of a count, its sign aside, then replaces each %1 in that form
 * with the grouped figure, which keeps the sign.
 */
#include "core/text/counted.h"

#include "core/text/text.h"

using namespace Qt::StringLiterals;

CountForm count_form(qint64 n)
{
    // The magnitude, without overflowing at the least qint64.
    const quint64 m = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    if (m == 1)
        return CountForm::One;
    if (m == 2)
        return CountForm::Two;
    // One and two were matched on the whole magnitude, so 102 leaves 2 here and ends as Other,
    // while 103 gives Few and 111 gives Many.
    const quint64 tens = m % 100;
    if (tens >= 3 && tens <= 10)
        return CountForm::Few;
    if (tens >= 11)
        return CountForm::Many;
    return CountForm::Other;
}

QString counted(qint64 n, const CountWords &words)
{
    QStringView form = words.other;
    switch (count_form(n)) {
    case CountForm::One:
        form = words.one;
        break;
    case CountForm::Two:
        form = words.two;
        break;
    case CountForm::Few:
        form = words.few;
        break;
    case CountForm::Many:
        form = words.many;
        break;
    case CountForm::Other:
        break;
    }
    return form.toString().replace(u"%1"_s, grouped(n));
}
