// A Replace through paste with a real clipboard history running (CopyQ, which honours the
// password-manager hint, and xfce4-clipman, which honours no marker and records every text it
// is given): afterwards the history holds the user's own copy where it was, and never the
// pasted translation. Runs inside tests/desktop/session.sh.

#include "core/settingsstore.h"
#include "platform/platform.h"
#include "platform/backends.h"
#include "text/textbridge.h"
#include "desktoptools.h"
#include "pasteonlyaccessibility.h"
#include "testenvironment.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace DesktopTools;
using platform::ax::FocusedUIElement;

namespace {

/// The texts of a clipboard history, newest first; nullopt while it cannot be read.
using History = std::optional<QStringList>;

History copyqHistory()
{
    const Result count = run(QStringLiteral("copyq"), {QStringLiteral("count")});
    if (count.exitCode != 0)
        return std::nullopt;
    QStringList texts;
    for (int i = 0, n = count.out.trimmed().toInt(); i < n; ++i) {
        const Result item = run(QStringLiteral("copyq"), {QStringLiteral("read"), QString::number(i)});
        if (item.exitCode != 0)
            return std::nullopt;
        texts << QString::fromUtf8(item.out);
    }
    return texts;
}

/// xfce4-clipman writes its history after every new entry, oldest first, as a GKeyFile list.
History clipmanHistory()
{
    QFile file(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/xfce4/clipman/textsrc"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QString list;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("texts=")))
            list = line.mid(6);
    }
    QStringList texts;
    QString current;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (c == QLatin1Char('\\') && i + 1 < list.size()) {
            const QChar e = list.at(++i);
            current += e == QLatin1Char('s') ? QChar(u' ') : e == QLatin1Char('n') ? QChar(u'\n') : e == QLatin1Char('t') ? QChar(u'\t') : e;
        } else if (c == QLatin1Char(';')) {
            texts.prepend(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return texts;
}

} // namespace

class ClipboardHistoryTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<platform::Platform> m_platform;
    // The editor's editable text held back, so that the Replace pastes.
    std::unique_ptr<PasteOnlyAccessibility> m_pasteOnly;
    std::unique_ptr<TextBridge> m_bridge;
    QTemporaryDir m_files;
    std::unique_ptr<QProcess> m_copier;

    /// The user copies `text` in another program (xclip keeps serving it).
    bool userCopies(const QString &text)
    {
        if (m_copier) {
            m_copier->kill();
            m_copier->waitForFinished();
        }
        m_copier = std::make_unique<QProcess>();
        m_copier->start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                 QStringLiteral("-quiet")});
        if (!m_copier->waitForStarted(5000))
            return false;
        m_copier->write(text.toUtf8());
        m_copier->closeWriteChannel();
        return waitUntil([&] { return xclip(QStringLiteral("UTF8_STRING")).out == text.toUtf8(); });
    }

    bool startMousepad(App &app, const QString &text)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GTK_USE_PORTAL"), QStringLiteral("0"));
        if (!startEditor(app, m_files.path(), text, env))
            return false;
        return waitUntil([&] { return focused(app).has_value(); });
    }

    std::optional<platform::ElementRef> focused(const App &app)
    {
        return TextBridge::element(*m_platform->accessibility->application(app.pid()), FocusedUIElement);
    }

    QString valueOf(const App &app)
    {
        const auto e = focused(app);
        return e ? TextBridge::string(**e, platform::ax::Value).value_or(QString()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_env = std::make_unique<TestEnvironment>();
        m_platform = platform::createPlatform();
        QVERIFY(m_platform->keys->canPostKeys());
        QVERIFY2(m_platform->accessibility->isProcessTrusted() || m_platform->accessibility->requestTrust(),
                 "the accessibility bus is not enabled");
        m_pasteOnly = std::make_unique<PasteOnlyAccessibility>(*m_platform->accessibility);
        m_bridge = std::make_unique<TextBridge>(*m_pasteOnly, *m_platform->pasteboard, *m_platform->keys, *m_platform->workspace);
    }

    void cleanup()
    {
        if (m_copier) {
            m_copier->kill();
            m_copier->waitForFinished();
            m_copier.reset();
        }
    }

    void cleanupTestCase()
    {
        m_bridge.reset();
        m_platform.reset();
        // mousepad and the histories start the desktop portal, whose document portal mounts
        // a FUSE file system in the session's runtime folder; let go of it, or the session
        // cannot remove that folder.
        const QString doc = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/doc");
        if (run(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), doc}).exitCode != 0)
            run(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), doc});
    }

    void pasteStaysOutOfTheHistory_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::newRow("CopyQ") << QStringLiteral("copyq");
        QTest::newRow("xfce4-clipman") << QStringLiteral("xfce4-clipman");
    }

    void pasteStaysOutOfTheHistory()
    {
        QFETCH(QString, manager);
        const auto history = manager == QLatin1String("copyq") ? copyqHistory : clipmanHistory;
        QProcess daemon;
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(manager, {});
        QVERIFY(daemon.waitForStarted(10000));
        auto stop = qScopeGuard([&] {
            if (manager == QLatin1String("copyq"))
                run(QStringLiteral("copyq"), {QStringLiteral("exit")});
            daemon.terminate();
            if (!daemon.waitForFinished(10000))
                daemon.kill();
        });

        // The history records the user's copies: a first one once it runs, then the one to keep.
        QVERIFY(waitUntil(
            [&] {
                static int n = 0;
                const QString probe = QStringLiteral("probe %1").arg(++n);
                return userCopies(probe) && waitUntil([&] { return history().value_or(QStringList()).value(0) == probe; }, 2000);
            },
            startTimeoutMs));
        QVERIFY(userCopies(QStringLiteral("keep me")));
        QVERIFY(waitUntil([&] { return history().value_or(QStringList()).value(0) == QStringLiteral("keep me"); }));
        const QStringList before = *history();

        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Say hello to the world\n")));
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("ctrl+Right"), QStringLiteral("ctrl+Right"), QStringLiteral("shift+ctrl+Left")}));
        QVERIFY(waitUntil([&] {
            auto e = focused(mousepad);
            return e && TextBridge::string(**e, platform::ax::SelectedText) == QStringLiteral("hello");
        }));
        QCOMPARE(QCoro::waitFor(m_bridge->replaceSelection(QStringLiteral("hello"), QStringLiteral("bonjour"))).route,
                 TextBridge::ReplaceOutcome::Route::paste);
        QVERIFY(waitUntil([&] { return valueOf(mousepad) == QStringLiteral("Say bonjour to the world\n"); }));
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, QByteArray("keep me"));

        // A later copy of the user's shows the history has taken in everything before it.
        mousepad.stop();
        QVERIFY(userCopies(QStringLiteral("a later copy")));
        QVERIFY(waitUntil([&] { return history().value_or(QStringList()).value(0) == QStringLiteral("a later copy"); }));
        const QStringList after = *history();
        QVERIFY2(!after.contains(QStringLiteral("bonjour")), qPrintable(after.join(QLatin1String(" | "))));
        QCOMPARE(after.mid(1), before); // the user's copy kept its place, nothing added beside it
    }
};

QTEST_MAIN(ClipboardHistoryTest)
#include "tst_clipboardhistory.moc"
