#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Text from outside (a file's or a sheet's name, a foreign store's tables, a server's address,
// the reasons the system gives) is shown as it is, never as markup: Qt takes a text that looks
// like markup for rich text, and rich text loads the images it names.

// Every label of the box shows its text as it is. Call once its texts are set: the box makes
// the label of its informative text when that is set, and leaves it to guess the format.
void plain_labels(QMessageBox &box);

// A warning box over the parent with the title and the text shown as it is; returns once it is
// closed.
void plain_warning(QWidget *parent, const QString &title, const QString &text);

// A tooltip that shows the text as it is.
QString plain_tooltip(const QString &text);
