#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Whether a program ran to a zero exit status within ten seconds.
inline bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A test file system, unmounted however the test ends: a failed check returns from the test
// function, and the destructor still runs.
struct Mount
{
    QString point;
    bool mounted = false;
    ~Mount()
    {
        if (mounted)
            run(QStringLiteral("umount"), {point});
    }
};
