/*
 * Checks how one platform backend is picked out of several and what a program gets when none can
 * be used. The choice test hands createPlatform() two Probe candidates, lets the row decide how
 * they answer, and compares the name of the platform that comes back. Later tests ask the real
 * backend list and the Qt platform choice under environment variables set for one scope. The last
 * ones call the Null backend's services and fill the gaps of a half-built Platform. The process
 * environment is shared by all tests, so changes to it are undone by Environment or by cleanup().
 */
#include "platform/backends.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/platform.h"

#include <QtTest>

namespace {

/// A backend whose probe and start-up a test decides; counts what the factory asked.
struct Probe {
    bool available = true;
    bool starts = true;
    int probed = 0;
    int created = 0;

    // Both lambdas hold a pointer to this Probe, so it must outlive the Backend and the calls made
    // through it. The creating lambda copies the name, because the reference may be dead by the
    // time it runs.
    platform::Backend backend(const QString &name)
    {
        return {name, [this] { ++probed; return available; },
                [this, name]() -> std::unique_ptr<platform::Platform> {
                    ++created;
                    // Null is how a backend reports a failed start. The factory then goes on to
                    // the next candidate, or to the Null backend if an override named this one.
                    if (!starts)
                        return nullptr;
                    // The Null platform already has its services filled in, so only the name and
                    // the workspace need replacing here.
                    auto p = platform::createNullPlatform();
                    p->backendName = name;
                    p->workspace = std::make_unique<platform::fake::FakeWorkspace>();
                    return p;
                }};
    }
};

/// Sets variables for one scope (empty: unset) and puts the old values back.
class Environment
{
public:
    // The names are kept as bare pointers, so pass string literals. They must also differ: a
    // repeated name would save the value set a moment before and restore that one last.
    Environment(std::initializer_list<std::pair<const char *, QByteArray>> values)
    {
        for (const auto &[name, value] : values) {
            // nullopt records that the variable was not set at all; qgetenv() alone returns an
            // empty array for that and for a variable set to nothing.
            m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~Environment()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    QList<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

class TestPlatformFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this after every data row, failed ones included. Rows with an empty override set
    // nothing themselves and would otherwise inherit the name from an earlier row.
    void cleanup() { qunsetenv("TAVRIN_PLATFORM"); }

    void choice_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<bool>("firstAvailable");
        QTest::addColumn<bool>("firstStarts");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("first that probes well") << "" << true << true << "first";
        QTest::newRow("probe fails: the next") << "" << false << true << "second";
        // first probes true but its start returns null, so second is tried; its Probe keeps the
        // defaults and starts.
        QTest::newRow("start-up fails: the next") << "" << true << false << "second";
        QTest::newRow("override by name, probe not asked") << "second" << true << true << "second";
        QTest::newRow("override of an absent session still tried") << "first" << false << true << "first";
        // An override is final: second would start, but it is not tried and the Null backend is
        // the answer.
        QTest::newRow("override that fails to start: none") << "first" << true << false << "null";
        QTest::newRow("unknown override: none") << "wayland" << true << true << "null";
        QTest::newRow("null by name") << "null" << true << true << "null";
    }

    void choice()
    {
        QFETCH(QString, override);
        QFETCH(bool, firstAvailable);
        QFETCH(bool, firstStarts);
        QFETCH(QString, chosen);

        if (!override.isEmpty())
            qputenv("TAVRIN_PLATFORM", override.toUtf8());
        Probe first{firstAvailable, firstStarts};
        Probe second;
        const auto p = platform::createPlatform({first.backend("first"), second.backend("second")});
        QVERIFY(p);
        QCOMPARE(p->backendName, chosen);
        // An override bypasses the probes altogether, even when its name matches no candidate.
        if (!override.isEmpty())
            QCOMPARE(first.probed + second.probed, 0);
    }

    // The session's own variables decide between the backends this build carries; a
    // Wayland session's Xwayland display never makes it an X11 one.
    void sessionProbes_data()
    {
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("wayland");

        QTest::newRow("Wayland with Xwayland") << QByteArray("wayland-1") << QByteArray("wayland") << QByteArray(":1") << true;
        QTest::newRow("Wayland display, no session type") << QByteArray("wayland-0") << QByteArray() << QByteArray(":0") << true;
        // The session type is enough by itself, without the name of a Wayland display.
        QTest::newRow("session type alone") << QByteArray() << QByteArray("wayland") << QByteArray() << true;
        QTest::newRow("X11 session") << QByteArray() << QByteArray("x11") << QByteArray(":0") << false;
        QTest::newRow("X display, no session type") << QByteArray() << QByteArray() << QByteArray(":0") << false;
        QTest::newRow("console") << QByteArray() << QByteArray("tty") << QByteArray() << false;
    }

    void sessionProbes()
    {
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, display);
        QFETCH(bool, wayland);

        // Lives to the end of the test, so the backend list and the isAvailable() calls below both
        // see the row's values.
        const Environment env{{"WAYLAND_DISPLAY", waylandDisplay}, {"XDG_SESSION_TYPE", sessionType}, {"DISPLAY", display}};
        const QList<platform::Backend> backends = platform::compiledBackends();
        QStringList names;
        for (const platform::Backend &b : backends)
            names.append(b.name);
        // The order is part of the check: the first backend that probes well wins, and the lines
        // below address them by index.
        QCOMPARE(names, (QStringList{QStringLiteral("wayland"), QStringLiteral("x11")}));
        QCOMPARE(backends.at(0).isAvailable(), wayland);
        if (wayland)
            QVERIFY2(!backends.at(1).isAvailable(), "the X11 backend took a Wayland session");
    }

    // Qt's platform for our windows: Xwayland's whenever there is one, the user's choice
    // always first.
    void qtPlatformForSession_data()
    {
        QTest::addColumn<QByteArray>("qpa");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("display");
        // Empty means that QT_QPA_PLATFORM is left as it is.
        QTest::addColumn<QByteArray>("chosen");

        QTest::newRow("Wayland with Xwayland") << QByteArray() << QByteArray("wayland-1") << QByteArray("wayland") << QByteArray(":1") << QByteArray("xcb");
        QTest::newRow("Wayland without Xwayland") << QByteArray() << QByteArray("wayland-1") << QByteArray("wayland") << QByteArray() << QByteArray("wayland");
        QTest::newRow("the user's choice stands") << QByteArray("wayland") << QByteArray("wayland-1") << QByteArray("wayland") << QByteArray(":1") << QByteArray();
        QTest::newRow("X11 session: Qt decides") << QByteArray() << QByteArray() << QByteArray("x11") << QByteArray(":0") << QByteArray();
        // The type says Wayland, but there is neither a Wayland nor an X display to name, so
        // nothing is chosen.
        QTest::newRow("Wayland session type, no display at all") << QByteArray() << QByteArray() << QByteArray("wayland") << QByteArray() << QByteArray();
    }

    void qtPlatformForSession()
    {
        QFETCH(QByteArray, qpa);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, chosen);
        QCOMPARE(platform::QtPlatformChoice::forSession(qpa, waylandDisplay, sessionType, display), chosen);

        // Chosen for the application object, then gone: programs we start choose for themselves.
        const Environment env{{"QT_QPA_PLATFORM", qpa}, {"WAYLAND_DISPLAY", waylandDisplay}, {"XDG_SESSION_TYPE", sessionType}, {"DISPLAY", display}};
        {
            platform::QtPlatformChoice choice;
            QCOMPARE(choice.chosen(), chosen);
            // An unset variable reads as empty, so comparing with qpa also covers the rows where
            // the user set none.
            QCOMPARE(qgetenv("QT_QPA_PLATFORM"), chosen.isEmpty() ? qpa : chosen);
            choice.forget();
            QCOMPARE(qgetenv("QT_QPA_PLATFORM"), qpa);
        }
        // Compared again after the choice is destroyed: its destructor must not undo what forget()
        // restored. The inner scope makes that happen before env puts the outer values back.
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), qpa);
    }

    // Forced onto the Wayland backend where there is no Wayland display: the override is
    // honoured as far as it can be, and the answer is the Null backend, not a crash.
    void waylandOverrideWithoutDisplay()
    {
        const Environment env{{"WAYLAND_DISPLAY", {}}, {"XDG_SESSION_TYPE", {}}, {"TAVRIN_PLATFORM", "wayland"}};
        const auto p = platform::createPlatform();
        QVERIFY(p);
        QCOMPARE(p->backendName, QStringLiteral("null"));
    }

    // Callers may use these services without testing for null pointers: questions get an empty or
    // negative answer and actions do nothing.
    void nullBackendFailsPolitely()
    {
        const auto p = platform::createNullPlatform();
        QVERIFY(p->accessibility && p->pasteboard && p->keys && p->modifiers && p->workspace && p->screens);
        const platform::ElementRef root = p->accessibility->systemWide();
        QVERIFY(root);
        QVERIFY(!root->attributeValue(platform::ax::FocusedUIElement));
        QVERIFY(!p->accessibility->isProcessTrusted());
        QVERIFY(!p->pasteboard->writeItems({{{"text/plain", "x"}}}));
        QCOMPARE(p->pasteboard->itemCount(), 0);
        QVERIFY(!p->keys->canPostKeys());
        // Posting is tried although canPostKeys() said no. There is no result to compare; the test
        // is that the call returns.
        p->keys->postKey(platform::KeyCode::C, platform::Modifier::Command);
        QVERIFY(!p->workspace->frontmostApplication());
        QVERIFY(p->screens->screens().isEmpty());

        // The services a feature asks before it starts: each there, each saying it is
        // unavailable, each refusing work without harm.
        QVERIFY(p->globalKeys && p->keyboardLayout && p->compositing && p->windowManagement && p->mouseDown
                && p->globalEvents && p->panelLook && p->session);
        QVERIFY(!p->keyboardLayout->isAvailable());
        QCOMPARE(p->keyboardLayout->baseKeysym(38), std::nullopt);
        QVERIFY(!p->compositing->isAvailable());
        QVERIFY(!p->windowManagement->isAvailable());
        p->windowManagement->showOnAllWorkspaces(1);
        p->windowManagement->moveToCurrentWorkspace(1);
        QVERIFY(!p->mouseDown->isAvailable());
        // nullopt in place of a handle says that the handler was not registered.
        QCOMPARE(p->mouseDown->add([](const platform::MouseDownEvent &) {}), std::nullopt);
        QVERIFY(!p->globalEvents->isAvailable());
        QCOMPARE(p->globalEvents->add(platform::GlobalEvent::Type::KeyDown, [](const platform::GlobalEvent &) {}), std::nullopt);
        QVERIFY(!p->panelLook->isAvailable());
        QCOMPARE(p->panelLook->tone(), platform::PanelTone::unknown);
        QVERIFY(!p->session->isAvailable());
        QVERIFY(!p->session->frontmostApplication());
        // A separate question from isProcessTrusted(), which is false for this same backend.
        QVERIFY(p->accessibility->trustReachesRunningApplications());
    }

    void backendKeepsItsOwnServicesAndGetsNullForTheRest()
    {
        platform::Platform p;
        auto workspace = std::make_unique<platform::fake::FakeWorkspace>();
        // The address is taken before the move empties the unique_ptr; comparing it later shows
        // that fillWithNull() kept this very object.
        const platform::Workspace *own = workspace.get();
        p.workspace = std::move(workspace);
        p.fillWithNull();
        QCOMPARE(p.workspace.get(), own);
        QVERIFY(p.accessibility && p.pasteboard && p.keys && p.modifiers && p.screens && p.globalKeys && p.keyboardLayout
                && p.compositing && p.windowManagement && p.mouseDown && p.globalEvents && p.panelLook && p.session);
        QVERIFY(!p.session->isAvailable());
    }
};

QTEST_MAIN(TestPlatformFactory)
#include "tst_platformfactory.moc"
