#include "ui/toast.h"

const std::array<std::pair<QStringView, QStringView>, 3> Toast::COLORS = {};
const std::array<std::pair<QStringView, QStringView>, 3> Toast::ICONS = {};

Toast::Toast(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("toast"));
    hide();
}

void Toast::show_message(const QString &, const QString &) {}
void Toast::_fade_out() {}
void Toast::_done() {}
