// The clipboard we set outlives us: at exit the pasteboard hands its selection to the
// detached tavrin-wl-clipboard, whose own selection replaces ours, and which serves the same
// types and bytes to other clients until another program copies. Where the selection is
// not ours (or there is no data-control, as on GNOME Shell) nothing is started.
// wl-clipboard plays the other clients; a KWin of our own, the compositor that goes away.

#include "platform/keeper/clipboardkeeping.h"
#include "platform/wayland/datacontrolpasteboard.h"

#include "desktoptools.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

using namespace DesktopTools;
using platform::PasteboardItem;
using platform::wayland::DataControlPasteboard;
namespace PasteboardType = platform::PasteboardType;

namespace {

const QString keeperName = QStringLiteral("tavrin-wl-clipboard");

std::optional<QByteArray> wlPaste(const QString &type)
{
    const Result r = run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    return r.exitCode == 0 ? std::optional<QByteArray>(r.out) : std::nullopt;
}

QSet<QString> wlTypes()
{
    const Result r = run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
    QSet<QString> types;
    for (const QByteArray &line : r.out.split('\n')) {
        if (r.exitCode == 0 && !line.isEmpty())
            types.insert(QString::fromUtf8(line));
    }
    return types;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// The keepers are this process's children here: one that has exited is reaped, and
// whether it exited cleanly told.
std::optional<int> exitCodeOf(qint64 pid)
{
    int status = 0;
    if (::waitpid(pid_t(pid), &status, WNOHANG) != pid)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

class WaylandClipboardKeeperTest : public QObject
{
    Q_OBJECT

    bool m_offered = false;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "not a Wayland session");
        qputenv("TAVRIN_WAYLAND_CLIPBOARD_KEEPER", TAVRIN_WAYLAND_CLIPBOARD_KEEPER);
        m_offered = compositorOffers(QStringLiteral("zwlr_data_control_manager_v1"));
    }

    void cleanup()
    {
        for (qint64 pid : processesNamed(keeperName)) {
            ::kill(pid_t(pid), SIGTERM);
            ::waitpid(pid_t(pid), nullptr, 0);
        }
    }

    // What the user had comes back from outside, byte for byte under every type, after the
    // pasteboard that set it is gone: written earlier, or by a restore still waiting for
    // its time that the hand-over runs first.
    void survivesThePasteboard_data()
    {
        QTest::addColumn<bool>("restoredAtHandOver");
        QTest::newRow("written before") << false;
        QTest::newRow("restored by the work before the hand-over") << true;
    }
    void survivesThePasteboard()
    {
        QFETCH(bool, restoredAtHandOver);
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        const PasteboardItem users{{QString(PasteboardType::PlainText), QStringLiteral("user's text ✓\n  second line").toUtf8()},
                                   {QStringLiteral("image/png"), pngBytes()},
                                   {QStringLiteral("application/x-tavrin-test"), QByteArray("\0\x01\xff\r\n\0end\0", 10)},
                                   // Far more than a pipe holds at once.
                                   {QStringLiteral("application/x-tavrin-big"), randomBytes(3 << 20)}};
        const QList<std::pair<QString, QByteArray>> served = DataControlPasteboard::typesFor(users);
        {
            DataControlPasteboard pasteboard;
            QVERIFY(pasteboard.isAvailable());
            if (restoredAtHandOver) {
                QVERIFY(pasteboard.writeItems({{{QString(PasteboardType::PlainText), "copied word"}}}));
                pasteboard.setBeforeHandOver([&] { QVERIFY(pasteboard.replaceContents({users})); });
            } else {
                QVERIFY(pasteboard.writeItems({users}));
            }
            pasteboard.handOverBeforeExit();
            QVERIFY2(!pasteboard.ownsSelection(), "the keeper's selection did not replace ours");
        }
        const QList<qint64> keepers = processesNamed(keeperName);
        QCOMPARE(keepers.size(), 1);

        QSet<QString> types;
        for (const auto &[type, bytes] : served) {
            types.insert(type);
            const std::optional<QByteArray> pasted = wlPaste(type);
            QVERIFY2(pasted, qPrintable(type));
            QVERIFY2(*pasted == bytes, qPrintable(QStringLiteral("%1: %2 bytes of %3").arg(type).arg(pasted->size()).arg(bytes.size())));
        }
        QCOMPARE(wlTypes(), types);

        // Another program copies: the keeper steps aside and ends.
        QVERIFY(wlCopy(QString(PasteboardType::PlainText), "something new"));
        std::optional<int> exitCode;
        QVERIFY2(waitUntil([&] { return (exitCode = exitCodeOf(keepers.constFirst())).has_value(); }),
                 "the keeper still runs after another program took the clipboard");
        QCOMPARE(*exitCode, 0);
        QCOMPARE(wlPaste(QString(PasteboardType::PlainText)), std::optional<QByteArray>("something new"));
    }

    // Nothing of ours to keep: nothing is started, and the clipboard stays as it is. The
    // work before the hand-over runs all the same.
    void nothingOursNothingStarted_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("never wrote") << QStringLiteral("nothing");
        QTest::newRow("another client copied after us") << QStringLiteral("replaced");
        QTest::newRow("cleared") << QStringLiteral("cleared");
    }
    void nothingOursNothingStarted()
    {
        QFETCH(QString, before);
        if (!m_offered && before != QLatin1String("nothing"))
            QSKIP("no wlr data-control in this session");
        if (m_offered)
            QVERIFY(wlCopy(QString(PasteboardType::PlainText), "theirs"));
        DataControlPasteboard pasteboard;
        if (before == QLatin1String("replaced")) {
            QVERIFY(pasteboard.writeItems({{{QString(PasteboardType::PlainText), "ours"}}}));
            QVERIFY(wlCopy(QString(PasteboardType::PlainText), "theirs again"));
            QVERIFY(waitUntil([&] { return !pasteboard.ownsSelection(); }));
        } else if (before == QLatin1String("cleared")) {
            QVERIFY(pasteboard.writeItems({{{QString(PasteboardType::PlainText), "ours"}}}));
            pasteboard.clearContents();
        }
        bool ran = false;
        pasteboard.setBeforeHandOver([&] { ran = true; });
        pasteboard.handOverBeforeExit();
        QVERIFY(ran);
        QCOMPARE(processesNamed(keeperName), QList<qint64>());
        if (before == QLatin1String("replaced"))
            QCOMPARE(wlPaste(QString(PasteboardType::PlainText)), std::optional<QByteArray>("theirs again"));
    }

    // A keeper never outlives its compositor: here, a KWin of our own that we end.
    void keeperEndsWithTheCompositor()
    {
        if (desktopName() != QLatin1String("kwin-wayland"))
            QSKIP("the compositor of our own is a KWin, started in KWin's session (sway refuses to run as root)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Copied, as the session does, without the file capability a container may refuse.
        const QString kwinPath = dir.filePath(QStringLiteral("kwin_wayland"));
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/kwin_wayland"), kwinPath));
        const QByteArray socket = "tavrin-keeper-test-" + QByteArray::number(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        QProcess kwin;
        kwin.setProcessEnvironment(env);
        kwin.setStandardOutputFile(QProcess::nullDevice());
        kwin.setStandardErrorFile(QProcess::nullDevice());
        // A process group of its own (setsid), with a bus of its own: ended as a whole.
        kwin.start(QStringLiteral("setsid"), {QStringLiteral("dbus-run-session"), QStringLiteral("--"), kwinPath, QStringLiteral("--virtual"),
                                              QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"), QString::fromLatin1(socket),
                                              QStringLiteral("--width"), QStringLiteral("640"), QStringLiteral("--height"), QStringLiteral("480")});
        QVERIFY(kwin.waitForStarted(5000));
        const qint64 group = kwin.processId();
        const auto endKwin = qScopeGuard([&] {
            ::kill(-pid_t(group), SIGKILL);
            kwin.waitForFinished(5000);
        });
        const QByteArray sessionDisplay = qgetenv("WAYLAND_DISPLAY");
        auto onOurKwin = [&](auto work) {
            qputenv("WAYLAND_DISPLAY", socket);
            const auto result = work();
            qputenv("WAYLAND_DISPLAY", sessionDisplay);
            return result;
        };
        QVERIFY2(waitUntil([&] { return onOurKwin([] { return DataControlPasteboard().isAvailable(); }); }, startTimeoutMs),
                 "our KWin did not come up");

        QProcess keeper;
        QProcessEnvironment keeperEnv = QProcessEnvironment::systemEnvironment();
        keeperEnv.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(socket));
        keeper.setProcessEnvironment(keeperEnv);
        keeper.start(QStringLiteral(TAVRIN_WAYLAND_CLIPBOARD_KEEPER), {});
        QVERIFY(keeper.waitForStarted(5000));
        keeper.write(platform::ClipboardKeeping::encode({{QStringLiteral("text/plain"), "kept"}}));
        keeper.closeWriteChannel();
        QByteArray said;
        QVERIFY2(waitUntil([&] { said += keeper.readAllStandardOutput(); return said.contains("ok\n"); }), said.constData());
        QCOMPARE(onOurKwin([] { return DataControlPasteboard().itemData(0, QStringLiteral("text/plain"), QDeadlineTimer(waitTimeoutMs)); }),
                 std::optional<QByteArray>("kept"));

        ::kill(-pid_t(group), SIGTERM);
        QVERIFY2(keeper.waitForFinished(waitTimeoutMs), "the keeper outlived its compositor");
        QCOMPARE(keeper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(keeper.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(WaylandClipboardKeeperTest)
#include "tst_waylandclipboardkeeper.moc"
