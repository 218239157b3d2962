#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

// Words of Qt's translation that read cut short on a button, and the whole word in their place.
constexpr std::pair<QStringView, QStringView> WHOLE_WORDS[] = {
    {u"ألغِ", u"إلغاء"},
    {u"ألغ", u"إلغاء"},
};

// Qt's Arabic with its shortcut letters taken out. An underlined letter is drawn on its own,
// so the letters around it no longer join ("&نعم", "ا&فتح"); Arabic letters are not typed
// with Alt on most keyboards anyway. A doubled '&' (a real ampersand) stays.
class ArabicQtTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *source, const char *disambiguation,
                      int n) const override
    {
        return joined_arabic(QTranslator::translate(context, source, disambiguation, n));
    }
};

} // namespace

QString joined_arabic(const QString &text)
{
    bool arabic = false;
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Arabic) {
            arabic = true;
            break;
        }
    }
    if (!arabic)
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'&') {
            result.append(text.at(i));
        } else if (i + 1 < text.size() && text.at(i + 1) == u'&') {
            result.append(u"&&"_s);
            ++i;
        }
    }
    for (const auto &[short_form, whole] : WHOLE_WORDS) {
        if (result == short_form)
            return whole.toString();
    }
    return result;
}

void load_qt_translations(QCoreApplication *app)
{
    auto *translator = new ArabicQtTranslator(app);
    if (translator->load(QLocale(QLocale::Arabic), u"qtbase"_s, u"_"_s,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
