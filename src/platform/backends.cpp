#include "backends.h"

// Each backend folder the build compiles defines its macro (CMakeLists.txt beside this
// file); adding a backend is its folder and one line here.
#ifdef TAVRIN_BACKEND_WAYLAND
#include "wayland/waylandplatform.h"
#endif
#ifdef TAVRIN_BACKEND_X11
#include "x11/x11platform.h"
#endif

namespace platform {

QList<Backend> compiledBackends()
{
    QList<Backend> backends;
    // A Wayland session has an X display too (Xwayland): it is asked first.
#ifdef TAVRIN_BACKEND_WAYLAND
    backends.append(wayland::backend());
#endif
#ifdef TAVRIN_BACKEND_X11
    backends.append(x11::backend());
#endif
    return backends;
}

std::unique_ptr<Platform> createPlatform()
{
    return createPlatform(compiledBackends());
}

QByteArray QtPlatformChoice::forSession(const QByteArray &qpaPlatform, const QByteArray &waylandDisplay,
                                         const QByteArray &sessionType, const QByteArray &display)
{
    if (!qpaPlatform.isEmpty())
        return {};
    if (waylandDisplay.isEmpty() && sessionType != "wayland")
        return {};
    if (!display.isEmpty())
        return QByteArrayLiteral("xcb");
    return waylandDisplay.isEmpty() ? QByteArray() : QByteArrayLiteral("wayland");
}

QtPlatformChoice::QtPlatformChoice()
    : m_chosen(forSession(qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE"), qgetenv("DISPLAY")))
{
    if (!m_chosen.isEmpty())
        qputenv("QT_QPA_PLATFORM", m_chosen);
}

void QtPlatformChoice::forget()
{
    if (!m_chosen.isEmpty() && qgetenv("QT_QPA_PLATFORM") == m_chosen)
        qunsetenv("QT_QPA_PLATFORM");
    m_chosen.clear();
}

} // namespace platform
