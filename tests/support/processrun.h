#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// What a finished program left behind.
struct ProcessRun {
    int exitCode = -1; ///< -1 when it did not start, crashed or ran out of time
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

/// Runs `program` to its end with `input` on its standard input, while this thread's
/// event loop keeps running: a local server on this thread (FakeAIServer) goes on
/// answering it, and a test that owns the CLIPBOARD answers the program's requests for it.
/// A program still running after `timeoutMs` is killed.
ProcessRun runProgram(const QString &program, const QStringList &args,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), const QByteArray &input = {},
                      int timeoutMs = 60000);
