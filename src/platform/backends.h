#pragma once

#include "platform.h"

namespace platform {

/// The backends this build carries, in the order the factory tries them.
QList<Backend> compiledBackends();

/// The platform of this session from the backends this build carries (see
/// `createPlatform(const QList<Backend> &)`). Never returns null.
std::unique_ptr<Platform> createPlatform();

/**
 * Qt's platform plugin for this process's windows, chosen for the session before the
 * application object is made and forgotten after, so that programs we start choose for
 * themselves. In a Wayland session with Xwayland our windows are X clients (xcb): there
 * they can be placed, kept above and kept from taking the keyboard, which an ordinary
 * Wayland toplevel cannot; without Xwayland, Qt's Wayland plugin. QT_QPA_PLATFORM, when
 * set, is the user's choice and stands.
 */
class QtPlatformChoice
{
public:
    QtPlatformChoice();
    ~QtPlatformChoice() { forget(); }
    QtPlatformChoice(const QtPlatformChoice &) = delete;
    QtPlatformChoice &operator=(const QtPlatformChoice &) = delete;

    /// The plugin chosen here; empty when Qt (or the user) decides.
    QByteArray chosen() const { return m_chosen; }
    /// Removes the choice from the environment; call once the application object exists.
    void forget();

    /// The plugin for a session described by these variables; empty: Qt's own choice.
    static QByteArray forSession(const QByteArray &qpaPlatform, const QByteArray &waylandDisplay,
                                 const QByteArray &sessionType, const QByteArray &display);

private:
    QByteArray m_chosen;
};

} // namespace platform
