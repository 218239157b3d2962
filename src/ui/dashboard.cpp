#include "ui/dashboard.h"

#include <QListWidget>

StatCard::StatCard(const QString &, const QString &, const QColor &, bool clickable,
                   QWidget *parent)
    : QFrame(parent)
    , m_clickable(clickable)
{
    setObjectName(QStringLiteral("card"));
}

void StatCard::set_value(const QString &) {}
void StatCard::mousePressEvent(QMouseEvent *) {}

Dashboard::Dashboard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("page"));
}

void Dashboard::refresh(const DrugTable &) {}

std::pair<QFrame *, QListWidget *> Dashboard::_panel(const QString &)
{
    return {new QFrame, new QListWidget};
}

QString grouped(qint64 value)
{
    return QString::number(value);
}
