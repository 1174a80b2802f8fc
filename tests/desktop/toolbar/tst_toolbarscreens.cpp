// The caret toolbar on two monitors of one X screen: a 1.5x monitor left of a 1x primary
// one. The bar goes to the monitor of the selection, beside it in X's pixels.

#include "core/settingsstore.h"
#include "platform/platform.h"
#include "platform/backends.h"
#include "text/focusedfield.h"
#include "text/textbridge.h"
#include "toolbar/carettoolbar.h"
#include "toolbar/carettoolbarpanel.h"
#include "desktoptools.h"
#include "testenvironment.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace DesktopTools;

namespace {

// Reads the KEY=value lines of xdotool: "X=300" gives 300 from its third character on. Moving an
// edge keeps the size and setting a size keeps the corner, so the order of the lines does not
// matter. When the tool fails, the negative start values stay, and a check of a place against them
// fails.
QRect xGeometry(quint64 window)
{
    const Result r = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    QRect g(-1, -1, -1, -1);
    for (const QString &line : QString::fromLocal8Bit(r.out).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X=")))
            g.moveLeft(line.mid(2).toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            g.moveTop(line.mid(2).toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            g.setWidth(line.mid(6).toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            g.setHeight(line.mid(7).toInt());
    }
    return g;
}

} // namespace

class ToolbarScreensTest : public QObject
{
    Q_OBJECT

private:
    TestEnvironment m_env;
    QTemporaryDir m_files;
    std::unique_ptr<platform::Platform> m_platform;
    platform::SessionWatch *m_session = nullptr;       // the platform's
    platform::GlobalEventMonitor *m_events = nullptr; // the platform's
    std::unique_ptr<CaretToolbar> m_toolbar;

private Q_SLOTS:
    void initTestCase()
    {
        m_platform = platform::createPlatform();
        QVERIFY(m_platform->keys->canPostKeys());
        QVERIFY(m_platform->accessibility->isProcessTrusted() || m_platform->accessibility->requestTrust());
        m_session = m_platform->session.get();
        QVERIFY(m_session->isAvailable());
        m_events = m_platform->globalEvents.get();
        QVERIFY(m_events->isAvailable());
        m_toolbar = std::make_unique<CaretToolbar>(*m_platform->accessibility, *m_platform->screens, *m_session, m_events);
        m_toolbar->start();
        QCOMPARE(m_platform->screens->screens().size(), 2);
    }

    void cleanupTestCase()
    {
        m_toolbar.reset();
        m_events = nullptr;
        m_session = nullptr;
        m_platform.reset();
    }

    // With the 500 pixel width set below, the window covers 300 to 800 in the first row and 1000
    // to 1500 in the second. Each lies wholly within one monitor, as they meet at 900 and the
    // primary one ends at 1600, so the expected monitor is never in doubt.
    void barOnTheSelectionsMonitor_data()
    {
        QTest::addColumn<int>("windowX"); // native
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("monitorX"); // native origin
        QTest::newRow("left monitor, 1.5x") << 300 << 1.5 << 0;
        QTest::newRow("primary monitor, 1x") << 1000 << 1.0 << 900;
    }

    void barOnTheSelectionsMonitor()
    {
        QFETCH(int, windowX);
        QFETCH(qreal, scale);
        QFETCH(int, monitorX);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        App mousepad;
        QVERIFY(DesktopTools::startEditor(mousepad, m_files.path(), QStringLiteral("Hello wonderful world\n"), env));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::fromLatin1(mousepad.window()),
                                                QStringLiteral("500"), QStringLiteral("400")}).exitCode == 0);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::fromLatin1(mousepad.window()),
                                                QString::number(windowX), QStringLiteral("100")}).exitCode == 0);
        // The window manager applies the move in its own time; the editor learns of it later still.
        QVERIFY2(waitUntil([&] {
                     const QRect g = xGeometry(mousepad.window().toULongLong());
                     return g.size() == QSize(500, 400) && g.x() >= windowX && g.x() < windowX + 40 && g.y() >= 100 && g.y() < 160;
                 }),
                 "the editor's window did not reach its place");
        QVERIFY(mousepad.activate());
        QVERIFY(waitUntil([&] {
            return m_session->frontmostApplication() && m_session->frontmostApplication()->pid == mousepad.pid()
                && TextBridge::element(*m_platform->accessibility->application(mousepad.pid()), platform::ax::FocusedUIElement);
        }));

        // Where a field's caret or selection is in X's pixels, by the accessibility bus.
        const auto inPixels = [&](const QRectF &caret) {
            const QRectF r = platform::Geometry::toQt(caret, m_platform->screens->primaryHeight());
            return QRectF(monitorX + (r.x() - monitorX) * scale, r.y() * scale, r.width() * scale, r.height() * scale);
        };
        const auto fieldNow = [&] {
            return FocusedField::current(*m_platform->accessibility, *m_platform->screens, *m_session->frontmostApplication());
        };
        // A check the bar still has pending (a key's selection window) may show it again
        // after a hide: hidden means it stays down.
        const auto hidden = [&] {
            m_toolbar->hide();
            return !m_toolbar->isVisible();
        };
        // The editor learns where its window went some time after X: a first selection
        // shows when its coordinates have caught up, and only the next one is measured.
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")}));
        QVERIFY2(waitUntil([&] {
                     const std::optional<FocusedField> f = fieldNow();
                     return f && f->hasSelection && xGeometry(mousepad.window().toULongLong()).contains(inPixels(f->caretRect).toRect());
                 }),
                 "the editor never reported its selection inside its window");
        QVERIFY(keys({QStringLiteral("ctrl+Home")}));
        QVERIFY(waitUntil([&] {
            const std::optional<FocusedField> f = fieldNow();
            return !f || !f->hasSelection;
        }));
        QVERIFY(waitUntil(hidden));

        QVERIFY(keys({QStringLiteral("shift+ctrl+Right")}));
        QVERIFY(waitUntil([&] { return m_toolbar->isVisible() && !m_toolbar->hiding(); }, 5000));

        std::optional<FocusedField> field;
        QRectF selectionPixels;
        QRect window, bar;
        // The bar is where it belongs once X has mapped it there: 6 points right of the
        // selection and 6 below it.
        const auto placed = [&] {
            field = fieldNow();
            if (!field || !field->hasSelection)
                return false;
            selectionPixels = inPixels(field->caretRect);
            window = xGeometry(mousepad.window().toULongLong());
            bar = xGeometry(m_toolbar->panel()->winId());
            return qAbs(bar.x() - (selectionPixels.right() + 6 * scale)) <= 2 && qAbs(bar.y() - (selectionPixels.bottom() + 6 * scale)) <= 2;
        };
        waitUntil(placed, 5000);
        QVERIFY(field && field->hasSelection);
        // The bar is on the selection's monitor...
        const std::optional<platform::ScreenInfo> screen = m_platform->screens->screenContaining(field->caretRect.center());
        QVERIFY(screen);
        QCOMPARE(screen->scale, scale);
        QVERIFY(screen->frame.contains(m_toolbar->panel()->frame()));
        // ...the selection, the first word, lies in the editor's window where X shows it...
        QVERIFY2(window.contains(selectionPixels.toRect()) && selectionPixels.left() - window.left() < 80,
                 qPrintable(QStringLiteral("selection at %1,%2 in X's pixels; window at %3,%4")
                                .arg(selectionPixels.x()).arg(selectionPixels.y()).arg(window.x()).arg(window.y())));
        // ...and the bar beside it in X's pixels.
        QVERIFY2(qAbs(bar.x() - (selectionPixels.right() + 6 * scale)) <= 2,
                 qPrintable(QStringLiteral("bar at x %1, selection ends at %2").arg(bar.x()).arg(selectionPixels.right())));
        QVERIFY2(qAbs(bar.y() - (selectionPixels.bottom() + 6 * scale)) <= 2,
                 qPrintable(QStringLiteral("bar at y %1, selection's bottom %2").arg(bar.y()).arg(selectionPixels.bottom())));
        QVERIFY(keys({QStringLiteral("ctrl+Home")}));
        QVERIFY(waitUntil(hidden));
    }
};

int main(int argc, char **argv)
{
    if (!DesktopTools::setUpMonitors(DesktopTools::Monitors::LeftOfPrimary))
        return 1;
    QApplication app(argc, argv);
    ToolbarScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toolbarscreens.moc"
