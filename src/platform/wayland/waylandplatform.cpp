#include "waylandplatform.h"

#include "datacontrolpasteboard.h"
#include "kglobalaccelkeys.h"
#include "portalscreengrabber.h"
#include "waylandfocuslocator.h"
#include "waylandkeys.h"
#include "waylandsessionwatch.h"
#include "waylandworkspace.h"

#include "platform/atspi/atspiaccessibility.h"
#include "platform/atspi/atspiaccessibilityevents.h"
#include "platform/x11/x11compositing.h"
#include "platform/x11/x11panellook.h"
#include "platform/x11/x11windowmanagement.h"

#include <QGuiApplication>

namespace platform::wayland {

namespace {

// Our own windows are X clients of the compositor's Xwayland when Qt runs on xcb there:
// the X11 versions of the services that manage and dress them apply to them.
bool ownWindowsOnXwayland()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    return !qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || QGuiApplication::platformName() == QLatin1String("xcb");
}

// The clipboard for a client without focus: wlr data-control where the compositor offers
// it (wlroots, KWin). GNOME Shell has none, and its Xwayland bridge goes one way only: X
// clients read the Wayland clipboard, but what an X client without focus puts there never
// reaches Wayland clients, so a Copy's restore through X11 would lose the user's clipboard.
// There the pasteboard refuses, and says so.
std::unique_ptr<Pasteboard> clipboard()
{
    auto dataControl = std::make_unique<DataControlPasteboard>();
    if (dataControl->isAvailable())
        return dataControl;
    return std::make_unique<NullPasteboard>();
}

std::unique_ptr<GlobalKeys> globalKeys()
{
    // KDE's kglobalaccel lives inside KWin and sees every key; elsewhere the Shortcuts
    // page offers what the desktop has instead.
    auto kglobalaccel = std::make_unique<KGlobalAccelKeys>();
    if (kglobalaccel->canGrab())
        return kglobalaccel;
    return nullptr;
}

} // namespace

bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

std::unique_ptr<Platform> createWaylandPlatform()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    auto p = std::make_unique<Platform>();
    p->backendName = QStringLiteral("wayland");
    p->workspace = std::make_unique<WaylandWorkspace>();
    p->accessibility = std::make_unique<x11::AtspiAccessibility>(p->workspace.get());
    p->pasteboard = clipboard();
    p->screens = std::make_unique<QtScreens>();
    p->globalKeys = globalKeys();
    p->keys = createWaylandKeys();
    p->screenGrabber = createPortalScreenGrabber();
    p->focusLocator = createFocusLocator();
    // No raw input reaches a Wayland client: the caret toolbar follows the accessibility bus.
    p->accessibilityEvents = x11::createAtspiAccessibilityEvents();
    // A Wayland compositor always composites.
    p->compositing = std::make_unique<FixedCompositing>(true);
    if (ownWindowsOnXwayland()) {
        p->windowManagement = X11WindowManagement::create();
        p->panelLook = std::make_unique<x11::X11PanelLook>();
    }
    p->session = std::make_unique<WaylandSessionWatch>(*p->workspace, *p->accessibility);
    // The modifier state and the global event monitors of X11 would see X clients only:
    // their Null versions say so.
    p->fillWithNull();
    return p;
}

Backend backend()
{
    return Backend{QStringLiteral("wayland"), isWaylandSession, createWaylandPlatform};
}

} // namespace platform::wayland
