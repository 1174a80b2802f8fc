// The accessibility bus's switch as A11yStatus sees it, against a private session bus on
// which the test plays the bus launcher's org.a11y.Bus.

#include "platform/atspi/a11ystatus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gio/gio.h>
#include <QProcess>
#include <QtTest>

using platform::x11::A11yStatus;

/// org.a11y.Status with its IsEnabled property; every read and write is counted.
class FakeBusStatus final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled WRITE setEnabled)
public:
    bool enabled = false;
    int reads = 0;
    int writes = 0;

    bool isEnabled()
    {
        ++reads;
        return enabled;
    }
    void setEnabled(bool on)
    {
        ++writes;
        enabled = on;
    }
    /// What the bus launcher sends when the switch changes.
    void announce(bool on)
    {
        enabled = on;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.a11y.Status") << QVariantMap{{QStringLiteral("IsEnabled"), on}} << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }
};

/// xfconfd's org.xfce.Xfconf, which records what is set.
class FakeXfconf final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.xfce.Xfconf")
public:
    QStringList set;

public Q_SLOTS:
    void SetProperty(const QString &channel, const QString &property, const QDBusVariant &value)
    {
        set << channel + u' ' + property + u'=' + value.variant().toString();
    }
};

class TestA11yStatus : public QObject
{
    Q_OBJECT

    QProcess m_daemon;
    QTemporaryDir m_dir;
    FakeBusStatus m_status;

    bool registerBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject(QStringLiteral("/org/a11y/bus"), &m_status,
                                  QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.a11y.Bus"));
    }
    void unregisterBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.a11y.Bus"));
        bus.unregisterObject(QStringLiteral("/org/a11y/bus"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A bus of our own (the first use of the session bus connects to it), and no
        // desktop settings of the user's touched.
        qputenv("GSETTINGS_BACKEND", "memory");
        // Without the system's service files: nothing may start the real bus launcher.
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("services")));
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=%1</listen><servicedir>%1/services</servicedir>\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n").arg(m_dir.path()).toUtf8());
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        QVERIFY(m_daemon.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return m_daemon.canReadLine(); }, 10000));
        const QByteArray address = m_daemon.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }
    void cleanupTestCase()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
    }

    void followsTheBusWithoutAskingPerUse()
    {
        unregisterBus();
        {
            A11yStatus status;
            QCOMPARE(status.state(), A11yStatus::State::noBus);
        }

        m_status.enabled = false;
        A11yStatus status;
        QCOMPARE(status.state(), A11yStatus::State::noBus);
        // The launcher appears: asked once.
        QVERIFY(registerBus());
        QTRY_COMPARE_WITH_TIMEOUT(status.state(), A11yStatus::State::disabled, 5000);
        const int reads = m_status.reads;
        QVERIFY(reads >= 1);

        // Switched on by someone else: taken from the announcement.
        m_status.announce(true);
        QTRY_COMPARE_WITH_TIMEOUT(status.state(), A11yStatus::State::enabled, 5000);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(status.state(), A11yStatus::State::enabled);
        QCoreApplication::processEvents();
        QCOMPARE(m_status.reads, reads);

        m_status.announce(false);
        QTRY_COMPARE_WITH_TIMEOUT(status.state(), A11yStatus::State::disabled, 5000);

        // Asking switches it on.
        const int writes = m_status.writes;
        // The fake answers on this thread, so the blocking call runs in a helper thread.
        std::atomic<int> after{-1};
        QThread *asker = QThread::create([&] { after = int(status.enable()); });
        asker->start();
        QTRY_VERIFY_WITH_TIMEOUT(asker->isFinished(), 10000);
        delete asker;
        QCOMPARE(m_status.writes, writes + 1);
        QVERIFY(m_status.enabled);
        QCOMPARE(A11yStatus::State(after.load()), A11yStatus::State::enabled);

        // The launcher goes away: no bus.
        unregisterBus();
        QTRY_COMPARE_WITH_TIMEOUT(status.state(), A11yStatus::State::noBus, 5000);
    }

    void turningOnSetsTheDesktopsOwnSwitches()
    {
        // So that the desktop's own accessibility dialog agrees with what was done.
        QVERIFY(registerBus());
        m_status.enabled = false;
        FakeXfconf xfconf;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/org/xfce/Xfconf"), &xfconf, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.xfce.Xfconf")));
        A11yStatus status;
        QTRY_COMPARE_WITH_TIMEOUT(status.state(), A11yStatus::State::disabled, 5000);
        QSignalSpy changes(&status, &A11yStatus::stateChanged);
        QThread *asker = QThread::create([&] { status.enable(); });
        asker->start();
        QTRY_VERIFY_WITH_TIMEOUT(asker->isFinished(), 10000);
        delete asker;
        QCOMPARE(xfconf.set, QStringList{QStringLiteral("xfce4-session /general/StartAssistiveTechnologies=true")});
        GSettings *settings = g_settings_new("org.gnome.desktop.interface");
        QVERIFY(g_settings_get_boolean(settings, "toolkit-accessibility"));
        g_object_unref(settings);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 5000);

        // Without xfconfd and off Xfce, nothing is started to set it.
        bus.unregisterService(QStringLiteral("org.xfce.Xfconf"));
        bus.unregisterObject(QStringLiteral("/org/xfce/Xfconf"));
        qunsetenv("XDG_CURRENT_DESKTOP");
        xfconf.set.clear();
        m_status.announce(false);
        QTRY_COMPARE_WITH_TIMEOUT(status.state(), A11yStatus::State::disabled, 5000);
        asker = QThread::create([&] { status.enable(); });
        asker->start();
        QTRY_VERIFY_WITH_TIMEOUT(asker->isFinished(), 10000);
        delete asker;
        QVERIFY(xfconf.set.isEmpty());
        unregisterBus();
    }
};

QTEST_GUILESS_MAIN(TestA11yStatus)
#include "tst_a11ystatus.moc"
