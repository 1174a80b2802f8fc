/*
 * Joins both ends of the clipboard hand-over, with start() launching the program and sending it
 * the targets, and run(), inside that program, receiving and serving them.
 */
#include "x11clipboardkeeper.h"

#include <buildconfig.h>

namespace platform::x11::ClipboardKeeper {

static_assert(std::is_same_v<X11SelectionOwner::Targets, ClipboardKeeping::Types>);

QString programPath()
{
    return ClipboardKeeping::findProgram(QStringLiteral("tavrin-clipboard"), "TAVRIN_CLIPBOARD_KEEPER",
                                         QString::fromUtf8(BuildConfig::clipboardKeeperBuildPath));
}

Started start(const X11SelectionOwner::Targets &targets, std::chrono::milliseconds timeout)
{
    return ClipboardKeeping::start(programPath(), QStringLiteral("tavrin-clipboard"), targets, timeout);
}

int run()
{
    std::optional<X11SelectionOwner::Targets> targets = ClipboardKeeping::receive();
    if (!targets)
        return 2;

    X11SelectionOwner owner;
    if (!owner.isConnected() || !owner.own(*targets))
        return 1;
    targets.reset();
    // Reported only once the selection is owned, since start() waits for ownership.
    if (!ClipboardKeeping::reportReady())
        return 1;
    // The hour is no limit on serving: an unsuccessful wait just begins again.
    while (!owner.waitWhileOwning(std::chrono::hours(1))) {
    }
    return 0;
}

} // namespace platform::x11::ClipboardKeeper
