#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// Font Awesome 5 Free Solid icons by name ("fa5s.pills"), drawn in one colour.
// An unknown name is a programming error: it asserts in debug builds and gives a null
// icon otherwise; icon_exists tells beforehand.
namespace icons {

bool icon_exists(const QString &name);
QPixmap pixmap(const QString &name, const QColor &color, QSize size);
QIcon icon(const QString &name, const QColor &color);

} // namespace icons
