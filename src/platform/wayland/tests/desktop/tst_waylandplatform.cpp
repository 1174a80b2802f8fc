// The Wayland backend as the factory builds it in a Wayland session: native Wayland
// clients (GTK 3 with no X display) read over the accessibility bus, editable, read-only
// and secret text, the frontmost application, the clipboard each desktop allows, the
// `selection` command's route; and the tray application started, reached and ended.

#include "core/caretlog.h"
#include "core/settingsstore.h"
#include "platform/atspi/atspithread.h"
#include "platform/backends.h"
#include "platform/platform.h"
#include "text/focusedfield.h"
#include "text/textbridge.h"
#include "desktoptools.h"
#include "testenvironment.h"

#include <atspi/atspi.h>

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace DesktopTools;
using platform::x11::AtspiThread;

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

bool onDesktop(const char *name)
{
    return desktopName() == QLatin1String(name);
}

struct Unref {
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template<typename T>
using GPtr = std::unique_ptr<T, Unref>;

QString textOf(AtspiText *text)
{
    gchar *s = atspi_text_get_text(text, 0, -1, nullptr);
    QString result = QString::fromUtf8(s);
    g_free(s);
    return result;
}

// The first showing text object below `node` that is a password field (`secret`) or whose
// text contains `needle`.
AtspiAccessible *findText(AtspiAccessible *node, const QString &needle, bool secret, int depth = 0)
{
    if (!node || depth > 40)
        return nullptr;
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if (GPtr<AtspiText> text{atspi_accessible_get_text_iface(node)}) {
        if (secret ? role == ATSPI_ROLE_PASSWORD_TEXT : (role != ATSPI_ROLE_LABEL && textOf(text.get()).contains(needle)))
            return static_cast<AtspiAccessible *>(g_object_ref(node));
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < std::min(count, 300); ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (AtspiAccessible *found = findText(child.get(), needle, secret, depth + 1))
            return found;
    }
    return nullptr;
}

// Runs `work` on the accessibility thread with the first text field of process `pid`
// (findText); false when there is none.
bool withField(qint64 pid, const QString &needle, bool secret, const std::function<bool(AtspiAccessible *)> &work)
{
    bool done = false;
    AtspiThread::instance().run([&] {
        atspi_set_timeout(5000, 5000);
        GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
        for (int i = 0; desktop && i < atspi_accessible_get_child_count(desktop.get(), nullptr); ++i) {
            GPtr<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
            if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != pid)
                continue;
            GPtr<AtspiAccessible> field(findText(app.get(), needle, secret));
            done = field && work(field.get());
            return;
        }
    });
    return done;
}

// What a user does with the mouse and keyboard, done over the bus: the field of `pid`
// takes the focus, gets `contents` when given, and the code points [start, end) selected.
bool selectOnBus(qint64 pid, const QString &needle, bool secret, const QString &contents, int start, int end)
{
    return withField(pid, needle, secret, [&](AtspiAccessible *field) {
        if (GPtr<AtspiComponent> component{atspi_accessible_get_component_iface(field)})
            atspi_component_grab_focus(component.get(), nullptr);
        if (!contents.isEmpty()) {
            GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(field));
            if (!editable || !atspi_editable_text_set_text_contents(editable.get(), contents.toUtf8().constData(), nullptr))
                return false;
        }
        GPtr<AtspiText> text(atspi_accessible_get_text_iface(field));
        return text
            && (atspi_text_set_selection(text.get(), 0, start, end, nullptr)
                || atspi_text_add_selection(text.get(), start, end, nullptr));
    });
}

// Whether the field `pid` shows holds the focus and a selection of [start, end), as the
// bus tells it (also for a password field, whose text we never read).
bool selectedOnBus(qint64 pid, const QString &needle, bool secret, int start, int end)
{
    return withField(pid, needle, secret, [&](AtspiAccessible *field) {
        GPtr<AtspiText> text(atspi_accessible_get_text_iface(field));
        GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(field));
        if (!text || !states || !atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            return false;
        AtspiRange *range = atspi_text_get_selection(text.get(), 0, nullptr);
        const bool selected = range && range->start_offset == start && range->end_offset == end;
        g_free(range);
        return selected;
    });
}

// The whole text of the field of `pid` that contains `needle`; empty when there is none.
QString fieldText(qint64 pid, const QString &needle)
{
    QString whole;
    withField(pid, needle, false, [&](AtspiAccessible *field) {
        GPtr<AtspiText> text(atspi_accessible_get_text_iface(field));
        whole = text ? textOf(text.get()) : QString();
        return true;
    });
    return whole;
}

// The editor's own Copy of [start, end) and Paste at `at` (its Edit menu's, asked over the bus).
bool copyInField(qint64 pid, const QString &needle, int start, int end)
{
    return withField(pid, needle, false, [&](AtspiAccessible *field) {
        GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(field));
        return editable && atspi_editable_text_copy_text(editable.get(), start, end, nullptr);
    });
}
bool pasteInField(qint64 pid, const QString &needle, int at)
{
    return withField(pid, needle, false, [&](AtspiAccessible *field) {
        GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(field));
        return editable && atspi_editable_text_paste_text(editable.get(), at, nullptr);
    });
}

} // namespace

class WaylandPlatformTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<platform::Platform> m_platform;
    std::unique_ptr<TextBridge> m_bridge;
    std::optional<CaretLog::Capture> m_log;
    QTemporaryDir m_files;
    // The seat's keyboard where the headless compositor has none of its own.
    QProcess m_keyring;

    platform::Accessibility &accessibility() { return *m_platform->accessibility; }

    // A GTK 3 program with no X display to fall back on: a native Wayland client.
    bool frontmostIs(qint64 pid) const
    {
        const auto front = m_platform->workspace->frontmostApplication();
        return front && front->pid == pid;
    }

    static bool trayWatcher() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherService).value(); }

    // The item the watcher lists for process `pid`.
    static bool itemRegisteredFor(qint64 pid)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << watcherService << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        if (reply.arguments().isEmpty())
            return false;
        for (const QString &entry : reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList()) {
            // "service/path" (waybar), "service@/path" (GNOME Shell's extension).
            const QString service = entry.section(u'/', 0, 0).section(u'@', 0, 0);
            if (QDBusConnection::sessionBus().interface()->servicePid(service).value() == uint(pid))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "not a Wayland session");
        QVERIFY(m_files.isValid());
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        m_platform = platform::createPlatform();
        QVERIFY2(accessibility().isProcessTrusted() || accessibility().requestTrust(), "the accessibility bus is not enabled");
        m_bridge = std::make_unique<TextBridge>(*m_platform);
    }

    void init() { m_log.emplace(CaretLog::Capture::Echo::on); }
    void cleanup() { m_log.reset(); }

    void cleanupTestCase()
    {
        m_bridge.reset();
        m_platform.reset();
        stop(m_keyring);
    }

    // The session's own variables choose the backend; Qt runs on Xwayland for our windows.
    void factoryChoosesWayland()
    {
        QCOMPARE(m_platform->backendName, QStringLiteral("wayland"));
        QVERIFY(accessibility().hasService());
        QVERIFY(m_platform->compositing->isAvailable() && m_platform->compositing->isActive());
        QCOMPARE(platform::QtPlatformChoice::forSession({}, qgetenv("WAYLAND_DISPLAY"), "wayland", qgetenv("DISPLAY")),
                 QByteArray("xcb"));
    }

    // sway and KWin let a client without focus have the clipboard (data-control); GNOME
    // Shell does not, and the pasteboard says so by refusing, not by losing the write.
    void clipboardWhereTheDesktopAllowsIt()
    {
        const QByteArray text = QStringLiteral("Wayland clipboard ✓ %1").arg(desktopName()).toUtf8();
        const bool wrote = m_platform->pasteboard->writeItems({{{QStringLiteral("text/plain;charset=utf-8"), text}}});
        if (onDesktop("gnome-wayland")) {
            QVERIFY(!wrote);
            QCOMPARE(m_platform->pasteboard->itemCount(), 0);
            return;
        }
        QVERIFY(wrote);
        QCOMPARE(run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}).out, text);
    }

    // Why GNOME gets no pasteboard: mutter hands the Wayland clipboard to X clients, but
    // not the clipboard of an X client without focus to Wayland clients, so a clipboard
    // written through Xwayland (a Copy's restore) would never reach a native application.
    void gnomeXwaylandClipboardIsOneWay()
    {
        if (!onDesktop("gnome-wayland"))
            QSKIP("mutter's bridge between Xwayland and Wayland selections");
        const QString path = m_files.filePath(QStringLiteral("bridge.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Wayland text\n");
        file.close();
        QProcess editor;
        editor.setProcessEnvironment(nativeWaylandEnvironment());
        editor.setProcessChannelMode(QProcess::ForwardedChannels);
        editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path});
        QVERIFY(editor.waitForStarted(startTimeoutMs));
        const auto end_ = qScopeGuard([&] { stop(editor); });
        const qint64 pid = editor.processId();
        QVERIFY(waitUntil([&] { return frontmostIs(pid); }, startTimeoutMs));
        const QString needle = QStringLiteral("text");

        // Wayland to X: the editor's Copy is what an X client reads.
        QVERIFY(waitUntil([&] { return copyInField(pid, needle, 0, 7); }, startTimeoutMs));
        QVERIFY(waitUntil([] { return xclip(QStringLiteral("UTF8_STRING")).out == "Wayland"; }));

        // X to Wayland: an X client owns the CLIPBOARD, and the editor's Paste brings none of
        // it; the editor's own Copy and Paste after it (which tells when the first Paste is
        // done with) still work.
        QProcess owner;
        owner.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"),
                                              QStringLiteral("-quiet")});
        QVERIFY(owner.waitForStarted(waitTimeoutMs));
        owner.write("from X11");
        owner.closeWriteChannel();
        const auto ownerEnd = qScopeGuard([&] { stop(owner); });
        QVERIFY(waitUntil([] { return xclip(QStringLiteral("UTF8_STRING")).out == "from X11"; }));
        QVERIFY(pasteInField(pid, needle, 0));
        QVERIFY(copyInField(pid, needle, 0, 7));
        QVERIFY(pasteInField(pid, needle, 0));
        QString now;
        QVERIFY(waitUntil([&] {
            now = fieldText(pid, needle);
            return now != QLatin1String("Wayland text\n");
        }));
        QVERIFY2(!now.contains(QLatin1String("from X11")), qPrintable(now));
        QCOMPARE(now, QStringLiteral("WaylandWayland text\n"));
    }

    void readsNativeWaylandText_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fileText");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("expected"); // empty: nothing may be read
        QTest::addColumn<bool>("editable");

        // Offsets on the bus count code points: the emoji is one there, two in UTF-16.
        QTest::newRow("editable: mousepad") << "mousepad" << QStringList{QStringLiteral("--disable-server")}
                                            << "Hello Wayland, grüße 😀 here\n" << "Hello Wayland" << QString() << 15 << 22
                                            << "grüße 😀" << true;
        QTest::newRow("read-only: zenity's text view") << "zenity" << QStringList{QStringLiteral("--text-info")}
                                                        << "Read only text on Wayland\n" << "Read only" << QString() << 5 << 14
                                                        << "only text" << false;
        QTest::newRow("secret: zenity's password field") << "zenity" << QStringList{QStringLiteral("--password")} << QString() << QString()
                                                          << "hunter2 secret" << 0 << 14 << QString() << true;
    }

    void readsNativeWaylandText()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, fileText);
        QFETCH(QString, needle);
        QFETCH(QString, typed);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, expected);
        QFETCH(bool, editable);
        const bool secret = expected.isEmpty();

        if (!fileText.isEmpty()) {
            const QString path = m_files.filePath(QStringLiteral("%1.txt").arg(QTest::currentDataTag()).replace(u':', u'-'));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fileText.toUtf8());
            file.close();
            args << (program == QLatin1String("zenity") ? QStringLiteral("--filename=") + path : path);
        }
        QProcess client;
        client.setProcessEnvironment(nativeWaylandEnvironment());
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(program, args);
        QVERIFY(client.waitForStarted(startTimeoutMs));
        const auto end_ = qScopeGuard([&] { stop(client); });

        // The compositor activated its window; the workspace sees it from the bus.
        QVERIFY2(waitUntil([&] { return frontmostIs(client.processId()); }, startTimeoutMs), "not seen as frontmost");
        QCOMPARE(m_platform->workspace->frontmostApplication()->identifier, program);
        // The session watch has it from the bus's activation event, asking nothing.
        QVERIFY(m_platform->session->isAvailable());
        QVERIFY(waitUntil([&] {
            const auto front = m_platform->session->frontmostApplication();
            return front && front->pid == client.processId() && front->identifier == program;
        }));

        QVERIFY(waitUntil([&] { return selectOnBus(client.processId(), needle, secret, typed, start, end); }, startTimeoutMs));
        QVERIFY(waitUntil([&] { return selectedOnBus(client.processId(), needle, secret, start, end); }));
        const platform::RunningApplication app{client.processId(), program, 0};

        m_log->take();
        const std::optional<QString> read = QCoro::waitFor(m_bridge->selectedText());
        const QStringList log = m_log->take();
        if (secret) {
            QCOMPARE(read, std::nullopt);
            const auto element = TextBridge::element(*accessibility().application(app.pid), platform::ax::FocusedUIElement);
            QVERIFY(element);
            QCOMPARE(TextBridge::string(**element, platform::ax::Subrole), std::optional<QString>(QStringLiteral("AXSecureTextField")));
            QCOMPARE(TextBridge::string(**element, platform::ax::Value), std::nullopt);
            QCOMPARE(TextBridge::string(**element, platform::ax::SelectedText), std::nullopt);
        } else {
            QCOMPARE(read, std::optional<QString>(expected));
            QVERIFY2(log.contains(QStringLiteral("read: accessibility selected text")), qPrintable(log.join(u'\n')));
            QCOMPARE(FocusedField::focusIsEditable(accessibility(), app), std::optional<bool>(editable));
        }

        // The command a user runs to see why a read works or fails says which way it went.
        const Result cli = runProgram(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("selection")},
                                      QProcessEnvironment::systemEnvironment(), {}, startTimeoutMs);
        const QList<QByteArray> lines = cli.out.split('\n');
        QVERIFY2(lines.contains("session: wayland"), cli.out.constData());
        QVERIFY2(lines.contains(QStringLiteral("application: %1 (pid %2)").arg(program).arg(app.pid).toUtf8()), cli.out.constData());
        if (secret) {
            QVERIFY2(lines.contains("found by: nothing (no selection could be read)"), cli.out.constData());
            QVERIFY(!cli.out.contains("hunter2"));
        } else {
            QCOMPARE(cli.exitCode, 0);
            QVERIFY2(lines.contains("found by: accessibility"), cli.out.constData());
            QVERIFY2(lines.contains(QStringLiteral("text: ").toUtf8() + expected.toUtf8()), cli.out.constData());
        }

        // The application ends: the watch reports it, once.
        QList<qint64> ended;
        m_platform->session->setTerminationHandler([&](qint64 pid) { ended.append(pid); });
        m_platform->session->watchTermination(app.pid);
        stop(client);
        QVERIFY(waitUntil([&] { return ended == QList<qint64>{app.pid}; }));
        m_platform->session->setTerminationHandler({});
    }

    // The tray application: it starts on Xwayland, its item reaches the desktop's
    // StatusNotifierWatcher where there is one (waybar, GNOME Shell's AppIndicator
    // extension; KWin alone runs none), and the commands reach it, quit last.
    void trayApplicationStartsServesAndQuits()
    {
        // On Plasma the keyring is KWallet, whose first use is a wizard for the user: here the
        // key lives in the session's Secret Service, as for a Plasma user who chose GNOME Keyring.
        if (onDesktop("kwin-wayland"))
            qunsetenv("KDE_SESSION_VERSION");
        QVERIFY(startKeyring(m_keyring));
        QVERIFY(storeKey(QStringLiteral("deepseek"), "sk-wayland-test"));
        QProcess app;
        app.setProcessEnvironment(trayAppEnvironment());
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(qEnvironmentVariable("TAVRIN_BINARY"), {});
        QVERIFY(app.waitForStarted(startTimeoutMs));
        const auto end_ = qScopeGuard([&] { stop(app); });
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(waitUntil([&] { return bus->isServiceRegistered(QStringLiteral("app.tavrin.Tavrin")).value(); }, startTimeoutMs));

        if (onDesktop("kwin-wayland")) {
            QVERIFY2(!trayWatcher(), "this session was expected to have no tray host");
        } else {
            QVERIFY(waitUntil(trayWatcher, startTimeoutMs));
            QVERIFY2(waitUntil([&] { return itemRegisteredFor(app.processId()); }, startTimeoutMs), "no item of ours is registered");
        }

        // Our windows are X clients of Xwayland: the settings window shows there.
        QCOMPARE(runProgram(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("app"), QStringLiteral("settings")}).exitCode, 0);
        QVERIFY2(waitUntil([&] { return !waitForWindowOf(app.processId(), 1000).isEmpty(); }, startTimeoutMs), "no settings window");
        for (const char *command : {"translate", "screenshot"}) {
            const Result r = runProgram(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("app"), QLatin1String(command)});
            QVERIFY2(r.exitCode == 0, r.err.constData());
        }
        QCOMPARE(app.state(), QProcess::Running);

        const Result quit = runProgram(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("app"), QStringLiteral("quit")});
        QVERIFY2(quit.exitCode == 0, quit.err.constData());
        QVERIFY(waitUntil([&] { return app.state() == QProcess::NotRunning; }, startTimeoutMs));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        if (!onDesktop("kwin-wayland"))
            QVERIFY(waitUntil([&] { return !itemRegisteredFor(app.processId()); }));
    }
};

QTEST_MAIN(WaylandPlatformTest)
#include "tst_waylandplatform.moc"
