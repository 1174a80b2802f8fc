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

/// What this thread does while a program runs.
enum class WhileRunning {
    /// Its event loop keeps turning: a local server on this thread (FakeAIServer) goes on
    /// answering the program, a test that owns the CLIPBOARD answers its requests for it.
    TurnEventLoop,
    /// It waits and does nothing else, as a busy application does: what the program did
    /// to this process's windows (a key it typed into them) is handled once it has ended.
    Block,
};

/// Runs `program` to its end with `input` on its standard input. A program still running
/// after `timeoutMs` is killed.
ProcessRun runProgram(const QString &program, const QStringList &args,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), const QByteArray &input = {},
                      int timeoutMs = 60000, WhileRunning meanwhile = WhileRunning::TurnEventLoop);
