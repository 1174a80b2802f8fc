/*
 * Starts the built binary as a child process and compares its exit code and messages. Each run
 * gets the caller's environment with the home and XDG folders redirected into a temporary one, and
 * a table decides the arguments and the kind of session bus. The bus is either an address where
 * nothing exists or a private one made for that run, so an application open on the developer's
 * desktop is not reached.
 */
#include "processrun.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

/// `tavrin app …` without a running application: usage errors, and a clear message with
/// exit 1 on a session bus where nothing runs or without any bus at all.
class TestCliApp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    QProcessEnvironment environment() const
    {
        // Starting from the system environment keeps PATH, which is needed to find
        // dbus-run-session.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/state"));
        return env;
    }

private Q_SLOTS:
    void trayApplicationNeedsADesktop()
    {
        QProcessEnvironment env = environment();
        // QT_QPA_PLATFORM goes as well: a test run may set it to a platform that needs no display.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        const ProcessRun r = runProgram(QStringLiteral(TAVRIN_BINARY), {}, env);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("no desktop session")), qPrintable(r.err));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Wrong usage exits with 64 and is tested without a bus, so the arguments must be checked
        // before a connection is tried.
        QTest::newRow("no command") << "none" << QStringList{} << 64 << "usage: tavrin app translate|screenshot|settings|quit";
        QTest::newRow("unknown command") << "none" << QStringList{QStringLiteral("restart")} << 64 << "usage: tavrin app";
        QTest::newRow("two commands") << "none" << QStringList{QStringLiteral("quit"), QStringLiteral("quit")} << 64 << "usage: tavrin app";
        QTest::newRow("no session bus") << "none" << QStringList{QStringLiteral("quit")} << 1 << "tavrin: no session bus";
        for (const char *command : {"translate", "screenshot", "settings", "quit"}) {
            // The command is part of the row name, for example "quit, nothing running", because
            // row names should differ.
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
            // The address names a socket that does not exist. Merely removing the variable could
            // let the D-Bus library find the user's own bus.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_home.path() + QStringLiteral("/no-bus"));
        } else {
            // A bus of its own on which nothing else runs.
            all = QStringList{QStringLiteral("--"), program} + all;
            // For "quit" the arguments are now "--", the binary, "app", "quit". The "--" ends the
            // options of dbus-run-session, which passes the exit code of the program on, so the
            // checks below serve both kinds of bus.
            program = QStringLiteral("dbus-run-session");
        }
        const ProcessRun r = runProgram(program, all, env);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Failures are reported on standard error alone, so a script reading the output gets
        // nothing.
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_MAIN(TestCliApp)
#include "tst_cli_app.moc"
