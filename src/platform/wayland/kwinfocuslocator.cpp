/*
 * Learns the active window and the cursor position by having KWin run a small throwaway script
 * that calls back over D-Bus. Both questions go through `Private::ask`, which writes the script to
 * a temporary file, has KWin load and run it, and waits for the report. The report is taken on a
 * second thread, since the asking one is blocked meanwhile, and a mutex and condition variable
 * hand it over. A token counted up per question ties a report to its question, and an answer is
 * kept briefly so that two questions in a row cost one script run.
 */
#include "kwinfocuslocator.h"

#include "kwinfocuslocator_p.h"
#include "waylandfocuslocator.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

namespace platform::wayland {

namespace {
// Applies separately to each D-Bus call of a question and to the wait for the report.
constexpr int answerTimeoutMs = 500;
const QString kwinService = QStringLiteral("org.kde.KWin");
// The script text spells out the same path; the two must change together.
const QString receiverPath = QStringLiteral("/app/tavrin/FocusReport");

QDBusMessage scripting(const QString &method, const QVariantList &args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kwinService, QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"), method);
    m.setArguments(args);
    return m;
}

/// What the script sends: the active window (KWin 6 calls it activeWindow, 5 activeClient)
/// and the cursor, as one JSON text so that no number's D-Bus type is left to the script.
QByteArray scriptText(const QString &service, quint64 token)
{
    // %1 is the token, %2 the unique bus name to call back and %3 our process id. The window's
    // fields are left out when no window is active, which `focusedWindow` relies on.
    return QStringLiteral(
               "var w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;\n"
               "var c = workspace.cursorPos;\n"
               "var r = { token: %1, px: c.x, py: c.y };\n"
               "if (w) { var g = w.frameGeometry; r.x = g.x; r.y = g.y; r.w = g.width; r.h = g.height;"
               " r.pid = w.pid; r.x11 = !!w.windowId; r.own = w.pid === %3; }\n"
               "callDBus('%2', '/app/tavrin/FocusReport', 'app.tavrin.FocusReport', 'report', JSON.stringify(r));\n")
        .arg(token)
        .arg(service)
        .arg(QCoreApplication::applicationPid())
        .toUtf8();
}
} // namespace

struct KWinFocusLocator::Private {
    QThread thread;
    KWinFocusReceiver *receiver = nullptr;
    QDBusConnection bus{QString()};
    QTemporaryDir dir;
    // Raised before use, so the first question has token 1. An empty or unreadable report reads as
    // token 0 and matches no question.
    quint64 token = 0;
    bool ready = false;
    QJsonObject recent; ///< the last answer, for the question that follows at once
    QElapsedTimer recentAge;

    Private()
    {
        // A connection of its own, whose calls reach the receiver on its thread while the
        // main thread waits.
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tavrin-focus-locator"));
        // Leaves `receiver` null and `ready` false; `ask` checks `ready` before it touches the
        // receiver.
        if (!bus.isConnected() || !dir.isValid())
            return;
        receiver = new KWinFocusReceiver;
        // D-Bus calls run on the thread their object lives in. Left on the asking thread, the
        // report could not be delivered while that thread waits for it.
        receiver->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, receiver, &QObject::deleteLater);
        thread.setObjectName(QStringLiteral("kwin focus"));
        thread.start();
        ready = bus.registerObject(receiverPath, receiver, QDBusConnection::ExportScriptableSlots);
    }
    ~Private()
    {
        // Taken off the bus first, so no new report is directed at the receiver while its thread
        // ends and deletes it.
        if (bus.isConnected())
            bus.unregisterObject(receiverPath);
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("tavrin-focus-locator"));
    }

    /// One report of the script; empty when KWin did not answer in time.
    QJsonObject ask()
    {
        if (!ready)
            return {};
        // The pointer and the window are asked one after the other to place one card.
        constexpr int freshMs = 150;
        // An empty answer is reused as well: when KWin has just failed to answer, a second
        // question 20 ms later returns empty at once instead of waiting again.
        if (recentAge.isValid() && recentAge.elapsed() < freshMs)
            return recent;
        const quint64 mine = ++token;
        // Process id and token keep the name unique, for example tavrin-focus-4321-3 for the third
        // script of process 4321, so a script that is still loaded does not clash with the next.
        const QString plugin = QStringLiteral("tavrin-focus-%1-%2").arg(QCoreApplication::applicationPid()).arg(mine);
        const QString path = dir.filePath(plugin + QStringLiteral(".js"));
        {
            // The block closes the file, which flushes it to disk before KWin is told to read it.
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(scriptText(bus.baseService(), mine)) < 0)
                return {};
        }
        const QDBusReply<int> id = bus.call(scripting(QStringLiteral("loadScript"), {path, plugin}), QDBus::Block, answerTimeoutMs);
        QJsonObject answer;
        if (id.isValid() && id.value() >= 0) {
            // KWin 6 runs one script through its object; KWin 5 registers that object only
            // once the script runs, started with the others loaded and not yet running.
            QDBusMessage run = QDBusMessage::createMethodCall(kwinService, QStringLiteral("/Scripting/Script%1").arg(id.value()),
                                                              QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"));
            if (bus.call(run, QDBus::Block, answerTimeoutMs).type() != QDBusMessage::ReplyMessage)
                bus.call(scripting(QStringLiteral("start"), {}), QDBus::Block, answerTimeoutMs);
            std::unique_lock lock(receiver->mutex);
            // The condition is tested before the first wait, so a report that came in while `run`
            // was still being answered is not missed.
            receiver->arrived.wait_for(lock, std::chrono::milliseconds(answerTimeoutMs), [&] {
                const QJsonObject last = QJsonDocument::fromJson(receiver->last.toUtf8()).object();
                // A late report of an earlier question carries a lower token and is passed over.
                // JSON numbers are doubles, which hold such a counter exactly up to 2^53.
                if (quint64(last.value(QLatin1String("token")).toDouble()) != mine)
                    return false;
                answer = last;
                return true;
            });
        }
        // Done even when loading failed or timed out, since KWin may have loaded the script after
        // we stopped waiting.
        bus.call(scripting(QStringLiteral("unloadScript"), {plugin}), QDBus::Block, answerTimeoutMs);
        QFile::remove(path);
        recent = answer;
        recentAge.start();
        return answer;
    }
};

KWinFocusLocator::KWinFocusLocator() : d(std::make_unique<Private>()) {}

KWinFocusLocator::~KWinFocusLocator() = default;

bool KWinFocusLocator::isRunning()
{
    // Asks on the shared session bus, so this works without a locator and its thread.
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kwinService);
}

bool KWinFocusLocator::isAvailable() const
{
    return d->ready;
}

std::optional<FocusedWindow> KWinFocusLocator::focusedWindow()
{
    const QJsonObject r = d->ask();
    // `w` is the frame's width, present when a window was active. A window of our own process
    // counts as no focused window.
    if (!r.contains(QLatin1String("w")) || r.value(QLatin1String("own")).toBool())
        return std::nullopt;
    FocusedWindow window;
    window.frame = layoutToScreenSpace(QRectF(r.value(QLatin1String("x")).toDouble(), r.value(QLatin1String("y")).toDouble(),
                                              r.value(QLatin1String("w")).toDouble(), r.value(QLatin1String("h")).toDouble()));
    window.pid = qint64(r.value(QLatin1String("pid")).toDouble());
    window.isX11Client = r.value(QLatin1String("x11")).toBool();
    return window;
}

std::optional<QPointF> KWinFocusLocator::pointer()
{
    const QJsonObject r = d->ask();
    // Missing only when there was no answer: the cursor is reported even with no active window or
    // with one of ours.
    if (!r.contains(QLatin1String("px")))
        return std::nullopt;
    return layoutToScreenSpace(QPointF(r.value(QLatin1String("px")).toDouble(), r.value(QLatin1String("py")).toDouble()));
}

} // namespace platform::wayland
