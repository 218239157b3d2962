#pragma once

// Records and dates for the tests: one builder of a drug, and a fixed day that fixtures
// are written against (installed as the clock's day by FixedToday).

#include "core/base/clock.h"
#include "core/stock/drug.h"

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

Q_DECLARE_METATYPE(DrugRecord)
Q_DECLARE_METATYPE(DrugTable)

// The day the fixtures are written against: a Monday, mid-year, far from any leap day.
inline const QDate FIXTURE_DAY(2026, 6, 15);

// A drug with the fields given and plain defaults for the rest.
inline DrugRecord drug(const QString &name, qint64 qty = 50, double cost = 1.0, double price = 2.0,
                       std::optional<Timestamp> expiry = std::nullopt, const QString &batch = {})
{
    return DrugRecord{name, qty, cost, price, std::move(expiry), batch};
}

// The names of the rows, in order: what most checks of a table need to see.
inline QStringList names(const DrugTable &table)
{
    QStringList result;
    for (const DrugRecord &r : table)
        result << r.name;
    return result;
}

// An expiry `days` after the day (FIXTURE_DAY unless told), at the time given.
inline Timestamp in_days(int days, QDate from = FIXTURE_DAY, QTime time = QTime(0, 0))
{
    return make_timestamp(from.addDays(days), time);
}

// For the lifetime of this object today() is FIXTURE_DAY (or the day given) at noon, and
// timers run `time_scale` times their length.
class FixedToday
{
public:
    explicit FixedToday(QDate day = FIXTURE_DAY, double time_scale = 1.0)
        : m_clock(QDateTime(day, QTime(12, 0)), time_scale)
        , m_scope(m_clock)
    {
    }
    ManualClock &clock() { return m_clock; }

private:
    ManualClock m_clock;
    ScopedClock m_scope;
};
