#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// What a finished program left behind.
struct ProcessRun {
    int exitCode = -1; ///< -1 when it did not start, crashed or ran out of time
    QString out;
    QString err;
};

/// Runs `program` to its end with `input` on its standard input, while this thread's
/// event loop keeps running: a local server on this thread (FakeAIServer) goes on
/// answering it. A program still running after `timeoutMs` is killed.
ProcessRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                      const QByteArray &input = {}, int timeoutMs = 60000);
