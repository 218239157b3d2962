#include "ui/messages.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace messages {

namespace {

// The common failures, by the words that name them (matched without regard to case), and
// what they say in Arabic. SQLite's reasons first, then the system's (errno), then libpq's.
constexpr std::pair<QStringView, QStringView> REASONS[] = {
    {u"attempt to write a readonly database", u"ملف البيانات للقراءة فقط"},
    {u"file is not a database", u"الملف ليس ملف بيانات"},
    {u"database disk image is malformed", u"ملف البيانات تالف"},
    {u"database or disk is full", u"القرص ممتلئ"},
    {u"unable to open database file", u"تعذّر فتح ملف البيانات"},
    {u"database is locked", u"ملف البيانات مقفل من برنامج آخر"},
    {u"disk I/O error", u"خطأ في القراءة من القرص أو الكتابة عليه"},
    {u"Operation not permitted", u"العملية غير مسموح بها"},
    {u"Permission denied", u"لا يُسمح بالوصول"},
    {u"No space left on device", u"لا توجد مساحة كافية على القرص"},
    {u"Disk quota exceeded", u"تجاوزت حصة القرص"},
    {u"Read-only file system", u"القرص للقراءة فقط"},
    {u"No such file or directory", u"الملف أو المجلد غير موجود"},
    {u"Not a directory", u"جزء من المسار ليس مجلداً"},
    {u"Is a directory", u"هذا مجلد وليس ملفاً"},
    {u"Input/output error", u"خطأ في القراءة من القرص أو الكتابة عليه"},
    {u"Connection refused", u"رفض الخادم الاتصال (أهو يعمل؟)"},
    {u"Connection timed out", u"انتهت مهلة الاتصال بالخادم"},
    {u"timeout expired", u"انتهت مهلة الاتصال بالخادم"},
    {u"No route to host", u"لا طريق في الشبكة إلى الخادم"},
    {u"Network is unreachable", u"الشبكة غير متاحة"},
    {u"could not translate host name", u"اسم الخادم غير معروف"},
    {u"Name or service not known", u"اسم الخادم غير معروف"},
    {u"password authentication failed", u"اسم المستخدم أو كلمة المرور غير صحيحة"},
    {u"no password supplied", u"لم تُعطَ كلمة مرور للخادم"},
    {u"permission denied for", u"ليس لهذا المستخدم إذن بذلك على الخادم"},
    {u"must be owner of", u"ليس لهذا المستخدم إذن بذلك على الخادم"},
    {u"\" does not exist", u"قاعدة البيانات أو المستخدم المذكور غير موجود على الخادم"},
    {u"server closed the connection unexpectedly", u"أغلق الخادم الاتصال فجأة"},
    {u"invalid connection option", u"نص الاتصال بالخادم غير صحيح"},
    {u"missing \"=\" after", u"نص الاتصال بالخادم غير صحيح"},
    {u"invalid URI", u"نص الاتصال بالخادم غير صحيح"},
    {u"invalid integer value", u"نص الاتصال بالخادم غير صحيح"},
};

bool arabic(QChar c)
{
    return c.script() == QChar::Script_Arabic && c.isLetter();
}

// Where the English text that holds the reason at `at` begins: after the last Arabic word
// or path before it, past the separators that follow them.
qsizetype english_start(const QString &text, qsizetype at)
{
    qsizetype i = at;
    while (i > 0) {
        const QChar c = text.at(i - 1);
        if (arabic(c))
            break;
        // The word before this space: a path stays.
        if (c.isSpace() || c == u':') {
            qsizetype word = i - 1;
            while (word > 0 && !text.at(word - 1).isSpace())
                --word;
            if (text.at(word) == u'/' || text.at(word) == u'\u2066')
                break;
        }
        --i;
    }
    while (i < at && (text.at(i).isSpace() || text.at(i) == u':' || text.at(i) == u'،'))
        ++i;
    return i;
}

} // namespace

QString in_arabic(const QString &message)
{
    // Where each known reason stands, and how long its words are.
    struct Found
    {
        qsizetype at;
        qsizetype length;
        QStringView said;
    };
    std::vector<Found> found;
    for (const auto &[english, said] : REASONS) {
        const qsizetype at = message.indexOf(english, 0, Qt::CaseInsensitive);
        if (at >= 0)
            found.push_back({at, english.size(), said});
    }
    if (found.empty())
        return message;
    // In their order; of reasons that overlap ("Permission denied" in "permission denied
    // for table"), the longest, which says more.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.at != b.at ? a.at < b.at : a.length > b.length;
    });
    QStringList said;
    qsizetype end = -1;
    for (const Found &f : found) {
        if (f.at < end)
            continue;
        end = f.at + f.length;
        if (!said.contains(f.said.toString()))
            said << f.said.toString();
    }
    const qsizetype start = english_start(message, found.front().at);
    QString head = message.left(start);
    while (!head.isEmpty() && (head.back().isSpace() || head.back() == u':'))
        head.chop(1);
    const QString reasons = said.join(u"، "_s);
    return head.isEmpty() ? reasons : head + u": "_s + reasons;
}

QString isolate_paths(const QString &text)
{
    // A path begins the text or follows a space, a quote or an opening bracket (not '<', as
    // in "</b>"); it ends at a space, a colon, Arabic punctuation or a closing quote.
    static const QRegularExpression PATH(uR"(((?<![^\s«"'(\[])/[^\s:،؛»"\x{2069}]+))"_s);
    QString result = text;
    result.replace(PATH, u"\u2066\\1\u2069"_s);
    return result;
}

QString shown(const QString &message)
{
    return isolate_paths(in_arabic(message));
}

} // namespace messages
