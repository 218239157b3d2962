#pragma once

#include "core/base/error.h"

#include <QtGlobal>

#include <functional>

// Told how far a long piece of work has come, `done` of `total` steps; answers false to stop
// the work.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Thrown by a long piece of work whose progress answered to stop it. The work leaves nothing
// half-written: a file it was to replace stays as it was.
class Cancelled : public VelmoraError
{
public:
    Cancelled()
        : VelmoraError(QStringLiteral("أُلغي العمل."))
    {
    }
};

// Tells the progress, if any, where the work stands; throws Cancelled when it says to stop.
inline void report_progress(const Progress &progress, qint64 done, qint64 total)
{
    if (progress && !progress(done, total))
        throw Cancelled();
}
