#include "ui/theme.h"

const Palette LIGHT = {};
const Palette DARK = {};
const QString QSS;

QString stylesheet(const QString &)
{
    return QSS;
}
