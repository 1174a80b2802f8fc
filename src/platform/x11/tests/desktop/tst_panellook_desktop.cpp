// The panel's look as the desktop states it, through the session's real settings service:
// GNOME's colour-scheme key, written the way a settings panel writes it, is followed.

#include "desktoptools.h"
#include "platform/x11/x11panellook.h"

#include <QSignalSpy>
#include <QtTest>

using platform::x11::X11PanelLook;

namespace {

// Only the exit code is judged, so whatever the tool prints is ignored by the callers.
bool gsettings(const QStringList &args)
{
    return DesktopTools::run(QStringLiteral("gsettings"), args).exitCode == 0;
}

bool setScheme(const QString &value)
{
    return gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), value});
}

} // namespace

class TestPanelLookDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        // The writable query fails when the schema or the key is missing, and the skip here then
        // covers the whole class. A key that exists but is locked still exits with 0 and gets past
        // this check.
        if (!gsettings({QStringLiteral("writable"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")}))
            QSKIP("no GNOME interface schema with color-scheme here");
    }

    void cleanup()
    {
        // Runs after each data row, also after a failed one, so a scheme set by one row does not
        // leak into the next.
        gsettings({QStringLiteral("reset"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
    }

    void gnomeSchemeIsReadAtStartAndFollowed_data()
    {
        QTest::addColumn<QString>("atStart");
        QTest::addColumn<int>("startScheme");
        QTest::addColumn<QString>("later");
        QTest::addColumn<int>("laterScheme");
        // In each row the later number differs from the first one, so the second wait cannot be
        // met by the value left from the start.
        QTest::newRow("dark, then light") << "prefer-dark" << 1 << "prefer-light" << 2;
        QTest::newRow("light, then no preference") << "prefer-light" << 2 << "default" << 0;
        QTest::newRow("no preference, then dark") << "default" << 0 << "prefer-dark" << 1;
    }

    void gnomeSchemeIsReadAtStartAndFollowed()
    {
        QFETCH(QString, atStart);
        QFETCH(int, startScheme);
        QFETCH(QString, later);
        QFETCH(int, laterScheme);
        // The key is written before the look exists, so this first value has to be found by
        // reading, not by a change notice.
        QVERIFY(setScheme(atStart));
        X11PanelLook look;
        // The portal is not running in this session: the key is what states the scheme.
        QVERIFY2(DesktopTools::waitUntil([&] { return look.hints().colorScheme == startScheme; }),
                 qPrintable(platform::x11::describe(look.hints())));
        QVERIFY(setScheme(later));
        QVERIFY2(DesktopTools::waitUntil([&] { return look.hints().colorScheme == laterScheme; }),
                 qPrintable(platform::x11::describe(look.hints())));
    }

    void resetOfTheWholeFolderIsSeen()
    {
        // Dark has to be seen first, otherwise the 0 awaited after the reset could simply be the
        // starting value.
        QVERIFY(setScheme(QStringLiteral("prefer-dark")));
        X11PanelLook look;
        QVERIFY(DesktopTools::waitUntil([&] { return look.hints().colorScheme == 1; }));
        // This returns every key of the schema to its default, not just the scheme, and cleanup()
        // does not restore the others. That is one reason to run only in the session
        // initTestCase() asks for.
        QVERIFY(gsettings({QStringLiteral("reset-recursively"), QStringLiteral("org.gnome.desktop.interface")}));
        QVERIFY2(DesktopTools::waitUntil([&] { return look.hints().colorScheme == 0; }), qPrintable(platform::x11::describe(look.hints())));
    }
};

QTEST_MAIN(TestPanelLookDesktop)
#include "tst_panellook_desktop.moc"
