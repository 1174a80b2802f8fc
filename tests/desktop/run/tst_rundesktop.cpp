// Whole runs on a real X session: the controller (in tavrin-runner, over the X11
// services) reads a real editor's selection, asks the local HTTPS service and shows the
// card; Replace pastes into the editor and the clipboard comes back to its owner.

#include "core/settingsstore.h"
#include "desktoptools.h"
#include "runnerclient.h"
#include "fakeaiserver.h"
#include "platform/platform.h"
#include "platform/backends.h"
#include "settings/preferences.h"
#include "testenvironment.h"
#include "testtls.h"
#include "text/textbridge.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using DesktopTools::Result;
using DesktopTools::run;

// Asks through a separate xclip process, so the bytes are what another X client would be given.
// The exit code is not looked at: callers compare the bytes.
QByteArray clipboard()
{
    return DesktopTools::xclip(QStringLiteral("UTF8_STRING")).out;
}

bool xdotool(const QStringList &args)
{
    return DesktopTools::xdotool(args, 10000).exitCode == 0;
}

/// Waits until the window has the keyboard focus (the card takes it once it is mapped).
bool waitForActive(const QString &window)
{
    return QTest::qWaitFor([&] {
        // The ids are compared as text, so the "window" value of a card event has to be decimal,
        // as xdotool prints it.
        return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).out.trimmed() == window.toLatin1();
    }, 10000);
}

using DesktopTools::keys;

using DesktopTools::stop;

/// An application whose window the test drives; ended when it goes.
class Window
{
public:
    ~Window() { stop(m_process); }

    // Returns true only once the window is visible and active. Key presses go to whatever window
    // has the focus, so a test must not type before this.
    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
        if (!m_process.waitForStarted(5000))
            return false;
        // The search blocks until a visible window of this very process appears, for 15 seconds at
        // most. The program must therefore open the window itself: mousepad gets --disable-server,
        // so that it does not hand the file to an instance that is already running.
        const Result found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                             QStringLiteral("--pid"), QString::number(m_process.processId())}, 15000);
        // xdotool prints one id per line when several windows match; the first is taken, and no
        // output leaves the id empty.
        m_window = found.out.split('\n').value(0).trimmed();
        return found.exitCode == 0 && !m_window.isEmpty()
            && xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_window)});
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_window;
};

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Qt Test runs the slots in the order of declaration. The environment, the server and this
// process's own platform object are shared by all tests, while each test starts its own editor and
// runner. The test reads the editor through its platform object, independently of the runner, so
// the runner's events are checked against what really stands in the editor.
class RunDesktopTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeAIServer> m_server;
    std::unique_ptr<platform::Platform> m_platform;
    QTemporaryDir m_files;
    // The session's own XDG_CONFIG_HOME, kept for gsettings().
    QByteArray m_sessionConfig;

    /// gsettings as the session sees it: dconf reads its database under the session's
    /// configuration folder, not the private one of this test.
    Result gsettings(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromLocal8Bit(m_sessionConfig));
        return runProgram(QStringLiteral("gsettings"), args, env, {}, 10000);
    }

    // Built afresh from this process's environment, so a child inherits what the test set up
    // before. Qt children expose their widgets to accessibility even when no assistive program
    // asks, and the runner accepts the local server's certificate.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        TestTls::trust(env);
        env.insert(QStringLiteral("TAVRIN_API_KEY"), QStringLiteral("sk-desktop"));
        return env;
    }

    // Makes another process the clipboard's owner, with both a text and an image to offer. On X11
    // the owner serves the data on request, so `owner` has to stay alive as long as the test
    // counts on this content. Returns once the text can be read back from outside.
    bool ownClipboard(QProcess &owner, const QString &text)
    {
        const QString png = m_files.filePath(QStringLiteral("owner.png"));
        QFile f(png);
        if (!f.open(QIODevice::WriteOnly) || f.write(pngBytes()) < 0)
            return false;
        // Closing flushes the image to disk before the other process opens it.
        f.close();
        owner.start(QStringLiteral(TAVRIN_TEXTWIDGETS), {QStringLiteral("--own-clipboard"), text, png});
        return owner.waitForStarted(5000) && QTest::qWaitFor([&] { return clipboard() == text.toUtf8(); }, 10000);
    }

    /// The editor's whole text, read through accessibility from this process.
    std::optional<QString> editorText(qint64 pid)
    {
        // No focused element gives nullopt, which compares unequal to any expected text, so
        // callers can poll this while the application is still coming up.
        const auto focused = TextBridge::element(*m_platform->accessibility->application(pid), platform::ax::FocusedUIElement);
        if (!focused)
            return std::nullopt;
        return TextBridge::string(**focused, platform::ax::Value);
    }
    std::optional<QString> editorSelection(qint64 pid)
    {
        const auto focused = TextBridge::element(*m_platform->accessibility->application(pid), platform::ax::FocusedUIElement);
        if (!focused)
            return std::nullopt;
        return TextBridge::string(**focused, platform::ax::SelectedText);
    }

private Q_SLOTS:
    // The order matters. The session's configuration folder is noted before TestEnvironment puts a
    // private one in its place, the settings are written after that, and the server listens before
    // its address goes into the preferences. The platform object is created last.
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        // The window manager announces itself before it can activate windows.
        QVERIFY2(QTest::qWaitFor([] {
                     return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")}).out.contains("_NET_ACTIVE_WINDOW");
                 }, 15000),
                 "the window manager does not support _NET_ACTIVE_WINDOW");
        QVERIFY(m_files.isValid());
        m_sessionConfig = qgetenv("XDG_CONFIG_HOME");
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
        Preferences::setProvider(Provider::OpenAICompatible);
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        Preferences::setModel(QStringLiteral("desktop-model"), Provider::OpenAICompatible);
        m_platform = platform::createPlatform();
        QVERIFY(m_platform->keys->canPostKeys());
        QVERIFY2(m_platform->accessibility->isProcessTrusted() || m_platform->accessibility->requestTrust(),
                 "the accessibility bus is not enabled");
    }

    // Taken down in the reverse order of creation, with the environment last because the other two
    // were created under it.
    void cleanupTestCase()
    {
        m_platform.reset();
        m_server.reset();
        m_env.reset();
    }

    // Each test starts with no recorded requests, so a check for one request, or for none, counts
    // only its own.
    void init() { m_server->clearRequests(); }

    // The model is sent the bare words and the white space around them is put back afterwards. The
    // selection "  good morning \n" is asked as "good morning"; the answer "bonjour" becomes "
    // bonjour \n" in the card, and the editor ends up with "Say:  bonjour \nend\n".
    void translateReplacesKeepingWhiteSpaceAndGivesTheClipboardBack()
    {
        QProcess owner;
        QVERIFY(ownClipboard(owner, QStringLiteral("the user's own clipboard")));

        const QString path = m_files.filePath(QStringLiteral("note.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Say:  good morning \nend\n") > 0);
        file.close();
        Window mousepad;
        QVERIFY(mousepad.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path}, environment()));
        // From after "Say:" to the start of the next line: two spaces before, space and line feed after.
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Right"),
                      QStringLiteral("Right"), QStringLiteral("shift+End"), QStringLiteral("shift+Right")}));
        // The key presses take effect in the editor some time after xdotool returns. The runner
        // must not read before the whole selection is in place.
        QVERIFY(QTest::qWaitFor([&] { return editorSelection(mousepad.pid()) == QStringLiteral("  good morning \n"); }, 10000));

        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("bonjour")));
        Runner runner;
        QVERIFY(runner.start(environment()));
        runner.send("translate FR");
        QVERIFY2(runner.waitForCard(QStringLiteral("result")), qPrintable(runner.dump()));
        QCOMPARE(m_server->requests().size(), 1);
        // The text to translate travels as the second message, at index 1.
        const QJsonArray messages = m_server->requests().at(0).json().value("messages").toArray();
        QCOMPARE(messages.at(1).toObject().value("content").toString(), QStringLiteral("good morning"));
        QCOMPARE(runner.lastCard().value("text").toString(), QStringLiteral("  bonjour \n"));
        QCOMPARE(runner.lastCard().value("button").toString(), QStringLiteral("Replace"));
        // Reading went through accessibility: the clipboard was never touched.
        QCOMPARE(clipboard(), QByteArray("the user's own clipboard"));

        // Return in the card: Replace.
        QVERIFY(waitForActive(runner.lastCard().value("window").toString()));
        // Sent only after the card is active. Had the editor still been focused, Return would have
        // replaced the selection with a line break.
        QVERIFY(keys({QStringLiteral("Return")}));
        QVERIFY2(QTest::qWaitFor([&] { return editorText(mousepad.pid()) == QStringLiteral("Say:  bonjour \nend\n"); }, 15000),
                 qPrintable(editorText(mousepad.pid()).value_or(QStringLiteral("(none)")) + QLatin1Char('\n') + runner.dump()));
        // The snapshot is served back once the paste is over.
        QVERIFY2(QTest::qWaitFor([&] { return clipboard() == "the user's own clipboard"; }, 10000), clipboard().constData());
        stop(owner);
    }

    void slowStreamGrowsTheCardThenReplaces()
    {
        const QString path = m_files.filePath(QStringLiteral("stream.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Good morning to everyone here\n") > 0);
        file.close();
        Window mousepad;
        QVERIFY(mousepad.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path}, environment()));
        // shift+End stops before the line feed, so the line feed is not part of the selection and
        // is still there after Replace.
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("shift+End")}));
        QVERIFY(QTest::qWaitFor([&] { return editorSelection(mousepad.pid()) == QStringLiteral("Good morning to everyone here"); }, 10000));

        // Long enough to need more lines as it grows; a piece every 400 ms.
        const QString answer = QStringLiteral("Bonjour à toutes et à tous, ici et ailleurs, ce matin comme chaque matin, "
                                              "avec nos meilleurs vœux pour une journée calme, claire et pleine de bonnes nouvelles.");
        // The answer is streamed as the JSON object {"text": "..."} cut into pieces: the first
        // opens it and the last closes it. The 159 characters between make seven slices, six of 24
        // and one of 15, so nine pieces in all. The text goes in unescaped, which works because it
        // has no quotation mark or backslash.
        QStringList pieces{QStringLiteral("{\"text\": \"")};
        for (qsizetype i = 0; i < answer.size(); i += 24)
            pieces << answer.mid(i, 24);
        pieces << QStringLiteral("\"}");
        m_server->enqueue(FakeAIServer::chatStream(pieces, 400));
        Runner runner;
        QVERIFY(runner.start(environment()));
        runner.send("translate FR");
        QVERIFY2(runner.waitForCard(QStringLiteral("streaming")), qPrintable(runner.dump()));
        // The longer limit leaves room for the pauses between the pieces.
        QVERIFY2(runner.waitForCard(QStringLiteral("result"), 30000), qPrintable(runner.dump()));

        QList<QJsonObject> streaming;
        // The list holds every event since the runner started, so the whole growth can be checked
        // afterwards, without having to catch each state as it happens. Hidden cards are left out.
        for (const QJsonObject &e : runner.events()) {
            if (e.value("event") == "card" && e.value("kind") == "streaming" && e.value("visible").toBool())
                streaming << e;
        }
        QVERIFY2(streaming.size() >= 3, qPrintable(runner.dump()));
        // Zero and an empty text let the first card pass; each later one is compared with the card
        // before it.
        qreal height = 0;
        QString text;
        for (const QJsonObject &e : std::as_const(streaming)) {
            // Grows, never shrinks, and is not to be used until complete.
            QVERIFY2(e.value("text").toString().size() >= text.size(), qPrintable(runner.dump()));
            // Partial text must be an exact beginning of the answer, so nothing of the JSON around
            // it may show in the card.
            QVERIFY2(answer.startsWith(e.value("text").toString()), qPrintable(e.value("text").toString()));
            // Equal heights are allowed, since a few more words often fit on the same line. That
            // the card grew at all is checked after the loop, from the first and last heights.
            QVERIFY2(e.value("height").toDouble() >= height, qPrintable(runner.dump()));
            QCOMPARE(e.value("defaultEnabled").toBool(), false);
            text = e.value("text").toString();
            height = e.value("height").toDouble();
        }
        QVERIFY2(streaming.last().value("height").toDouble() > streaming.first().value("height").toDouble(), qPrintable(runner.dump()));
        QCOMPARE(runner.lastCard().value("text").toString(), answer);
        QCOMPARE(runner.lastCard().value("defaultEnabled").toBool(), true);

        QVERIFY(waitForActive(runner.lastCard().value("window").toString()));
        QVERIFY(keys({QStringLiteral("Return")}));
        QVERIFY2(QTest::qWaitFor([&] { return editorText(mousepad.pid()) == answer + QLatin1Char('\n'); }, 15000),
                 qPrintable(editorText(mousepad.pid()).value_or(QStringLiteral("(none)"))));
    }

    // The counterpart of Replace: for text in a read-only view the card offers Copy, and the
    // translation goes to the clipboard. The selection from 0 to 11 covers "Read-only" with nine
    // characters, the space and the "w".
    void readShowsTheCardWithCopy()
    {
        Window view;
        QVERIFY(view.start(QStringLiteral(TAVRIN_TEXTWIDGETS),
                           {QStringLiteral("--focus"), QStringLiteral("view"), QStringLiteral("--select"), QStringLiteral("0,11"),
                            QStringLiteral("--view"), QStringLiteral("Read-only words stay as they are.")},
                           environment()));
        QVERIFY(QTest::qWaitFor([&] { return editorSelection(view.pid()) == QStringLiteral("Read-only w"); }, 10000));

        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("只读的文字")));
        Runner runner;
        QVERIFY(runner.start(environment()));
        runner.send("read ZH");
        QVERIFY2(runner.waitForCard(QStringLiteral("result")), qPrintable(runner.dump()));
        const QJsonObject card = runner.lastCard();
        QCOMPARE(card.value("mode").toString(), QStringLiteral("read"));
        QCOMPARE(card.value("language").toString(), QStringLiteral("ZH"));
        QCOMPARE(card.value("original").toString(), QStringLiteral("Read-only w"));
        QCOMPARE(card.value("text").toString(), QStringLiteral("只读的文字"));
        QCOMPARE(card.value("button").toString(), QStringLiteral("Copy Translation"));

        // Return in the card: its default button, Copy.
        QVERIFY(waitForActive(card.value("window").toString()));
        QVERIFY(keys({QStringLiteral("Return")}));
        // Copy happens in the runner after the key press, so the clipboard is polled and not read
        // just once.
        QVERIFY2(QTest::qWaitFor([&] { return clipboard() == QStringLiteral("只读的文字").toUtf8(); }, 10000),
                 clipboard().constData());
        // Nothing was pasted into the view.
        const QString original = QStringLiteral("Read-only words stay as they are.");
        QCOMPARE(editorText(view.pid()).value_or(original), original);
    }

    void withoutAnAccessibilityBusTheRunReadsThroughCopy()
    {
        // A session bus on which no accessibility bus launcher is, or can be started.
        QTemporaryDir busDir;
        QVERIFY(busDir.isValid());
        // Stays empty: this is the only folder the bus looks in for services to start.
        QVERIFY(QDir(busDir.path()).mkpath(QStringLiteral("services")));
        QFile config(busDir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The single arg() call fills both places marked %1, the socket's folder and the service
        // folder.
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>unix:dir=%1</listen><servicedir>%1/services</servicedir>\n"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                         .arg(busDir.path())
                         .toUtf8());
        config.close();
        QProcess daemon;
        // With --nofork the daemon stays the direct child of this test, so stopping the process
        // ends the bus. It prints its address on standard output.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        QVERIFY(daemon.waitForStarted(5000));
        // Also runs when a failed check returns early. The editor and the runner are declared
        // later and so are destroyed first: the runner is gone before its bus is.
        const auto endDaemon = qScopeGuard([&] { stop(daemon); });
        QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000));
        // The socket's name inside the folder is chosen by the daemon, so the address is known
        // only from this line.
        const QString address = QString::fromUtf8(daemon.readLine().trimmed());

        // An editor that is not on any accessibility bus either.
        const QString path = m_files.filePath(QStringLiteral("plain.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Hello without a bus\n") > 0);
        file.close();
        // Only the accessibility bridge is taken from the editor. It keeps the session's usual
        // bus; the private one is given to the runner alone.
        QProcessEnvironment plain = environment();
        plain.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        plain.remove(QStringLiteral("GTK_MODULES"));
        Window mousepad;
        QVERIFY(mousepad.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path}, plain));
        // Selects the first word, "Hello". There is no wait for the selection here, because this
        // editor cannot be read through accessibility.
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")}));

        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        QProcessEnvironment noBus = environment();
        noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        Runner runner;
        QVERIFY(runner.start(noBus));
        runner.send("translate FR");
        QVERIFY2(runner.waitForCard(QStringLiteral("result")), qPrintable(runner.dump()));
        QCOMPARE(m_server->requests().constLast().json().value("messages").toArray().at(1).toObject().value("content").toString(),
                 QStringLiteral("Hello"));
        // dump() joins the events with the last 3000 bytes of the runner's standard error, so the
        // message is found in either, provided it is recent enough. Together with the next check
        // it shows which way the text was read, which the card alone would not tell.
        QVERIFY2(runner.dump().contains(QLatin1String("no accessibility bus in this session, reading through Copy")),
                 qPrintable(runner.dump()));
        QVERIFY2(runner.dump().contains(QLatin1String("read: copied")), qPrintable(runner.dump()));
    }

    // Last: it switches the session's accessibility off and on again.
    void withoutTrustTheCardAsksAndAskingSwitchesTheBusOn()
    {
        // Reads the live state in this process, which the test uses to see both switches from
        // outside the runner.
        platform::Accessibility &a11y = *m_platform->accessibility;
        QVERIFY(a11y.hasService());
        QVERIFY(a11y.isProcessTrusted());
        // The desktop's setting and the bus's IsEnabled property are switched off separately, and
        // both are expected to be on again at the end.
        QVERIFY(gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("toolkit-accessibility"),
                           QStringLiteral("false")}).exitCode == 0);
        const Result off = run(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                                                             QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                                                             QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                                                             QStringLiteral("variant:boolean:false")});
        QCOMPARE(off.exitCode, 0);
        // Noticed from the bus's announcement.
        QVERIFY(QTest::qWaitFor([&] { return !a11y.isProcessTrusted(); }, 10000));
        // The service is still there and merely switched off, unlike the bus without any launcher
        // in the test before. That is why the runner shows an error here and does not read through
        // Copy.
        QVERIFY(a11y.hasService());

        Runner runner;
        // Started after the switch, so the runner finds accessibility off from the beginning.
        QVERIFY(runner.start(environment()));
        runner.send("translate FR");
        QVERIFY2(runner.waitForCard(QStringLiteral("error")), qPrintable(runner.dump()));
        const QJsonObject card = runner.lastCard();
        QVERIFY(card.value("text").toString().contains(QLatin1String("reopened")));
        // The card leads to the settings and offers no retry. No request may have reached the
        // server, since no text was read.
        QVERIFY(card.value("offerSettings").toBool());
        QVERIFY(!card.value("canRetry").toBool());
        QVERIFY(m_server->requests().isEmpty());

        // Grant Access: the bus and the desktop's setting are switched on.
        runner.send("settings");
        QVERIFY(QTest::qWaitFor([&] { return a11y.isProcessTrusted(); }, 10000));
        // Read through the session's configuration folder, because the private one would not show
        // the change. gsettings ends its output with a line feed, hence trimmed().
        const QByteArray setting = gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                              QStringLiteral("toolkit-accessibility")}).out.trimmed();
        QVERIFY2(setting == "true", qPrintable(runner.dump()));
    }
};

QTEST_MAIN(RunDesktopTest)
#include "tst_rundesktop.moc"
