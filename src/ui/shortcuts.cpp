#include "ui/shortcuts.h"

#include <QMessageBox>

using namespace Qt::StringLiterals;

QKeySequence keys_of(const Shortcut &shortcut)
{
    if (shortcut.standard != QKeySequence::UnknownKey)
        return QKeySequence(shortcut.standard);
    return QKeySequence(shortcut.key);
}

QString shortcuts_help()
{
    // Each key in a left-to-right isolate, so that "Ctrl+N" reads as written inside the Arabic.
    QString text = u"<table cellspacing=\"4\">"_s;
    const auto line = [&](const QString &keys, QStringView words) {
        text += u"<tr><td dir=\"ltr\"><b>%1</b></td><td>%2</td></tr>"_s.arg(
            keys.toHtmlEscaped(), words.toString().toHtmlEscaped());
    };
    for (const Shortcut &s : SHORTCUTS)
        line(keys_of(s).toString(QKeySequence::NativeText), s.words);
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
