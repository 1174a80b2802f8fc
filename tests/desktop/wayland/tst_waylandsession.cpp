// The headless Wayland sessions of tests/desktop/session.sh, as the suites that run in them
// rely on: a native Wayland editor whose text the accessibility bus reads, Xwayland beside
// it, and (sway, KWin) clipboard access for a client without focus through wlr data-control.

#include "desktoptools.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QFile>
#include <QTest>

using namespace DesktopTools;

class WaylandSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "not a Wayland session");
        QCOMPARE(qEnvironmentVariable("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    }

    // A GTK editor with no X display to fall back on shows its file, and a screen reader
    // reads the text exactly.
    void nativeEditorIsReadable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString text = QStringLiteral("Wayland séance: 文字 and ✓ — %1").arg(desktopName());
        const QString path = dir.filePath(QStringLiteral("note.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();

        QProcess editor;
        editor.setProcessEnvironment(nativeWaylandEnvironment());
        editor.setProcessChannelMode(QProcess::ForwardedChannels);
        editor.start(QStringLiteral("mousepad"), {path});
        QVERIFY(editor.waitForStarted(startTimeoutMs));
        const bool read = waitUntil([&] { return accessibleTexts(editor.processId()).contains(text); }, startTimeoutMs);
        const QString seen = accessibleTexts(editor.processId());
        editor.terminate();
        if (!editor.waitForFinished(waitTimeoutMs)) {
            editor.kill();
            editor.waitForFinished(waitTimeoutMs);
        }
        QVERIFY2(read, qPrintable(QStringLiteral("the accessibility bus showed:\n") + seen));
    }

    // X clients still have a display: the compositor's Xwayland.
    void xwaylandAnswers()
    {
        QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
        const Result r = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("window id"), r.out.constData());
    }

    // wlroots and KWin let a client without focus set and read the clipboard; what is read
    // back is what was written, byte for byte, under its own type.
    void dataControlClipboard_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QStringLiteral("text/plain;charset=utf-8") << QStringLiteral("Grüße, 世界\nline two\n").toUtf8();
        QTest::newRow("binary with NUL") << QStringLiteral("application/octet-stream") << QByteArray("\0\x01\xff\r\n\0end", 9);
        QTest::newRow("image") << QStringLiteral("image/png") << pngBytes();
    }
    void dataControlClipboard()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        if (desktopName() == QLatin1String("gnome-wayland"))
            QSKIP("GNOME Shell gives no clipboard to a client without focus");
        QVERIFY2(compositorOffers(QStringLiteral("zwlr_data_control_manager_v1")), "no wlr data-control");

        QVERIFY(wlCopy(type, bytes));
        const Result types = run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
        QCOMPARE(types.exitCode, 0);
        QVERIFY2(types.out.split('\n').contains(type.toUtf8()), types.out.constData());
        const Result pasted = run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
        QCOMPARE(pasted.exitCode, 0);
        QCOMPARE(pasted.out, bytes);
    }
};

QTEST_GUILESS_MAIN(WaylandSession)
#include "tst_waylandsession.moc"
