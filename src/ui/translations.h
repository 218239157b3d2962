#pragma once

class QCoreApplication;

// Qt's own Arabic texts for what it draws itself: the Yes and No of a message box, the
// context menu of a text field, the calendar pop-up. Nothing happens where the system has
// no Arabic translation of Qt installed.
void load_qt_translations(QCoreApplication *app);
