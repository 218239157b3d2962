#pragma once

#include <QDate>
#include <QDateTime>

// Where the program reads the time. The system clock unless a test installs another; the
// durations of timers on screen (the toast, the page fade) go through it too, so that a
// test can shorten them instead of waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    // Local wall-clock time now.
    virtual QDateTime now() const = 0;
    // A timer's duration as this clock runs it.
    virtual int duration_ms(int ms) const { return ms; }

    // The clock in use.
    static const Clock &current();
    // Puts a clock in use (nullptr: the system clock again); the caller keeps it alive.
    static void install(const Clock *clock);
};

// A clock that stands still until told to move: for tests.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime now, double time_scale = 1.0)
        : m_now(std::move(now))
        , m_scale(time_scale)
    {
    }
    QDateTime now() const override { return m_now; }
    int duration_ms(int ms) const override { return int(ms * m_scale); }

    void set(const QDateTime &now) { m_now = now; }
    void advance_secs(qint64 secs) { m_now = m_now.addSecs(secs); }
    void set_time_scale(double scale) { m_scale = scale; }

private:
    QDateTime m_now;
    double m_scale;
};

// Installs a clock for the lifetime of this object, then puts the previous one back.
class ScopedClock
{
public:
    explicit ScopedClock(const Clock &clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    const Clock *m_previous;
};

// Today's local date, from the clock in use (cheaply read from the system clock).
QDate today();
// The local time now, from the clock in use.
QDateTime now();
// A timer's duration in milliseconds as the clock in use runs it.
int duration_ms(int ms);
