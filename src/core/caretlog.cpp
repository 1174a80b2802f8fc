/*
 * Writes diagnostic notes to a log category and a file, and lets a Capture intercept them. note()
 * drops text when the setting is off or it equals the last note, logs it, then appends a stamped
 * line. Captures form a linked stack behind one message handler, captureNotes(). Locks nest in one
 * order: g_mutex, held while note() logs, then g_captureMutex in the handler, then a capture's own
 * mutex.
 */
#include "caretlog.h"

#include "privatefiles.h"
#include "settingsstore.h"

#include <buildconfig.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

Q_LOGGING_CATEGORY(lcSelection, BuildConfig::selectionLogCategory)

struct CaretLog::Capture::Private {
    std::function<void(const QString &)> sink;
    Echo echo;
    Private *outer = nullptr;
    QMutex mutex;
    QStringList kept;

    void keep(const QString &note)
    {
        // The sink runs while captureNotes() holds g_captureMutex, so creating or destroying a
        // Capture in it would deadlock.
        if (sink) {
            sink(note);
            return;
        }
        QMutexLocker lock(&mutex);
        kept << note;
    }
};

namespace {
// Held across a note: repeats are told apart and lines written whole.
QMutex g_mutex;
QString g_last;
std::function<QString()> g_frontmost;

// The captures, innermost first, and the message handler they were installed over.
QMutex g_captureMutex;
CaretLog::Capture::Private *g_capture = nullptr;
QtMessageHandler g_previousHandler = nullptr;

bool switchedOn()
{
    return SettingsStore::standard().boolean(QStringLiteral("debugCaret")).value_or(false);
}

void forgetLast()
{
    QMutexLocker lock(&g_mutex);
    g_last.clear();
}

void captureNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&g_captureMutex);
        previous = g_previousHandler;
        if (context.category && qstrcmp(context.category, BuildConfig::selectionLogCategory) == 0) {
            for (CaretLog::Capture::Private *capture = g_capture; capture; capture = capture->outer) {
                capture->keep(message);
                // Echo::off ends the walk: outer captures miss the note as well as the previous
                // handler.
                if (capture->echo == CaretLog::Capture::Echo::off)
                    return;
            }
        }
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

namespace CaretLog {

QString logFilePath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset, so "state" still gives the folder under the home
    // directory.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tavrin/caret.log");
}

void setFrontmostApplication(std::function<QString()> name)
{
    QMutexLocker lock(&g_mutex);
    g_frontmost = std::move(name);
}

void note(const QString &text)
{
    if (!switchedOn())
        return;
    QMutexLocker lock(&g_mutex);
    // Only the note just before counts as a repeat: A, A, B, A writes A, B, A.
    if (text == g_last)
        return;
    qCInfo(lcSelection).noquote() << text;
    g_last = text;

    QString app = g_frontmost ? g_frontmost() : QString();
    if (app.isEmpty())
        app = QStringLiteral("?");
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray line = (stamp + QStringLiteral(" +0000 ") + app + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();

    const QString path = logFilePath();
    // Which applications were in front and when: for the user's eyes only.
    PrivateFiles::makeFolder(QFileInfo(path).absolutePath());
    QFile file(path);
    // The permissions apply when the file is created. If it cannot be opened, the line has still
    // reached the log category.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.write(line);
}

void noteLaunch()
{
    if (lcSelection().isInfoEnabled())
        qCInfo(lcSelection).noquote() << QStringLiteral("launched, debugCaret %1").arg(switchedOn() ? QStringLiteral("true") : QStringLiteral("false"));
}

Capture::Capture(Echo echo)
    : Capture(nullptr, echo)
{
}

Capture::Capture(std::function<void(const QString &note)> sink, Echo echo)
    : d(std::make_unique<Private>())
{
    d->sink = std::move(sink);
    d->echo = echo;
    // Done before g_captureMutex is taken: note() locks g_mutex first, and the opposite order
    // could deadlock.
    forgetLast();
    QMutexLocker lock(&g_captureMutex);
    // Only the outermost capture installs the handler; a nested one would record captureNotes() as
    // the previous handler, which would then call itself without end.
    if (!g_capture)
        g_previousHandler = qInstallMessageHandler(captureNotes);
    d->outer = g_capture;
    g_capture = d.get();
}

Capture::~Capture()
{
    {
        QMutexLocker lock(&g_captureMutex);
        // Makes the next outer capture current, so captures must be destroyed in the reverse order
        // of their creation.
        g_capture = d->outer;
        if (!g_capture) {
            qInstallMessageHandler(g_previousHandler);
            g_previousHandler = nullptr;
        }
    }
    forgetLast();
}

QStringList Capture::take()
{
    QMutexLocker lock(&d->mutex);
    return std::exchange(d->kept, {});
}

} // namespace CaretLog
