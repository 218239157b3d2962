#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <utility>

// Nine colour roles, in this order: bg, surface, text, muted, border, primary, hover,
// header, alt.
using Palette = std::array<std::pair<QStringView, QStringView>, 9>;

extern const Palette LIGHT;
extern const Palette DARK;

// The style-sheet template; "$role" stands for a palette colour.
extern const QString QSS;

// The template filled from DARK for 'dark', from LIGHT for any other mode.
QString stylesheet(const QString &mode);
