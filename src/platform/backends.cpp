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

} // namespace platform
