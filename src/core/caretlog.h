#pragma once

#include <QLoggingCategory>
#include <QString>

namespace platform {
class Workspace;
}

Q_DECLARE_LOGGING_CATEGORY(lcSelection)

/// The switchable trace of how selections are read and where the toolbar goes.
/// Notes go to the log category "<application id>.selection" (standard error) and,
/// with a time stamp and the frontmost application, to caret.log, while the setting
/// "debugCaret" is on. Callable from any thread.
namespace CaretLog {

void note(const QString &text);
/// One entry with the state of the switch, to the log category only.
void noteLaunch();

/// Where the frontmost application's identifier comes from; null means "?".
/// The workspace must outlive every later note.
void setWorkspace(const platform::Workspace *workspace);

/// `$XDG_STATE_HOME/tavrin/caret.log`, by default under `~/.local/state`.
QString logFilePath();

/// Forgets the last note, as at launch (tests).
void resetForTesting();

} // namespace CaretLog
