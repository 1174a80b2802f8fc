// The tray application on a StatusNotifierItem host, as a user of Xfce meets it:
// xfce4-panel's status tray (the session's StatusNotifierWatcher), xfsettingsd publishing
// the theme, the keyring; and as a user of GNOME does: the AppIndicator extension's icons
// on GNOME Shell's black top bar. The application is the real binary; what it shows is read from
// outside: its exported menu over D-Bus, the menus on the screen (read by the
// application's own recogniser), the icon's pixels.

#include "shell/menubaricon.h"
#include "core/settingsstore.h"
#include "desktoptools.h"
#include "settings/preferences.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <utility>
#include <vector>

namespace {

using DesktopTools::Result;
using DesktopTools::waitUntil;

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString appId = QStringLiteral("app.tavrin.Tavrin");

/// The mapped windows of the panel's plugin processes (the status tray runs in one of
/// them, and its menus are its windows).
QList<quint64> pluginWindows()
{
    QList<quint64> windows;
    const Result r = DesktopTools::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"), QStringLiteral("wrapper-2.0")});
    for (const QByteArray &line : r.out.split('\n')) {
        if (const quint64 id = line.trimmed().toULongLong())
            windows.append(id);
    }
    return windows;
}

/// One line the recogniser read in a picture, with its box in the picture's pixels.
struct ReadLine {
    QString text;
    QRect box;
};

/// What the screen shows in `area`, read by the application's own recogniser.
QList<ReadLine> readScreen(const QRect &area, const QString &folder)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QString file = folder + QStringLiteral("/menu.png");
    if (shot.isNull() || !shot.save(file))
        return {};
    const Result r = DesktopTools::run(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("ocr"), QStringLiteral("--lines"), file}, 60000);
    QList<ReadLine> lines;
    // "x y width height<TAB>TEXT", the box in a unit square whose origin is the bottom left.
    for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        const QStringList box = line.left(tab).split(u' ');
        if (tab < 0 || box.size() != 4)
            continue;
        const double x = box[0].toDouble(), y = box[1].toDouble(), w = box[2].toDouble(), h = box[3].toDouble();
        lines.append({line.mid(tab + 1), QRect(qRound(x * shot.width()), qRound((1 - y - h) * shot.height()), qRound(w * shot.width()),
                                            qRound(h * shot.height()))});
    }
    return lines;
}

/// Whether the lines read show each of `words`.
bool readsAll(const QList<ReadLine> &lines, const QStringList &words)
{
    return std::all_of(words.begin(), words.end(), [&](const QString &word) {
        return std::any_of(lines.begin(), lines.end(), [&](const ReadLine &l) { return l.text.contains(word); });
    });
}

/// The lines read, for a failure's message.
QString joined(const QList<ReadLine> &lines)
{
    QStringList texts;
    for (const ReadLine &l : lines)
        texts << l.text;
    return texts.join(QStringLiteral(" | "));
}

/// The one window `windowsNow` lists that `before` did not, once there is exactly one; 0
/// when that did not come.
template<typename Windows>
quint64 newWindow(Windows windowsNow, const QList<quint64> &before)
{
    QList<quint64> added;
    DesktopTools::waitUntil([&] {
        added.clear();
        for (quint64 w : windowsNow()) {
            if (!before.contains(w))
                added.append(w);
        }
        return added.size() == 1;
    });
    return added.size() == 1 ? added.first() : 0;
}

/// Where the panel shows our icon: the place in its top strip whose ink (what stands out
/// from the panel's ground) matches the icon's shape best, at any size a panel draws it.
std::optional<QRect> findIcon()
{
    constexpr int strip = 60;
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, QGuiApplication::primaryScreen()->geometry().width(), strip).toImage();
    if (shot.isNull())
        return std::nullopt;
    // The ground: the most common lightness along the panel's top rows.
    const int w = shot.width(), h = shot.height();
    std::vector<int> histogram(256, 0);
    std::vector<quint8> l(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            l[std::size_t(y) * w + x] = quint8(QColor(shot.pixel(x, y)).lightness());
            if (y < 6)
                ++histogram[l[std::size_t(y) * w + x]];
        }
    }
    const int ground = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    std::vector<quint8> ink(l.size());
    for (std::size_t i = 0; i < l.size(); ++i)
        ink[i] = qAbs(int(l[i]) - ground) > 64;
    // Ink counted over any square in four look-ups: the search below tries every place at
    // every size, which pixel by pixel takes minutes in an unoptimised, instrumented build.
    std::vector<int> sums(std::size_t(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sums[std::size_t(y + 1) * (w + 1) + x + 1] = ink[std::size_t(y) * w + x] + sums[std::size_t(y) * (w + 1) + x + 1]
                + sums[std::size_t(y + 1) * (w + 1) + x] - sums[std::size_t(y) * (w + 1) + x];
    const auto inkIn = [&](int x0, int y0, int side) {
        const auto at = [&](int x, int y) { return sums[std::size_t(y) * (w + 1) + x]; };
        return at(x0 + side, y0 + side) - at(x0, y0 + side) - at(x0 + side, y0) + at(x0, y0);
    };
    double best = 0;
    QRect where;
    for (int side = 12; side <= 28; ++side) {
        const QImage shape = MenuBarIcon::image(false, side);
        std::vector<std::size_t> on; // the shape's ink, as offsets into the shot
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                if (qAlpha(shape.pixel(x, y)) > 160)
                    on.push_back(std::size_t(y) * w + x);
        for (int y0 = 0; y0 + side <= h; ++y0) {
            for (int x0 = 0; x0 + side <= w; ++x0) {
                const quint8 *corner = ink.data() + std::size_t(y0) * w + x0;
                // Quick reject: the shape's first ink pixel must be ink here.
                if (!corner[on.front()])
                    continue;
                int hits = 0;
                for (const std::size_t offset : on)
                    hits += corner[offset];
                const int inked = inkIn(x0, y0, side);
                const double iou = double(hits) / double(on.size() + inked - hits);
                if (iou > best) {
                    best = iou;
                    where = QRect(x0, y0, side, side);
                }
            }
        }
    }
    if (best < 0.55)
        return std::nullopt;
    return where;
}

/// The menu layout a host reads: each item's properties and children.
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;
};

void readNode(const QDBusArgument &arg, MenuNode &node)
{
    arg.beginStructure();
    arg >> node.id >> node.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        MenuNode c;
        readNode(child.variant().value<QDBusArgument>(), c);
        node.children.append(c);
    }
    arg.endArray();
    arg.endStructure();
}

/// The items as a host shows them: labels, "---" for separators, "(off)" for items that
/// cannot be chosen, submenu items indented under their parent.
QStringList describe(const MenuNode &node, const QString &indent = {})
{
    QStringList lines;
    for (const MenuNode &c : node.children) {
        if (c.properties.value(QStringLiteral("visible"), true).toBool() == false)
            continue;
        if (c.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
            lines << indent + QStringLiteral("---");
            continue;
        }
        QString line = indent + c.properties.value(QStringLiteral("label")).toString().remove(u'_');
        if (!c.properties.value(QStringLiteral("enabled"), true).toBool())
            line += QStringLiteral(" (off)");
        lines << line;
        lines << describe(c, indent + QStringLiteral("  "));
    }
    return lines;
}

/// Light or dark, as the eye sees it.
double lightness(QRgb p)
{
    return QColor(p).lightnessF();
}

/// What the panel shows at the icon: its ground and the ink that stands out from it.
struct Look {
    double ground = 0;
    double ink = 0;
    int inkPixels = 0;
};

Look lookAt(const QRect &icon)
{
    // The panel's ground along its top rows above the icon; the ink within the icon,
    // inside the panel.
    constexpr int panelBottom = 24;
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, QGuiApplication::primaryScreen()->geometry().width(), panelBottom).toImage();
    Look look;
    if (shot.isNull())
        return look;
    double ground = 0;
    int groundPixels = 0;
    for (int y = 0; y < 2; ++y) {
        for (int x = std::max(0, icon.left() - 10); x <= std::min(shot.width() - 1, icon.right() + 10); ++x) {
            ground += lightness(shot.pixel(x, y));
            ++groundPixels;
        }
    }
    look.ground = ground / std::max(1, groundPixels);
    double ink = 0;
    for (int y = std::max(3, icon.top()); y <= std::min(panelBottom - 2, icon.bottom()); ++y) {
        for (int x = std::max(0, icon.left()); x <= std::min(shot.width() - 1, icon.right()); ++x) {
            const double l = lightness(shot.pixel(x, y));
            if (qAbs(l - look.ground) > 0.3) {
                ink += l;
                ++look.inkPixels;
            }
        }
    }
    look.ink = look.inkPixels ? ink / look.inkPixels : look.ground;
    return look;
}

bool looksDark(const Look &l)
{
    return l.ground < 0.4 && l.inkPixels >= 12 && l.ink > l.ground + 0.3;
}

bool looksLight(const Look &l)
{
    return l.ground > 0.6 && l.inkPixels >= 12 && l.ink < l.ground - 0.3;
}

QString describe(const Look &l)
{
    return QStringLiteral("ground %1, ink %2 over %3 pixels").arg(l.ground, 0, 'f', 2).arg(l.ink, 0, 'f', 2).arg(l.inkPixels);
}

bool setTheme(const QString &name)
{
    return DesktopTools::run(QStringLiteral("xfconf-query"), {QStringLiteral("-c"), QStringLiteral("xsettings"), QStringLiteral("-p"),
                                                              QStringLiteral("/Net/ThemeName"), QStringLiteral("-s"), name})
               .exitCode
        == 0;
}

/// xfce4-panel's own dark mode (on in Xfce's default panel).
bool setPanelDarkMode(bool on)
{
    const QStringList property{QStringLiteral("-c"), QStringLiteral("xfce4-panel"), QStringLiteral("-p"), QStringLiteral("/panels/dark-mode")};
    const QString value = on ? QStringLiteral("true") : QStringLiteral("false");
    return DesktopTools::run(QStringLiteral("xfconf-query"), property + QStringList{QStringLiteral("-s"), value}).exitCode == 0
        || DesktopTools::run(QStringLiteral("xfconf-query"), property + QStringList{QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("bool"),
                                                                                      QStringLiteral("-s"), value})
                   .exitCode
        == 0;
}

bool setAccessibilityBus(bool on)
{
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

bool onGnome()
{
    return DesktopTools::desktopName() == QLatin1String("gnome");
}

/// The pictures an item announces (IconPixmap and the like): ARGB32 in network order.
QList<QImage> pixmaps(const QVariant &property)
{
    QList<QImage> images;
    if (!property.canConvert<QDBusArgument>())
        return images;
    const QDBusArgument arg = property.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> width >> height >> bytes;
        arg.endStructure();
        if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int i = 0; i < width * height; ++i) {
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + i * 4;
            image.setPixel(i % width, i / width, qRgba(p[1], p[2], p[3], p[0]));
        }
        images.append(image);
    }
    arg.endArray();
    return images;
}

bool tavrin(const QStringList &args)
{
    return DesktopTools::run(qEnvironmentVariable("TAVRIN_BINARY"), args).exitCode == 0;
}

} // namespace

class TraySniTest : public QObject
{
    Q_OBJECT

    QProcess m_keyring;
    QTemporaryDir m_files;
    std::unique_ptr<QProcess> m_app;
    QString m_item; ///< the item's bus name
    QRect m_button; ///< its button in the panel

    int m_layoutUpdates = 0;

    QVariant itemProperty(const QString &name) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(m_item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    /// The exported menu as GetLayout gives it, with its revision.
    std::optional<std::pair<uint, MenuNode>> layout() const
    {
        const QString path = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        if (path.isEmpty())
            return std::nullopt;
        QDBusMessage get = QDBusMessage::createMethodCall(m_item, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        get << 0 << -1 << QStringList();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return std::nullopt;
        MenuNode root;
        readNode(reply.arguments().at(1).value<QDBusArgument>(), root);
        return std::make_pair(reply.arguments().at(0).toUInt(), root);
    }

    QStringList menuLines() const
    {
        const auto l = layout();
        return l ? describe(l->second) : QStringList();
    }

    /// The item the watcher lists for the application's process.
    QString registeredItem() const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << watcherService << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        if (reply.arguments().isEmpty() || !m_app)
            return {};
        for (const QString &entry : reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList()) {
            // "service/path" (xfce4-panel), "service@/path" (GNOME Shell's extension).
            const QString service = entry.section(u'/', 0, 0).section(u'@', 0, 0);
            if (QDBusConnection::sessionBus().interface()->servicePid(service).value() == uint(m_app->processId()))
                return service;
        }
        return {};
    }

    /// Starts the application and waits for its item and its icon in the panel.
    bool startApp()
    {
        stopApp();
        m_app = std::make_unique<QProcess>();
        if (!DesktopTools::startTrayApp(*m_app))
            return false;
        if (!waitUntil([&] { return !(m_item = registeredItem()).isEmpty(); }, DesktopTools::startTimeoutMs)) {
            qWarning("the watcher lists no item of the application");
            return false;
        }
        std::optional<QRect> icon;
        if (!waitUntil([&] { return bool(icon = findIcon()); }, DesktopTools::startTimeoutMs)) {
            qWarning("the panel shows no icon of ours");
            return false;
        }
        m_button = *icon;
        return true;
    }

    void stopApp()
    {
        if (!m_app)
            return;
        m_app->terminate();
        if (!waitUntil([&] { return m_app->state() == QProcess::NotRunning; }, 30000)) {
            m_app->kill();
            m_app->waitForFinished(5000);
        }
        m_app.reset();
        m_item.clear();
        // Its icon leaves the panel.
        waitUntil([] { return !findIcon(); }, 30000);
    }

    /// Where the icon is now: a panel moves its items when another one comes or goes (the
    /// clipboard manager's icon, say), so the place found at the start may be out of date.
    QRect button()
    {
        std::optional<QRect> first, second;
        if (waitUntil([&] {
                first = std::exchange(second, findIcon());
                return first && second && *first == *second;
            }, 10000))
            m_button = *second;
        return m_button;
    }

    void click(int button)
    {
        const QPoint c = this->button().center();
        QVERIFY(DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"),
                                       QString::number(button)}).exitCode == 0);
    }

    /// The pointer away from the panel, so no hover lights the button up.
    void parkPointer() { QVERIFY(DesktopTools::movePointer(QPoint(800, 600))); }

    /// Reads `area` off the screen until it shows each of `words`; what it read last.
    QList<ReadLine> readUntil(const QRect &area, const QStringList &words)
    {
        QList<ReadLine> lines;
        waitUntil([&] {
            lines = readScreen(area, m_files.path());
            return readsAll(lines, words);
        });
        return lines;
    }

    /// Whether choosing About in a menu read at `area` reaches the application: its About
    /// window opens.
    bool choosingAboutOpensIt(const QRect &area, const QList<ReadLine> &lines)
    {
        const auto about = std::find_if(lines.begin(), lines.end(), [](const ReadLine &l) { return l.text.contains(QLatin1String("About Tavrin")); });
        if (about == lines.end())
            return false;
        const QPoint at = area.topLeft() + about->box.center();
        return DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                                      QStringLiteral("1")})
                   .exitCode
            == 0
            && waitUntil([&] { return DesktopTools::accessibleTexts(m_app->processId()).contains(QStringLiteral("Version ")); });
    }

    /// Escape until the About window, which has the keyboard, has gone.
    bool closeAbout()
    {
        return QTest::qWaitFor([&] {
            return DesktopTools::keys({QStringLiteral("Escape")}) && !DesktopTools::accessibleTexts(m_app->processId()).contains(QStringLiteral("Version "));
        }, 30000);
    }

public Q_SLOTS:
    void onLayoutUpdated() { ++m_layoutUpdates; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        if (qEnvironmentVariable("TAVRIN_DESKTOP") != QLatin1String("xfce") && !onGnome())
            QSKIP("needs a StatusNotifierItem host: an Xfce or GNOME session (TAVRIN_DESKTOP=xfce or gnome)");
        QVERIFY(waitUntil([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherService).value(); },
                          DesktopTools::startTimeoutMs));
        // The desktop's portal has started a keyring of its own, locked and without a
        // collection: ours, unlocked, replaces it, as a user's login would have unlocked it.
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--replace"), QStringLiteral("--unlock"),
                                                                 QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
        QVERIFY(m_keyring.waitForStarted(10000));
        m_keyring.write("tavrin-test-password");
        m_keyring.closeWriteChannel();
        QVERIFY(waitUntil([&] {
            return QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets")).value() == uint(m_keyring.processId());
        }, DesktopTools::startTimeoutMs));
        // With a key and accessibility on, no settings window opens at start.
        QVERIFY(DesktopTools::storeKey(QStringLiteral("deepseek"), "sk-tray-test"));
        QVERIFY(setAccessibilityBus(true));
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::debugCaret, true));
        // A light panel to begin with: Xfce's default one is in dark mode.
        if (!onGnome()) {
            QVERIFY(setPanelDarkMode(false));
            QVERIFY(setTheme(QStringLiteral("Adwaita")));
        }
        QVERIFY2(startApp(), qPrintable(DesktopTools::caretLog()));
    }

    void cleanupTestCase()
    {
        stopApp();
        DesktopTools::stop(m_keyring);
    }

    void exportedMenuIsCompleteBeforeItOpens()
    {
        // Nothing has asked for the menu to be shown: the host reads it as it is.
        const QStringList lines = menuLines();
        const QStringList top = lines.filter(QRegularExpression(QStringLiteral("^\\S")));
        QCOMPARE(top, (QStringList{QStringLiteral("Screenshot Translate"), QStringLiteral("Translate to English"), QStringLiteral("Translation Language"),
                                   QStringLiteral("---"), QStringLiteral("Settings…"), QStringLiteral("Check for Updates…"), QStringLiteral("About Tavrin"),
                                   QStringLiteral("---"), QStringLiteral("Quit Tavrin")}));
        // The language submenu: one list under its title, then the second list under its
        // own header; no header said twice.
        const QStringList sub = lines.filter(QRegularExpression(QStringLiteral("^  ")));
        QCOMPARE(sub.size(), 14 + 1 + 1 + 14);
        QCOMPARE(sub.at(0), QStringLiteral("  EN · English"));
        QCOMPARE(sub.at(14), QStringLiteral("  ---"));
        QCOMPARE(sub.at(15), QStringLiteral("  Selection and screenshots to (off)"));
        QCOMPARE(lines.filter(QStringLiteral("Translation Language")).size(), 1);
    }

    void bothClicksOpenOurMenu_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("right click: the panel draws our menu") << 3;
        QTest::newRow("left click") << 1;
        QTest::newRow("middle click") << 2;
    }

    void bothClicksOpenOurMenu()
    {
        QFETCH(int, button);
        if (onGnome())
            QSKIP("the icon's place on GNOME's top bar, found by its shape, is not yet found reliably "
                  "(a click landed on the clock in one run of two)");
        const QList<quint64> before = DesktopTools::visibleWindows(m_app->processId());
        const QList<quint64> pluginsBefore = pluginWindows();
        click(button);
        if (onGnome()) {
            // GNOME Shell draws the exported menu itself, in no window of its own, or the
            // application opens its own menu: either way it shows under the icon.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            const QRect area(0, 0, screen.width(), std::min(screen.height(), 700));
            // (The screenshot item's glyph runs into its first letters.)
            const QList<ReadLine> lines = readUntil(area, {QStringLiteral("Translate to English"), QStringLiteral("About Tavrin")});
            QVERIFY2(readsAll(lines, {QStringLiteral("Translate to English"), QStringLiteral("About Tavrin")}),
                     qPrintable(QStringLiteral("the screen reads: ") + joined(lines)));
            QVERIFY2(choosingAboutOpensIt(area, lines), qPrintable(DesktopTools::accessibleTexts(m_app->processId())));
            QVERIFY(closeAbout());
            QVERIFY2(waitUntil([&] {
                         const QList<quint64> now = DesktopTools::visibleWindows(m_app->processId());
                         return std::all_of(now.begin(), now.end(), [&](quint64 w) { return before.contains(w); });
                     }),
                     "a menu or the About window stayed open");
            parkPointer();
            return;
        }
        if (button == 3) {
            // The panel draws the exported menu in a window of its own: ours, read off the
            // screen, not the panel's own menu.
            const quint64 menu = newWindow(pluginWindows, pluginsBefore);
            QVERIFY2(menu, "the panel shows no menu");
            const QRect area = DesktopTools::windowGeometry(menu);
            const QList<ReadLine> lines = readUntil(area, {QStringLiteral("Screenshot Translate"), QStringLiteral("About Tavrin")});
            QVERIFY2(readsAll(lines, {QStringLiteral("Screenshot Translate"), QStringLiteral("About Tavrin")}),
                     qPrintable(QStringLiteral("the menu reads: ") + joined(lines)));
            QVERIFY(!readsAll(lines, {QStringLiteral("Panel Preferences")}));
            QVERIFY2(choosingAboutOpensIt(area, lines), qPrintable(DesktopTools::accessibleTexts(m_app->processId())));
        } else {
            // Activate or SecondaryActivate: the application opens its own menu, a window
            // of its own that reads as ours; the panel shows nothing.
            const quint64 menu = newWindow([this] { return DesktopTools::visibleWindows(m_app->processId()); }, before);
            QVERIFY2(menu, "the application shows no menu");
            const QList<ReadLine> lines
                = readUntil(DesktopTools::windowGeometry(menu), {QStringLiteral("Screenshot Translate"), QStringLiteral("About Tavrin")});
            QVERIFY2(readsAll(lines, {QStringLiteral("Screenshot Translate"), QStringLiteral("About Tavrin")}), qPrintable(joined(lines)));
            QCOMPARE(pluginWindows().size(), pluginsBefore.size());
        }
        // Escape closes the menu, or the About window that has the keyboard.
        if (button == 3)
            QVERIFY(closeAbout());
        else
            QVERIFY(DesktopTools::keys({QStringLiteral("Escape")}));
        QVERIFY2(waitUntil([&] {
                     const QList<quint64> now = DesktopTools::visibleWindows(m_app->processId());
                     return std::all_of(now.begin(), now.end(), [&](quint64 w) { return before.contains(w); })
                         && pluginWindows().size() == pluginsBefore.size();
                 }),
                 "a menu or the About window stayed open");
        parkPointer();
    }

    void iconIsLightOnTheBlackTopBar()
    {
        if (!onGnome())
            QSKIP("GNOME Shell's top bar");
        // The pictures the item announces are light: the top bar is black in every theme.
        const QList<QImage> images = pixmaps(itemProperty(QStringLiteral("IconPixmap")));
        QVERIFY(!images.isEmpty());
        for (const QImage &image : images) {
            double ink = 0;
            int inked = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qAlpha(image.pixel(x, y)) > 160) {
                        ink += lightness(image.pixel(x, y));
                        ++inked;
                    }
                }
            }
            QVERIFY2(inked >= 12 && ink / inked > 0.7, qPrintable(QStringLiteral("%1x%2: lightness %3 over %4 pixels")
                                                                      .arg(image.width()).arg(image.height()).arg(inked ? ink / inked : 0.0).arg(inked)));
        }
        // And the bar shows them so.
        parkPointer();
        const QRect place = button();
        Look look;
        QVERIFY2(waitUntil([&] { return looksDark(look = lookAt(place)); }), qPrintable(describe(look)));
    }

    void themeSwitchRecoloursTheIcon_data()
    {
        QTest::addColumn<bool>("symbolic");
        QTest::addColumn<QString>("darkening");
        QTest::newRow("pictures drawn by the application, dark theme") << false << "theme";
        QTest::newRow("pictures drawn by the application, the panel's dark mode") << false << "dark mode";
        QTest::newRow("symbolic icon recoloured by the panel, dark theme") << true << "theme";
    }

    void themeSwitchRecoloursTheIcon()
    {
        if (onGnome())
            QSKIP("GNOME Shell's top bar is black in every theme");
        QFETCH(bool, symbolic);
        QFETCH(QString, darkening);
        const auto darken = [&](bool dark) {
            if (darkening == QLatin1String("theme"))
                return setTheme(dark ? QStringLiteral("Adwaita-dark") : QStringLiteral("Adwaita"));
            return setPanelDarkMode(dark);
        };
        if (symbolic) {
            // Installed as a user's copy installs it: the panel finds it by its name.
            const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/icons/hicolor/scalable/apps");
            QVERIFY(QDir().mkpath(apps));
            for (const QString &name : {QStringLiteral("-symbolic"), QStringLiteral("-busy-symbolic")}) {
                const QString target = apps + u'/' + appId + name + QStringLiteral(".svg");
                QFile::remove(target);
                QVERIFY(QFile::copy(qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/resources/icons/hicolor/scalable/apps/app.tavrin.Tavrin")
                                        + name + QStringLiteral(".svg"),
                                    target));
            }
            QVERIFY2(startApp(), qPrintable(DesktopTools::caretLog()));
            QCOMPARE(itemProperty(QStringLiteral("IconName")).toString(), appId + QStringLiteral("-symbolic"));
        } else {
            QCOMPARE(itemProperty(QStringLiteral("IconName")).toString(), QString());
        }
        parkPointer();
        const QRect place = button();
        Look look;
        QVERIFY2(waitUntil([&] { return looksLight(look = lookAt(place)); }), qPrintable(describe(look)));

        QVERIFY(darken(true));
        QVERIFY2(waitUntil([&] { return looksDark(look = lookAt(place)); }), qPrintable(describe(look) + u'\n' + DesktopTools::caretLog()));
        if (!symbolic)
            QVERIFY(DesktopTools::caretLog().contains(QStringLiteral("tray: the panel looks dark")));

        QVERIFY(darken(false));
        QVERIFY2(waitUntil([&] { return looksLight(look = lookAt(place)); }), qPrintable(describe(look)));
    }

    void exportedMenuFollowsChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("before");
        QTest::newRow("target language, by the command line") << "target" << "Translate to French" << "Translate to English";
        QTest::newRow("interface language, by the command line") << "chinese" << "截图翻译" << "Screenshot Translate";
        QTest::newRow("accessibility switched off") << "accessibility" << "Accessibility Access Needed…" << "Screenshot Translate";
    }

    void exportedMenuFollowsChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        QFETCH(QString, before);
        const auto start = layout();
        QVERIFY(start);
        QVERIFY2(describe(start->second).contains(before), qPrintable(describe(start->second).join(u'\n')));
        const QString path = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        QVERIFY(QDBusConnection::sessionBus().connect(m_item, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("LayoutUpdated"), this,
                                                      SLOT(onLayoutUpdated())));
        const int updates = m_layoutUpdates;
        const auto apply = [&](bool on) {
            if (change == QLatin1String("target"))
                return on ? tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("translateTarget"), QStringLiteral("-string"), QStringLiteral("FR")})
                          : tavrin({QStringLiteral("defaults"), QStringLiteral("delete"), QStringLiteral("translateTarget")});
            if (change == QLatin1String("chinese"))
                return on ? tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("uiLanguage"), QStringLiteral("-string"), QStringLiteral("zh")})
                          : tavrin({QStringLiteral("defaults"), QStringLiteral("delete"), QStringLiteral("uiLanguage")});
            return setAccessibilityBus(!on);
        };
        QVERIFY(apply(true));
        // Without anything asking for the menu to be shown.
        QVERIFY2(waitUntil([&] { return menuLines().contains(shown); }), qPrintable(menuLines().join(u'\n')));
        // Hosts that hold the menu hear of the change.
        QVERIFY(waitUntil([&] { return m_layoutUpdates > updates; }));
        QVERIFY(apply(false));
        QVERIFY2(waitUntil([&] { return menuLines().contains(before) && !menuLines().contains(shown); }), qPrintable(menuLines().join(u'\n')));
        QDBusConnection::sessionBus().disconnect(m_item, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("LayoutUpdated"), this,
                                                 SLOT(onLayoutUpdated()));
    }
};

QTEST_MAIN(TraySniTest)
#include "tst_traysni.moc"
