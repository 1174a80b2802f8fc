#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcSelection)

/// The switchable trace of how selections are read and where the toolbar goes.
/// Notes go to the log category "<application id>.selection" (standard error) and,
/// with a time stamp and the frontmost application, to caret.log, while the setting
/// "debugCaret" is on. Callable from any thread.
namespace CaretLog {

void note(const QString &text);
/// One entry with the state of the switch, to the log category only.
void noteLaunch();

/// Names the application in front on each line of caret.log; no function, or an empty
/// name, writes "?". It is called on the noting thread while the log is locked, so it
/// must not note. Whatever it reads must outlive it here: hand over an empty function
/// before that goes away.
void setFrontmostApplication(std::function<QString()> name);

/// `$XDG_STATE_HOME/tavrin/caret.log`, by default under `~/.local/state`.
QString logFilePath();

/// While it lives, the notes of this process (the log category's messages) are kept
/// here, or handed to a sink, and the log starts afresh as at launch at both ends: the
/// first note is never dropped as a repeat of one made before. With `Echo::off` the
/// notes no longer reach the message handler installed before (standard error); every
/// other message still does. Captures may nest; the inner one sees the notes first.
class Capture final
{
public:
    enum class Echo { off, on };

    explicit Capture(Echo echo = Echo::off);
    /// Each note goes to `sink` as it is made, on the noting thread, instead of being
    /// kept; the sink must not log.
    explicit Capture(std::function<void(const QString &note)> sink, Echo echo = Echo::off);
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    /// The notes kept since the last call.
    QStringList take();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace CaretLog
