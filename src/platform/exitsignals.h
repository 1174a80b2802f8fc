#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

/**
 * SIGTERM, SIGINT and SIGHUP, delivered on the thread that installed them (the main
 * thread) through the event loop, so the process can end cleanly: hand its clipboard
 * over, finish a pending restore. The handler only writes to a pipe. One instance.
 */
class ExitSignals final : public QObject
{
    Q_OBJECT
public:
    /// `onSignal` receives the signal's number; by default the application quits.
    explicit ExitSignals(std::function<void(int)> onSignal = {}, QObject *parent = nullptr);
    ~ExitSignals() override;

    /// Whether the handlers are in place (false when another instance holds them).
    bool isInstalled() const { return m_installed; }

private:
    void readSignals();

    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace platform
