#pragma once

#include "platform/keeper/clipboardkeeping.h"

#include <QString>

#include <chrono>

namespace platform::wayland {

/// tavrin-wl-clipboard, the small process that keeps serving a data-control selection
/// after we exit (it dies with the client that set it). It receives exactly the types and
/// bytes to serve, sets its own selection with them, and exits as soon as another
/// selection replaces it or the compositor goes away.
namespace WaylandClipboardKeeper {

/// Where the keeper program is: $TAVRIN_WAYLAND_CLIPBOARD_KEEPER, beside our executable,
/// in ../libexec/tavrin/ of an installed tree, or in the build tree. Empty when none exists.
QString programPath();

/// Starts a detached keeper with `types` and waits until its selection has replaced ours
/// (so the clipboard is never empty in between) or `timeout` passes.
ClipboardKeeping::Started start(const ClipboardKeeping::Types &types, std::chrono::milliseconds timeout);

} // namespace WaylandClipboardKeeper

} // namespace platform::wayland
