#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class RewriteMode;

/// The system prompts of the AI requests, from the prompt files when present.
namespace Prompts {

/// The text of "<name>.md" from the first of `folders` that has it, trimmed; absent
/// when no folder has it or it is not valid UTF-8. A file there that is not a regular
/// file or holds more than 64 KiB is passed over for the next folder's.
std::optional<QString> load(const QString &name, const QStringList &folders);

/// The system prompt for a run in `mode`, from the files in `folders` (the built-in text
/// where they have none). Files are re-read every time.
QString system(const RewriteMode &mode, const QStringList &folders);
/// The same from searchPaths().
QString system(const RewriteMode &mode);

/// The usual folders, in order: the user's own, next to the executable, the source
/// tree of a build, then the system's data folders.
QStringList searchPaths();

} // namespace Prompts
