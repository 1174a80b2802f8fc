/*
 * Finds the active window's application, asks the window manager to activate a window, and checks
 * whether an application still exists, all through EWMH properties and messages on one X
 * connection. The nested struct interns its atoms once and wraps property reads, turning failures
 * into zero or empty values that the public methods treat as "unknown". X requests after
 * construction run under its mutex. Opening the accessibility settings is separate and just starts
 * a desktop's own program.
 */
#include "x11workspace.h"

#include "xcbutil_p.h"

#include <xcb/xcb.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace platform::x11 {


struct X11Workspace::Private {
    std::mutex mutex;
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    // Written only in the constructor, so canActivate() can read them without the lock. They stay
    // 0 (no atom) when there is no connection.
    xcb_atom_t activeWindow = 0, wmPid = 0, gtkAppId = 0, utf8 = 0;

    Private()
    {
        const OwnConnection own = openConnection();
        c = own.c;
        if (!c)
            return;
        root = own.root;
        activeWindow = atom("_NET_ACTIVE_WINDOW");
        wmPid = atom("_NET_WM_PID");
        gtkAppId = atom("_GTK_APPLICATION_ID");
        utf8 = atom("UTF8_STRING");
    }
    ~Private()
    {
        if (c)
            xcb_disconnect(c);
    }

    xcb_atom_t atom(const char *name)
    {
        return internAtom(c, name);
    }

    // Reads without deleting, as the property belongs to another client or the window manager. The
    // limit of 1024 units of 4 bytes returns at most 4096 bytes; anything longer is cut.
    Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        return Reply<xcb_get_property_reply_t>(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr));
    }

    // First 32-bit value of the property, or 0 when it is absent, has another format or is empty.
    // Window and pid lookups both rely on 0 meaning none.
    std::uint32_t cardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        auto r = property(window, name, type);
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
            return 0;
        return *static_cast<const std::uint32_t *>(xcb_get_property_value(r.get()));
    }

    QByteArray bytes(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        auto r = property(window, name, type);
        if (!r || r->format != 8)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
    }
};

X11Workspace::X11Workspace()
    : d(std::make_unique<Private>())
{
}

X11Workspace::~X11Workspace() = default;

std::optional<RunningApplication> X11Workspace::frontmostApplication() const
{
    if (!d->c)
        return std::nullopt;
    std::lock_guard lock(d->mutex);
    const xcb_window_t window = d->cardinal(d->root, d->activeWindow, XCB_ATOM_WINDOW);
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;
    RunningApplication app;
    app.window = window;
    // Stays 0 for a window that doesn't state its pid; isRunning() then skips the process test.
    app.pid = d->cardinal(window, d->wmPid, XCB_ATOM_CARDINAL);
    app.identifier = QString::fromUtf8(d->bytes(window, d->gtkAppId, d->utf8));
    if (app.identifier.isEmpty()) {
        // WM_CLASS is "instance\0class\0".
        const QList<QByteArray> parts = d->bytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        // "xterm\0XTerm\0" splits into "xterm", "XTerm" and "", giving XTerm. The instance name
        // serves only when the class is missing or empty.
        if (parts.size() >= 2 && !parts.at(1).isEmpty())
            app.identifier = QString::fromLocal8Bit(parts.at(1));
        else if (!parts.isEmpty())
            app.identifier = QString::fromLocal8Bit(parts.at(0));
    }
    return app;
}

bool X11Workspace::canActivate() const
{
    return d->c && d->activeWindow != XCB_ATOM_NONE;
}

// True means the request was sent, not that the window came to the front; the window manager
// decides that.
bool X11Workspace::activate(const RunningApplication &application)
{
    if (!canActivate() || application.window == 0)
        return false;
    std::lock_guard lock(d->mutex);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(application.window);
    message.type = d->activeWindow;
    message.data.data32[0] = 2; // source: a pager, which window managers obey
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root window with the substructure masks, which is how the window manager
    // receives it.
    xcb_send_event(d->c, 0, d->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(d->c);
    return true;
}

// An application must pass each test its fields allow, so a live process whose window is gone
// counts as ended. With neither pid nor window the answer is true.
bool X11Workspace::isRunning(const RunningApplication &application) const
{
    // Signal 0 only probes. Just ESRCH proves the process is gone; EPERM means it exists under
    // another user.
    if (application.pid > 0 && ::kill(pid_t(application.pid), 0) != 0 && errno == ESRCH)
        return false;
    if (application.window != 0 && d->c) {
        std::lock_guard lock(d->mutex);
        Reply<xcb_get_window_attributes_reply_t> r(
            xcb_get_window_attributes_reply(d->c, xcb_get_window_attributes(d->c, xcb_window_t(application.window)), nullptr));
        // No reply means the window no longer exists or the connection failed.
        if (!r)
            return false;
    }
    return true;
}

bool X11Workspace::openAccessibilitySettings()
{
    // The accessibility pages of the desktops that have one.
    const QList<QStringList> commands = {
        {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")},
        {QStringLiteral("xfce4-accessibility-settings")},
        {QStringLiteral("mate-at-properties")},
    };
    // Tried in order; a program that is not installed or fails to start passes the turn to the
    // next. For a one-word command mid(1) is an empty argument list.
    for (const QStringList &command : commands) {
        const QString program = QStandardPaths::findExecutable(command.first());
        if (!program.isEmpty() && QProcess::startDetached(program, command.mid(1)))
            return true;
    }
    return false;
}

} // namespace platform::x11
