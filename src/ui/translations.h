#pragma once

#include <QString>

class QCoreApplication;

// Qt's own Arabic texts for what it draws itself: the Yes and No of a message box, the
// buttons of the file dialogs, the context menu of a text field, the calendar pop-up, each
// as joined_arabic gives it. Nothing happens where the system has no Arabic translation of
// Qt installed.
void load_qt_translations(QCoreApplication *app);

// A text of Qt's translation as a button shows it: Arabic without shortcut letters (an
// underlined letter breaks the joining of its word), a word that reads cut short ("ألغِ")
// written whole. Text without Arabic letters is given back as it is.
QString joined_arabic(const QString &text);
