#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

/// Helpers for tests that drive a real desktop session (tests/desktop/session.sh).
namespace DesktopTools {

struct Result {
    int exitCode = -1; ///< -1 when it did not start, crashed or ran out of time
    QByteArray out;
};

/// Runs a tool while the event loop keeps turning, so this process can answer the
/// clipboard requests of the tool when it owns the CLIPBOARD itself.
Result run(const QString &program, const QStringList &args, int timeoutMs = 10000);
/// `xclip -o -selection clipboard -t TARGET`.
Result xclip(const QString &target);
/// `xdotool key --clearmodifiers KEYS...`.
bool keys(const QStringList &sequence);
/// The process ids of running programs named exactly `name` in this session's X display.
QList<qint64> processesNamed(const QString &name);
/// A small translucent PNG.
QByteArray pngBytes();

/// Polls `pred` while the event loop keeps turning; true as soon as it holds.
template<typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (pred())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return pred();
}

/// One application under test with a window; ended (and waited for) when it goes.
class App
{
public:
    ~App() { stop(); }

    /// Starts it and waits (bounded) until its window is mapped, then activates it.
    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &env);
    bool activate();
    void stop();

    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    QByteArray window() const { return m_window; }
    QProcess *process() { return m_process.get(); }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_window;
};

} // namespace DesktopTools
