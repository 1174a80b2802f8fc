// The card in Wayland sessions, beside a native Wayland editor whose selection has no known
// place on screen: it stands where the user looks (the pointer where the compositor tells
// it, else the middle of the focused window, else of the primary screen), floats above the
// editor, takes the keys typed on the seat, and gives the keyboard back when it closes.
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "card/reviewview.h"
#include "core/languages.h"
#include "desktoptools.h"
#include "platform/backends.h"
#include "platform/screens.h"
#include "platform/wayland/waylandfocuslocator.h"
#include "platform/wayland/waylandkeys.h"
#include "testenvironment.h"
#include "waylandglobals.h"

#include "fake-input-client.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>


using namespace DesktopTools;

namespace {

Result swaymsg(const QStringList &args)
{
    return run(QStringLiteral("swaymsg"), args);
}

/// The first node of sway's tree (nodes and floating nodes) that `pred` accepts, with
/// whether it floats.
template<typename Pred>
std::optional<std::pair<QJsonObject, bool>> swayNode(Pred pred)
{
    const QJsonObject tree = QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).out).object();
    std::optional<std::pair<QJsonObject, bool>> found;
    std::function<void(const QJsonObject &, bool)> walk = [&](const QJsonObject &node, bool floating) {
        if (found)
            return;
        if (pred(node)) {
            found = {node, floating};
            return;
        }
        for (const QJsonValue &c : node.value(QLatin1String("nodes")).toArray())
            walk(c.toObject(), floating);
        for (const QJsonValue &c : node.value(QLatin1String("floating_nodes")).toArray())
            walk(c.toObject(), true);
    };
    walk(tree, false);
    return found;
}

QRect jsonRect(const QJsonObject &o)
{
    return QRect(o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(), o.value(QLatin1String("width")).toInt(),
                 o.value(QLatin1String("height")).toInt());
}

/// Runs a KWin script once, as a user's script would (it stays loaded with the session).
bool kwinScript(const QString &folder, const QString &js)
{
    static int n = 0;
    const QString plugin = QStringLiteral("tavrin-test-%1").arg(++n);
    const QString path = folder + QLatin1Char('/') + plugin + QStringLiteral(".js");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(js.toUtf8()) < 0)
        return false;
    f.close();
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"));
    load.setArguments({path, plugin});
    const QDBusReply<int> id = bus.call(load);
    if (!id.isValid() || id.value() < 0)
        return false;
    // KWin 6 runs it through its object, KWin 5 with the others loaded and not yet running.
    const QDBusMessage run = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting/Script%1").arg(id.value()),
                                                            QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"));
    bool ran = bus.call(run).type() == QDBusMessage::ReplyMessage;
    if (!ran) {
        const QDBusMessage start = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                                  QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("start"));
        ran = bus.call(start).type() == QDBusMessage::ReplyMessage;
    }
    return ran;
}

/// The pointer on KWin's seat through its fake-input protocol, as a device would move it.
class KWinPointer
{
public:
    KWinPointer()
    {
        m_input = m_wayland.bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4);
        if (m_input) {
            org_kde_kwin_fake_input_authenticate(m_input, "Tavrin tests", "move the pointer");
            m_wayland.roundtrip();
        }
    }
    bool isReady() const { return m_input && m_wayland.isConnected(); }
    bool movePointer(QPoint to)
    {
        if (!isReady())
            return false;
        org_kde_kwin_fake_input_pointer_motion_absolute(m_input, wl_fixed_from_int(to.x()), wl_fixed_from_int(to.y()));
        return m_wayland.roundtrip();
    }

private:
    WaylandGlobals m_wayland;
    org_kde_kwin_fake_input *m_input = nullptr;
};

/// Which of the editor's windows and objects have the keyboard, as AT-SPI says
/// ("active focused" when its text view has it).
QString editorFocus(qint64 pid)
{
    const QString script = qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/tests/desktop/card/atspi_focus.py");
    return QString::fromUtf8(run(QStringLiteral("/usr/bin/python3"), {script, QString::number(pid)}).out).trimmed();
}

/// Whether the editor has the seat's keyboard, as AT-SPI says: its window active, its text
/// view focused.
bool editorHasKeyboard(qint64 pid)
{
    return editorFocus(pid) == QLatin1String("active focused");
}

} // namespace

class TestCardWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cardStandsWhereTheUserLooksAndGivesTheKeyboardBack();

private:

    TestEnvironment m_env;
    QTemporaryDir m_dir;
    QProcess m_editor;
    platform::QtScreens m_screens;
    std::unique_ptr<platform::Platform> m_platform;
    // Escape typed on the seat the way Tavrin types (virtual keyboard, fake input, mutter).
    std::unique_ptr<platform::KeySynthesizer> m_keys;
    std::unique_ptr<KWinPointer> m_pointer;
    /// Where the editor stands, in the compositor's layout (Xwayland's pixels).
    QRect m_editorFrame;
};

void TestCardWayland::initTestCase()
{
    QVERIFY(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    // The card is an Xwayland window.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(m_dir.isValid());
    const QString file = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Hello\n");
    f.close();
    m_editor.setProcessEnvironment(nativeWaylandEnvironment());
    m_keys = platform::wayland::createWaylandKeys();
    QVERIFY2(m_keys->canPostKeys(), "no way to type on this seat");
    m_editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), file});
    QVERIFY(m_editor.waitForStarted());
    const qint64 pid = m_editor.processId();
    // Up and given the keyboard by the compositor, as a new window is.
    QTRY_VERIFY_WITH_TIMEOUT(editorHasKeyboard(pid), startTimeoutMs);

    const QString desktop = desktopName();
    if (desktop == QLatin1String("sway")) {
        // Floating at a known place, with its title bar.
        QCOMPARE(swaymsg({QStringLiteral("[pid=%1] floating enable, resize set 700 500, move position 120 140").arg(pid)}).exitCode, 0);
        // Its title bar stands above its rect.
        const auto frameOf = [](const QJsonObject &n) {
            return jsonRect(n.value(QLatin1String("rect")).toObject())
                .adjusted(0, -jsonRect(n.value(QLatin1String("deco_rect")).toObject()).height(), 0, 0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(swayNode([&](const QJsonObject &n) {
                                     return qint64(n.value(QLatin1String("pid")).toDouble()) == pid && frameOf(n).size() == QSize(700, 500);
                                 }).has_value(),
                                 waitTimeoutMs);
        m_editorFrame = frameOf(swayNode([&](const QJsonObject &n) { return qint64(n.value(QLatin1String("pid")).toDouble()) == pid; })->first);
    } else if (desktop == QLatin1String("kwin-wayland")) {
        m_editorFrame = QRect(120, 140, 700, 500);
        QVERIFY(kwinScript(m_dir.path(), QStringLiteral("const w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;\n"
                                                        "if (w) w.frameGeometry = { x: 120, y: 140, width: 700, height: 500 };\n")));
        // The pointer over the editor, where the user looks.
        m_pointer = std::make_unique<KWinPointer>();
        QVERIFY2(m_pointer->isReady(), "KWin offers no fake-input device");
        QVERIFY(m_pointer->movePointer(QPoint(300, 400)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(editorHasKeyboard(pid), waitTimeoutMs);

    // The window side through the X11 backend on Xwayland; where the user looks through the
    // Wayland session's own locator.
    qputenv("TAVRIN_PLATFORM", "x11");
    m_platform = platform::createPlatform();
    QCOMPARE(m_platform->backendName, QStringLiteral("x11"));
    m_platform->focusLocator = platform::wayland::createFocusLocator();
    // A Wayland client's positions are within its window: the run has no anchor.
    QVERIFY(!m_platform->accessibility->positionsAreOnScreen());
}

void TestCardWayland::cleanupTestCase()
{
    stop(m_editor);
}

void TestCardWayland::cardStandsWhereTheUserLooksAndGivesTheKeyboardBack()
{
    const qint64 pid = m_editor.processId();
    const QString desktop = desktopName();
    platform::FocusLocator &locator = *m_platform->focusLocator;

    // What the session tells: sway the focused window, KWin the window and the pointer,
    // GNOME Shell nothing.
    const qreal h = m_screens.primaryHeight();
    const auto frameText = [&](const std::optional<platform::FocusedWindow> &w) {
        if (!w)
            return QStringLiteral("none");
        const QRect r = platform::Geometry::toQt(w->frame, h).toRect();
        return QStringLiteral("pid %1 x11 %2 frame %3,%4 %5x%6")
            .arg(w->pid)
            .arg(w->isX11Client.has_value() ? int(*w->isX11Client) : -1)
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    if (desktop == QLatin1String("gnome-wayland")) {
        QVERIFY(!locator.isAvailable());
        QVERIFY(!locator.focusedWindow());
        QVERIFY(!locator.pointer());
    } else {
        platform::FocusedWindow want;
        want.frame = platform::Geometry::fromQt(QRectF(m_editorFrame), h);
        want.pid = pid;
        want.isX11Client = false;
        // (KWin moves the editor once it has read the script that asks it to.)
        std::optional<platform::FocusedWindow> seen;
        QVERIFY2(waitUntil([&] { return (seen = locator.focusedWindow()) == want; }),
                 qPrintable(frameText(seen) + QStringLiteral(", expected ") + frameText(want)));
        if (desktop == QLatin1String("kwin-wayland")) {
            const std::optional<QPointF> p = locator.pointer();
            QVERIFY(p);
            QCOMPARE(platform::Geometry::toQt(*p, h), QPointF(300, 400));
        } else {
            QVERIFY(!locator.pointer());
        }
    }

    // Shown as a run without an anchor shows it.
    ReviewPanelController card(m_screens, m_platform->mouseDown.get(), m_platform->workspace.get(), m_platform->compositing.get());
    card.setWindowManagement(m_platform->windowManagement.get());
    card.setFocusLocator(&locator);
    card.show(RewriteMode::translate(Languages::language(QStringLiteral("DE"))), {}, std::nullopt);
    ReviewPanel *panel = card.panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const quint64 window = panel->winId();

    // Where the compositor shows it (Xwayland's geometry follows the compositor's).
    const auto cardRect = [&] {
        const QRect g = windowGeometry(window);
        return g.isValid() ? g.adjusted(40, 40, -40, -40) : QRect();
    };
    QPointF expected;
    bool cornerAtPointer = false;
    if (desktop == QLatin1String("kwin-wayland")) {
        // Beside the pointer, as on X11.
        expected = QPointF(300 + 12, 400 + 22);
        cornerAtPointer = true;
    } else if (desktop == QLatin1String("sway")) {
        expected = QRectF(m_editorFrame).center();
    } else {
        expected = QGuiApplication::primaryScreen()->availableGeometry().center();
    }
    const auto placed = [&] {
        const QRect r = cardRect();
        if (!r.isValid())
            return false;
        const QPointF at = cornerAtPointer ? QPointF(r.topLeft()) : QRectF(r).center();
        // The card's height follows its content; its middle may lie a few points off.
        return std::abs(at.x() - expected.x()) <= 4 && std::abs(at.y() - expected.y()) <= (cornerAtPointer ? 4 : 16);
    };
    const bool stands = waitUntil(placed);
    QVERIFY2(stands, qPrintable(QStringLiteral("card at %1,%2 %3x%4, expected near %5,%6")
                                    .arg(cardRect().x())
                                    .arg(cardRect().y())
                                    .arg(cardRect().width())
                                    .arg(cardRect().height())
                                    .arg(expected.x())
                                    .arg(expected.y())));

    // Never tiled: sway floats it or leaves it unmanaged.
    if (desktop == QLatin1String("sway")) {
        const auto node = swayNode([&](const QJsonObject &n) { return quint64(n.value(QLatin1String("window")).toDouble()) == window; });
        QVERIFY2(!node || node->second, "the card is tiled");
    }

    // It has the seat's keyboard: the editor has lost it, and Escape typed on the seat
    // reaches the card.
    QTRY_VERIFY_WITH_TIMEOUT(!editorHasKeyboard(pid), waitTimeoutMs);
    constexpr quint16 escapeKey = 53; // the virtual key code of Escape
    m_keys->postKey(escapeKey, platform::Modifier::None);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), waitTimeoutMs);
    QVERIFY(!card.isVisible());
    // The keyboard goes back to the editor, where the selection still is.
    QTRY_VERIFY_WITH_TIMEOUT(editorHasKeyboard(pid), waitTimeoutMs);
    if (desktop == QLatin1String("sway")) {
        const auto node = swayNode([](const QJsonObject &n) { return n.value(QLatin1String("focused")).toBool(); });
        QVERIFY(node);
        QCOMPARE(qint64(node->first.value(QLatin1String("pid")).toDouble()), pid);
    }
}

int main(int argc, char **argv)
{
    // Tavrin's windows are Xwayland's in a Wayland session.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestCardWayland test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cardwayland.moc"
