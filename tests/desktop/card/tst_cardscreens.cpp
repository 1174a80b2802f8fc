// The card on two monitors of one X screen: a 1.5x monitor left of a 1x primary one.
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "desktoptools.h"
#include "platform/screens.h"
#include "testenvironment.h"

#include <QApplication>
#include <QScreen>
#include <QTest>


using namespace DesktopTools;

class TestCardScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void screensAsQtSeesThem();
    void placement_data();
    void placement();

private:
    TestEnvironment m_env;
    platform::QtScreens m_screens;
};

void TestCardScreens::screensAsQtSeesThem()
{
    const QList<platform::ScreenInfo> all = m_screens.screens();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0).name, QStringLiteral("primary"));
    QCOMPARE(all.at(0).frame, QRectF(900, 0, 700, 1000));
    QCOMPARE(all.at(0).scale, 1.0);
    // Qt keeps a monitor's native origin and divides its size by the factor.
    QCOMPARE(all.at(1).name, QStringLiteral("left"));
    QCOMPARE(all.at(1).frame, QRectF(0, 1000 - 667, 600, 667));
    QCOMPARE(all.at(1).scale, 1.5);
}

void TestCardScreens::placement_data()
{
    QTest::addColumn<QRectF>("anchorInQt"); // logical, top-left origin
    QTest::addColumn<int>("cardLeftInQt");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<int>("screenOriginX"); // native
    // Near the right edge of the left monitor: pushed left to 8 points inside it, not
    // spilling onto the primary monitor.
    QTest::newRow("left monitor, right edge") << QRectF(560, 100, 30, 18) << 600 - 8 - 540 + 40 + 40 << 1.5 << 0;
    QTest::newRow("primary monitor, left edge") << QRectF(905, 100, 30, 18) << 908 << 1.0 << 900;
}

void TestCardScreens::placement()
{
    QFETCH(QRectF, anchorInQt);
    QFETCH(int, cardLeftInQt);
    QFETCH(qreal, scale);
    QFETCH(int, screenOriginX);
    ReviewPanelController card(m_screens);
    const qreal h = m_screens.primaryHeight();
    card.show(RewriteMode::translate(Languages::language(QStringLiteral("EN"))), {}, platform::Geometry::fromQt(anchorInQt, h));
    ReviewPanel *panel = card.panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // Qt learns the monitor a window is on, and so its scale, from X after the window is
    // placed; the window manager may place it later still.
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry().x() + 40, cardLeftInQt, waitTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(panel->devicePixelRatioF(), scale, waitTimeoutMs);
    // In X's pixels, relative to the monitor the card is on.
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(panel->winId()).width(), qRound(540 * scale), waitTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(windowGeometry(panel->winId()).topLeft(),
                              QPoint(screenOriginX + qRound((cardLeftInQt - 40 - (screenOriginX ? 900 : 0)) * scale),
                                     qRound((anchorInQt.bottom() + 6 - 40) * scale)),
                              waitTimeoutMs);
    card.close(false);
}

int main(int argc, char **argv)
{
    if (!DesktopTools::setUpMonitors(DesktopTools::Monitors::LeftOfPrimary))
        return 1;
    QApplication app(argc, argv);
    TestCardScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cardscreens.moc"
