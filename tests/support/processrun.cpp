#include "processrun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

ProcessRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QByteArray &input,
                      int timeoutMs, WhileRunning meanwhile)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    const QDeadlineTimer deadline(timeoutMs);
    if (meanwhile == WhileRunning::Block)
        process.waitForFinished(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForFinished(5);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    // What the program made happen (an X input event it sent, say) is handled here before
    // the next step: handled later, a press would be read where the next program had moved
    // the pointer to.
    if (meanwhile == WhileRunning::TurnEventLoop)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}
