#include "caretlog.h"

#include "privatefiles.h"
#include "settingsstore.h"
#include "platform/workspace.h"

#include <buildconfig.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

Q_LOGGING_CATEGORY(lcSelection, BuildConfig::selectionLogCategory)

namespace {
QMutex g_mutex;
QString g_last;
std::atomic<const platform::Workspace *> g_workspace{nullptr};

bool switchedOn()
{
    return SettingsStore::standard().boolean(QStringLiteral("debugCaret")).value_or(false);
}
} // namespace

namespace CaretLog {

QString logFilePath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tavrin/caret.log");
}

void setWorkspace(const platform::Workspace *workspace)
{
    g_workspace.store(workspace);
}

void resetForTesting()
{
    QMutexLocker lock(&g_mutex);
    g_last.clear();
}

void note(const QString &text)
{
    if (!switchedOn())
        return;
    QMutexLocker lock(&g_mutex);
    if (text == g_last)
        return;
    qCInfo(lcSelection).noquote() << text;
    g_last = text;

    QString app = QStringLiteral("?");
    if (const platform::Workspace *ws = g_workspace.load()) {
        if (auto front = ws->frontmostApplication(); front && !front->identifier.isEmpty())
            app = front->identifier;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray line = (stamp + QStringLiteral(" +0000 ") + app + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();

    const QString path = logFilePath();
    // Which applications were in front and when: for the user's eyes only.
    PrivateFiles::makeFolder(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.write(line);
}

void noteLaunch()
{
    if (lcSelection().isInfoEnabled())
        qCInfo(lcSelection).noquote() << QStringLiteral("launched, debugCaret %1").arg(switchedOn() ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace CaretLog
