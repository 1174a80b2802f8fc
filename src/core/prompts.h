#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class RewriteMode;

/// The system prompts of the AI requests, from the prompt files when present.
namespace Prompts {

/// The text of "<name>.md" from the first prompts folder that has it, trimmed; absent
/// when no folder has it or it is not valid UTF-8. A file there that is not a regular
/// file or holds more than 64 KiB is passed over for the next folder's.
std::optional<QString> load(const QString &name);

/// The system prompt for a run in `mode`. Files are re-read every time.
QString system(const RewriteMode &mode);

/// Folders searched, in order: the user's own, next to the executable, the source
/// tree of a build, then the system's data folders.
QStringList searchPaths();
/// Replaces the folders searched (tests); an empty list restores the default.
void setSearchPathsForTesting(const QStringList &paths);

} // namespace Prompts
