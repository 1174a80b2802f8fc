#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace platform {

/// A clipboard keeper is a small detached process that keeps serving a clipboard this
/// process owned after it exits, where selections live only as long as their owner (X11,
/// Wayland). This is what every keeper shares: its input, its start, and its side of both.
namespace ClipboardKeeping {

/// The types (X targets, MIME types) and the bytes served under each, in order.
using Types = QList<std::pair<QString, QByteArray>>;

/// The most a keeper holds; a larger clipboard is not handed to one.
inline constexpr qint64 maxTotalBytes = qint64(1) << 31;
inline constexpr int maxTypes = 4096;

/// The keeper's input: a header line, then per type its name and bytes with lengths.
QByteArray encode(const Types &types);
/// Absent for anything but a complete, well-formed input within the limits above.
std::optional<Types> decode(const QByteArray &input);

/// Where the keeper program `name` is: $`overrideVariable` (tests), beside our
/// executable, in ../libexec/tavrin/ of an installed tree, or `buildPath` in the build
/// tree. Empty when none exists.
QString findProgram(const QString &name, const char *overrideVariable, const QString &buildPath);

/// Starts `program` detached (its own session, no terminal, no inherited files), sends it
/// `types` and waits until it says it owns the clipboard or `timeout` passes. Its process
/// id, or an error text; `name` is how the error calls a missing program.
struct Started {
    qint64 pid = 0;
    QString error; ///< empty on success
};
Started start(const QString &program, const QString &name, const Types &types, std::chrono::milliseconds timeout);

/// The keeper's side. First: keeps nothing of its parent's but standard input and output,
/// ignores SIGPIPE and SIGHUP, reads and decodes its input. Absent for bad, empty or too
/// large input.
std::optional<Types> receive();
/// Says "ok" once it owns the clipboard, and closes standard input and output: false when
/// its starter is gone.
bool reportReady();

} // namespace ClipboardKeeping

} // namespace platform
