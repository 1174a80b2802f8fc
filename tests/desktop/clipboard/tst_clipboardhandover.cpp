// The user's clipboard outlives every Tavrin process: after a Copy read or a Replace, the
// restored clipboard is handed to a clipboard manager (xfsettingsd, which implements the
// ICCCM SAVE_TARGETS hand-over) or, without one, kept by the detached tavrin-clipboard
// process until another program copies. Runs inside tests/desktop/session.sh.

#include "desktoptools.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>

using namespace DesktopTools;

namespace {

xcb_window_t selectionOwner(const char *name)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_window_t owner = 0;
    if (!xcb_connection_has_error(c)) {
        auto *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        if (atom) {
            if (auto *r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)) {
                owner = r->owner;
                free(r);
            }
            free(atom);
        }
    }
    xcb_disconnect(c);
    return owner;
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7919 + seed) >> 3);
    return bytes;
}

void stopProcess(std::unique_ptr<QProcess> &p)
{
    if (p)
        stop(*p);
    p.reset();
}

} // namespace

class ClipboardHandOverTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    QByteArray m_private = pattern(768, 1);
    QByteArray m_big = pattern(300 * 1024 + 17, 2); // more than one X request: INCR
    const QString m_text = QStringLiteral("user's text ✓");
    std::unique_ptr<QProcess> m_manager;
    std::unique_ptr<QProcess> m_owner;

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

    // Another program owns the CLIPBOARD with text, an image, a private type and a big one.
    bool ownUsersClipboard()
    {
        m_owner = std::make_unique<QProcess>();
        m_owner->start(QStringLiteral(TAVRIN_TEXTWIDGETS),
                       {QStringLiteral("--own-clipboard"), m_text, file(QStringLiteral("image.png"), pngBytes()),
                        QStringLiteral("application/x-private=@") + file(QStringLiteral("private.bin"), m_private),
                        QStringLiteral("application/x-big=@") + file(QStringLiteral("big.bin"), m_big)});
        return m_owner->waitForStarted(5000)
            && waitUntil([&] { return xclip(QStringLiteral("UTF8_STRING")).out == m_text.toUtf8(); }, 30000);
    }

    void verifyUsersClipboard()
    {
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, m_text.toUtf8());
        QCOMPARE(xclip(QStringLiteral("image/png")).out, pngBytes());
        QCOMPARE(xclip(QStringLiteral("application/x-private")).out, m_private);
        const Result big = xclip(QStringLiteral("application/x-big"));
        QCOMPARE(big.out.size(), m_big.size());
        QVERIFY(big.out == m_big);
    }

    QProcessEnvironment editorEnvironment() const
    {
        // Without its accessibility bridge the editor can only be read through Copy.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.remove(QStringLiteral("GTK_MODULES"));
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(!qEnvironmentVariableIsEmpty("TAVRIN_BINARY"));
    }

    void cleanupTestCase() { stopProcess(m_manager); }

    void cleanup()
    {
        stopProcess(m_owner);
        for (qint64 pid : processesNamed(QStringLiteral("tavrin-clipboard")))
            ::kill(pid_t(pid), SIGTERM);
        QVERIFY(waitUntil([] { return processesNamed(QStringLiteral("tavrin-clipboard")).isEmpty(); }));
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Escape")});
    }

    void survivesTheProcess_data()
    {
        QTest::addColumn<bool>("manager");
        QTest::addColumn<QString>("ending");
        // A settings daemon changes the session for good (its keyboard settings), so each
        // kind of session is a test run of its own: TAVRIN_WITH_CLIPBOARD_MANAGER=1 or not.
        for (const bool manager : {qEnvironmentVariableIntValue("TAVRIN_WITH_CLIPBOARD_MANAGER") == 1}) {
            const char *with = manager ? "clipboard manager" : "no manager";
            QTest::addRow("%s, end of tavrin selection", with) << manager << QStringLiteral("command");
            QTest::addRow("%s, SIGTERM after a Copy read", with) << manager << QStringLiteral("copy");
            QTest::addRow("%s, SIGTERM while a Replace waits to restore", with) << manager << QStringLiteral("replace");
        }
    }

    void survivesTheProcess()
    {
        QFETCH(bool, manager);
        QFETCH(QString, ending);
        if (manager && !m_manager) {
            // Started once for these rows: it applies the desktop's keyboard and X settings
            // as it starts.
            m_manager = std::make_unique<QProcess>();
            m_manager->start(QStringLiteral("xfsettingsd"), {QStringLiteral("--no-daemon"), QStringLiteral("--sm-client-disable")});
            QVERIFY(m_manager->waitForStarted(5000));
            QVERIFY2(waitUntil([] { return selectionOwner("CLIPBOARD_MANAGER") != 0 && selectionOwner("_XSETTINGS_S0") != 0; }, 30000),
                     "no clipboard manager");
        }
        QCOMPARE(selectionOwner("CLIPBOARD_MANAGER") != 0, manager);
        App editor;
        QVERIFY(file(QStringLiteral("note.txt"), "Hello handover world\n").size() > 0);
        QVERIFY(editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), m_files.filePath(QStringLiteral("note.txt"))},
                             editorEnvironment()));
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")}));
        // The editor is ready for keys once its own Copy works (a freshly started settings
        // daemon may still be applying the desktop's settings to it).
        QByteArray copied;
        QVERIFY2(waitUntil([&] { return keys({QStringLiteral("ctrl+c")}) && (copied = xclip(QStringLiteral("UTF8_STRING")).out) == "Hello"; }, 30000),
                 "the editor does not answer Copy: " + copied);
        QVERIFY(ownUsersClipboard());

        if (ending == QLatin1String("command")) {
            const ProcessRun tavrin = runProgram(qEnvironmentVariable("TAVRIN_BINARY"),
                                                 {QStringLiteral("selection"), QStringLiteral("--after"), QStringLiteral("0")});
            QVERIFY2(tavrin.exitCode == 0 && tavrin.out.contains("text: Hello"), tavrin.out.constData());
        } else {
            QProcess holder;
            holder.start(QStringLiteral(TAVRIN_CLIPHOLDER), ending == QLatin1String("copy")
                             ? QStringList{QStringLiteral("--copy")}
                             : QStringList{QStringLiteral("--replace"), QStringLiteral("Hello"), QStringLiteral("Bonjour")});
            QByteArray said;
            const QByteArray awaited = ending == QLatin1String("copy") ? "restored" : "pasted";
            QVERIFY(waitUntil([&] { said += holder.readAllStandardOutput(); return said.contains(awaited); }, 30000));
            holder.terminate();
            QVERIFY(holder.waitForFinished(30000));
            QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
            said += holder.readAllStandardOutput();
            QVERIFY2(said.contains("handed over"), said.constData());
        }
        stopProcess(m_owner);

        // Not a wait for something to happen: the clipboard must still be there a while
        // after the process that held it has gone.
        QTest::qWait(2000);
        verifyUsersClipboard();

        const QList<qint64> keepers = processesNamed(QStringLiteral("tavrin-clipboard"));
        if (manager) {
            QVERIFY2(keepers.isEmpty(), "the clipboard manager took it over: no keeper is needed");
            return;
        }
        QCOMPARE(keepers.size(), 1);
        // Another program copies: the keeper steps aside and ends.
        QCOMPARE(runProgram(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                            QProcessEnvironment::systemEnvironment(), "something new", 10000)
                     .exitCode,
                 0);
        QVERIFY2(waitUntil([] { return processesNamed(QStringLiteral("tavrin-clipboard")).isEmpty(); }, 10000),
                 "the keeper still runs after another program took the clipboard");
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, QByteArray("something new"));
    }

    void keeperEndsWithTheDisplay()
    {
        // A keeper never outlives its X server: here, an X server of our own that we end.
        QProcess xvfb;
        xvfb.setProcessChannelMode(QProcess::SeparateChannels);
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(xvfb.waitForStarted(5000));
        QByteArray number;
        QVERIFY(waitUntil([&] { number += xvfb.readAllStandardOutput(); return number.contains('\n'); }, 30000));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));

        QProcess keeper;
        keeper.setProcessEnvironment(env);
        keeper.start(QStringLiteral(TAVRIN_CLIPBOARD_KEEPER), {});
        QVERIFY(keeper.waitForStarted(5000));
        QByteArray input = "TAVRIN-CLIPBOARD 1\n";
        auto number64 = [&](quint64 n) { const quint64 big = qToBigEndian(n); input.append(reinterpret_cast<const char *>(&big), 8); };
        number64(1);
        number64(11);
        input += "UTF8_STRING";
        number64(4);
        input += "kept";
        keeper.write(input);
        keeper.closeWriteChannel();
        QVERIFY(waitUntil([&] { return keeper.readAllStandardOutput().contains("ok"); }, 10000));
        xvfb.terminate();
        QVERIFY(xvfb.waitForFinished(10000));
        QVERIFY2(keeper.waitForFinished(10000), "the keeper outlived its display");
        QCOMPARE(keeper.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ClipboardHandOverTest)
#include "tst_clipboardhandover.moc"
