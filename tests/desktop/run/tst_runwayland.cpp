// Whole runs in a Wayland session: tavrin-runner, over the backend the factory chooses
// there, reads a native Wayland editor's selection over the accessibility bus, asks the
// local HTTPS service and shows the card on Xwayland; Replace goes through the editor's
// editable text, so the user's clipboard is never written. Read-only text gets Copy.

#include "core/settingsstore.h"
#include "desktoptools.h"
#include "fakeaiserver.h"
#include "platform/backends.h"
#include "platform/platform.h"
#include "runnerclient.h"
#include "settings/preferences.h"
#include "testenvironment.h"
#include "testtls.h"
#include "text/textbridge.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace DesktopTools;
namespace ax = platform::ax;

namespace {

// What the user has on the clipboard, held by another program.
const QString kUserType = QStringLiteral("text/plain;charset=utf-8");
const QByteArray kUserBytes("the user's own clipboard \xe2\x9c\x93");

} // namespace

class RunWaylandTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeAIServer> m_server;
    std::unique_ptr<platform::Platform> m_platform;
    QTemporaryDir m_files;
    // GNOME Shell lets no client without focus at the clipboard: nothing to compare there.
    bool m_clipboardVisible = false;

    QProcessEnvironment runnerEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        TestTls::trust(env);
        env.insert(QStringLiteral("TAVRIN_API_KEY"), QStringLiteral("sk-desktop"));
        return env;
    }

    std::optional<platform::ElementRef> focusedIn(qint64 pid)
    {
        return TextBridge::element(*m_platform->accessibility->application(pid), ax::FocusedUIElement);
    }

    QByteArray clipboardFromOutside()
    {
        const Result r = run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), kUserType});
        return r.exitCode == 0 ? r.out : QByteArray();
    }

    /// `program` showing `text` from a file, as a native Wayland client, its focused
    /// field holding that text.
    bool startClient(QProcess &client, const QString &program, QStringList args, const QString &text)
    {
        const QString path = m_files.filePath(QStringLiteral("%1-%2.txt").arg(program).arg(QDateTime::currentMSecsSinceEpoch()));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return false;
        file.close();
        args << (program == QLatin1String("zenity") ? QStringLiteral("--filename=") + path : path);
        client.setProcessEnvironment(nativeWaylandEnvironment());
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(program, args);
        if (!client.waitForStarted(startTimeoutMs))
            return false;
        return waitUntil([&] {
            const auto field = focusedIn(client.processId());
            return field && TextBridge::string(**field, ax::Value) == text;
        }, startTimeoutMs);
    }

    /// Selects `needle` in the client's focused field, as a screen reader would.
    bool select(qint64 pid, const QString &text, const QString &needle)
    {
        return waitUntil([&] {
            const auto field = focusedIn(pid);
            if (!field)
                return false;
            if (TextBridge::string(**field, ax::SelectedText) == needle)
                return true;
            (**field).setAttributeValue(ax::SelectedTextRange, platform::TextRange{text.indexOf(needle), needle.size()});
            return false;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "not a Wayland session");
        QVERIFY(m_files.isValid());
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
        Preferences::setProvider(Provider::OpenAICompatible);
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        Preferences::setModel(QStringLiteral("desktop-model"), Provider::OpenAICompatible);
        m_platform = platform::createPlatform();
        QVERIFY2(m_platform->accessibility->isProcessTrusted() || m_platform->accessibility->requestTrust(),
                 "the accessibility bus is not enabled");
        m_clipboardVisible = m_platform->pasteboard->isAvailable();
        QCOMPARE(m_clipboardVisible, desktopName() != QLatin1String("gnome-wayland"));
    }

    void cleanupTestCase()
    {
        m_platform.reset();
        m_server.reset();
        m_env.reset();
    }

    void init() { m_server->clearRequests(); }

    void translateReplacesThroughTheEditorsTextKeepingWhiteSpace()
    {
        if (m_clipboardVisible)
            QVERIFY(wlCopy(kUserType, kUserBytes) && waitUntil([&] { return clipboardFromOutside() == kUserBytes; }));

        const QString text = QStringLiteral("Say:  good morning \nend\n");
        QProcess editor;
        QVERIFY(startClient(editor, QStringLiteral("mousepad"), {QStringLiteral("--disable-server")}, text));
        const auto end = qScopeGuard([&] { stop(editor); });
        // Two spaces before, a space and the line feed after: the card and Replace keep them.
        QVERIFY(select(editor.processId(), text, QStringLiteral("  good morning \n")));

        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("bonjour")));
        Runner runner;
        QVERIFY2(runner.start(runnerEnvironment()), qPrintable(runner.dump()));
        // The shortcut's run: the field is editable, so it translates.
        runner.send("shortcut");
        QVERIFY2(runner.waitForCard(QStringLiteral("result")), qPrintable(runner.dump()));
        QCOMPARE(m_server->requests().size(), 1);
        const QJsonArray messages = m_server->requests().at(0).json().value("messages").toArray();
        QCOMPARE(messages.at(1).toObject().value("content").toString(), QStringLiteral("good morning"));
        QCOMPARE(runner.lastCard().value("text").toString(), QStringLiteral("  bonjour \n"));
        QCOMPARE(runner.lastCard().value("mode").toString(), QStringLiteral("translate"));
        QCOMPARE(runner.lastCard().value("button").toString(), QStringLiteral("Replace"));

        runner.send("replace");
        QVERIFY2(waitUntil([&] {
                     const auto field = focusedIn(editor.processId());
                     return field && TextBridge::string(**field, ax::Value) == QStringLiteral("Say:  bonjour \nend\n");
                 }),
                 qPrintable(runner.dump()));
        // Neither read nor Replace wrote the clipboard: the user's bytes, from their owner.
        if (m_clipboardVisible)
            QCOMPARE(clipboardFromOutside(), kUserBytes);
    }

    void readOnlyTextGetsCopyAndNoReplace()
    {
        const QString text = QStringLiteral("Read only text on Wayland\n");
        QProcess viewer;
        QVERIFY(startClient(viewer, QStringLiteral("zenity"), {QStringLiteral("--text-info")}, text));
        const auto end = qScopeGuard([&] { stop(viewer); });
        QVERIFY(select(viewer.processId(), text, QStringLiteral("only text")));

        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("texte en lecture seule")));
        Runner runner;
        QVERIFY2(runner.start(runnerEnvironment()), qPrintable(runner.dump()));
        // The shortcut's run on text that cannot be edited: a reading, with Copy.
        runner.send("shortcut");
        QVERIFY2(runner.waitForCard(QStringLiteral("result")), qPrintable(runner.dump()));
        QCOMPARE(runner.lastCard().value("text").toString(), QStringLiteral("texte en lecture seule"));
        QCOMPARE(runner.lastCard().value("mode").toString(), QStringLiteral("read"));
        QCOMPARE(runner.lastCard().value("button").toString(), QStringLiteral("Copy Translation"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RunWaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runwayland.moc"
