// The card and the toolbar on a real X session (Xvfb + openbox), beside a real editor.
#include "card/cardwidgets.h"
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "card/reviewview.h"
#include "platform/backends.h"
#include "platform/screens.h"
#include "desktoptools.h"
#include "testenvironment.h"
#include "toolbar/carettoolbarmodel.h"
#include "toolbar/carettoolbarpanel.h"
#include "toolbar/carettoolbarview.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>

namespace {

using namespace DesktopTools;

/// X's pixels for a point in Qt's coordinates (one screen at the origin; QT_SCALE_FACTOR
/// may scale it).
QPoint toDevice(QPointF logical)
{
    return (logical * qApp->devicePixelRatio()).toPoint();
}

/// A click at a point in X's pixels, once X has the pointer there.
bool click(QPoint device)
{
    return movePointer(device) && xdotool({QStringLiteral("click"), QStringLiteral("1")}).exitCode == 0;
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

/// The whole screen in X's pixels.
QImage screenImage()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

/// With TAVRIN_SCREENSHOT_DIR set, keeps the two pictures a failed comparison compared,
/// enlarged, to look at.
void keepComparison(const QString &name, const QImage &expected, const QImage &shown)
{
    const QString dir = qEnvironmentVariable("TAVRIN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    expected.scaled(expected.size() * 2).save(dir + QLatin1Char('/') + name + QStringLiteral("-expected.png"));
    shown.scaled(shown.size() * 2).save(dir + QLatin1Char('/') + name + QStringLiteral("-shown.png"));
}

/// The whole screen once it has stopped changing for half a second: a window manager may
/// slide from one workspace to the next for a while after it says it is there, fade out a
/// window Qt already calls hidden, show a window at its old size after X has its new one,
/// and may start only after a first frame.
QImage settledScreenImage()
{
    QImage last = screenImage();
    QElapsedTimer unchanged;
    unchanged.start();
    waitUntil([&] {
        QImage now = screenImage();
        if (now != last) {
            last = std::move(now);
            unchanged.restart();
        }
        return unchanged.elapsed() >= 500;
    });
    return last;
}

/// The screen's colour at a point in Qt's coordinates.
QColor screenPixel(QPoint logical)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, logical.x(), logical.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool similar(const QColor &a, const QColor &b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) < tolerance && std::abs(a.green() - b.green()) < tolerance
        && std::abs(a.blue() - b.blue()) < tolerance;
}

/// Nine in ten of the pixels `weight` counts (all, without it) are alike in two pictures
/// of the same size: a scaled screen rounds a window's position, and anti-aliased edges
/// shift by a pixel. `weight` gives each pixel the share of what is behind it that may
/// show through, from 0 (all of it: not compared) to 255 (none).
bool mostlyAlike(const QImage &expected, const QImage &shown, const QImage &weight = {})
{
    if (expected.isNull() || shown.size() != expected.size())
        return false;
    qint64 same = 0, compared = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const int opaque = weight.isNull() ? 255 : qAlpha(weight.pixel(x, y));
            // Under a translucent surface, what is behind it may change on its own (an
            // editor that loses the keyboard redraws its frame, its shadow and its
            // selection); let its share through, and leave out what is mostly see-through.
            if (opaque < 224)
                continue;
            ++compared;
            same += similar(expected.pixelColor(x, y), shown.pixelColor(x, y), 12 + (255 - opaque)) ? 1 : 0;
        }
    }
    return compared > 0 && same * 10 >= compared * 9;
}

/// True once the screen shows `area` of `widget` (its coordinates) as the widget draws
/// it, laid over `before` (the screen without it) as a compositor would: the window is
/// mapped, drawn, and, with a compositor, put on the screen. Only the widget's own pixels
/// are compared: what shows through its translucent parts is not its to draw.
bool showsOnScreen(QWidget *widget, const QRect &area, const QImage &before)
{
    const qreal dpr = widget->devicePixelRatioF();
    QImage own((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    own.setDevicePixelRatio(dpr);
    own.fill(Qt::transparent);
    widget->render(&own, QPoint(), QRegion(area), QWidget::DrawChildren);
    own.setDevicePixelRatio(1);
    const QRect device(toDevice(widget->mapToGlobal(QPointF(area.topLeft()))), own.size());
    QImage expected = before.copy(device);
    expected.setDevicePixelRatio(1); // painted in X's pixels
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, own);
    }
    const QImage shown = screenImage().copy(device);
    if (mostlyAlike(expected, shown, own))
        return true;
    keepComparison(QStringLiteral("compare-window"), expected, shown);
    return false;
}

/// True once the screen in `area` (Qt's coordinates) is `before` again.
bool screenShows(const QImage &before, const QRect &area)
{
    const QRect device(toDevice(area.topLeft()), toDevice(area.bottomRight() + QPoint(1, 1)));
    const QImage expected = before.copy(device), shown = screenImage().copy(device);
    if (mostlyAlike(expected, shown))
        return true;
    keepComparison(QStringLiteral("compare-screen"), expected, shown);
    return false;
}

/// The card has ended its appear, resize and content animations.
bool cardAtRest(ReviewPanelController &card)
{
    ReviewView *view = card.panel()->view();
    if (view->appearProgress() < 1.0 || view->graphicsEffect() || card.findChild<QVariantAnimation *>(QStringLiteral("resize")))
        return false;
    const QList<QWidget *> children = view->findChildren<QWidget *>();
    return std::none_of(children.begin(), children.end(), [](QWidget *w) { return w->graphicsEffect() != nullptr; });
}

/// The part of the card that stays still: all of it, or what is above the loading
/// placeholder, whose highlight never stops moving.
QRect stillPart(ReviewView *view)
{
    QRect part = view->cardRect().toAlignedRect();
    for (QWidget *w : view->findChildren<QWidget *>()) {
        if (dynamic_cast<CardWidgets::ShimmerLines *>(w) && w->isVisible())
            part.setBottom(std::min(part.bottom(), w->mapTo(view, QPoint(0, 0)).y() - 1));
    }
    return part;
}

/// The card is drawn on the screen and at rest.
bool cardOnScreen(ReviewPanelController &card, const QImage &before)
{
    ReviewView *view = card.panel()->view();
    return cardAtRest(card) && showsOnScreen(view, stillPart(view), before);
}

/// The frontmost application as xdotool sees it. Asked from inside the card's show(),
/// so it blocks like a real workspace does instead of turning the event loop.
class XdotoolWorkspace final : public platform::Workspace
{
public:
    std::optional<platform::RunningApplication> frontmostApplication() const override
    {
        const quint64 window = ask({QStringLiteral("getactivewindow")}).toULongLong();
        if (!window)
            return std::nullopt;
        platform::RunningApplication app;
        app.window = window;
        app.pid = ask({QStringLiteral("getwindowpid"), QString::number(window)}).toLongLong();
        return app;
    }

private:
    static QByteArray ask(const QStringList &args)
    {
        return runProgram(QStringLiteral("xdotool"), args, QProcessEnvironment::systemEnvironment(), {}, waitTimeoutMs, WhileRunning::Block)
            .out.trimmed();
    }
};

/// Counts the releases of mouse buttons that reach this process's widgets.
class ReleaseCounter final : public QObject
{
public:
    ReleaseCounter() { qApp->installEventFilter(this); }
    ~ReleaseCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType())
            ++count;
        return false;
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
    void cardOpensOnCurrentWorkspaceAndFollowsWhenPinned();

private:
    QString fileText() const;
    quint64 editorWindow() const { return m_editor.windowId(); }
    /// Lets everything already queued for this process run: the mouse-down monitor's
    /// events that arrived with a click, and what its handlers queued.
    static void drainEvents();

    TestEnvironment m_env;
    QTemporaryDir m_dir;
    QString m_file;
    App m_editor;
    platform::QtScreens m_screens;
    std::unique_ptr<platform::Platform> m_platform;
    platform::MouseDownMonitor *m_monitor = nullptr; // the platform's
    platform::Compositing *m_compositing = nullptr;  // the platform's
};

void TestCardDesktop::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    m_file = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Hello\n");
    f.close();
    QVERIFY2(m_editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), m_file}), "mousepad did not show a window");
    const QString window = QString::number(editorWindow());
    QCOMPARE(xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("40"), QStringLiteral("40")}).exitCode, 0);
    QCOMPARE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QStringLiteral("700"), QStringLiteral("500")}).exitCode, 0);
    // The clicks "in the editor" below go to (300, 300).
    QTRY_VERIFY_WITH_TIMEOUT(windowGeometry(editorWindow()).size() == QSize(700, 500)
                                 && windowGeometry(editorWindow()).contains(QPoint(300, 300)),
                             waitTimeoutMs);
    QVERIFY(m_editor.activate());
    m_platform = platform::createPlatform();
    m_monitor = m_platform->mouseDown.get();
    QVERIFY(m_monitor->isAvailable());
    m_compositing = m_platform->compositing.get();
    QVERIFY(m_compositing->isAvailable());
    // openbox alone does not composite; xfwm4, GNOME Shell and KWin do.
    QCOMPARE(m_compositing->isActive(), desktopName() != QLatin1String("openbox"));
}

void TestCardDesktop::cleanupTestCase()
{
    m_editor.stop();
}

void TestCardDesktop::init()
{
    QVERIFY(m_editor.activate());
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), editorWindow(), waitTimeoutMs);
}

void TestCardDesktop::drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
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
    ReviewPanelController card(m_screens, m_monitor, &workspace, m_compositing);
    platform::WindowManagement *windowManagement = m_platform->windowManagement.get();
    QVERIFY(windowManagement->isAvailable());
    card.setWindowManagement(windowManagement);
    const qreal h = m_screens.primaryHeight();
    const QImage before = settledScreenImage();
    // A selection at x 520, 150 points from the top, 20 points high.
    const QRectF anchor(520, h - 170, 80, 20);
    card.show(RewriteMode::translate(Languages::language(QStringLiteral("DE"))), {}, anchor);
    ReviewPanel *panel = card.panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QCOMPARE(card.previousApplication()->window, editorWindow());
    QCOMPARE(card.previousApplication()->pid, m_editor.pid());

    // The card takes the keyboard.
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), quint64(panel->winId()), waitTimeoutMs);
    // The window manager has put it on every workspace (0xFFFFFFFF), so it follows the user.
    const auto workspaces = [&] {
        return QString::fromLatin1(run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(panel->winId()), QStringLiteral("_NET_WM_DESKTOP")})
                                       .out)
            .trimmed();
    };
    QTRY_COMPARE_WITH_TIMEOUT(workspaces(), QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), waitTimeoutMs);
    // Where X put the window: the card's left edge on the anchor's, its top 6 under it.
    const qreal dpr = qApp->devicePixelRatio();
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(panel->winId()).width(), qRound(540 * dpr), waitTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(panel->winId()).topLeft(), QPoint(qRound((520 - 40) * dpr), qRound((170 + 6 - 40) * dpr)),
                              waitTimeoutMs);
    // Without a compositor the card is opaque and cut to its shape, under the desktop's own
    // compositor (xfwm4, GNOME Shell, KWin) translucent: either way the margin and the
    // rounded corners show what is behind the window, not black.
    QCOMPARE(panel->view()->isTranslucent(), m_compositing->isActive());
    QCOMPARE(panel->mask().isEmpty(), m_compositing->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(cardOnScreen(card, before), waitTimeoutMs);
    const QRect g = panel->geometry();
    const QList<QPoint> outside = {g.topLeft() + QPoint(2, 2), g.topLeft() + QPoint(41, 41), g.bottomLeft() + QPoint(41, -41)};
    QList<QColor> seen;
    for (const QPoint &p : outside)
        seen.append(screenPixel(p));

    card.showResult(QStringLiteral("Hallo"), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(cardOnScreen(card, before), waitTimeoutMs);
    keepScreenshot(QStringLiteral("card-translate"));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), waitTimeoutMs);
    const auto outsideAsSeen = [&] {
        for (int i = 0; i < outside.size(); ++i) {
            if (!similar(seen.at(i), screenPixel(outside.at(i))))
                return false;
        }
        return true;
    };
    // Cut to its shape, the card left the margin alone; a compositor draws its shadow there.
    if (!m_compositing->isActive()) {
        waitUntil(outsideAsSeen);
        for (int i = 0; i < outside.size(); ++i)
            QVERIFY2(similar(seen.at(i), screenPixel(outside.at(i))), qPrintable(seen.at(i).name()));
    }
    QVERIFY(!card.isVisible());
    // The keyboard goes back to the editor.
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), editorWindow(), waitTimeoutMs);
}

void TestCardDesktop::toolbarKeepsEditorFocus()
{
    CaretToolbarModel model;
    int translated = 0;
    model.onTranslate = [&] { ++translated; };
    CaretToolbarPanel bar(&model, m_screens, m_compositing);
    const QSize size = bar.fittingSize();
    const qreal h = m_screens.primaryHeight();
    const QImage before = screenImage();
    bar.setFrame(QRectF(300, h - 400, size.width(), size.height()));
    bar.orderFront();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QWidget *run = bar.view()->runButton();
    QTRY_VERIFY_WITH_TIMEOUT(showsOnScreen(bar.view(), bar.view()->rect(), before), waitTimeoutMs);
    keepScreenshot(QStringLiteral("toolbar"));
    QCOMPARE(activeWindow(), editorWindow());

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+End")});
    xdotool({QStringLiteral("type"), QStringLiteral("abc")});
    // The editor has the typing: it marks its title as changed.
    const auto editorTitle = [&] {
        return QString::fromUtf8(xdotool({QStringLiteral("getwindowname"), QString::number(editorWindow())}).out).trimmed();
    };
    QTRY_VERIFY_WITH_TIMEOUT(editorTitle().startsWith(QLatin1Char('*')), waitTimeoutMs);
    QCOMPARE(activeWindow(), editorWindow());

    // One click presses the button; the editor stays active.
    QVERIFY(click(toDevice(run->mapToGlobal(QPointF(run->rect().center())))));
    QTRY_COMPARE_WITH_TIMEOUT(translated, 1, waitTimeoutMs);
    QCOMPARE(activeWindow(), editorWindow());

    xdotool({QStringLiteral("type"), QStringLiteral("d")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")});
    QTRY_COMPARE_WITH_TIMEOUT(fileText(), QStringLiteral("Hello\nabcd"), waitTimeoutMs);
    bar.orderOut();
}

void TestCardDesktop::outsideClickClosesReadCard()
{
    XdotoolWorkspace workspace;
    ReviewPanelController card(m_screens, m_monitor, &workspace, m_compositing);
    const qreal h = m_screens.primaryHeight();
    const QImage before = settledScreenImage();
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), false), {}, QRectF(520, h - 170, 80, 20));
    card.showResult(QStringLiteral("A translation to read."), QStringLiteral("Ein Text zum Lesen."));
    ReviewPanel *panel = card.panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QTRY_VERIFY_WITH_TIMEOUT(cardOnScreen(card, before), waitTimeoutMs);
    keepScreenshot(QStringLiteral("card-read"));

    // A click on the card itself is not an outside click.
    const QRectF framed = card.frame();
    const QRectF cardRect = panel->view()->cardRect();
    {
        ReleaseCounter releases;
        QVERIFY(click(toDevice(panel->mapToGlobal(QPointF(cardRect.center().x(), cardRect.top() + 60)))));
        // The card has had the whole click, and the monitor the press that came before it.
        QTRY_VERIFY_WITH_TIMEOUT(releases.count > 0, waitTimeoutMs);
        drainEvents();
    }
    QVERIFY(card.isVisible());
    QCOMPARE(card.frame(), framed); // a click is not a drag

    // A click in the editor closes it.
    QVERIFY(click(QPoint(300, 300)));
    QTRY_VERIFY_WITH_TIMEOUT(!card.isVisible(), waitTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), waitTimeoutMs);

    // A translate-mode card stays.
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), editorWindow(), waitTimeoutMs);
    const QImage beforeAgain = settledScreenImage();
    card.show(RewriteMode::translate(Languages::language(QStringLiteral("EN"))), {}, QRectF(520, h - 170, 80, 20));
    card.showResult(QStringLiteral("Text"), std::nullopt);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QTRY_VERIFY_WITH_TIMEOUT(cardOnScreen(card, beforeAgain), waitTimeoutMs);
    // A handler of our own, installed after the card's, sees the press once the card's
    // has had it; its queued step runs after the card's.
    int pressesSeen = 0;
    const std::optional<platform::MouseDownMonitor::Handle> watch = m_monitor->add([&](const platform::MouseDownEvent &) {
        QMetaObject::invokeMethod(qApp, [&] { ++pressesSeen; }, Qt::QueuedConnection);
    });
    QVERIFY(watch);
    QVERIFY(click(QPoint(300, 300)));
    QTRY_VERIFY_WITH_TIMEOUT(pressesSeen > 0, waitTimeoutMs);
    m_monitor->remove(*watch);
    drainEvents();
    QVERIFY(card.isVisible());
    card.close(false);
}

void TestCardDesktop::translucentWithCompositor()
{
    // The desktop's own compositor where it has one, else xcompmgr for the row.
    const bool desktopComposites = m_compositing->isActive();
    QProcess compositor;
    QImage before = settledScreenImage();
    if (!desktopComposites) {
        const QImage uncomposited = before;
        compositor.start(QStringLiteral("xcompmgr"), {QStringLiteral("-n")});
        QVERIFY(compositor.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_compositing->isActive(), waitTimeoutMs);
        // The compositor has drawn the screen: it fills the bare root in a colour of its own.
        QTRY_VERIFY_WITH_TIMEOUT((before = screenImage()) != uncomposited, waitTimeoutMs);
        before = settledScreenImage();
    }

    XdotoolWorkspace workspace;
    ReviewPanelController card(m_screens, m_monitor, &workspace, m_compositing);
    const qreal h = m_screens.primaryHeight();
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), true), {}, QRectF(520, h - 170, 80, 20));
    card.showResult(QStringLiteral("A translation to read."), QStringLiteral("Ein Text zum Lesen."));
    QVERIFY(QTest::qWaitForWindowExposed(card.panel()));
    // Drawn by the compositor: the card over what was there before.
    QTRY_VERIFY_WITH_TIMEOUT(cardOnScreen(card, before), waitTimeoutMs);
    keepScreenshot(QStringLiteral("card-composited"));
    QVERIFY(card.panel()->view()->isTranslucent());
    QVERIFY(card.panel()->mask().isEmpty());
    // The margin shows what is behind the card, not black.
    const QPoint corner = card.panel()->geometry().topLeft() + QPoint(2, 2);
    const QPoint bottomCorner = card.panel()->geometry().bottomLeft() + QPoint(2, -2);
    const QColor withCard = screenPixel(corner), withCardBottom = screenPixel(bottomCorner);
    card.close(false);
    QTRY_VERIFY_WITH_TIMEOUT(!card.panel()->isVisible(), waitTimeoutMs);
    // The compositor has drawn the screen without the card.
    const QRect cardArea = card.panel()->geometry();
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(before, cardArea), waitTimeoutMs);
    QVERIFY2(similar(withCard, screenPixel(corner)), qPrintable(withCard.name()));
    QVERIFY2(similar(withCardBottom, screenPixel(bottomCorner)), qPrintable(withCardBottom.name()));
    if (desktopComposites)
        return;

    compositor.terminate();
    QVERIFY(compositor.waitForFinished(waitTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(!m_compositing->isActive(), waitTimeoutMs);
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), true), {}, QRectF(520, h - 170, 80, 20));
    QVERIFY(!card.panel()->view()->isTranslucent());
    QVERIFY(!card.panel()->mask().isEmpty());
    card.close(false);
}

void TestCardDesktop::cardOpensOnCurrentWorkspaceAndFollowsWhenPinned()
{
    QVERIFY2(ensureWorkspaces(4), "the window manager keeps fewer than four workspaces");
    // The user is on the second workspace; the editor stays on the first.
    QVERIFY(switchWorkspace(1));
    const auto backToFirst = qScopeGuard([] { switchWorkspace(0); });
    XdotoolWorkspace workspace;
    ReviewPanelController card(m_screens, m_monitor, &workspace, m_compositing);
    platform::WindowManagement *windowManagement = m_platform->windowManagement.get();
    QVERIFY(windowManagement->isAvailable());
    card.setWindowManagement(windowManagement);
    card.model().setPinned(true);
    const qreal h = m_screens.primaryHeight();
    const QRectF anchor(520, h - 170, 80, 20);
    QImage before = settledScreenImage();
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), false), {}, anchor);
    card.showResult(QStringLiteral("A translation to read."), std::nullopt);
    const quint64 id = card.panel()->winId();
    // Shown where the user is, and then on every workspace.
    QTRY_VERIFY_WITH_TIMEOUT(isViewable(id), waitTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(windowWorkspace(id), std::optional<quint32>(allWorkspaces), waitTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardOnScreen(card, before), waitTimeoutMs);

    // The user moves on to the third workspace: the pinned card goes with them.
    QVERIFY(switchWorkspace(2));
    QVERIFY(card.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(isViewable(id), waitTimeoutMs);
    QCOMPARE(windowWorkspace(id), std::optional<quint32>(allWorkspaces));

    // Closed there and opened again, it is on that workspace and every other once more.
    card.close(false);
    QTRY_VERIFY_WITH_TIMEOUT(!isViewable(id), waitTimeoutMs);
    QVERIFY(switchWorkspace(3));
    before = settledScreenImage();
    card.show(RewriteMode::read(Languages::language(QStringLiteral("EN")), false), {}, anchor);
    card.showResult(QStringLiteral("Another one."), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(isViewable(id), waitTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(windowWorkspace(id), std::optional<quint32>(allWorkspaces), waitTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardOnScreen(card, before), waitTimeoutMs);
    card.close(false);

    // The toolbar, which no window manager handles, shows on whichever workspace it is.
    CaretToolbarModel model;
    model.setReading(true);
    CaretToolbarPanel bar(&model, m_screens, m_compositing);
    const QSize size = bar.fittingSize();
    before = settledScreenImage();
    bar.setFrame(QRectF(300, h - 400, size.width(), size.height()));
    bar.orderFront();
    QTRY_VERIFY_WITH_TIMEOUT(isViewable(bar.winId()), waitTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsOnScreen(bar.view(), bar.view()->rect(), before), waitTimeoutMs);
    bar.orderOut();
}

QTEST_MAIN(TestCardDesktop)
#include "tst_carddesktop.moc"
