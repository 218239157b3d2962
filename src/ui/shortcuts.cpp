#include "ui/shortcuts.h"

#include <QKeyEvent>
#include <QMessageBox>

using namespace Qt::StringLiterals;

QKeySequence keys_of(const Shortcut &shortcut)
{
    if (shortcut.standard != QKeySequence::UnknownKey)
        return QKeySequence(shortcut.standard);
    return QKeySequence(shortcut.key);
}

bool is_window_command(const QKeyEvent &event)
{
    const QKeySequence pressed(event.keyCombination());
    for (const Shortcut &s : SHORTCUTS) {
        if (s.command == Command::Undo || s.command == Command::Redo ||
            s.command == Command::Delete)
            continue;
        if (keys_of(s).matches(pressed) == QKeySequence::ExactMatch ||
            (s.also && QKeySequence(s.also).matches(pressed) == QKeySequence::ExactMatch))
            return true;
    }
    return false;
}

QString shortcuts_help()
{
    // Read from the right: the keys, then their words. A rich-text table lays its columns out
    // from the left whatever the direction, so the words come first in the markup. Every
    // cell's text stands at its right-hand edge; each key in a left-to-right cell, so that
    // "Ctrl+N" reads as written beside the Arabic.
    QString text = u"<table cellspacing=\"4\">"_s;
    const auto line = [&](const QString &keys, QStringView words) {
        text += u"<tr><td dir=\"rtl\" align=\"right\">%2</td>"
                "<td dir=\"ltr\" align=\"right\"><b>%1</b></td></tr>"_s.arg(
                    keys.toHtmlEscaped(), words.toString().toHtmlEscaped());
    };
    for (const Shortcut &s : SHORTCUTS) {
        QString keys = keys_of(s).toString(QKeySequence::NativeText);
        if (s.also)
            keys += u" / "_s + QKeySequence(s.also).toString(QKeySequence::NativeText);
        line(keys, s.words);
    }
    line(u"Enter"_s, u"تعديل الدواء المحدد في الجدول");
    line(u"Tab"_s, u"الانتقال بين الأزرار والحقول والجدول");
    text += u"</table>"_s;
    return text;
}

void show_shortcuts_help(QWidget *parent)
{
    QMessageBox box(QMessageBox::Information, u"اختصارات لوحة المفاتيح"_s, shortcuts_help(),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::RichText);
    box.exec();
}
