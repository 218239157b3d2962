#include "core/data.h"

Timestamp make_timestamp(QDate date, QTime time)
{
    return QDateTime(date, time, Qt::UTC);
}

DrugTable normalize(const RawTable &)
{
    return {};
}

std::vector<std::optional<Timestamp>> parse_dates(const std::vector<Cell> &column)
{
    return std::vector<std::optional<Timestamp>>(column.size());
}

DrugTable empty_df()
{
    return {};
}

QDate today()
{
    return QDate::currentDate();
}

std::optional<qint64> days_left(const std::optional<Timestamp> &expiry)
{
    return days_left(expiry, today());
}

std::optional<qint64> days_left(const std::optional<Timestamp> &expiry, QDate day)
{
    if (!expiry)
        return std::nullopt;
    return day.daysTo(expiry->date());
}

std::vector<std::optional<qint64>> days_series(const DrugTable &table)
{
    const QDate day = today();
    std::vector<std::optional<qint64>> result;
    result.reserve(table.size());
    for (const DrugRecord &r : table)
        result.push_back(days_left(r.expiry, day));
    return result;
}

QString trimmed(QStringView text)
{
    return text.trimmed().toString();
}

QString lowered(QStringView text)
{
    return text.toString().toLower();
}

QString real_text(double value)
{
    return QString::number(value);
}

QString date_text(QDate date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString cell_text(const Cell &)
{
    return {};
}
