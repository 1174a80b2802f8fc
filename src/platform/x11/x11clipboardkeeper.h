#pragma once

#include "x11selectionowner.h"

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
inline constexpr qint64 maxTotalBytes = qint64(1) << 31;
inline constexpr int maxTargets = 4096;

/// The keeper's input: a header line, then per target its name and bytes with lengths.
QByteArray encode(const X11SelectionOwner::Targets &targets);
/// Absent for anything but a complete, well-formed input within the limits above.
std::optional<X11SelectionOwner::Targets> decode(const QByteArray &input);

/// Where the keeper program is: $TAVRIN_CLIPBOARD_KEEPER, beside our executable, in
/// ../libexec/tavrin/ of an installed tree, or in the build tree. Empty when none exists.
QString programPath();

/// Starts a detached keeper (its own session, no terminal, no inherited files), sends it
/// `targets` and waits until it owns the CLIPBOARD or `timeout` passes. Its process id,
/// or an error text.
struct Started {
    qint64 pid = 0;
    QString error; ///< empty on success
};
Started start(const X11SelectionOwner::Targets &targets, std::chrono::milliseconds timeout);

/// The keeper program's own main: reads standard input, owns, says "ok" on standard
/// output, serves until the selection is lost. Returns the exit code.
int run();

} // namespace ClipboardKeeper

} // namespace platform::x11
