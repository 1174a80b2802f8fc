// `tavrin selection [--after SECONDS]`: what a translation run would read from the
// frontmost application, with the diagnostic lines of the read. How a user finds out
// why reading fails in one application.

#include "cli.h"

#include "core/settingsstore.h"
#include "platform/exitsignals.h"
#include "platform/platform.h"
#include "composition/composition.h"
#include "core/caretlog.h"
#include "text/textbridge.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <unistd.h>

namespace Cli {

namespace {

QCoro::Task<std::optional<QString>> readAfter(TextBridge &bridge, int delayMs)
{
    if (delayMs > 0) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(delayMs);
        co_await timer;
    }
    co_return co_await bridge.selectedText();
}

QString foundBy(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("read: accessibility selected text")) || line.startsWith(QLatin1String("read: accessibility range")))
            return QStringLiteral("accessibility");
        if (line.startsWith(QLatin1String("read: copied (try ")))
            return QStringLiteral("Copy (Ctrl+C), try %1").arg(line.mid(18, 1));
    }
    return QString();
}

} // namespace

int selectionCommand(Composition &root, const QStringList &args)
{
    const Command &self = *find(QStringLiteral("selection"));
    double after = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--after") && i + 1 < args.size()) {
            bool ok = false;
            after = args.at(++i).toDouble(&ok);
            if (!ok || !std::isfinite(after) || after < 0 || after > 3600)
                return usage(self);
        } else {
            return usage(self);
        }
    }

    // The read's diagnostic lines are wanted here whatever the user's "debugCaret" says;
    // they go to a private profile so the user's settings and caret.log stay as they are.
    QTemporaryDir profile;
    if (!profile.isValid()) {
        err(QStringLiteral("tavrin: cannot create a temporary folder"));
        return exitFailure;
    }
    qputenv("XDG_STATE_HOME", profile.filePath(QStringLiteral("state")).toLocal8Bit());
    SettingsStore::setStandardFilePath(profile.filePath(QStringLiteral("settings.json")));
    if (!SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true))
        err(QStringLiteral("tavrin: cannot switch the diagnostic lines on; they are left out"));
    CaretLog::Capture log;

    // Made here, after the switch to the private profile: the log's view of the desktop with it.
    platform::Platform *services = &root.platform();
    if (!services->accessibility->hasService() && !services->keys->canPostKeys()) {
        if (services->backendName == QLatin1String("null"))
            err(QStringLiteral("tavrin: no desktop session here (neither DISPLAY nor WAYLAND_DISPLAY is set)"));
        else
            err(QStringLiteral("tavrin: this %1 session has no accessibility bus and lets no keys be sent for Copy; "
                               "nothing can be read").arg(services->backendName));
        return exitFailure;
    }
    out(QStringLiteral("session: ") + services->backendName);
    if (!services->accessibility->isProcessTrusted())
        out(QStringLiteral("accessibility: the accessibility bus is off or unreachable; only Copy can read"));
    if (after > 0)
        out(QStringLiteral("reading the selection in %1 s: switch to the application now").arg(after));

    // Ended by a signal mid-read: the user's clipboard is put back and kept before we go.
    platform::ExitSignals exitSignals([&root](int number) {
        root.handOverClipboard();
        ::_exit(128 + number);
    });

    int code = exitFailure;
    {
        const std::optional<QString> text = QCoro::waitFor(readAfter(root.bridge(), int(std::lround(after * 1000))));
        const QStringList lines = log.take();
        if (const auto front = services->workspace->frontmostApplication())
            out(QStringLiteral("application: %1 (pid %2)").arg(front->identifier.isEmpty() ? QStringLiteral("?") : front->identifier).arg(front->pid));
        else
            out(QStringLiteral("application: none"));
        for (const QString &line : lines)
            out(QStringLiteral("log: ") + line);
        if (text) {
            const QString how = foundBy(lines);
            out(QStringLiteral("found by: ") + (how.isEmpty() ? QStringLiteral("?") : how));
            out(QStringLiteral("text: ") + *text);
            code = 0;
        } else {
            out(QStringLiteral("found by: nothing (no selection could be read)"));
        }
    }
    // The restored clipboard is served by this process: it must outlive it.
    root.handOverClipboard();
    for (const QString &line : log.take())
        out(QStringLiteral("log: ") + line);
    return code;
}

} // namespace Cli
