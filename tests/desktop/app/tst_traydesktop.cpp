// The tray application in a desktop session of its own: a tray host (trayer), the
// keyring, mousepad, xdotool for the user's keys and the local HTTPS service as the AI
// provider. The application is the real binary; what it shows is read from outside
// (the window tree, the accessibility bus, the CLIPBOARD).

#include "core/settingsstore.h"
#include "desktoptools.h"
#include "fakeaiserver.h"
#include "platform/backends.h"
#include "settings/hotkeys.h"
#include "settings/preferences.h"
#include "testenvironment.h"
#include "testtls.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using DesktopTools::Result;
using DesktopTools::run;

// True when the tool exits with 0, which says the keys or clicks were sent, not that they had an
// effect; the tests wait for the effect separately.
bool xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args).exitCode == 0;
}

// Read through a new xclip process rather than Qt's clipboard, so it is what another X client
// would get. The exit code is not looked at: a failed read and an empty clipboard both come back
// empty.
QByteArray clipboard()
{
    return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 5000).out;
}

/// A window of the tree: its id, name, absolute position and size.
struct Window {
    // The id as the tree prints it, hexadecimal with a 0x prefix.
    QByteArray id;
    QString name;
    // In screen coordinates, so it can go to grabWindow() and to xdotool's mousemove unchanged.
    QRect geometry;
};

/// The windows nested in the tray host's panel.
QList<Window> trayIcons()
{
    const QStringList lines = QString::fromUtf8(DesktopTools::windowTree()).split(u'\n');
    // Groups: 1 the indentation, 2 the id, 3 the quoted name (empty for a nameless window), 4 and
    // 5 the size, 6 and 7 the absolute position; the relative offset between them is matched but
    // not captured. A line ending in "24x24+0+0  +1890+0" becomes QRect(1890, 0, 24, 24). The raw
    // string needs its "re" delimiter because the pattern itself contains a parenthesis followed
    // by a quote.
    static const QRegularExpression line(QStringLiteral(R"re(^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re"));
    QList<Window> icons;
    // Nesting shows only as indentation. This holds the panel's own indentation while its
    // descendants are being read, and -1 outside it.
    int panelIndent = -1;
    for (const QString &l : lines) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch())
            continue;
        const int indent = int(m.capturedLength(1));
        // With the panel at indentation 8, lines at 11 or 14 are inside it and the next one at 8
        // or less ends it. This goes before the search for a panel, so the line that closes one
        // panel can itself open another.
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1;
        if (panelIndent < 0) {
            if (l.contains(QLatin1String("(\"panel\" \"trayer\")")))
                panelIndent = indent;
            continue;
        }
        // Depth does not matter here: an icon counts whether it is a direct child of the panel or
        // wrapped in further windows. The name has to match exactly.
        if (m.captured(3) == QLatin1String("Tavrin")) {
            icons.append({m.captured(2).toLatin1(), m.captured(3),
                          QRect(m.captured(6).toInt(), m.captured(7).toInt(), m.captured(4).toInt(), m.captured(5).toInt())});
        }
    }
    return icons;
}

/// Whether the desktop's own panel hosts the tray (Xfce, GNOME); on openbox the suite
/// brings trayer.
bool desktopHostsTray()
{
    // Any name but openbox counts as hosting a tray, so on an unknown desktop the trayer tests are
    // skipped and no second tray is started.
    return DesktopTools::desktopName() != QLatin1String("openbox");
}

/// The icons of process `pid` in the tray: its StatusNotifierItems that the desktop's
/// watcher lists (by whichever bus connection of the process registered them), and the
/// application's XEmbed icons in trayer's panel.
int iconCount(qint64 pid)
{
    // The window tree carries no process ids, so the XEmbed part counts every icon named Tavrin,
    // whatever `pid` is; only the StatusNotifierItems below are matched to the process.
    int count = int(trayIcons().size());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"));
    // QProcess reports pid 0 once its process has ended, so a caller that wants to see the icons
    // go must save the pid beforehand. Without a watcher on the bus this part adds nothing.
    if (pid > 0 && watcher.isValid()) {
        const QStringList items = watcher.property("RegisteredStatusNotifierItems").toStringList();
        count += int(std::count_if(items.begin(), items.end(), [&](const QString &item) {
            // An item is a bus name followed by an object path: ":1.42/StatusNotifierItem" gives
            // ":1.42", and the bus tells which process is behind that connection. A connection
            // that has gone since the list was read gives an invalid reply and is not counted.
            const QDBusReply<uint> owner = bus->servicePid(item.section(QLatin1Char('/'), 0, 0));
            return owner.isValid() && qint64(owner.value()) == pid;
        }));
    }
    return count;
}

using DesktopTools::accessibleTexts;

/// Gives `window` the keyboard; asked again until the window manager reports it active, as
/// a window that has just been mapped may not be the window manager's yet.
bool activate(const QByteArray &window)
{
    // The id is parsed as decimal digits here, unlike the 0x ids that trayIcons() returns; a 0x
    // string would parse as 0 and not match its window.
    return QTest::qWaitFor([&] {
        if (DesktopTools::activeWindow() == window.toULongLong())
            return true;
        // The result is ignored on purpose: the active window, asked for again right after,
        // decides, and a failed attempt is simply repeated at the next poll.
        DesktopTools::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)}, 5000);
        return DesktopTools::activeWindow() == window.toULongLong();
    }, 60000);
}

/// Why a program shows no window: whether it runs, what it said, the windows there are.
QString noWindow(QProcess &process)
{
    // Reading the stderr drains it, so a second call would show only what came later. The last two
    // texts go in through one arg() call, so a "%5" inside the program's output is not mistaken
    // for the place of the window tree.
    return QStringLiteral("no window of %1 (%2, exit %3); its stderr:\n%4\nthe windows:\n%5")
        .arg(process.program(), process.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"))
        .arg(process.exitCode())
        .arg(QString::fromUtf8(process.readAllStandardError()), QString::fromUtf8(DesktopTools::windowTree()));
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one application, service,
// editor and tray host. A test may leave the application running or ended; the ones that need it
// call ensureApp() or startApp() first. iconWaitsForATrayHost() has to stay ahead of the tests
// that start trayer, as it begins with an empty tray.
class TrayDesktopTest : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last, after the process objects below.
    std::unique_ptr<TestEnvironment> m_env;
    FakeAIServer m_server;
    QProcess m_keyring;
    QProcess m_trayer;
    // Null before the first start and after stopApp(). After a quit it still points to the ended
    // process, so its exit code can be read; check the state as well as the pointer.
    std::unique_ptr<QProcess> m_app;
    std::unique_ptr<QProcess> m_editor;
    // An X selection is served by its owner on request, so this process has to stay alive for as
    // long as the tests expect its text on the clipboard.
    std::unique_ptr<QProcess> m_clipboardOwner;
    QTemporaryDir m_files;

    QString binary() const { return qEnvironmentVariable("TAVRIN_BINARY"); }

    QProcessEnvironment appEnvironment() const
    {
        // Built anew for each start from the environment of the test process.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TestTls::trust(env);
        // An inherited key must not take part in the run; initTestCase() stores the one to be
        // used.
        env.remove(QStringLiteral("TAVRIN_API_KEY"));
        // Qt otherwise publishes its accessibility tree only when an assistive client is
        // announced, and accessibleTexts() would find nothing of the application to read.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return env;
    }

    QString log() const
    {
        // The whole file is read at each call. A log that does not exist yet reads as empty, so
        // callers can poll from the moment the process starts.
        QFile file(m_env->stateHome() + QStringLiteral("/tavrin/caret.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool appRunning() const
    {
        // Asks the bus, not m_app, so an instance started some other way counts too. A failed call
        // reads as false.
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("app.tavrin.Tavrin")).value();
    }

    /// Starts the application with an empty log; true once it owns its bus name and has
    /// registered its shortcuts.
    bool startApp()
    {
        // Before the start: "registered:" lines left from the previous run would satisfy the wait
        // below at once.
        QFile::remove(m_env->stateHome() + QStringLiteral("/tavrin/caret.log"));
        m_app = std::make_unique<QProcess>();
        m_app->setProcessEnvironment(appEnvironment());
        // The application's output goes straight to the test's own, so nothing can be read back
        // from m_app; the tests use log() instead.
        m_app->setProcessChannelMode(QProcess::ForwardedChannels);
        m_app->start(binary(), {});
        // The count takes in "registered: false" lines as well as true ones. A start with a
        // shortcut held elsewhere therefore still succeeds, which
        // shortcutHeldByAnotherClientIsReportedAsTaken() depends on.
        return m_app->waitForStarted(10000) && QTest::qWaitFor([&] { return appRunning(); }, 60000)
            && QTest::qWaitFor([&] { return log().count(QLatin1String("registered:")) >= 2; }, 60000);
    }

    bool waitForAppEnd()
    {
        // qWaitFor() keeps the event loop running, which is how QProcess learns of the exit. True
        // at once when there is no application.
        return QTest::qWaitFor([&] { return !m_app || m_app->state() == QProcess::NotRunning; }, 60000);
    }

    void stopApp()
    {
        if (!m_app)
            return;
        if (m_app->state() != QProcess::NotRunning) {
            // SIGTERM first, so the application can quit in its own way; it is killed only if it
            // is still there after a minute.
            m_app->terminate();
            if (!waitForAppEnd()) {
                m_app->kill();
                m_app->waitForFinished(5000);
            }
        }
        m_app.reset();
    }

    bool ensureApp()
    {
        // A running application is taken as it is, with its log and whatever the earlier tests
        // left on screen.
        if (m_app && m_app->state() == QProcess::Running)
            return true;
        // The tray host comes before the application here, the reverse of iconWaitsForATrayHost().
        if (!desktopHostsTray() && m_trayer.state() == QProcess::NotRunning && !startTrayer())
            return false;
        // Exactly one icon is waited for: none and two both fail.
        return startApp() && QTest::qWaitFor([&] { return iconCount(m_app->processId()) == 1; }, 60000);
    }

    bool startTrayer(const QStringList &look = {QStringLiteral("--transparent"), QStringLiteral("false")})
    {
        // `look` is appended to fixed arguments for position and size, so a caller changes only
        // the colours. m_trayer must not be running, as QProcess refuses a second start. True
        // means the process has started, not that the panel has taken over the tray; wait for an
        // icon to know that.
        m_trayer.start(QStringLiteral("trayer"), QStringList{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                             QStringLiteral("--height"), QStringLiteral("24")}
                                                     + look);
        return m_trayer.waitForStarted(5000);
    }

    /// mousepad with `text`, focused, its first word selected.
    bool startEditorWithFirstWordSelected(const QString &text)
    {
        stopEditor();
        // Each call writes a file of its own, note1.txt, note2.txt and so on, so an edit in one
        // test does not reach the next.
        static int n = 0;
        const QString path = m_files.filePath(QStringLiteral("note%1.txt").arg(++n));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return false;
        // Closed before mousepad starts, so that the text is on disk when it is read.
        file.close();
        m_editor = std::make_unique<QProcess>();
        // Without --disable-server mousepad may pass the file to an instance already running and
        // exit; the window would then not belong to this process id.
        m_editor->start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path});
        if (!m_editor->waitForStarted(5000))
            return false;
        const QByteArray window = DesktopTools::waitForWindowOf(m_editor->processId());
        if (window.isEmpty()) {
            qWarning().noquote() << noWindow(*m_editor);
            return false;
        }
        if (!activate(window))
            return false;
        // The editor is on the accessibility bus once its text shows there.
        if (!QTest::qWaitFor([&] { return accessibleTexts(m_editor->processId()).contains(text.trimmed()); }, 60000))
            return false;
        // The caret goes to the start and the selection is extended to the end of the first word,
        // without the space after it: "Hello world" has "Hello" selected, which is why the tests
        // pass " world" as the rest.
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")});
    }

    void stopEditor()
    {
        if (!m_editor)
            return;
        // Killed rather than asked to close: the replaced text is left unsaved and nobody needs
        // it.
        m_editor->kill();
        m_editor->waitForFinished(5000);
        m_editor.reset();
    }

    /// Another client owns the CLIPBOARD with `text`.
    bool ownClipboard(const QByteArray &text)
    {
        if (m_clipboardOwner) {
            m_clipboardOwner->kill();
            m_clipboardOwner->waitForFinished(5000);
        }
        m_clipboardOwner = std::make_unique<QProcess>();
        // With -quiet xclip stays in the foreground instead of forking, so this QProcess is the
        // real owner: it can be killed, and its state tells whether it still holds the selection.
        m_clipboardOwner->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
        if (!m_clipboardOwner->waitForStarted(5000))
            return false;
        m_clipboardOwner->write(text);
        // xclip reads its input to the end before it takes the selection, so without this it would
        // wait forever.
        m_clipboardOwner->closeWriteChannel();
        // Taking the selection is asynchronous; reading the text back shows that the new owner is
        // the one answering.
        return QTest::qWaitFor([&] { return clipboard() == text; }, 30000);
    }

    /// The request that reached the service carried `word`, the card showed `answer`,
    /// Return put it in place of the word and the user's clipboard came back.
    void checkRunToReplace(const QString &word, const QString &answer, const QString &rest)
    {
        // Any recorded request ends this wait, so the caller has to clear the requests before it
        // triggers the run. A failed check here returns from this helper only; the calling test
        // continues with its next line.
        QVERIFY2(QTest::qWaitFor([&] { return !m_server.requests().isEmpty(); }, 60000), qPrintable(log()));
        const QByteArray body = QJsonDocument(m_server.requests().last().json()).toJson();
        QVERIFY2(body.contains(word.toUtf8()), body.constData());
        // The card must be up before Return is pressed; sent earlier, the key would go to the
        // editor and overwrite the selected word with a line break.
        QVERIFY2(QTest::qWaitFor([&] { return accessibleTexts(m_app->processId()).contains(answer); }, 60000),
                 qPrintable(accessibleTexts(m_app->processId())));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        // With "Bonjour" and " world" the editor must hold "Bonjour world": the word is replaced,
        // and the text after it is untouched.
        QVERIFY2(QTest::qWaitFor([&] { return accessibleTexts(m_editor->processId()).contains(answer + rest); }, 60000),
                 qPrintable(accessibleTexts(m_editor->processId())));
        // The expected text is fixed here, so callers must pass this very string to
        // ownClipboard().
        QVERIFY2(QTest::qWaitFor([&] { return clipboard() == "user's clipboard"; }, 30000), clipboard().constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first: the tests type, click and change settings in whatever session they run in,
        // so nothing is touched outside the prepared one.
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        QVERIFY(m_files.isValid());
        // log() and startApp() take the state directory from this object, so it must exist before
        // either is called.
        m_env = std::make_unique<TestEnvironment>();
        // The service has to be listening before its address goes into the settings below.
        QVERIFY(m_server.listen());

        QVERIFY(DesktopTools::startKeyring(m_keyring));

        // This process writes the settings and the application, a separate process, reads them
        // from the shared store, so they have to be in place before its first start.
        SettingsStore &store = SettingsStore::standard();
        QVERIFY(store.setString(Preferences::Keys::provider, QStringLiteral("openai")));
        QVERIFY(store.setString(Preferences::Keys::openAIBaseURL, m_server.baseUrl().toString()));
        QVERIFY(store.setString(Preferences::Keys::openAIModel, QStringLiteral("test-model")));
        // A target other than the reading language lets readOnlyTextIsReadNotTranslated() tell
        // from the request which of the two prompts was used.
        QVERIFY(store.setString(Preferences::Keys::translateTarget, QStringLiteral("FR")));
        QVERIFY(store.setBoolean(Preferences::Keys::debugCaret, true));
        // The key is stored by the application's own command, which needs the keyring started
        // above.
        const Result key = runProgram(binary(), {QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("openai")},
                                      QProcessEnvironment::systemEnvironment(), "sk-desktop-test");
        QVERIFY2(key.exitCode == 0, key.err.constData());

        // Reading goes through the accessibility bus: switch it on, as a user grants access.
        const auto platform = platform::createPlatform();
        QVERIFY(platform->keys->canPostKeys());
        // Access is requested only where it has not been given already.
        QVERIFY(platform->accessibility->isProcessTrusted() || platform->accessibility->requestTrust());
    }

    void init()
    {
        // Answers queued by a test that failed early would otherwise be served to the next one.
        // Recorded requests are kept; a test that waits for a request clears them itself.
        m_server.clearQueue();
    }

    void cleanupTestCase()
    {
        // The application goes first, while its tray host and keyring are still there.
        stopApp();
        stopEditor();
        if (m_clipboardOwner) {
            m_clipboardOwner->kill();
            m_clipboardOwner->waitForFinished(5000);
        }
        for (QProcess *p : {&m_trayer, &m_keyring})
            DesktopTools::stop(*p);
    }

    // Calls startApp() directly, since ensureApp() would bring up trayer first and the case would
    // be lost.
    void iconWaitsForATrayHost()
    {
        if (desktopHostsTray())
            QSKIP("the desktop's panel hosts the tray from the start");
        // As at login: the application starts before the panel.
        QVERIFY(startApp());
        QVERIFY(log().contains(QStringLiteral("shortcut translate Ctrl+Shift+E registered: true")));
        // With the tray known to be empty, the icon found below can only have come after trayer
        // started.
        QVERIFY(trayIcons().isEmpty());
        QVERIFY(startTrayer());
        QVERIFY2(QTest::qWaitFor([] { return trayIcons().size() == 1; }, 60000), "no icon in the tray");
        // The process that started without a tray is the one now showing the icon; it was not
        // restarted.
        QVERIFY(m_app->state() == QProcess::Running);
    }

    void iconStandsOutFromADarkPanel()
    {
        if (desktopHostsTray())
            QSKIP("trayer's dark panel; the desktop's own panel has its own look");
        // The icon is first placed in the default panel, so the same running application has to
        // adapt when the panel changes.
        QVERIFY(ensureApp());
        // Another panel, dark this time, takes the tray over.
        m_trayer.terminate();
        // The old panel must be gone before the next start: m_trayer is reused, and a screen's
        // tray has one owner at a time.
        QVERIFY(m_trayer.waitForFinished(10000));
        QVERIFY(startTrayer({QStringLiteral("--transparent"), QStringLiteral("true"), QStringLiteral("--alpha"), QStringLiteral("0"),
                             QStringLiteral("--tint"), QStringLiteral("0x202020")}));
        QVERIFY(QTest::qWaitFor([] { return trayIcons().size() == 1; }, 60000));
        // Light ink on the dark panel: some of the icon's pixels are bright.
        QVERIFY2(QTest::qWaitFor([] {
                     // Looked up again at each poll, as the new panel may still be moving or
                     // resizing the icon.
                     const QList<Window> icons = trayIcons();
                     if (icons.size() != 1)
                         return false;
                     const QRect g = icons.first().geometry;
                     // Window 0 is the whole screen, so the picture holds the icon together with
                     // the panel behind it, as the user sees them.
                     const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
                     int bright = 0, dark = 0;
                     for (int y = 0; y < shot.height(); ++y)
                         for (int x = 0; x < shot.width(); ++x)
                             (QColor(shot.pixel(x, y)).lightness() > 200 ? bright : dark) += 1;
                     // Both kinds are required. The tint 0x202020 has lightness 32 and counts as
                     // dark, so the bright pixels have to be the icon's ink, while an all-bright
                     // area would not pass for an icon on a dark panel. A 24x24 icon has 576
                     // pixels, of which more than 20 of each kind are needed.
                     return bright > 20 && dark > 20;
                 }, 60000),
                 "the icon is not light on the dark panel");
    }

    void secondLaunchKeepsOneIcon()
    {
        QVERIFY(ensureApp());
        // Started in the same environment as the first. It must end by itself with 0 rather than
        // stay on as a second instance.
        const Result second = runProgram(binary(), {}, appEnvironment(), {}, 20000);
        QCOMPARE(second.exitCode, 0);
        // It asked the first to show its settings window.
        QVERIFY(QTest::qWaitFor([] {
            return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                   QStringLiteral("Tavrin Settings")}).exitCode == 0;
        }, 60000));
        // Counted after the settings window has appeared, when the second launch has already had
        // its effect on the first.
        QCOMPARE(iconCount(m_app->processId()), 1);
        QVERIFY(m_app->state() == QProcess::Running);
        // The window checks the stored key against the service once it is shown; that
        // request is let through here, before the next test queues its answers.
        QVERIFY(QTest::qWaitFor([&] {
            // Kept in a local, so that begin() and end() belong to the same list.
            const auto requests = m_server.requests();
            return std::any_of(requests.begin(), requests.end(), [](const FakeAIServer::Request &r) { return r.path.endsWith("/models"); });
        }, 60000));
        const QByteArray settings = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                 QStringLiteral("--name"), QStringLiteral("Tavrin Settings")}).out.trimmed();
        QVERIFY(xdotool({QStringLiteral("windowclose"), QString::fromLatin1(settings.split('\n').first())}) || true);
    }

    void shortcutTranslatesTheSelection()
    {
        QVERIFY(ensureApp());
        // Requests from earlier tests would end the wait in checkRunToReplace() before this run
        // has sent anything.
        m_server.clearRequests();
        // Queued before the key is pressed, so that the answer is ready when the request arrives.
        m_server.enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        QVERIFY(startEditorWithFirstWordSelected(QStringLiteral("Hello world\n")));
        // This text differs from both the selected word and the answer, so either of those left on
        // the clipboard would be noticed.
        QVERIFY(ownClipboard("user's clipboard"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+e")}));
        checkRunToReplace(QStringLiteral("Hello"), QStringLiteral("Bonjour"), QStringLiteral(" world"));
        // One key press makes one request: neither a repeat nor a second run for the same
        // selection.
        QCOMPARE(m_server.requests().size(), 1);
    }

    void trayMenuTranslates_data()
    {
        // X button numbers: 3 is the right button and 1 the left. Both rows go through the same
        // steps, as either click has to open the menu.
        QTest::addColumn<int>("button");
        QTest::newRow("right click") << 3;
        QTest::newRow("left click") << 1;
    }

    void trayMenuTranslates()
    {
        QFETCH(int, button);
        if (desktopHostsTray())
            QSKIP("an item of the desktop's status tray has no window of its own to click from here (tray_sni clicks it there)");
        QVERIFY(ensureApp());
        m_server.clearRequests();
        m_server.enqueue(FakeAIServer::chatAnswer(QStringLiteral("Salut")));
        QVERIFY(startEditorWithFirstWordSelected(QStringLiteral("Goodbye moon\n")));
        QVERIFY(ownClipboard("user's clipboard"));
        const QList<Window> icons = trayIcons();
        QCOMPARE(icons.size(), 1);
        // For an icon at QRect(1890, 0, 24, 24) this is (1901, 11).
        const QPoint centre = icons.first().geometry.center();
        // An empty optional means there was no answer, and is retried; an empty list is a valid
        // answer. bool() tests only whether there is a value, so an application without visible
        // windows passes.
        std::optional<QList<QByteArray>> before;
        // Taken before the click, because the menu is recognised only as a window missing from
        // this list.
        QVERIFY(QTest::qWaitFor([&] { return bool(before = DesktopTools::visibleWindowsOf(m_app->processId())); }, 60000));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                         QString::number(button)}));
        // A window that was not there before: the menu.
        QVERIFY(QTest::qWaitFor([&] {
            // No answer at this poll counts as "not yet", not as a failure.
            const auto shown = DesktopTools::visibleWindowsOf(m_app->processId());
            return shown && std::any_of(shown->begin(), shown->end(), [&](const QByteArray &w) { return !before->contains(w); });
        }, 60000));
        // The menu lists Screenshot Translate first, then Translate (trusted session).
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}));
        checkRunToReplace(QStringLiteral("Goodbye"), QStringLiteral("Salut"), QStringLiteral(" moon"));
    }

    void readOnlyTextIsReadNotTranslated()
    {
        QVERIFY(ensureApp());
        // The editable note has to go, so that the read-only view is the only text with a
        // selection to find.
        stopEditor();
        m_server.clearRequests();
        m_server.enqueue(FakeAIServer::chatAnswer(QStringLiteral("你好")));
        // A read-only text view with "Hello" selected.
        m_editor = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The view is a Qt program too and needs this for its text and selection to reach the
        // accessibility bus.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_editor->setProcessEnvironment(env);
        // "0,5" selects the first five characters, "Hello", of "Hello text view".
        m_editor->start(QStringLiteral(TAVRIN_TEXTWIDGETS), {QStringLiteral("--focus"), QStringLiteral("view"), QStringLiteral("--select"),
                                                             QStringLiteral("0,5"), QStringLiteral("--view"), QStringLiteral("Hello text view")});
        QVERIFY(m_editor->waitForStarted(5000));
        const QByteArray window = DesktopTools::waitForWindowOf(m_editor->processId());
        QVERIFY2(!window.isEmpty(), qPrintable(noWindow(*m_editor)));
        QVERIFY(activate(window));
        // The shortcut is sent only once the view can be read through the accessibility bus;
        // before that the application could find no selection.
        QVERIFY(QTest::qWaitFor([&] { return accessibleTexts(m_editor->processId()).contains(QStringLiteral("Hello text view")); }, 60000));

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+e")}));
        QVERIFY2(QTest::qWaitFor([&] { return !m_server.requests().isEmpty(); }, 60000), qPrintable(log()));
        const QByteArray body = QJsonDocument(m_server.requests().last().json()).toJson();
        // The reading prompt into the reading language, not a translation into French.
        QVERIFY2(body.contains("You translate text for reading"), body.constData());
        QVERIFY2(body.contains("Simplified Chinese"), body.constData());
        QVERIFY(!body.contains("French"));
        QVERIFY(QTest::qWaitFor([&] { return accessibleTexts(m_app->processId()).contains(QStringLiteral("你好")); }, 60000));
        // Closes the card without a replacement, so it does not take the keys of the next test.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        stopEditor();
    }

    void screenshotShortcutTranslatesARegion()
    {
        QVERIFY(ensureApp());
        stopEditor();
        m_server.clearRequests();
        m_server.enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour la capture")));
        // Large dark text on white, where nothing else is drawn.
        QWidget sample(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        // Owned by `sample`, which is on the stack, so it goes when the test returns, also after a
        // failed check.
        auto *label = new QLabel(QStringLiteral("Hello screenshot"), &sample);
        QFont font = label->font();
        font.setPixelSize(40);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("background: white; color: black; padding: 16px;"));
        // After the font and the style sheet, as both change the size the label asks for.
        label->adjustSize();
        sample.setFixedSize(label->size());
        // The window bypasses the window manager, so it stays at exactly this point and the drag
        // below can rely on its geometry.
        sample.move(200, 300);
        sample.show();
        // The text has to be on screen before the shortcut is pressed, or the capture would not
        // contain it.
        QVERIFY(QTest::qWaitForWindowExposed(&sample));

        // The capture overlay covers the whole screen; the user drags over the text.
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // The overlay is recognised by size: a visible window of the application as wide and as
        // high as the screen. The line break is part of the comparison, so a width of 1920 does
        // not match "WIDTH=19200".
        const auto overlayShown = [&] {
            for (const QByteArray &id : DesktopTools::visibleWindowsOf(m_app->processId()).value_or(QList<QByteArray>())) {
                const QByteArray g = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(id)}).out;
                if (g.contains("WIDTH=" + QByteArray::number(screen.width()) + '\n') && g.contains("HEIGHT=" + QByteArray::number(screen.height()) + '\n'))
                    return true;
            }
            return false;
        };
        // Without this, a full-screen window already there would pass for the overlay in the wait
        // below.
        QVERIFY(!overlayShown());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")}));
        QVERIFY2(QTest::qWaitFor(overlayShown, 20000), qPrintable(log()));
        const QRect r = sample.geometry();
        // The drag starts and ends 4 pixels outside the label, so no letter is cut off. With the
        // label at (200, 300) it goes from (196, 296) through (240, 320) to beyond the bottom
        // right corner; the stop in between gives the overlay a movement with the button held
        // before the last one.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(r.left() - 4), QString::number(r.top() - 4), QStringLiteral("mousedown"),
                         QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(r.left() + 40), QString::number(r.top() + 20),
                         QStringLiteral("mousemove"), QString::number(r.right() + 4), QString::number(r.bottom() + 4), QStringLiteral("mouseup"),
                         QStringLiteral("1")}));
        QVERIFY2(QTest::qWaitFor([&] { return !m_server.requests().isEmpty(); }, 60000), qPrintable(log()));
        // The content of the second message. If the request has another shape, the JSON lookups
        // yield an empty string, and the check below fails with a message instead of crashing.
        const QString user = m_server.requests().last().json().value(QStringLiteral("messages")).toArray().at(1).toObject()
                                 .value(QStringLiteral("content")).toString();
        // The words exist only as pixels in the capture, so finding them here shows that they were
        // read from the picture.
        QVERIFY2(user.contains(QStringLiteral("Hello screenshot")), qPrintable(user));
        QVERIFY(QTest::qWaitFor([&] { return accessibleTexts(m_app->processId()).contains(QStringLiteral("Bonjour la capture")); }, 60000));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    }

    void shortcutHeldByAnotherClientIsReportedAsTaken()
    {
        // The running application holds this combination itself and would make the grab below
        // fail.
        stopApp();
        // This process is the other application: it holds Ctrl+Shift+E before Tavrin starts.
        const auto otherPlatform = platform::createPlatform();
        platform::GlobalKeys &other = *otherPlatform->globalKeys;
        // 14 and 768 stand for the key and the modifiers of Ctrl+Shift+E; the same pair goes to
        // applyShortcut() further down.
        QCOMPARE(other.grab(1, 14, 768), platform::GlobalKeys::GrabResult::grabbed);
        QVERIFY(startApp());
        QVERIFY2(log().contains(QStringLiteral("shortcut translate Ctrl+Shift+E registered: false")), qPrintable(log()));
        QVERIFY(log().contains(QStringLiteral("shortcut translate Ctrl+Shift+E is used by another application")));
        // From here on only `other` holds Ctrl+Shift+E, and the application cannot interfere with
        // the shortcuts registered in this process.
        stopApp();

        // Applying a held combination gives `taken` and the old one stays in force.
        const auto minePlatform = platform::createPlatform();
        // Works on a second platform object, so the combination held through `other` belongs to
        // someone else from its point of view.
        HotKeys hotKeys(*minePlatform->globalKeys);
        int presses = 0;
        // Ctrl+Alt+Y: free on every desktop tested (Xfce opens a terminal on Ctrl+Alt+T).
        const Shortcut old{0x10, Shortcut::command | Shortcut::option, QStringLiteral("Y")};
        // Stored before the attempt, so that the comparison after it can show that the refused
        // combination was not saved.
        Preferences::setShortcut(old, ShortcutAction::Translate);
        QVERIFY(hotKeys.registerAction(ShortcutAction::Translate, old, [&] { ++presses; }));
        QCOMPARE(hotKeys.applyShortcut(ShortcutAction::Translate, Shortcut{14, 768, QStringLiteral("E")}, [&] { ++presses; }),
                 ShortcutResult::taken());
        QCOMPARE(Preferences::shortcut(ShortcutAction::Translate), old);
        // A real key press shows that the old grab still works, not just that its setting
        // survived.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+y")}));
        QTRY_COMPARE_WITH_TIMEOUT(presses, 1, 10000);
        // The store is shared with the application: left in place, the next start would listen for
        // Ctrl+Alt+Y and the later tests that press Ctrl+Shift+E would get no answer.
        QVERIFY(SettingsStore::standard().remove(ShortcutActions::storageKey(ShortcutAction::Translate)));
    }

    void locksAndLayoutsKeepThePhysicalKey()
    {
        const auto keysPlatform = platform::createPlatform();
        platform::GlobalKeys &keys = *keysPlatform->globalKeys;
        QList<quint32> pressed;
        // The handler receives the id given to grab(): 7 for the Q key, 8 for the X key.
        keys.setPressHandler([&](quint32 id) { pressed.append(id); });
        // ⌘⇧Q: the key left of W on the keyboard, whatever it types.
        QCOMPARE(keys.grab(7, 0x0C, 768), platform::GlobalKeys::GrabResult::grabbed);
        QCOMPARE(keys.grab(8, 0x07, 768), platform::GlobalKeys::GrabResult::grabbed); // ⌘⇧X

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+q")}));
        QTRY_COMPARE_WITH_TIMEOUT(pressed, QList<quint32>{7}, 30000);

        // With Num Lock and Caps Lock on.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}));
        // X treats the locks as modifiers, so a grab for Ctrl+Shift alone does not match while
        // they are on; the press must be reported all the same.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+q")}));
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 2, 10000);
        // A second press switches both locks off again, for the steps and tests that follow.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}));

        // AZERTY: that key now types "a"; the key typing "q" is elsewhere and does nothing.
        QCOMPARE(run(QStringLiteral("setxkbmap"), {QStringLiteral("fr")}).exitCode, 0);
        // xdotool looks for the key that types the letter in the current layout. Under the French
        // one "q" is on another physical key, so this press must add nothing; the "a" on the next
        // line is on the grabbed key and takes the count from 2 to 3.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+q")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+a")}));
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 3, 10000);
        // Had the "q" press been reported as well, there would be a fourth entry.
        QCOMPARE(pressed, (QList<quint32>{7, 7, 7}));

        // A remapped key: the X key now types "é", and still answers as ⌘⇧X.
        QCOMPARE(run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}).exitCode, 0);
        QCOMPARE(run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode 53 = eacute Eacute")}).exitCode, 0);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+eacute")}));
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 4, 10000);
        QCOMPARE(pressed.last(), 8u);
        // Loading the layout afresh also undoes the xmodmap change, so later tests find the usual
        // keys.
        QCOMPARE(run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}).exitCode, 0);
    }

    void quitEndsIt()
    {
        QVERIFY(ensureApp());
        const Result quit = runProgram(binary(), {QStringLiteral("app"), QStringLiteral("quit")});
        QCOMPARE(quit.exitCode, 0);
        // Read before waitForAppEnd() runs the event loop; once QProcess has noticed the exit,
        // processId() is 0 and the icons could no longer be matched to the process.
        const qint64 pid = m_app->processId();
        QVERIFY(waitForAppEnd());
        QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app->exitCode(), 0);
        // The exit and the removal of the icon are seen by different programs, so the icon may go
        // a little later than the process.
        QVERIFY(QTest::qWaitFor([&] { return iconCount(pid) == 0; }, 60000));

        // With nothing left to quit, the command must say so and return 1, not the 0 of a
        // successful quit.
        const Result again = runProgram(binary(), {QStringLiteral("app"), QStringLiteral("quit")});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains("not running"), again.err.constData());
    }

    void clipboardOutlivesTheApplication()
    {
        // After a replace through the editor's editable text, the user's clipboard was never
        // taken: its owner still serves it, and quitting leaves it as it is.
        QVERIFY(ensureApp());
        const QLatin1String route("replace: through editable text");
        // Compared as a difference, because the log collects every replacement since the last
        // startApp(); with none so far it has to go from 0 to 1.
        const qsizetype routesBefore = log().count(route);
        m_server.clearRequests();
        m_server.enqueue(FakeAIServer::chatAnswer(QStringLiteral("Adieu")));
        QVERIFY(startEditorWithFirstWordSelected(QStringLiteral("Farewell all\n")));
        QVERIFY(ownClipboard("user's clipboard"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+e")}));
        checkRunToReplace(QStringLiteral("Farewell"), QStringLiteral("Adieu"), QStringLiteral(" all"));
        QVERIFY2(QTest::qWaitFor([&] { return log().count(route) == routesBefore + 1; }, 30000), qPrintable(log()));
        // xclip ends when another client takes the selection. That it still runs shows the
        // clipboard was not borrowed and put back, which comparing the text alone could not tell.
        QCOMPARE(m_clipboardOwner->state(), QProcess::Running);

        QCOMPARE(runProgram(binary(), {QStringLiteral("app"), QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(waitForAppEnd());
        QCOMPARE(m_app->exitCode(), 0);
        // Checked again after the exit, as text served by the application would have gone with it.
        QCOMPARE(clipboard(), QByteArray("user's clipboard"));
    }

    void signalsEndItCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalsEndItCleanly()
    {
        QFETCH(int, signal);
        // A new process and an empty log for each signal, whatever the previous row left behind.
        stopApp();
        QVERIFY(startApp());
        // Counted before the signals, so the check at the end sees only what they caused.
        const int before = int(log().count(QLatin1String("quitting")));
        ::kill(pid_t(m_app->processId()), signal);
        ::kill(pid_t(m_app->processId()), signal); // a second request while the first is under way
        QVERIFY(waitForAppEnd());
        // A process that a signal kills is reported as CrashExit. NormalExit with code 0 means the
        // application caught the signal and left through its own quit.
        QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app->exitCode(), 0);
        // Two signals, one "quitting" line: the second must neither start another quit nor cut the
        // first short.
        QCOMPARE(int(log().count(QLatin1String("quitting"))), before + 1);
        QVERIFY(!appRunning());
    }
};

// As widgets are in use, this creates a full QApplication, which the QLabel and the screen grabs
// need. The .moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TrayDesktopTest)
#include "tst_traydesktop.moc"
