#include "core/base/clock.h"

#include <atomic>
#include <ctime>

namespace {

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

const SystemClock SYSTEM;
std::atomic<const Clock *> g_clock{&SYSTEM};

// The system's local date changes only at local midnight: keep it until then, and read the
// clock again at once if it was set back before the moment of the last reading.
QDate system_today()
{
    struct Cache
    {
        QDate date;
        std::time_t read_at = 0;
        std::time_t valid_until = 0;
    };
    thread_local Cache cache;
    const std::time_t now = std::time(nullptr);
    if (!cache.date.isValid() || now >= cache.valid_until || now < cache.read_at) {
        const QDateTime local = QDateTime::currentDateTime();
        cache.date = local.date();
        cache.read_at = std::time_t(local.toSecsSinceEpoch());
        const QDateTime midnight(cache.date.addDays(1), QTime(0, 0), Qt::LocalTime);
        cache.valid_until = midnight.isValid() ? std::time_t(midnight.toSecsSinceEpoch()) : 0;
        // Where midnight falls in a clock change, look again a second later.
        if (cache.valid_until <= cache.read_at)
            cache.valid_until = cache.read_at + 1;
    }
    return cache.date;
}

} // namespace

const Clock &Clock::current()
{
    return *g_clock.load(std::memory_order_acquire);
}

void Clock::install(const Clock *clock)
{
    g_clock.store(clock ? clock : &SYSTEM, std::memory_order_release);
}

ScopedClock::ScopedClock(const Clock &clock)
    : m_previous(&Clock::current())
{
    Clock::install(&clock);
}

ScopedClock::~ScopedClock()
{
    Clock::install(m_previous);
}

QDate today()
{
    const Clock &clock = Clock::current();
    return &clock == &SYSTEM ? system_today() : clock.now().date();
}

QDateTime now()
{
    return Clock::current().now();
}

int duration_ms(int ms)
{
    return Clock::current().duration_ms(ms);
}
