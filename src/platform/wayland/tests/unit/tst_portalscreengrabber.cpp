// The Screenshot portal's client against a portal of the test's own on a private bus: every
// way the portal can answer (a picture, none, a bad one, a refusal, too late, before its
// reply), and the portal's file gone after each.
#include "platform/wayland/portalscreengrabber.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

using platform::ScreenGrab;
using Failure = ScreenGrab::Failure;
using PermissionTable = QMap<QString, QStringList>;

namespace {

enum class Answer {
    Picture,      ///< the desktop's picture at scale 2, answered after the call's reply
    Early,        ///< the same, answered before the call's reply
    MissingFile,  ///< a file name that is not there
    BadImage,     ///< a file that is no image
    WrongShape,   ///< a picture of other screens
    Cancelled,    ///< the user closed the dialog
    Denied,       ///< the permission store says no
    Late,         ///< a picture, after the client has given up
};

/// The portal's Screenshot interface and its permission store, as xdg-desktop-portal has
/// them, on a connection of their own.
class FakePortal final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    FakePortal(QDBusConnection bus, QString dir)
        : m_bus(std::move(bus))
        , m_dir(std::move(dir))
    {
    }

    Answer answer = Answer::Picture;
    QImage picture;
    QString file;         ///< the last file named in an answer
    bool answered = false;
    QVariantMap options;  ///< of the last call
    QString requestPath;  ///< of the last call, as the documented path is made

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &callOptions, const QDBusMessage &message)
    {
        options = callOptions;
        QString sender = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, callOptions.value(QStringLiteral("handle_token")).toString());
        file = QDir(m_dir).filePath(QStringLiteral("Screenshot-%1.png").arg(++m_calls));
        switch (answer) {
        case Answer::Picture:
        case Answer::Early:
            picture.save(file, "PNG");
            break;
        case Answer::WrongShape:
            picture.copy(0, 0, picture.width() / 2, picture.height()).save(file, "PNG");
            break;
        case Answer::BadImage: {
            QFile bad(file);
            bad.open(QIODevice::WriteOnly);
            bad.write("\x89PNG\r\n\x1a\n this is not the rest of a picture");
            break;
        }
        case Answer::MissingFile:
        case Answer::Cancelled:
        case Answer::Denied:
            break;
        case Answer::Late:
            picture.save(file, "PNG");
            // Written now, announced after the client has stopped waiting.
            QTimer::singleShot(3000, this, [this] { respond(0, file); });
            return QDBusObjectPath(requestPath);
        }
        const uint response = answer == Answer::Cancelled ? 1 : answer == Answer::Denied ? 2 : 0;
        const QString named = response == 0 ? file : QString();
        if (answer == Answer::Early) {
            respond(response, named);
        } else {
            QTimer::singleShot(0, this, [this, response, named] { respond(response, named); });
        }
        return QDBusObjectPath(requestPath);
    }

private:
    void respond(uint response, const QString &named)
    {
        QDBusMessage signal = QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        if (!named.isEmpty())
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(named).toString());
        signal << response << results;
        answered = m_bus.send(signal);
    }

    QDBusConnection m_bus;
    QString m_dir;
    int m_calls = 0;
};

/// The permission store's table of screenshots.
class FakePermissionStore final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.PermissionStore")
public:
    explicit FakePermissionStore(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }
    PermissionTable screenshot;

public Q_SLOTS:
    void Lookup(const QString &table, const QString &id, const QDBusMessage &message)
    {
        message.setDelayedReply(true);
        if (table != QLatin1String("screenshot") || id != QLatin1String("screenshot") || screenshot.isEmpty()) {
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("No entry")));
            return;
        }
        m_bus.send(message.createReply(QVariantList{QVariant::fromValue(screenshot), QVariant::fromValue(QDBusVariant(QVariant(0u)))}));
    }
    void DeletePermission(const QString &table, const QString &id, const QString &app)
    {
        if (table == QLatin1String("screenshot") && id == QLatin1String("screenshot"))
            screenshot.remove(app);
    }

private:
    QDBusConnection m_bus;
};

/// The desktop as the screens of this process cover it, at scale 2, in colours that tell
/// where each pixel was.
QImage desktopPicture()
{
    QRect box;
    for (const platform::ScreenArea &area : platform::qtScreenAreas())
        box = box.united(area.nativeGeometry);
    QImage image(box.size() * 2, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 251, y % 241, (x + y) % 7 * 30));
    return image;
}

ScreenGrab grabNow(platform::ScreenGrabber &grabber)
{
    return QCoro::waitFor(grabber.grabScreens());
}

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Failure)

class TestPortalScreenGrabber : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        qDBusRegisterMetaType<PermissionTable>();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        // A bus that starts nothing by itself: the system's portal must not answer for the fake.
        QVERIFY(m_dir.isValid());
        const QString config = QDir(m_dir.path()).filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>");
        file.close();
        m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        while (m_daemon.waitForReadyRead(10000) && !m_daemon.canReadLine()) {
        }
        const QString address = QString::fromUtf8(m_daemon.readLine().trimmed());
        QVERIFY(!address.isEmpty());
        m_portalBus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
        m_clientBus = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        QVERIFY(m_portalBus.isConnected() && m_clientBus.isConnected());
        QVERIFY(m_dir.isValid());
        m_portal = std::make_unique<FakePortal>(m_portalBus, m_dir.path());
        m_store = std::make_unique<FakePermissionStore>(m_portalBus);
        // The client asks the store with a blocking call: the fakes answer from a thread of their own.
        m_portal->moveToThread(&m_thread);
        m_store->moveToThread(&m_thread);
        m_thread.start();
        QVERIFY(m_portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(m_portalBus.registerObject(QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), m_store.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(m_portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        QVERIFY(m_portalBus.registerService(QStringLiteral("org.freedesktop.impl.portal.PermissionStore")));
        m_portal->picture = desktopPicture();
    }

    void cleanupTestCase()
    {
        m_portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        m_portalBus.unregisterObject(QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"));
        m_thread.quit();
        m_thread.wait();
        m_portal.reset();
        m_store.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(10000);
        }
    }

    void init() { m_store->screenshot.clear(); }

    void answers_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("detail");
        QTest::newRow("picture") << Answer::Picture << Failure::None << QString();
        QTest::newRow("answer before the reply") << Answer::Early << Failure::None << QString();
        QTest::newRow("missing file") << Answer::MissingFile << Failure::Failed << QStringLiteral("picture could not be read");
        QTest::newRow("bad image") << Answer::BadImage << Failure::Failed << QStringLiteral("picture could not be read");
        QTest::newRow("picture of other screens") << Answer::WrongShape << Failure::Failed << QStringLiteral("does not fit the screens");
        QTest::newRow("cancelled") << Answer::Cancelled << Failure::Cancelled << QStringLiteral("cancelled");
        QTest::newRow("denied") << Answer::Denied << Failure::Denied << QStringLiteral("denied to applications without a sandbox");
        QTest::newRow("late answer") << Answer::Late << Failure::TimedOut << QStringLiteral("did not answer within 1500 ms");
    }

    void answers()
    {
        QFETCH(Answer, answer);
        QFETCH(Failure, failure);
        QFETCH(QString, detail);
        m_portal->answer = answer;
        m_portal->answered = false;
        if (answer == Answer::Denied)
            m_store->screenshot.insert(QString(), {QStringLiteral("no")});
        auto grabber = platform::wayland::createPortalScreenGrabber(m_clientBus, std::chrono::milliseconds(1500));
        QVERIFY(grabber->isAvailable());
        QCOMPARE(grabber->isPermitted(), answer != Answer::Denied);

        const ScreenGrab grab = grabNow(*grabber);
        QCOMPARE(grab.failure, failure);
        QVERIFY2(grab.detail.contains(detail), qPrintable(grab.detail));
        // Asked without the portal's dialog, on the path the client watched from the start.
        QCOMPARE(m_portal->options.value(QStringLiteral("interactive")), QVariant(false));
        QVERIFY(!m_portal->options.value(QStringLiteral("handle_token")).toString().isEmpty());

        if (failure == Failure::None) {
            const QList<QScreen *> screens = QGuiApplication::screens();
            QCOMPARE(grab.shots.size(), screens.size());
            const QList<platform::ScreenArea> areas = platform::qtScreenAreas();
            QRect box;
            for (const auto &area : areas)
                box = box.united(area.nativeGeometry);
            for (qsizetype i = 0; i < screens.size(); ++i) {
                QCOMPARE(grab.shots.at(i).screen.data(), screens.at(i));
                QImage image = grab.shots.at(i).image;
                QCOMPARE(image.devicePixelRatio(), 2.0 * screens.at(i)->devicePixelRatio());
                image.setDevicePixelRatio(1.0);
                const QRect native = areas.at(i).nativeGeometry.translated(-box.topLeft());
                QCOMPARE(image.convertToFormat(QImage::Format_RGB32),
                         m_portal->picture.copy(QRect(native.topLeft() * 2, native.size() * 2)));
            }
        }
        // The portal's file never stays behind: also when it came after the client gave up.
        if (answer == Answer::Late)
            QTRY_VERIFY_WITH_TIMEOUT(m_portal->answered, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_portal->file), 5000);
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files), QStringList());
    }

    void refusalIsLiftedForThePortalToAsk()
    {
        auto grabber = platform::wayland::createPortalScreenGrabber(m_clientBus);
        // Nothing stored: the portal decides, so we try.
        QVERIFY(grabber->isPermitted());
        QVERIFY(!grabber->openPermissionSettings());
        m_store->screenshot.insert(QStringLiteral("org.example.Other"), {QStringLiteral("no")});
        m_store->screenshot.insert(QString(), {QStringLiteral("no")});
        QVERIFY(!grabber->isPermitted());
        // The user's click removes our refusal alone; the next screenshot's dialog asks them.
        QVERIFY(grabber->openPermissionSettings());
        QVERIFY(grabber->isPermitted());
        QCOMPARE(m_store->screenshot, (PermissionTable{{QStringLiteral("org.example.Other"), {QStringLiteral("no")}}}));
    }

    void noPortal()
    {
        // A bus without a portal: said at once, not after the wait.
        QVERIFY(m_portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
        const auto restore = qScopeGuard([this] { m_portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")); });
        auto grabber = platform::wayland::createPortalScreenGrabber(m_clientBus, std::chrono::seconds(20));
        QVERIFY(!grabber->isAvailable());
        QElapsedTimer timer;
        timer.start();
        const ScreenGrab grab = grabNow(*grabber);
        QCOMPARE(grab.failure, Failure::Unavailable);
        QVERIFY2(grab.detail.contains(QStringLiteral("refused the call")), qPrintable(grab.detail));
        QVERIFY(timer.elapsed() < 15000);
    }

private:
    QProcess m_daemon;
    QThread m_thread;
    QTemporaryDir m_dir;
    QDBusConnection m_portalBus{QString()};
    QDBusConnection m_clientBus{QString()};
    std::unique_ptr<FakePortal> m_portal;
    std::unique_ptr<FakePermissionStore> m_store;
};

QTEST_MAIN(TestPortalScreenGrabber)
#include "tst_portalscreengrabber.moc"
