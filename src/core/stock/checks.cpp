/*
 * Checks a drug's fields one by one, each check stopping at its first failure, and joins the
 * distinct messages for a whole record.
 */
#include "core/stock/checks.h"

#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString text_problem(QStringView text, QStringView label)
{
    // Counts UTF-16 units, so a character outside the basic plane counts as two.
    if (text.size() > MAX_TEXT_LENGTH)
        return u"%1 أطول من %2 حرفاً"_s.arg(label).arg(MAX_TEXT_LENGTH);
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return u"%1 يحتوي على رمز تحكم غير مسموح"_s.arg(label);
    }
    return {};
}

} // namespace

QString name_problem(QStringView name)
{
    // White space alone counts as no name, but the length check below measures the untrimmed text.
    if (trimmed(name).isEmpty())
        return u"اسم الدواء مطلوب."_s;
    return text_problem(name, FIELDS[COL_NAME]);
}

QString batch_problem(QStringView batch)
{
    return text_problem(batch, FIELDS[COL_BATCH]);
}

QString qty_problem(qint64 qty)
{
    if (qty > MAX_QTY || qty < -MAX_QTY)
        return u"الكمية خارج الحدود المسموحة (±10,000,000)"_s;
    return {};
}

QString money_problem(double value)
{
    // NaN compares false with everything, so the range test alone would let it through.
    if (!std::isfinite(value) || std::fabs(value) > MAX_MONEY)
        return u"السعر خارج الحدود المسموحة (±1,000,000,000)"_s;
    return {};
}

QString record_problem(const DrugRecord &record)
{
    QStringList problems;
    for (const QString &problem :
         {name_problem(record.name), qty_problem(record.qty), money_problem(record.cost),
          money_problem(record.price), batch_problem(record.batch)}) {
        // Cost and price share one message, so two bad amounts would otherwise show it twice.
        if (!problem.isEmpty() && !problems.contains(problem))
            problems << problem;
    }
    return problems.join(u"، "_s);
}
