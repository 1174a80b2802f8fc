/*
 * Ties the shared ClipboardKeeping code to the Wayland keeper by supplying its program name,
 * environment variable and build path.
 */
#include "waylandclipboardkeeper.h"

#include <buildconfig.h>

namespace platform::wayland::WaylandClipboardKeeper {

namespace {
const QString programName = QStringLiteral("tavrin-wl-clipboard");
}

QString programPath()
{
    return ClipboardKeeping::findProgram(programName, "TAVRIN_WAYLAND_CLIPBOARD_KEEPER",
                                         QString::fromUtf8(BuildConfig::waylandClipboardKeeperBuildPath));
}

ClipboardKeeping::Started start(const ClipboardKeeping::Types &types, std::chrono::milliseconds timeout)
{
    // The path is looked up again at each start, as nothing is cached here.
    return ClipboardKeeping::start(programPath(), programName, types, timeout);
}

} // namespace platform::wayland::WaylandClipboardKeeper
