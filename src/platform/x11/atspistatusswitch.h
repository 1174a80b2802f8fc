#pragma once

#include "platform/accessibilityswitch.h"

#include <QVariantMap>

class QDBusServiceWatcher;

namespace platform::x11 {

/// The accessibility bus's "IsEnabled" (org.a11y.Status on org.a11y.Bus), watched: the
/// value is read once and then followed through PropertiesChanged and the bus launcher's
/// coming and going, so `isOn` never waits on the bus.
class AtspiStatusSwitch final : public AccessibilitySwitch
{
    Q_OBJECT
public:
    explicit AtspiStatusSwitch(QObject *parent = nullptr);

    bool isOn() const override { return m_on; }
    void turnOn() override;
    bool reachesRunningApplications() const override { return false; }

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void refresh();
    void update(bool on);

    bool m_on = false;
    QDBusServiceWatcher *m_watcher = nullptr;
};

} // namespace platform::x11
