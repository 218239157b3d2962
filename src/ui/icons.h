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

// The grey of the commands on ordinary buttons (edit, print). An icon asked for in it follows
// the theme: this grey on the light surfaces, a light grey on the dark ones (set_dark), so
// that it stands out from either as the buttons' text does.
inline const QColor COMMAND_GREY{0x64, 0x74, 0x8B};
inline const QColor COMMAND_GREY_DARK{0xCB, 0xD5, 0xE1};
void set_dark(bool dark);
bool dark();

bool icon_exists(const QString &name);
QPixmap pixmap(const QString &name, const QColor &color, QSize size);
QIcon icon(const QString &name, const QColor &color);

} // namespace icons
