/*
 * Runs a child process and collects its exit code and output, waiting through the event loop so
 * that this thread can go on serving it.
 */
#include "processrun.h"

#include <QProcess>
#include <QTest>

ProcessRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QByteArray &input,
                      int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    // Gives the program the end of its input; one that reads to the end would otherwise wait until
    // the timeout.
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
