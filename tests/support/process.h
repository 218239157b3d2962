#pragma once

// One run of a program of ours as a process, for the tests that drive it from outside.

#include <QProcess>
#include <QString>
#include <QStringList>

struct Run
{
    int code = -1; // -1: did not finish in time; -2: crashed
    QString out;
    QString err;
};

inline Run run_process(const QString &program, const QStringList &args,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
