#pragma once

#include <QObject>

namespace platform {

/**
 * The session's switch that lets this application read and replace the text of other
 * applications: on macOS the process's accessibility trust, on AT-SPI the accessibility
 * bus's "IsEnabled". `isOn` answers the last known state without asking the system, so a
 * caller may read it as often as it likes; `changed` follows the system's own changes.
 */
class AccessibilitySwitch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOn() const = 0;
    /// Asks the system to turn it on; `changed` reports the outcome.
    virtual void turnOn() = 0;
    /// Whether applications that were already running see the change (false on AT-SPI:
    /// a toolkit decides at start-up whether to expose its widgets).
    virtual bool reachesRunningApplications() const = 0;

Q_SIGNALS:
    void changed(bool on);
};

/// A switch that holds its state in memory (tests; a session without the service).
class FixedAccessibilitySwitch final : public AccessibilitySwitch
{
    Q_OBJECT
public:
    explicit FixedAccessibilitySwitch(bool on = false, QObject *parent = nullptr) : AccessibilitySwitch(parent), m_on(on) {}

    bool isOn() const override { return m_on; }
    void turnOn() override { set(true); }
    bool reachesRunningApplications() const override { return m_reachesRunning; }

    /// Changes the state as the system would, with `changed`.
    void set(bool on)
    {
        if (on == m_on)
            return;
        m_on = on;
        Q_EMIT changed(on);
    }
    bool m_reachesRunning = false;

private:
    bool m_on;
};

} // namespace platform
