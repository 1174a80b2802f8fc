/*
 * Drives the settings window of the real program with xdotool's mouse and keys and reads it
 * through AT-SPI. The outcome is then checked outside the window: in the settings, the keyring,
 * the autostart folder, the key grabs of the X server and the requests at a FakeAIServer. init()
 * prepares profile, settings and server before it starts the program, so a test begins with the
 * window open and m_app at the root of its accessibility tree. A test that restarts the program
 * has to drop m_app and look it up again. The keyring daemon serves the whole class, and the last
 * test leaves it locked.
 */
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "shell/loginitem.h"
#include "desktoptools.h"
#include "testenvironment.h"
#include "testtls.h"

#include <buildconfig.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <atspi/atspi.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

namespace {

/// An accessible object of another process, released with its handle.
using Node = std::shared_ptr<AtspiAccessible>;

// Takes over the caller's reference and adds none, so it must be given one that the caller owns.
// Null is allowed and makes a Node that tests false.
Node hold(AtspiAccessible *a)
{
    return Node(a, [](AtspiAccessible *p) {
        // A shared_ptr with its own deleter calls it for a null pointer too, hence the check.
        if (p)
            g_object_unref(p);
    });
}

// The name is null when the call fails, for instance because the other process has gone. That
// gives an empty string, so searches pass over the object. The text belongs to the caller, and
// g_free() accepts null.
QString nameOf(AtspiAccessible *a)
{
    gchar *name = atspi_accessible_get_name(a, nullptr);
    const QString s = QString::fromUtf8(name ? name : "");
    g_free(name);
    return s;
}

// An object whose states cannot be had counts as not showing.
bool isShowing(AtspiAccessible *a)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(a);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return showing;
}

enum class Among { All, Showing };

/// The first object under `root` (depth first) whose name satisfies `match`; among the
/// objects on screen only, if `among` says so (a page not selected, a row left out are not).
Node find(AtspiAccessible *root, const std::function<bool(const QString &)> &match, Among among = Among::All, int depth = 0)
{
    // The depth limit ends the search in a tree that is nested without end. With Among::Showing a
    // hidden object closes off its whole branch, so what lies below it is not looked at either.
    if (!root || depth > 40 || (among == Among::Showing && !isShowing(root)))
        return {};
    // `root` is only borrowed here and the caller's handle will release its own reference, so the
    // result needs one of its own.
    if (match(nameOf(root)))
        return hold(static_cast<AtspiAccessible *>(g_object_ref(root)));
    // A failed call gives -1, and the loop then does not run.
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        // A child may have vanished since the count was taken. The handle is then empty, and the
        // next call returns at once for it.
        Node child = hold(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (Node found = find(child.get(), match, among, depth + 1))
            return found;
    }
    return {};
}

/// The tree with names, roles, extents and visibility, for a failure's message.
void dump(AtspiAccessible *a, int depth = 0)
{
    if (!a || depth > 40)
        return;
    gchar *role = atspi_accessible_get_role_name(a, nullptr);
    QString extents;
    // Objects without a place on the screen lack this interface; their extents stay empty in the
    // output.
    if (AtspiComponent *c = atspi_accessible_get_component_iface(a)) {
        if (AtspiRect *r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            extents = QStringLiteral("%1,%2 %3x%4").arg(r->x).arg(r->y).arg(r->width).arg(r->height);
            g_free(r);
        }
        g_object_unref(c);
    }
    const bool showing = isShowing(a);
    // Two blanks for each level, so an object at depth 3 is indented by six.
    qInfo("%s%s \"%s\" %s%s", QByteArray(depth * 2, ' ').constData(), role, qPrintable(nameOf(a)), qPrintable(extents),
          showing ? "" : " (not showing)");
    g_free(role);
    const int count = atspi_accessible_get_child_count(a, nullptr);
    // The temporary handle lives until the end of the whole statement, so the child stays valid
    // while its own subtree is printed.
    for (int i = 0; i < count; ++i)
        dump(hold(atspi_accessible_get_child_at_index(a, i, nullptr)).get(), depth + 1);
}

// The children of the desktop are the running applications. They are told apart by process id,
// because a second run of the program would carry the same name. The result is empty until the
// program has registered itself, so callers poll.
Node application(qint64 pid)
{
    Node desktop = hold(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
        Node app = hold(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && atspi_accessible_get_process_id(app.get(), nullptr) == pid)
            return app;
    }
    return {};
}

/// A real click at the middle of the object's on-screen extents.
bool click(AtspiAccessible *a)
{
    AtspiComponent *component = atspi_accessible_get_component_iface(a);
    if (!component)
        return false;
    // In screen coordinates, since `mousemove` without a window counts from the corner of the
    // screen. They are asked for at each click, so an object that has moved is still hit.
    AtspiRect *r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!r)
        return false;
    // Whole-number division: x = 100 with a width of 41 gives 100 + 20 = 120, which is still
    // inside the object.
    const int x = r->x + r->width / 2, y = r->y + r->height / 2;
    g_free(r);
    return DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                                  QStringLiteral("1")})
               .exitCode
        == 0;
}

// Nullopt means that nobody answered within two seconds or that the call failed, which is kept
// apart from a plain "off". The checks therefore compare with std::optional(false) and
// std::optional(true).
std::optional<bool> accessibilityBusEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Properties.Get returns its value wrapped in a D-Bus variant, so there are two layers to take
    // off before the bool.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

void setAccessibilityBus(bool on)
{
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Set expects a variant as its third argument. A bare bool would give the call another
    // signature.
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    // The reply is not looked at; callers see the result through accessibilityBusEnabled() or on
    // the page itself.
    QDBusConnection::sessionBus().call(set, QDBus::Block, 2000);
}

/// Whether another client holds the combination on the root window: a grab of our own
/// is refused with BadAccess then.
std::optional<bool> heldByAnotherClient(quint32 keysym, quint16 modifiers)
{
    int screenNumber = 0;
    // A connection of its own makes this a separate client of the X server. xcb_connect() does not
    // return null, and even a connection with an error has to be disconnected.
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The default screen is given as an index, but the iterator can only step forward.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
    // One keysym may lie on several keys; the first is used. If the layout has none, `code` stays
    // 0 and the answer is nullopt instead of a misleading "free".
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    std::optional<bool> held;
    if (code) {
        // The checked form waits for the server's verdict. A null error means that the grab
        // succeeded, so nobody else held the combination.
        xcb_generic_error_t *error = xcb_request_check(
            c, xcb_grab_key_checked(c, 1, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        held = error && error->error_code == 10; // BadAccess
        free(error);
        // The trial grab is given back at once, since while it lasts the program under test could
        // not take the combination itself.
        if (!*held)
            xcb_ungrab_key(c, code, root, modifiers);
    }
    xcb_disconnect(c);
    return held;
}

} // namespace

/// The settings window as a user meets it: `tavrin settings` in a desktop session with a
/// keyring, driven with the mouse and keyboard and read through its accessibility tree.
class TestSettingsWindowDesktop : public QObject
{
    Q_OBJECT

private:
    QProcess m_keyring;
    std::unique_ptr<TestEnvironment> m_env;
    // New for each test, so the list of requests starts empty.
    std::unique_ptr<FakeAIServer> m_server;
    QProcess m_window;
    // Root of the running program's tree. It refers to objects of one particular process, so it
    // has to be dropped whenever m_window is restarted.
    Node m_app;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TestTls::trust(env);
        // Keeps Qt's accessibility tree available even while the session's accessibility is off.
        // One test switches it off and still has to read the page afterwards.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.remove(QStringLiteral("TAVRIN_API_KEY"));
        return env;
    }

    /// Waits (serving the local AI service meanwhile) for an object of the window.
    Node waitFor(const std::function<bool(const QString &)> &match, int timeoutMs = 20000)
    {
        // Searched anew from m_app at each poll, because pages and rows come and go. After a
        // timeout the Node is empty, which is why the result of qWaitFor can be dropped. Objects
        // that are not on screen are found as well.
        Node found;
        (void)QTest::qWaitFor([&] { return bool(found = find(m_app.get(), match)); }, timeoutMs);
        return found;
    }
    Node waitForName(const QString &name, int timeoutMs = 20000)
    {
        return waitFor([&](const QString &n) { return n == name; }, timeoutMs);
    }
    /// A control: an object of `role` with that name (labels carry the same names).
    Node waitForControl(const QString &name, AtspiRole role, int timeoutMs = 20000)
    {
        Node found;
        (void)QTest::qWaitFor([&] { return bool(found = findControl(m_app.get(), name, role)); }, timeoutMs);
        return found;
    }
    // Like find(), but the role must match as well as the name, and visibility plays no part.
    static Node findControl(AtspiAccessible *root, const QString &name, AtspiRole role, int depth = 0)
    {
        if (!root || depth > 40)
            return {};
        // The role is compared first, so the name is fetched just for objects that can still
        // match.
        if (atspi_accessible_get_role(root, nullptr) == role && nameOf(root) == name)
            return hold(static_cast<AtspiAccessible *>(g_object_ref(root)));
        const int count = atspi_accessible_get_child_count(root, nullptr);
        for (int i = 0; i < count; ++i) {
            if (Node found = findControl(hold(atspi_accessible_get_child_at_index(root, i, nullptr)).get(), name, role, depth + 1))
                return found;
        }
        return {};
    }

    // Runs a second process with the same environment, and so on the same profile and keyring as
    // the window. Just the standard output is returned; a failed run shows up as unexpected text.
    QString tavrinOutput(const QStringList &args)
    {
        return runProgram(qEnvironmentVariable("TAVRIN_BINARY"), args, environment(), {}, 30000).outText();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Like the keyring itself, the mouse and keyboard driven here belong to the whole session,
        // so the tests must not run on somebody's working desktop.
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(DesktopTools::startKeyring(m_keyring));
        // 0 stands for a successful start; the tree functions above need this call before they can
        // reach other programs.
        QCOMPARE(atspi_init(), 0);
    }

    void cleanupTestCase()
    {
        DesktopTools::stop(m_keyring);
    }

    void init()
    {
        // Has to come before all the settings below and before environment() is called, which
        // copies the variables as they are at that moment.
        m_env = std::make_unique<TestEnvironment>();
        // The daemon keeps its items between tests. An empty account is a precondition for several
        // of them, such as the one that expects the window to open at launch without a key.
        for (const QString &account : {QStringLiteral("openai-api-key"), QStringLiteral("gemini-api-key")})
            Keychain::write(QString(), account);
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
        // Any request is answered with a list of two models, one of which is the model set below.
        m_server->setDefaultReply(FakeAIServer::modelList({QStringLiteral("model-a"), QStringLiteral("model-b")}));
        // Controls are found by their English names, so the language must not follow the session.
        // These settings are written before the program starts, so they are in place when it first
        // reads them.
        SettingsStore::standard().setString(Preferences::Keys::uiLanguage, QStringLiteral("en"));
        Preferences::setProvider(Provider::OpenAICompatible);
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        Preferences::setModel(QStringLiteral("model-a"), Provider::OpenAICompatible);
        SettingsStore::standard().setBoolean(Preferences::Keys::deepSeekPresetSplit, true);

        m_window.setProcessEnvironment(environment());
        m_window.setProcessChannelMode(QProcess::ForwardedChannels);
        m_window.start(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("settings")});
        QVERIFY(m_window.waitForStarted(10000));
        // A started process has not yet joined the accessibility bus, so its tree is waited for
        // separately.
        QVERIFY(QTest::qWaitFor([&] { return bool(m_app = application(m_window.processId())); }, 30000));
        // The page is complete once its key field is there. Waiting for it here lets each test
        // click at once.
        QVERIFY(waitForControl(QStringLiteral("API key"), ATSPI_ROLE_PASSWORD_TEXT));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo("requests to the AI service: %d", int(m_server->requests().size()));
            // Printed while the program still runs and m_app is still held; afterwards there would
            // be no tree to read.
            dump(m_app.get());
        }
        m_app.reset();
        // Asks the program to end and kills it after ten seconds. The server and the profile go
        // after it, because the program may use both until then.
        m_window.terminate();
        if (!m_window.waitForFinished(10000))
            m_window.kill();
        m_server.reset();
        m_env.reset();
    }

    void opensOnTheUsersWorkspaceAsATitledWindow()
    {
        using namespace DesktopTools;
        // init() has already opened a window on the current workspace, so that one is closed and
        // the program is started again from another.
        m_app.reset();
        m_window.terminate();
        QVERIFY(m_window.waitForFinished(10000));
        QVERIFY2(ensureWorkspaces(4), "the window manager keeps fewer than four workspaces");
        QVERIFY(switchWorkspace(1));
        // The workspace belongs to the session and not to the test, so it is set back even when a
        // check below fails.
        const auto backToFirst = qScopeGuard([] { switchWorkspace(0); });
        // The page as its title spells it.
        m_window.start(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("settings"), QStringLiteral("--page"), QStringLiteral("permissions")});
        QVERIFY(m_window.waitForStarted(10000));
        // The id comes as text. An empty or unreadable one becomes 0, which the next line catches.
        const quint64 id = waitForWindowOf(m_window.processId()).toULongLong();
        QVERIFY(id);
        // Workspaces count from 0, so 1 is the second one, the same as in switchWorkspace(1). It
        // is polled, as the window manager sets the property in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(windowWorkspace(id), std::optional<quint32>(1), waitTimeoutMs);
        QVERIFY(isViewable(id));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), id, waitTimeoutMs);

        // Its name once, its icon, and the window manager offers to minimise it but not to
        // maximise it (its size is fixed).
        QCOMPARE(QString::fromUtf8(xdotool({QStringLiteral("getwindowname"), QString::number(id)}).out).trimmed(),
                 QStringLiteral("Tavrin Settings"));
        QVERIFY(windowProperty(id, QStringLiteral("_NET_WM_ICON")).contains(QStringLiteral("Icon (32 x 32)")));
        // Not each window manager publishes this list. An empty answer says nothing about the
        // window, so the checks are then skipped.
        const QString actions = windowProperty(id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
        if (!actions.isEmpty()) { // a window manager that says
            QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")), qPrintable(actions));
            QVERIFY2(!actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")), qPrintable(actions));
        }

        // The permissions page, without a Screen Recording row where nobody asks.
        QVERIFY(QTest::qWaitFor([&] { return bool(m_app = application(m_window.processId())); }, 30000));
        // Matches "Accessibility: On" as well as "Accessibility: Off", because the state depends
        // on the session and does not matter here.
        const auto accessibilityStatus = [](const QString &n) { return n.startsWith(QStringLiteral("Accessibility: O")); };
        QVERIFY(QTest::qWaitFor([&] { return bool(find(m_app.get(), accessibilityStatus, Among::Showing)); }, waitTimeoutMs));
        // Looked for after the accessibility row has appeared: on a page not yet shown, a missing
        // row would prove nothing. Pages that are not selected stay in the tree, hence
        // Among::Showing.
        QVERIFY(!find(m_app.get(), [](const QString &n) { return n.startsWith(QStringLiteral("Screen Recording")); }, Among::Showing));
    }

    void typedKeyIsCheckedAndStored()
    {
        Node field = waitForControl(QStringLiteral("API key"), ATSPI_ROLE_PASSWORD_TEXT);
        QVERIFY(click(field.get()));
        // A pause of 30 ms between the characters, so the field receives them as from a person
        // typing.
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                                QStringLiteral("sk-desktop-key")}).exitCode, 0);
        QVERIFY2(waitForName(QStringLiteral("API key works"), 30000), "the check row reaches its success state");
        QVERIFY(!m_server->requests().isEmpty());
        // The last request is the one examined, as a check begun while typing may have carried
        // only part of the key.
        QCOMPARE(m_server->requests().last().headers.value("authorization"), QByteArray("Bearer sk-desktop-key"));
        // Asked of a separate process, which shows that the key has reached the keyring and is not
        // just held in the window.
        const QString status = tavrinOutput({QStringLiteral("key"), QStringLiteral("status")});
        const QStringList lines = status.split(QLatin1Char('\n'));
        const auto current = std::find_if(lines.begin(), lines.end(), [](const QString &l) { return l.contains(QStringLiteral("(current provider)")); });
        QVERIFY2(current != lines.end(), qPrintable(status));
        // The colon matters: ": stored" does not occur in ": not stored", while "stored" alone
        // would match both.
        QVERIFY2(current->contains(QStringLiteral(": stored")), qPrintable(status));
        // Only the keyring holds it.
        QFile settings(SettingsStore::standard().filePath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("sk-desktop-key"));
    }

    void openAtLoginWritesAndRemovesTheAutostartEntry()
    {
        QVERIFY(click(waitForControl(QStringLiteral("General"), ATSPI_ROLE_LIST_ITEM).get()));
        Node toggle = waitForControl(QStringLiteral("Open at login"), ATSPI_ROLE_CHECK_BOX);
        QVERIFY(toggle);
        // Built from the XDG_CONFIG_HOME of this process, which the program inherits through
        // environment(), so both mean the same folder.
        const QString path = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/")
                             + QString::fromUtf8(BuildConfig::appId) + QStringLiteral(".desktop");
        // Shows that the file found below comes from the click and was not there before.
        QVERIFY(!QFile::exists(path));
        QVERIFY(click(toggle.get()));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path); }, 10000));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared as a whole with the entry made for this very binary, so a wrong path or a
        // missing line fails as well.
        QCOMPARE(file.readAll(), LoginItem::desktopEntry(qEnvironmentVariable("TAVRIN_BINARY")));
        // The same control again: the first click has switched it on, so this one must take the
        // entry away.
        QVERIFY(click(toggle.get()));
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(path); }, 10000));
    }

    void recorderRecordsCtrlAltT()
    {
        QVERIFY(click(waitForControl(QStringLiteral("Shortcuts"), ATSPI_ROLE_LIST_ITEM).get()));
        // The accessible name holds both the action and its current combination, so finding it
        // also checks the shortcut the test starts from.
        Node cap = waitForName(QStringLiteral("Translate shortcut: Ctrl+Shift+E"));
        QVERIFY(cap);
        QVERIFY(click(cap.get()));
        // Recording has to be under way before the keys are sent; otherwise the window would get
        // them as ordinary input.
        QVERIFY(waitForName(QStringLiteral("Translate shortcut: Press keys…")));
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+t")}).exitCode, 0);
        QVERIFY(waitForName(QStringLiteral("Translate shortcut: Ctrl+Alt+T")));
        // Read by this process from the settings, so it shows what was stored and not what the
        // window displays.
        const Shortcut stored = Preferences::shortcut(ShortcutAction::Translate);
        QCOMPARE(stored.keyCode, 17);
        // Ctrl is stored as `command` and Alt as `option`, so Ctrl+Alt gives the two flags
        // together.
        QCOMPARE(stored.modifiers, Shortcut::command | Shortcut::option);
        QCOMPARE(stored.key, QStringLiteral("T"));
        // Shift+2 is recorded by its key, not by the "@" it types.
        QVERIFY(click(waitForName(QStringLiteral("Screenshot translate shortcut: Ctrl+Shift+2")).get()));
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+2")}).exitCode, 0);
        QVERIFY(waitForName(QStringLiteral("Screenshot translate shortcut: Ctrl+Alt+Shift+2")));
        QCOMPARE(Preferences::shortcut(ShortcutAction::Screenshot).keyCode, 19);
    }

    void accessibilityIsSwitchedOnFromThePermissionsPage()
    {
        setAccessibilityBus(false);
        // Confirms the starting state, since the call above reports no failure by itself.
        QCOMPARE(accessibilityBusEnabled(), std::optional(false));
        // The sidebar entry carries the hint in its name as long as something is off, so it has to
        // be looked up by the longer name here and by the plain one further down.
        QVERIFY(click(waitForControl(QStringLiteral("Permissions (needs attention)"), ATSPI_ROLE_LIST_ITEM).get()));
        QVERIFY(waitForName(QStringLiteral("Accessibility: Off")));
        QVERIFY(click(waitForName(QStringLiteral("Accessibility: Grant Access…")).get()));
        // Asks the bus itself first, so the page cannot pass by merely changing its own text.
        QVERIFY(QTest::qWaitFor([] { return accessibilityBusEnabled() == std::optional(true); }, 10000));
        QVERIFY(waitForName(QStringLiteral("Accessibility: On")));
        QVERIFY(waitFor([](const QString &n) { return n.contains(QStringLiteral("must be reopened")); }));
        QVERIFY(waitForControl(QStringLiteral("Permissions"), ATSPI_ROLE_LIST_ITEM)); // the sidebar dot is gone
        // Switched off elsewhere: the page follows within its poll.
        setAccessibilityBus(false);
        QVERIFY(waitForName(QStringLiteral("Accessibility: Off")));
    }

    void trayApplicationOpensItAndAppliesShortcutsGlobally()
    {
        m_app.reset();
        m_window.terminate();
        QVERIFY(m_window.waitForFinished(10000));
        // The tray application itself, without a key: its first-run check opens the window.
        m_window.start(qEnvironmentVariable("TAVRIN_BINARY"), {});
        QVERIFY(m_window.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return bool(m_app = application(m_window.processId())); }, 30000));
        // init() has emptied the accounts, so the program starts without a key; with one stored,
        // this window could not be expected.
        QVERIFY2(waitForControl(QStringLiteral("API key"), ATSPI_ROLE_PASSWORD_TEXT, 30000), "the window opens at launch");
        constexpr quint16 ctrl = XCB_MOD_MASK_CONTROL, shift = XCB_MOD_MASK_SHIFT, alt = XCB_MOD_MASK_1;
        // Waited for, because the program registers its shortcuts at its own pace after the start.
        // The question is put to the X server and not to the window.
        QVERIFY(QTest::qWaitFor([&] { return heldByAnotherClient(XK_e, ctrl | shift) == std::optional(true); }, 20000));
        // Ctrl+Alt+Y is free on every desktop tested; Xfce's own shortcuts hold Ctrl+Alt+T.
        QCOMPARE(heldByAnotherClient(XK_y, ctrl | alt), std::optional(false));

        QVERIFY(click(waitForControl(QStringLiteral("Shortcuts"), ATSPI_ROLE_LIST_ITEM).get()));
        QVERIFY(click(waitForName(QStringLiteral("Translate shortcut: Ctrl+Shift+E")).get()));
        QVERIFY(waitForName(QStringLiteral("Translate shortcut: Press keys…")));
        // While recording, the grabs are released (a grabbed press would never reach the
        // window), and Escape puts them back.
        QVERIFY(QTest::qWaitFor([&] { return heldByAnotherClient(XK_e, ctrl | shift) == std::optional(false); }, 10000));
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}).exitCode, 0);
        QVERIFY(waitForName(QStringLiteral("Translate shortcut: Ctrl+Shift+E")));
        // The same question as before the recording, so a cancelled one leaves the shortcut
        // working and not just displayed.
        QVERIFY(QTest::qWaitFor([&] { return heldByAnotherClient(XK_e, ctrl | shift) == std::optional(true); }, 10000));
        QVERIFY(click(waitForName(QStringLiteral("Translate shortcut: Ctrl+Shift+E")).get()));
        QVERIFY(waitForName(QStringLiteral("Translate shortcut: Press keys…")));
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+y")}).exitCode, 0);
        QVERIFY(waitForName(QStringLiteral("Translate shortcut: Ctrl+Alt+Y")));
        QCOMPARE(heldByAnotherClient(XK_y, ctrl | alt), std::optional(true));
        // The old combination must be given up when the new one is taken, or it would stay blocked
        // for other programs.
        QCOMPARE(heldByAnotherClient(XK_e, ctrl | shift), std::optional(false));
        QCOMPARE(Preferences::shortcut(ShortcutAction::Translate).modifiers, Shortcut::command | Shortcut::option);

        // The other action's combination is refused and the shortcut stays.
        QVERIFY(click(waitForName(QStringLiteral("Screenshot translate shortcut: Ctrl+Shift+2")).get()));
        QVERIFY(waitForName(QStringLiteral("Screenshot translate shortcut: Press keys…")));
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+y")}).exitCode, 0);
        // Ctrl+Alt+Y now belongs to the translation. The clash is found among the program's own
        // shortcuts, and the message differs from the one for a combination held by another
        // program.
        QVERIFY(waitForName(QStringLiteral("The other action already uses this shortcut.")));
        QVERIFY(waitForName(QStringLiteral("Screenshot translate shortcut: Ctrl+Shift+2")));

        // One that another client holds: the session refuses it, the old one is back.
        int screenNumber = 0;
        // Plays the part of another program. Its grabs last as long as this connection, so it
        // stays open until the refusal has been checked.
        xcb_connection_t *other = xcb_connect(nullptr, &screenNumber);
        QVERIFY(!xcb_connection_has_error(other));
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, XK_k);
        const xcb_keycode_t k = codes ? codes[0] : 0;
        free(codes);
        xcb_key_symbols_free(symbols);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        // A grab applies to one exact set of modifiers, and Num Lock (usually mask 2) and Caps
        // Lock count among them. Four grabs cover neither, either and both, so the combination is
        // taken whatever the state of the locks.
        for (quint16 locks : std::initializer_list<quint16>{0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK})
            xcb_grab_key(other, 1, root, ctrl | alt | locks, k, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // The server handles the requests of a connection in order, so once this reply is here the
        // grabs before it have been dealt with. The reply itself is of no interest and is freed.
        free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr)); // the grabs are in place
        QVERIFY(click(waitForName(QStringLiteral("Screenshot translate shortcut: Ctrl+Shift+2")).get()));
        QVERIFY(waitForName(QStringLiteral("Screenshot translate shortcut: Press keys…")));
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")}).exitCode, 0);
        QVERIFY(waitForName(QStringLiteral("Another app already uses this shortcut. Try another.")));
        QVERIFY(waitForName(QStringLiteral("Screenshot translate shortcut: Ctrl+Shift+2")));
        // Ends the other client and with it its grabs, so the question below finds no holder but
        // the program.
        xcb_disconnect(other);
        QCOMPARE(heldByAnotherClient(XK_2, ctrl | shift), std::optional(true));

        // Another launch brings the same window forward.
        QCOMPARE(tavrinOutput({QStringLiteral("settings")}), QString());
        // Found through the m_app of the process started above, so that process is still running
        // and its window still has its pages.
        QVERIFY(waitForControl(QStringLiteral("Shortcuts"), ATSPI_ROLE_LIST_ITEM));
    }

    // Last: the keyring stays locked, its unlock prompt open, until the session ends.
    void lockedKeyringIsSaidPlainly()
    {
        QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                           QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        // The path names the collection that holds the keys; locking it locks the items in it.
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(lock, QDBus::Block, 10000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        Node field = waitForControl(QStringLiteral("API key"), ATSPI_ROLE_PASSWORD_TEXT);
        QVERIFY(click(field.get()));
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("type"), QStringLiteral("sk-locked")}).exitCode, 0);
        // Return ends the entry, so the key is taken up without waiting for a pause in the typing.
        QCOMPARE(DesktopTools::xdotool({QStringLiteral("key"), QStringLiteral("Return")}).exitCode, 0);
        // Any text that mentions the keyring will do, since the exact words may depend on how the
        // request fails. They are written to the log below.
        Node row = waitFor([](const QString &n) { return n.contains(QStringLiteral("keyring")); }, 30000);
        QVERIFY(row);
        qInfo("%s", qPrintable(nameOf(row.get())));
        // A key that could not be put into the keyring has not been sent to the AI service either.
        QVERIFY(m_server->requests().isEmpty());
    }
};

QTEST_MAIN(TestSettingsWindowDesktop)
#include "tst_settingswindow_desktop.moc"
