/*
 * Runs the built program as a child process and checks exit code and error output when no instance
 * can answer: no desktop, no bus, an empty bus, or a bus where another user holds the application
 * id. For the last case the test executable starts itself again with `--squat`, under another uid,
 * and that copy takes the name on a bus set up by the test. The two processes talk through the
 * squatter's standard output: "owned by" tells the test to go on, and "called" means a message
 * reached the squatter.
 */
#include "processrun.h"

#include <buildconfig.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <unistd.h>

namespace {

/// Holds the application id on the bus at `address` and answers every call, saying so
/// on standard output: a squatter of another user (run as nobody).
int squat(int &argc, char **argv, const QString &address)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("squatter"));
    // A virtual object receives calls for its path whatever their interface or member, so the
    // squatter needs no knowledge of the real interface. Returning true marks the message as
    // handled; the empty reply lets a caller finish instead of waiting for a timeout.
    struct Answering final : QDBusVirtualObject {
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            QTextStream(stdout) << "called " << message.member() << Qt::endl;
            connection.send(message.createReply());
            return true;
        }
        QString introspect(const QString &) const override { return {}; }
    } answering;
    // Dots become slashes under a leading slash, so an id such as `a.b.c` gives the path `/a/b/c`.
    const QString path = u'/' + QString::fromLatin1(BuildConfig::appId).replace(u'.', u'/');
    // The object is registered before the name, so whoever sees the name owned already finds the
    // path answering. A name that is already taken counts as failure too, since only
    // `ServiceRegistered` is accepted.
    if (!bus.isConnected() || !bus.registerVirtualObject(path, &answering, QDBusConnection::SingleNode)
        || bus.interface()->registerService(QString::fromLatin1(BuildConfig::appId)).value() != QDBusConnectionInterface::ServiceRegistered) {
        QTextStream(stdout) << "cannot own the name: " << bus.lastError().message() << Qt::endl;
        return 1;
    }
    // The test waits for this line. `Qt::endl` flushes it, which matters because output to a pipe
    // is otherwise buffered, and the uid printed proves which user really holds the name.
    QTextStream(stdout) << "owned by " << ::getuid() << Qt::endl;
    return app.exec();
}

/// A private session bus that lets any user connect and own any name.
class OpenBus final
{
public:
    // Failure is not reported here: if the file cannot be opened or the daemon prints nothing
    // within ten seconds, the address stays empty, and the caller has to check for that.
    OpenBus()
    {
        // `QTemporaryDir` creates a directory for its owner alone. Other users need search
        // permission on it to reach the socket inside.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                               "<allow receive_sender=\"*\"/></policy></busconfig>\n")
                    .arg(m_dir.filePath(QStringLiteral("bus")))
                    .toUtf8());
        // Closing flushes the configuration to disk before the daemon reads it.
        f.close();
        // `--nofork` keeps the daemon as the direct child, so that `terminate()` in the destructor
        // reaches it. `--print-address` puts the address on standard output, where the next lines
        // pick it up.
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~OpenBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QString address() const { return m_address; }

private:
    // Declared before the process, and so destroyed after it: the directory with the socket and
    // configuration outlives the daemon.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace

/// `tavrin app …` without a running application: usage errors, and a clear message with
/// exit 1 on a session bus where nothing runs or without any bus at all.
class TestCliApp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // Keeps the inherited environment but moves home, configuration and state into the temporary
    // directory, so the tests do not depend on the real user's settings. The directory belongs to
    // the test object, so files left there by one run are visible to the next.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/state"));
        return env;
    }

private Q_SLOTS:
    void trayApplicationNeedsADesktop()
    {
        // With these three variables gone, Qt has neither a display to connect to nor a platform
        // forced on it.
        QProcessEnvironment env = environment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        const ProcessRun r = runProgram(QStringLiteral(TAVRIN_BINARY), {}, env);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(QStringLiteral("no desktop session")), qPrintable(r.errText()));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // The usage rows run without a bus on purpose: expecting 64 rather than 1 shows that
        // arguments are judged before the bus is tried. `message` is only a part to be found in
        // the error output.
        QTest::newRow("no command") << "none" << QStringList{} << 64 << "usage: tavrin app translate|screenshot|settings|quit";
        QTest::newRow("unknown command") << "none" << QStringList{QStringLiteral("restart")} << 64 << "usage: tavrin app";
        QTest::newRow("two commands") << "none" << QStringList{QStringLiteral("quit"), QStringLiteral("quit")} << 64 << "usage: tavrin app";
        QTest::newRow("no session bus") << "none" << QStringList{QStringLiteral("quit")} << 1 << "tavrin: no session bus";
        for (const char *command : {"translate", "screenshot", "settings", "quit"}) {
            QTest::addRow("%s, nothing running", command)
                << "private" << QStringList{QString::fromLatin1(command)} << 1 << "tavrin: Tavrin is not running";
        }
    }

    void commands()
    {
        QFETCH(QString, bus);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QProcessEnvironment env = environment();
        QString program = QStringLiteral(TAVRIN_BINARY);
        QStringList all = QStringList{QStringLiteral("app")} + args;
        if (bus == QLatin1String("none")) {
            // Points at a socket that the test never creates. Merely removing the variable would
            // not do, as D-Bus client libraries can then fall back to a default bus of the user.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_home.path() + QStringLiteral("/no-bus"));
        } else {
            // A bus of its own on which nothing else runs.
            all = QStringList{QStringLiteral("--"), program} + all;
            // For `quit` this gives `dbus-run-session -- <binary> app quit`. The wrapper passes on
            // the exit status of the program it runs, so the same comparison serves both kinds of
            // row.
            program = QStringLiteral("dbus-run-session");
        }
        const ProcessRun r = runProgram(program, all, env);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
        QVERIFY(r.outText().isEmpty());
    }

    void anotherUsersProcessHoldingTheNameIsToldNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("app settings") << QStringList{QStringLiteral("app"), QStringLiteral("settings")};
        QTest::newRow("app quit") << QStringList{QStringLiteral("app"), QStringLiteral("quit")};
        QTest::newRow("settings") << QStringList{QStringLiteral("settings")};
        // No arguments at all starts the tray application itself, which must also stop when the
        // name is taken.
        QTest::newRow("second launch") << QStringList{};
    }

    void anotherUsersProcessHoldingTheNameIsToldNothing()
    {
        QFETCH(QStringList, args);
        if (::geteuid() != 0)
            QSKIP("running a process as another user needs root");
        OpenBus bus;
        QVERIFY(!bus.address().isEmpty());
        QProcess squatter;
        squatter.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                                                   QCoreApplication::applicationFilePath(), QStringLiteral("--squat"), bus.address()});
        QString said;
        // The macro evaluates its expression repeatedly, so `+=` gathers output that arrives in
        // pieces. An early exit of the squatter also ends the wait, and the next check then shows
        // what it printed.
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(squatter.readAll())).contains(QStringLiteral("owned")) || squatter.state() == QProcess::NotRunning, 20000);
        QVERIFY2(said.contains(QStringLiteral("owned by 65534")), qPrintable(said));

        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        // Lets the row without arguments start without a display, so that it gets as far as the
        // bus.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const ProcessRun r = runProgram(QStringLiteral(TAVRIN_BINARY), args, env);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(QStringLiteral("held by a process of another user (uid 65534)")), qPrintable(r.errText()));
        // It was asked nothing at all.
        said += QString::fromUtf8(squatter.readAll());
        // `said` holds everything read since the squatter started, and this last read comes after
        // the program has exited, so a call made at any point of its run would show up here.
        QVERIFY2(!said.contains(QStringLiteral("called")), qPrintable(said));
        // The squatter sits in its event loop and would not end by itself. It is gone before `bus`
        // is destroyed at the end of the scope.
        squatter.kill();
        squatter.waitForFinished(5000);
    }
};

int main(int argc, char **argv)
{
    // Decided before `QApplication` exists, because `squat` creates its own application object and
    // a process may have only one; it also needs no display. The count of three matches the
    // command line built in the test and guarantees that `argv[2]` is there.
    if (argc == 3 && qstrcmp(argv[1], "--squat") == 0)
        return squat(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    TestCliApp test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cli_app.moc"
