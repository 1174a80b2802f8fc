#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

class QDBusServiceWatcher;

namespace platform::x11 {

/// The accessibility bus's switch (`org.a11y.Status` `IsEnabled` on `org.a11y.Bus`), kept
/// up to date from PropertiesChanged and from the bus's owner changes, so a use reads
/// a value instead of asking the session bus. Create on the main thread; state() is
/// callable from any thread.
class A11yStatus final : public QObject
{
    Q_OBJECT
public:
    enum class State { noBus, disabled, enabled };

    A11yStatus();
    ~A11yStatus() override;

    State state() const { return State(m_state.load()); }

    /// Switches the bus on for the session and the desktop's own switch where it has one
    /// (GNOME's toolkit-accessibility key, Xfce's assistive technologies at login), so
    /// toolkits started later build their trees and the desktop's settings agree. Returns
    /// the new state.
    State enable();

Q_SIGNALS:
    /// The switch or the bus changed; main thread.
    void stateChanged(platform::x11::A11yStatus::State state);

private Q_SLOTS:
    void onPropertiesChanged(const QString &interfaceName, const QVariantMap &changed, const QStringList &invalidated);
    void onOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
    void query();
    void set(State state);

    std::atomic<int> m_state{int(State::noBus)};
    QDBusServiceWatcher *m_watcher = nullptr;
};

} // namespace platform::x11
