// Replace through a real editor's editable text over the accessibility bus: mousepad on
// X11 and, in the Wayland sessions, as a native Wayland client. No key is sent and the
// clipboard is never written: what the user had on it is there byte for byte afterwards.

#include "core/caretlog.h"
#include "core/settingsstore.h"
#include "platform/backends.h"
#include "platform/platform.h"
#include "platform/wayland/datacontrolpasteboard.h"
#include "platform/atspi/atspiaccessibility.h"
#include "text/textbridge.h"
#include "desktoptools.h"
#include "testenvironment.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace DesktopTools;
namespace ax = platform::ax;

namespace {

bool isWayland()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

// What the user has on the clipboard, under a type of its own, as another program holds it.
const QString kUserType = QStringLiteral("text/plain;charset=utf-8");
const QByteArray kUserBytes = QStringLiteral("user's clip: Grüße ✓\n\ttab").toUtf8();

} // namespace

class EditableReplaceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<platform::Platform> m_platform;
    std::unique_ptr<TextBridge> m_bridge;
    std::optional<CaretLog::Capture> m_log;
    QTemporaryDir m_files;
    // Whether another program can read the clipboard from outside here.
    bool m_clipboardVisible = false;

    platform::Accessibility &accessibility() { return *m_platform->accessibility; }

    std::optional<platform::ElementRef> focusedIn(qint64 pid)
    {
        return TextBridge::element(*accessibility().application(pid), ax::FocusedUIElement);
    }

    // mousepad with `text` in a new file; on Wayland a native client with no X display.
    bool startMousepad(QProcess &editor, const QString &text)
    {
        const QString path = m_files.filePath(QStringLiteral("note-%1.txt").arg(QDateTime::currentMSecsSinceEpoch()));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return false;
        file.close();
        QProcessEnvironment env = isWayland() ? nativeWaylandEnvironment() : QProcessEnvironment::systemEnvironment();
        if (!isWayland())
            env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        editor.setProcessEnvironment(env);
        editor.setProcessChannelMode(QProcess::ForwardedChannels);
        editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path});
        if (!editor.waitForStarted(startTimeoutMs))
            return false;
        // Its text view holds the focus and shows the file.
        const bool shown = waitUntil([&] {
            const auto field = focusedIn(editor.processId());
            return field && TextBridge::string(**field, ax::Value) == text;
        }, startTimeoutMs);
        if (!shown) {
            const auto field = focusedIn(editor.processId());
            qWarning().noquote() << "mousepad's focused object:" << (field ? TextBridge::string(**field, ax::Role).value_or(QStringLiteral("?")) : QStringLiteral("none"))
                                 << "its text:" << (field ? TextBridge::string(**field, ax::Value).value_or(QStringLiteral("(none)")) : QString())
                                 << "\nthe bus shows:\n" << accessibleTexts(editor.processId());
        }
        return shown;
    }

    QByteArray clipboardFromOutside()
    {
        const Result r = isWayland() ? run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), kUserType})
                                     : xclip(QStringLiteral("UTF8_STRING"));
        return r.exitCode == 0 ? r.out : QByteArray();
    }

    bool ownClipboardFromOutside()
    {
        if (isWayland())
            return wlCopy(kUserType, kUserBytes) && waitUntil([&] { return clipboardFromOutside() == kUserBytes; });
        // xclip stays behind to serve the selection; the session ends it.
        QProcess xclipOwner;
        xclipOwner.setProgram(QStringLiteral("xclip"));
        xclipOwner.setArguments({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("UTF8_STRING"), QStringLiteral("-i")});
        qint64 pid = 0;
        const QString file = m_files.filePath(QStringLiteral("clip.txt"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(kUserBytes) < 0)
            return false;
        f.close();
        xclipOwner.setArguments(xclipOwner.arguments() << file);
        if (!xclipOwner.startDetached(&pid))
            return false;
        return waitUntil([&] { return clipboardFromOutside() == kUserBytes; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        if (isWayland()) {
            // The services a Wayland session has today: accessibility from AT-SPI, the
            // clipboard through data-control where the compositor offers it, no keys.
            m_platform = platform::createNullPlatform();
            m_platform->accessibility = std::make_unique<platform::x11::AtspiAccessibility>(nullptr);
            auto board = std::make_unique<platform::wayland::DataControlPasteboard>();
            m_clipboardVisible = board->isAvailable();
            // GNOME Shell gives no clipboard to a client without focus; the others do.
            QCOMPARE(m_clipboardVisible, desktopName() != QLatin1String("gnome-wayland"));
            m_platform->pasteboard = std::move(board);
        } else {
            m_platform = platform::createPlatform();
            m_clipboardVisible = true;
        }
        QVERIFY2(accessibility().isProcessTrusted() || accessibility().requestTrust(), "the accessibility bus is not enabled");
        QVERIFY(waitUntil([&] { return accessibility().isProcessTrusted(); }));
        m_bridge = std::make_unique<TextBridge>(*m_platform);
    }

    void init() { m_log.emplace(CaretLog::Capture::Echo::on); }
    void cleanup() { m_log.reset(); }

    void cleanupTestCase()
    {
        m_bridge.reset();
        m_platform.reset();
    }

    void replacesThroughEditableText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("moveAway"); // the selection is gone by the time of the Replace

        // Emoji lie outside the basic plane (two UTF-16 units, one character for GTK); the
        // accents are combining marks, characters of their own.
        const QString emoji = QString::fromUtf8("Smile \U0001F600 then cafe\u0301 and more\nend\n");
        QTest::newRow("emoji and combining marks") << emoji << QString::fromUtf8("\U0001F600 then cafe\u0301")
                                                   << QString::fromUtf8("\U0001F44D puis cafe\u0301 \u2713") << false;
        QTest::newRow("white space around the words kept") << QStringLiteral("Say:  hello \n world\n") << QStringLiteral("  hello \n")
                                                           << QStringLiteral("  bonjour \n") << false;
        QTest::newRow("after an emoji, selection moved away")
            << QString::fromUtf8("\U0001F600\U0001F600 one two one\n") << QStringLiteral("two") << QString::fromUtf8("deux \U0001F44D") << true;
    }

    void replacesThroughEditableText()
    {
        QFETCH(QString, text);
        QFETCH(QString, old);
        QFETCH(QString, replacement);
        QFETCH(bool, moveAway);

        if (m_clipboardVisible)
            QVERIFY(ownClipboardFromOutside());

        QProcess editor;
        QVERIFY(startMousepad(editor, text));
        auto guard = qScopeGuard([&] { stop(editor); });
        const qint64 changesBefore = m_platform->pasteboard->changeCount();
        const auto field = focusedIn(editor.processId());
        QVERIFY(field);
        QCOMPARE((**field).isAttributeSettable(ax::SelectedText), std::optional<bool>(true));

        // The user's selection, made through the toolkit as a screen reader would.
        const qsizetype at = text.indexOf(old);
        QVERIFY((**field).setAttributeValue(ax::SelectedTextRange, platform::TextRange{at, old.size()}));
        QVERIFY(waitUntil([&] { return TextBridge::string(**field, ax::SelectedText) == old; }));
        QCOMPARE(QCoro::waitFor(m_bridge->selectedText()), std::optional<QString>(old));
        if (moveAway) {
            QVERIFY((**field).setAttributeValue(ax::SelectedTextRange, platform::TextRange{0, 0}));
            QVERIFY(waitUntil([&] { return TextBridge::string(**field, ax::SelectedText) == QString(); }));
        }
        m_log->take();

        const TextBridge::ReplaceOutcome outcome = QCoro::waitFor(m_bridge->replaceSelection(old, replacement));
        const QStringList notes = m_log->take();
        QVERIFY2(outcome.route == TextBridge::ReplaceOutcome::Route::editableText, qPrintable(notes.join('\n')));
        QVERIFY2(notes.contains(QStringLiteral("replace: through editable text")), qPrintable(notes.join('\n')));

        // The text read back: the replacement in place of the old text, the rest as it was,
        // and the caret right after the replacement.
        const QString expected = text.left(at) + replacement + text.mid(at + old.size());
        QCOMPARE(TextBridge::string(**field, ax::Value), std::optional<QString>(expected));
        QCOMPARE(TextBridge::range(**field, ax::SelectedTextRange),
                 std::optional<platform::TextRange>(platform::TextRange{at + replacement.size(), 0}));

        // The clipboard was never written: the user's bytes, still served by their owner.
        QCOMPARE(m_platform->pasteboard->changeCount(), changesBefore);
        if (m_clipboardVisible)
            QCOMPARE(clipboardFromOutside(), kUserBytes);
    }

    // Qt counts InsertText's length in UTF-16 units and its offsets too (Qt 6.4), GTK in
    // bytes and characters: text outside the basic plane on both sides of the edit.
    void replacesInAQtLineEdit()
    {
        if (isWayland())
            QSKIP("Qt's widgets run on Xwayland here: the X11 run covers them");
        QVERIFY(ownClipboardFromOutside());
        App widgets;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        const QString text = QString::fromUtf8("\U0001F600 une deux \U0001F44D trois");
        const QString old = QString::fromUtf8("deux \U0001F44D");
        const QString replacement = QString::fromUtf8("zwei \u00fc\U0001F389");
        const qsizetype at = text.indexOf(old);
        QVERIFY(widgets.start(QStringLiteral(TAVRIN_TEXTWIDGETS),
                              {QStringLiteral("--line"), text, QStringLiteral("--select"), QStringLiteral("%1,%2").arg(at).arg(old.size())}, env));
        const auto selected = [&] {
            const auto field = focusedIn(widgets.pid());
            return field && TextBridge::string(**field, ax::SelectedText) == old;
        };
        QVERIFY(waitUntil(selected, startTimeoutMs));
        QCOMPARE(QCoro::waitFor(m_bridge->selectedText()), std::optional<QString>(old));
        const qint64 changesBefore = m_platform->pasteboard->changeCount();
        m_log->take();

        const TextBridge::ReplaceOutcome outcome = QCoro::waitFor(m_bridge->replaceSelection(old, replacement));
        const QStringList notes = m_log->take();
        QVERIFY2(outcome.route == TextBridge::ReplaceOutcome::Route::editableText, qPrintable(notes.join('\n')));
        const auto field = focusedIn(widgets.pid());
        QVERIFY(field);
        QCOMPARE(TextBridge::string(**field, ax::Value), std::optional<QString>(text.left(at) + replacement + text.mid(at + old.size())));
        QCOMPARE(TextBridge::range(**field, ax::SelectedTextRange),
                 std::optional<platform::TextRange>(platform::TextRange{at + replacement.size(), 0}));
        QCOMPARE(m_platform->pasteboard->changeCount(), changesBefore);
        QCOMPARE(clipboardFromOutside(), kUserBytes);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    EditableReplaceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_editablereplace.moc"
