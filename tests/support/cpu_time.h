#pragma once

// Processor time, for limits that a loaded machine must not break: the wall clock goes on
// while the machine runs other programs, the processor time only while this one works.

#include <QtGlobal>

#include <ctime>

// Milliseconds of processor time this process has used so far, all its threads.
inline qint64 cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
