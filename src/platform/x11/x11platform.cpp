#include "x11platform.h"

#include "platform/atspi/atspiaccessibility.h"
#include "x11compositing.h"
#include "x11focuslocator.h"
#include "x11globaleventmonitor.h"
#include "x11globalkeys.h"
#include "x11keyboardlayout.h"
#include "x11keys.h"
#include "x11mousedownmonitor.h"
#include "x11panellook.h"
#include "x11pasteboard.h"
#include "x11screengrabber.h"
#include "x11sessionwatch.h"
#include "x11windowmanagement.h"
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
    p->accessibility = std::make_unique<AtspiAccessibility>(p->workspace.get());
    p->pasteboard = std::make_unique<X11Pasteboard>();
    p->keys = std::make_unique<XTestKeySynthesizer>();
    p->modifiers = std::make_unique<X11ModifierState>();
    p->screens = std::make_unique<QtScreens>();
    p->screenGrabber = std::make_unique<X11ScreenGrabber>();
    p->globalKeys = std::make_unique<X11GlobalKeys>();
    p->keyboardLayout = std::make_unique<X11KeyboardLayout>();
    // Each of these asks for an X extension or a connection of its own: one that cannot
    // be had leaves its Null version, which says so when asked.
    p->compositing = X11Compositing::create();
    p->windowManagement = X11WindowManagement::create();
    p->mouseDown = X11MouseDownMonitor::create();
    p->globalEvents = X11GlobalEventMonitor::create();
    p->panelLook = std::make_unique<X11PanelLook>();
    p->focusLocator = std::make_unique<X11FocusLocator>();
    p->session = std::make_unique<X11SessionWatch>(*p->workspace, *p->accessibility);
    p->fillWithNull();
    return p;
}

Backend backend()
{
    return Backend{QStringLiteral("x11"), isX11Session, createX11Platform};
}

} // namespace platform::x11
