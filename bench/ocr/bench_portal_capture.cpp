// Screenshot translation in a Wayland session: the trigger to every overlay painted when the
// pictures come from the Screenshot portal, and the portal's own time apart (a bare request:
// the call, its answer, the file deleted; nothing read).
//   bench_portal_capture [--runs N]
// Run it inside a Wayland session: TAVRIN_DESKTOP=sway tests/desktop/session.sh bench_portal_capture
#include "figures.h"
#include "platform/wayland/portalscreengrabber.h"
#include "run/screenregioncapture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

namespace {

QTextStream out(stdout);

/// Waits for one Request's answer and deletes its file.
class BareRequest final : public QObject
{
    Q_OBJECT
public:
    // Tells an answer from a timeout, as both end the waiting loop in bareRequest().
    bool answered = false;
public Q_SLOTS:
    // The response code is not looked at: whatever the portal replies counts as an answer. Without
    // a local file in the results nothing is deleted.
    void onResponse(uint, const QVariantMap &results)
    {
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        if (uri.isLocalFile())
            QFile::remove(uri.toLocalFile());
        answered = true;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

/// The portal alone: call to answer, in ms; negative when it did not answer.
double bareRequest(int n)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = QStringLiteral("bench%1").arg(n);
    // The portal builds its request path from the caller's bus name without the colon and with
    // dots as underscores: ":1.42" becomes "1_42", so run 3 listens at .../request/1_42/bench3.
    QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    BareRequest request;
    // Subscribed before the call goes out; a quick answer could otherwise be sent before anyone
    // listens.
    bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"), path, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &request, SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    // The token must be the one in `path`, or the answer arrives at another object. A new number
    // for each call keeps a late answer from being taken for the next one's.
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    QEventLoop loop;
    QObject::connect(&request, &BareRequest::done, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    // The call's own reply is not read: the result comes as the Response signal, which ends the
    // loop below. Otherwise the 10 s timer does.
    bus.asyncCall(call);
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    // `request` dies with this function, so the subscription is taken back first.
    bus.disconnect(QStringLiteral("org.freedesktop.portal.Desktop"), path, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), &request, SLOT(onResponse(uint, QVariantMap)));
    return request.answered ? ms : -1;
}

QString figures(const QList<double> &samples)
{
    const Stats s = stats(samples);
    return QStringLiteral("median %1 ms, best %2 ms, worst %3 ms").arg(s.median, 0, 'f', 1).arg(s.min, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    // Tavrin's windows are Xwayland's where there is one.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    // Ten runs by default; a given value below 1 or one that is no number becomes 1.
    const int runs = at >= 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : 10;

    // The portal starts its backend with the first request: once before the timing.
    if (bareRequest(0) < 0) {
        out << "the Screenshot portal did not answer\n";
        return 1;
    }
    QList<double> portal;
    // Counts from 1 because 0 was the token of the untimed first request.
    for (int i = 1; i <= runs; ++i) {
        const double ms = bareRequest(i);
        // Requests without an answer come back as -1 and are left out, so the portal's figures may
        // rest on fewer runs than asked for.
        if (ms >= 0)
            portal.append(ms);
    }

    auto grabber = platform::wayland::createPortalScreenGrabber();
    // Holds a reference to the grabber, which is declared first and so is destroyed after it.
    ScreenRegionCapture capture(*grabber);
    QList<double> grabbed, shown;
    for (int i = 0; i < runs; ++i) {
        QEventLoop loop;
        QElapsedTimer timer;
        // Stays negative when no pictures arrive, and the round then adds nothing to `grabbed`.
        double grabMs = -1;
        // Both signals are read from one timer, so the time to the overlays includes the time to
        // the pictures: 120 ms and 180 ms mean 60 ms for showing them.
        const auto onGrab = QObject::connect(&capture, &ScreenRegionCapture::grabbed, &loop, [&] { grabMs = timer.nsecsElapsed() / 1e6; });
        const auto onShown = QObject::connect(&capture, &ScreenRegionCapture::overlaysShown, &loop, [&] {
            shown.append(timer.nsecsElapsed() / 1e6);
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        timer.start();
        // Started after the connections and the timer, so neither signal can be missed. The task
        // is held for the round, while the loop waits for the overlays or for 10 s.
        auto task = capture.captureRegion();
        loop.exec();
        // Disconnected before cancel(), so a late signal cannot add a second figure for this
        // round.
        QObject::disconnect(onGrab);
        QObject::disconnect(onShown);
        if (grabMs >= 0)
            grabbed.append(grabMs);
        capture.cancel();
        // Runs the event loop for another 100 ms so that the cancelled overlays can go away before
        // the next trigger.
        QEventLoop settle;
        QTimer::singleShot(100, &settle, &QEventLoop::quit);
        settle.exec();
    }

    out << QStringLiteral("Screenshot portal on %1, %2 screen(s), %3 runs each:\n")
               .arg(qEnvironmentVariable("TAVRIN_DESKTOP", QStringLiteral("this desktop")))
               .arg(QGuiApplication::screens().size())
               .arg(runs);
    out << QStringLiteral("  the portal alone (call to answer, file deleted): %1\n").arg(figures(portal));
    out << QStringLiteral("  trigger to pictures cut (portal, read, delete, cut): %1\n").arg(figures(grabbed));
    out << QStringLiteral("  trigger to every overlay painted: %1 (budget 250 ms)\n").arg(figures(shown));
    out.flush();
    // Fails when a round showed no overlays within its 10 s; a median over the budget is only
    // there to be read in the output.
    return shown.size() == runs ? 0 : 1;
}

#include "bench_portal_capture.moc"
