/*
 * Offers X11 to the platform factory as a name, a session check and a builder. The check is
 * stricter than the builder: isX11Session() turns down Wayland sessions even when DISPLAY is set,
 * while createX11Platform() asks for DISPLAY alone.
 */
#include "x11platform.h"

#include "atspiaccessibility.h"
#include "x11globalkeys.h"
#include "x11keys.h"
#include "x11pasteboard.h"
#include "x11workspace.h"

#include <QGuiApplication>

namespace platform::x11 {

namespace {
bool isX11Session()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return false;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // Before a QGuiApplication exists the environment decides alone; afterwards Qt must also be
    // running on its xcb plugin.
    return !qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || QGuiApplication::platformName() == QLatin1String("xcb");
}
} // namespace

std::unique_ptr<Platform> createX11Platform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    auto p = std::make_unique<Platform>();
    p->backendName = QStringLiteral("x11");
    p->workspace = std::make_unique<X11Workspace>();
    // Takes a plain pointer to the workspace, which therefore has to be built first.
    p->accessibility = std::make_unique<AtspiAccessibility>(p->workspace.get());
    p->pasteboard = std::make_unique<X11Pasteboard>();
    p->keys = std::make_unique<XTestKeySynthesizer>();
    p->modifiers = std::make_unique<X11ModifierState>();
    p->screens = std::make_unique<QtScreens>();
    p->globalKeys = std::make_unique<X11GlobalKeys>();
    return p;
}

Backend backend()
{
    return Backend{QStringLiteral("x11"), isX11Session, createX11Platform};
}

} // namespace platform::x11
