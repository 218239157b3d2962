#include "ui/plain_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

void plain_labels(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}

void plain_warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    plain_labels(box);
    box.exec();
}

QString plain_tooltip(const QString &text)
{
    // As rich text, with the text's own markup escaped: a tooltip has no format of its own.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
