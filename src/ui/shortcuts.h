#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringView>

#include <array>

class QKeyEvent;
class QWidget;

// The window's keyboard shortcuts, with the words the help gives them. The main window makes
// one QShortcut of each, in force wherever the focus is in the window.
enum class Command { Add, Search, Import, Export, Undo, Redo, Delete, Help, Quit };

struct Shortcut
{
    Command command;
    QKeySequence::StandardKey standard; // UnknownKey: the key below
    int key;
    QStringView words;
    int also = 0; // a second key doing the same
};

inline constexpr std::array<Shortcut, 9> SHORTCUTS = {{
    {Command::Add, QKeySequence::New, 0, u"إضافة دواء"},
    {Command::Search, QKeySequence::Find, 0, u"البحث في المخزون"},
    {Command::Import, QKeySequence::Open, 0, u"استيراد ملف Excel"},
    {Command::Export, QKeySequence::UnknownKey, int(Qt::CTRL) | int(Qt::Key_E), u"تصدير إلى Excel"},
    {Command::Undo, QKeySequence::Undo, 0, u"التراجع عن آخر تغيير"},
    {Command::Redo, QKeySequence::UnknownKey, int(Qt::CTRL) | int(Qt::Key_Y),
     u"إعادة ما تم التراجع عنه", int(Qt::CTRL) | int(Qt::SHIFT) | int(Qt::Key_Z)},
    {Command::Delete, QKeySequence::Delete, 0, u"حذف الأدوية المحددة"},
    {Command::Help, QKeySequence::HelpContents, 0, u"عرض هذه المساعدة"},
    {Command::Quit, QKeySequence::UnknownKey, int(Qt::CTRL) | int(Qt::Key_Q), u"إغلاق البرنامج"},
}};

// The keys of a shortcut as this system has them (Ctrl+N, Delete, F1).
QKeySequence keys_of(const Shortcut &shortcut);

// Whether a key pressed in a text box is one of the window's commands rather than an edit of
// the text. Under X11's key scheme a text box takes Ctrl+E (end of line) for itself; undo, redo
// and Delete stay the box's own.
bool is_window_command(const QKeyEvent &event);

// The help text of the shortcuts: one line a key, then the keys of the table.
QString shortcuts_help();

// The help, as an information box on the parent titled "اختصارات لوحة المفاتيح".
void show_shortcuts_help(QWidget *parent);
