#pragma once

#include "x11selectionowner.h"

#include "platform/keeper/clipboardkeeping.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace platform::x11 {

/// The small process that keeps serving the CLIPBOARD after we exit, where no clipboard
/// manager takes it over (X11 selections live only as long as their owner's process).
/// It receives exactly the targets and bytes to serve, takes the selection, and exits as
/// soon as another client takes it or the display goes away.
namespace ClipboardKeeper {

/// The most a keeper holds; a larger clipboard is not handed to one.
inline constexpr qint64 maxTotalBytes = ClipboardKeeping::maxTotalBytes;
inline constexpr int maxTargets = ClipboardKeeping::maxTypes;

/// The keeper's input: a header line, then per target its name and bytes with lengths.
using ClipboardKeeping::encode;
/// Absent for anything but a complete, well-formed input within the limits above.
using ClipboardKeeping::decode;

/// Where the keeper program is: $TAVRIN_CLIPBOARD_KEEPER, beside our executable, in
/// ../libexec/tavrin/ of an installed tree, or in the build tree. Empty when none exists.
QString programPath();

/// Starts a detached keeper (its own session, no terminal, no inherited files), sends it
/// `targets` and waits until it owns the CLIPBOARD or `timeout` passes. Its process id,
/// or an error text.
using ClipboardKeeping::Started;
Started start(const X11SelectionOwner::Targets &targets, std::chrono::milliseconds timeout);

/// The keeper program's own main: reads standard input, owns, says "ok" on standard
/// output, serves until the selection is lost. Returns the exit code.
int run();

} // namespace ClipboardKeeper

} // namespace platform::x11
