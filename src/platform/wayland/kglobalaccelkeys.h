#pragma once

#include "platform/globalkeys.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

namespace platform::wayland {

/// The Qt key (Qt::Key) at the place of a macOS ANSI key code on a US layout; 0 when the
/// table has none.
int qtKeyForKeyCode(qint64 keyCode);
/// The Qt modifiers of Carbon modifier bits: ⌘ as Ctrl, ⌃ as Meta (Super), ⌥ as Alt.
int qtModifiers(qint64 carbon);

/**
 * Global keys registered with KDE's kglobalaccel over D-Bus (in Plasma's Wayland session
 * it runs inside KWin, which sees every key). They are real global shortcuts: Plasma's
 * settings list them under our component, and a combination another component holds is
 * refused. Main thread only.
 *
 * Each id is an action of the component, named by `setActionName` (else "action-ID").
 * `ungrab` unregisters the action; at destruction the grabbed ones are set inactive, as a
 * KDE application does at exit, so they stay listed in the settings.
 */
class KGlobalAccelKeys final : public QObject, public GlobalKeys
{
    Q_OBJECT
public:
    explicit KGlobalAccelKeys(const QString &componentUnique = QStringLiteral("tavrin"),
                              const QString &componentFriendly = QStringLiteral("Tavrin"),
                              QDBusConnection bus = QDBusConnection::sessionBus());
    ~KGlobalAccelKeys() override;

    /// Whether kglobalaccel is on the bus (it is not started for us: outside Plasma the
    /// standalone daemon would see no keys on Wayland).
    bool canGrab() const override;
    GrabResult grab(quint32 id, qint64 keyCode, qint64 modifiers) override;
    void ungrab(quint32 id) override;

    /// The name of `id`'s action in kglobalaccel and the one Plasma's settings show. Set
    /// before grabbing it.
    void setActionName(quint32 id, const QString &unique, const QString &friendly);

private Q_SLOTS:
    void onPressed(const QString &componentUnique, const QString &actionUnique, qlonglong timestamp);

private:
    QStringList actionId(quint32 id) const;
    bool listen();

    QString m_component;
    QString m_componentFriendly;
    QDBusConnection m_bus;
    QHash<quint32, std::pair<QString, QString>> m_names;
    QHash<quint32, int> m_grabbed;
    QString m_componentPath;
};

} // namespace platform::wayland
