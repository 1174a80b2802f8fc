// The card and the toolbar on a real X session (Xvfb + openbox), beside a real editor.
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "card/reviewview.h"
#include "platform/screens.h"
#include "platform/x11/x11compositing.h"
#include "platform/x11/x11windowmanagement.h"
#include "platform/x11/x11mousedownmonitor.h"
#include "testenvironment.h"
#include "toolbar/carettoolbarmodel.h"
#include "toolbar/carettoolbarpanel.h"
#include "toolbar/carettoolbarview.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args);
}

quint64 activeWindow()
{
    return xdotool({QStringLiteral("getactivewindow")}).toULongLong();
}

/// Lets the X server, the window manager and this process's event loop catch up.
void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

/// X's pixels for a point in Qt's coordinates (one screen at the origin; QT_SCALE_FACTOR
/// may scale it).
QPoint toDevice(QPointF logical)
{
    return (logical * qApp->devicePixelRatio()).toPoint();
}

/// A click at a point in X's pixels.
void click(QPoint device)
{
    xdotool({QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y())});
    settle(150);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

/// With TAVRIN_SCREENSHOT_DIR set, keeps a picture of the whole screen (to look at).
void keepScreenshot(const QString &name)
{
    const QString dir = qEnvironmentVariable("TAVRIN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    screen->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    // The top-level windows of this process, enlarged, to see their edges.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->inherits("QMenu"))
            continue;
        const QRect g = w->geometry();
        const QPixmap region = screen->grabWindow(0, g.x() - 4, g.y() - 4, g.width() + 8, g.height() + 8);
        region.scaled(region.size() * 3).save(dir + QLatin1Char('/') + name + QStringLiteral("-window.png"));
    }
}

/// The screen's colour at a point in Qt's coordinates.
QColor screenPixel(QPoint logical)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, logical.x(), logical.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool similar(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}

/// The frontmost application as xdotool sees it.
class XdotoolWorkspace final : public platform::Workspace
{
public:
    std::optional<platform::RunningApplication> frontmostApplication() const override
    {
        const quint64 window = activeWindow();
        if (!window)
            return std::nullopt;
        platform::RunningApplication app;
        app.window = window;
        app.pid = xdotool({QStringLiteral("getwindowpid"), QString::number(window)}).toLongLong();
        return app;
    }
};

} // namespace

class TestCardDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cardOpensBesideAnchorAndEscapeCloses();
    void toolbarKeepsEditorFocus();
    void outsideClickClosesReadCard();
    void translucentWithCompositor();

private:
    QString fileText() const;
    void focusEditor();

    TestEnvironment m_env;
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_editor;
    quint64 m_editorWindow = 0;
    platform::QtScreens m_screens;
    std::unique_ptr<platform::X11MouseDownMonitor> m_monitor;
    std::unique_ptr<platform::X11Compositing> m_compositing;
};

void TestCardDesktop::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    m_file = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Hello\n");
    f.close();
    m_editor.start(QStringLiteral("mousepad"), {m_file});
    QVERIFY(m_editor.waitForStarted());
    const QString pid = QString::number(m_editor.processId());
    // The editor's window is the one that becomes active with the editor's pid: its
    // first mapped windows are not necessarily the main one.
    QElapsedTimer t;
    t.start();
    while (!m_editorWindow && t.elapsed() < 20000) {
        const quint64 active = activeWindow();
        if (active && xdotool({QStringLiteral("getwindowpid"), QString::number(active)}) == pid) {
            m_editorWindow = active;
            break;
        }
        const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!ids.isEmpty())
            xdotool({QStringLiteral("windowactivate"), ids.last()});
        settle(300);
    }
    QVERIFY2(m_editorWindow, "mousepad did not show a window");
    xdotool({QStringLiteral("windowmove"), QString::number(m_editorWindow), QStringLiteral("40"), QStringLiteral("40")});
    xdotool({QStringLiteral("windowsize"), QString::number(m_editorWindow), QStringLiteral("700"), QStringLiteral("500")});
    focusEditor();
    m_monitor = platform::X11MouseDownMonitor::create();
    QVERIFY(m_monitor);
    m_compositing = platform::X11Compositing::create();
    QVERIFY(m_compositing);
    QVERIFY(!m_compositing->isActive()); // openbox alone does not composite
}

void TestCardDesktop::cleanupTestCase()
{
    m_editor.kill();
    m_editor.waitForFinished(3000);
}

void TestCardDesktop::init()
{
    focusEditor();
}

void TestCardDesktop::focusEditor()
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_editorWindow)});
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), m_editorWindow, 5000);
}

QString TestCardDesktop::fileText() const
{
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

void TestCardDesktop::cardOpensBesideAnchorAndEscapeCloses()
{
    XdotoolWorkspace workspace;
    ReviewPanelController card(m_screens, m_monitor.get(), &workspace, m_compositing.get());
    const std::unique_ptr<platform::X11WindowManagement> windowManagement = platform::X11WindowManagement::create();
    QVERIFY(windowManagement);
    card.setWindowManagement(windowManagement.get());
    const qreal h = m_screens.primaryHeight();
    // A selection at x 520, 150 points from the top, 20 points high.
    const QRectF anchor(520, h - 170, 80, 20);
    card.show(RewriteMode::translate(Languages::language(QStringLiteral("DE"))), {}, anchor);
    ReviewPanel *panel = card.panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QCOMPARE(card.previousApplication()->window, m_editorWindow);
    QCOMPARE(card.previousApplication()->pid, m_editor.processId());

    // The card takes the keyboard.
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), quint64(panel->winId()), 5000);
    // The window manager has put it on every workspace (0xFFFFFFFF), so it follows the user.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(panel->winId()), QStringLiteral("_NET_WM_DESKTOP")});
    QVERIFY(xprop.waitForFinished(5000));
    QCOMPARE(QString::fromLatin1(xprop.readAllStandardOutput()).trimmed(), QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
    // Where X put the window: the card's left edge on the anchor's, its top 6 under it.
    const QStringList geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(panel->winId())})
                                     .split(QLatin1Char('\n'));
    int x = -1, y = -1, width = -1;
    for (const QString &line : geometry) {
        if (line.startsWith(QLatin1String("X=")))
            x = line.mid(2).toInt();
        else if (line.startsWith(QLatin1String("Y=")))
            y = line.mid(2).toInt();
        else if (line.startsWith(QLatin1String("WIDTH=")))
            width = line.mid(6).toInt();
    }
    const qreal dpr = qApp->devicePixelRatio();
    QCOMPARE(width, qRound(540 * dpr));
    QCOMPARE(x, qRound((520 - 40) * dpr));
    QCOMPARE(y, qRound((170 + 6 - 40) * dpr));
    // Without a compositor the card is opaque and cut to its shape: the margin and the
    // rounded corners show what is behind the window, not black.
    QVERIFY(!panel->view()->isTranslucent());
    QVERIFY(!panel->mask().isEmpty());
    settle(300);
    const QRect g = panel->geometry();
    const QList<QPoint> outside = {g.topLeft() + QPoint(2, 2), g.topLeft() + QPoint(41, 41), g.bottomLeft() + QPoint(41, -41)};
    QList<QColor> seen;
    for (const QPoint &p : outside)
        seen.append(screenPixel(p));

    card.showResult(QStringLiteral("Hallo"), std::nullopt);
    settle();
    keepScreenshot(QStringLiteral("card-translate"));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 3000);
    settle(300);
    for (int i = 0; i < outside.size(); ++i)
        QVERIFY2(similar(seen.at(i), screenPixel(outside.at(i))), qPrintable(seen.at(i).name()));
    QVERIFY(!card.isVisible());
    // The keyboard goes back to the editor.
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), m_editorWindow, 3000);
}

void TestCardDesktop::toolbarKeepsEditorFocus()
{
    CaretToolbarModel model;
    int translated = 0;
    model.onTranslate = [&] { ++translated; };
    CaretToolbarPanel bar(&model, m_screens, m_compositing.get());
    const QSize size = bar.fittingSize();
    const qreal h = m_screens.primaryHeight();
    bar.setFrame(QRectF(300, h - 400, size.width(), size.height()));
    bar.orderFront();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    settle(500);
    keepScreenshot(QStringLiteral("toolbar"));
    QCOMPARE(activeWindow(), m_editorWindow);

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+End")});
    xdotool({QStringLiteral("type"), QStringLiteral("abc")});
    settle();
    QCOMPARE(activeWindow(), m_editorWindow);

    // One click presses the button; the editor stays active.
    const QWidget *run = bar.view()->runButton();
    click(toDevice(run->mapToGlobal(QPointF(run->rect().center()))));
    QTRY_COMPARE_WITH_TIMEOUT(translated, 1, 3000);
    settle();
    QCOMPARE(activeWindow(), m_editorWindow);

    xdotool({QStringLiteral("type"), QStringLiteral("d")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")});
    QTRY_COMPARE_WITH_TIMEOUT(fileText(), QStringLiteral("Hello\nabcd"), 5000);
    bar.orderOut();
}

void TestCardDesktop::outsideClickClosesReadCard()
{
    XdotoolWorkspace workspace;
    ReviewPanelController card(m_screens, m_monitor.get(), &workspace, m_compositing.get());
    const qreal h = m_screens.primaryHeight();
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), false), {}, QRectF(520, h - 170, 80, 20));
    card.showResult(QStringLiteral("A translation to read."), QStringLiteral("Ein Text zum Lesen."));
    ReviewPanel *panel = card.panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    settle(500);
    keepScreenshot(QStringLiteral("card-read"));

    // A click on the card itself is not an outside click.
    const QRectF framed = card.frame();
    const QRectF cardRect = panel->view()->cardRect();
    click(toDevice(panel->mapToGlobal(QPointF(cardRect.center().x(), cardRect.top() + 60))));
    settle(500);
    QVERIFY(card.isVisible());
    QCOMPARE(card.frame(), framed); // a click is not a drag

    // A click in the editor closes it.
    click(QPoint(300, 300));
    QTRY_VERIFY_WITH_TIMEOUT(!card.isVisible(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 3000);

    // A translate-mode card stays.
    card.show(RewriteMode::translate(Languages::language(QStringLiteral("EN"))), {}, QRectF(520, h - 170, 80, 20));
    card.showResult(QStringLiteral("Text"), std::nullopt);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    settle(300);
    click(QPoint(300, 300));
    settle(500);
    QVERIFY(card.isVisible());
    card.close(false);
}

void TestCardDesktop::translucentWithCompositor()
{
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {QStringLiteral("-n")});
    QVERIFY(compositor.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_compositing->isActive(), 5000);

    XdotoolWorkspace workspace;
    ReviewPanelController card(m_screens, m_monitor.get(), &workspace, m_compositing.get());
    const qreal h = m_screens.primaryHeight();
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), true), {}, QRectF(520, h - 170, 80, 20));
    card.showResult(QStringLiteral("A translation to read."), QStringLiteral("Ein Text zum Lesen."));
    QVERIFY(QTest::qWaitForWindowExposed(card.panel()));
    settle(700);
    keepScreenshot(QStringLiteral("card-composited"));
    QVERIFY(card.panel()->view()->isTranslucent());
    QVERIFY(card.panel()->mask().isEmpty());
    // The margin shows what is behind the card, not black.
    const QPoint corner = card.panel()->geometry().topLeft() + QPoint(2, 2);
    const QPoint bottomCorner = card.panel()->geometry().bottomLeft() + QPoint(2, -2);
    const QColor withCard = screenPixel(corner), withCardBottom = screenPixel(bottomCorner);
    card.close(false);
    settle(300);
    QVERIFY2(similar(withCard, screenPixel(corner)), qPrintable(withCard.name()));
    QVERIFY2(similar(withCardBottom, screenPixel(bottomCorner)), qPrintable(withCardBottom.name()));

    compositor.terminate();
    QVERIFY(compositor.waitForFinished(3000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_compositing->isActive(), 5000);
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), true), {}, QRectF(520, h - 170, 80, 20));
    QVERIFY(!card.panel()->view()->isTranslucent());
    QVERIFY(!card.panel()->mask().isEmpty());
    card.close(false);
}

QTEST_MAIN(TestCardDesktop)
#include "tst_carddesktop.moc"
