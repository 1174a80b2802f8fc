// The caret toolbar of the tray application, end to end: a selection in mousepad (or in a
// read-only text view) brings the bar, a real click on its button sends the selection to
// the local HTTPS service, the card shows the answer and Return puts it in place. The
// application is the real binary with its key in the keyring; what it shows is read from
// outside (the window tree, the window manager's properties, the accessibility bus).

#include "core/settingsstore.h"
#include "desktoptools.h"
#include "fakeaiserver.h"
#include "platform/platform.h"
#include "platform/backends.h"
#include "settings/preferences.h"
#include "testenvironment.h"
#include "text/textbridge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace DesktopTools;
using platform::ax::FocusedUIElement;

namespace {

bool xdo(const QStringList &args)
{
    return xdotool(args).exitCode == 0;
}

bool moveTo(QPointF at)
{
    return movePointer(at.toPoint());
}

/// One window's _NET_WM_WINDOW_TYPE as xprop prints it.
QByteArray windowType(quint64 window)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_WINDOW_TYPE")}).out;
}

/// The least distance between two rectangles, 0 when they touch or overlap.
qreal gap(const QRectF &a, const QRectF &b)
{
    const qreal dx = std::max({0.0, a.left() - b.right(), b.left() - a.right()});
    const qreal dy = std::max({0.0, a.top() - b.bottom(), b.top() - a.bottom()});
    return std::hypot(dx, dy);
}

/// The user content of the one chat request.
QString userText(const FakeAIServer::Request &request)
{
    const QJsonArray messages = request.json().value(QStringLiteral("messages")).toArray();
    for (const QJsonValue &m : messages) {
        if (m.toObject().value(QStringLiteral("role")).toString() == QLatin1String("user"))
            return m.toObject().value(QStringLiteral("content")).toString();
    }
    return {};
}

/// Every window the window manager makes active while it runs (_NET_ACTIVE_WINDOW).
class ActiveWindowRecord
{
public:
    bool start()
    {
        // Line-buffered: xprop's own buffering would keep the record until it ends.
        m_spy.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("xprop"), QStringLiteral("-root"),
                                               QStringLiteral("-spy"), QStringLiteral("_NET_ACTIVE_WINDOW")});
        return m_spy.waitForStarted(5000) && waitUntil([&] { return !windows().isEmpty(); });
    }

    QList<quint64> windows()
    {
        m_out += m_spy.readAllStandardOutput();
        QList<quint64> ids;
        for (const QByteArray &line : m_out.split('\n')) {
            const qsizetype at = line.indexOf("# 0x");
            if (at < 0)
                continue;
            // 0: none active for a moment (the card gone, the editor not yet back). xfwm4
            // writes a second item ("# 0xa00003, 0x0"): the first is the window.
            const quint64 id = line.mid(at + 2).split(',').first().trimmed().toULongLong(nullptr, 0);
            if (id != 0 && (ids.isEmpty() || ids.last() != id))
                ids.append(id);
        }
        return ids;
    }

    ~ActiveWindowRecord()
    {
        m_spy.kill();
        m_spy.waitForFinished(3000);
    }

private:
    QProcess m_spy;
    QByteArray m_out;
};

} // namespace

class ToolbarRouteTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    FakeAIServer m_server;
    QProcess m_keyring;
    QProcess m_app;
    std::unique_ptr<platform::Platform> m_platform;
    QTemporaryDir m_files;

    static QProcessEnvironment appEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return env;
    }

    std::optional<platform::ElementRef> focused(const App &app)
    {
        return TextBridge::element(*m_platform->accessibility->application(app.pid()), FocusedUIElement);
    }

    /// Where characters of the focused field are on screen (X's pixels, top-left origin).
    // Waits for the card itself (inside the window's transparent margin) to hang just below
    // `anchor` once its appearing animation is over; says where it stood otherwise.
    static bool cardSettlesBelow(quint64 card, const QRectF &anchor, QString *where)
    {
        QRect face;
        const bool below = waitUntil(
            [&] {
                face = windowGeometry(card).adjusted(40, 40, -40, -40);
                return qAbs(face.left() - anchor.left()) <= 4 && face.top() >= anchor.bottom() && face.top() - anchor.bottom() <= 12;
            },
            5000);
        *where = QStringLiteral("card at %1,%2 %3x%4, the anchor at %5,%6 %7x%8")
                     .arg(face.x()).arg(face.y()).arg(face.width()).arg(face.height())
                     .arg(anchor.x()).arg(anchor.y()).arg(anchor.width()).arg(anchor.height());
        return below;
    }

    std::optional<QRectF> characters(const App &app, platform::TextRange range)
    {
        const auto e = focused(app);
        return e ? TextBridge::bounds(**e, range) : std::nullopt;
    }

    std::optional<QString> fieldText(const App &app)
    {
        const auto e = focused(app);
        return e ? TextBridge::string(**e, platform::ax::Value) : std::nullopt;
    }

    /// The application's windows of one kind now: the bar (a tool tip window) or the rest.
    QList<quint64> appWindows(bool bar)
    {
        QList<quint64> found;
        for (const quint64 w : visibleWindows(m_app.processId())) {
            if (windowType(w).contains("_NET_WM_WINDOW_TYPE_TOOLTIP") == bar)
                found.append(w);
        }
        return found;
    }

    bool startEditor(App &app, const QString &text)
    {
        if (!DesktopTools::startEditor(app, m_files.path(), text, appEnvironment()))
            return false;
        // Ready once its text is on the accessibility bus.
        return waitUntil([&] { return fieldText(app) == text; }, startTimeoutMs);
    }

    bool startTextView(App &app, const QString &text)
    {
        if (!app.start(QStringLiteral(TAVRIN_TEXTWIDGETS), {QStringLiteral("--focus"), QStringLiteral("view"), QStringLiteral("--view"), text},
                       appEnvironment()))
            return false;
        return waitUntil([&] { return fieldText(app) == text; }, startTimeoutMs);
    }

    /// Selects the word at `range` the way `gesture` says; where its characters are on the
    /// screen, nothing when they are not known or the gesture failed.
    std::optional<QRectF> select(const App &app, const QString &gesture, platform::TextRange range)
    {
        const std::optional<QRectF> word = characters(app, range);
        if (!word)
            return std::nullopt;
        const qreal y = word->center().y();
        bool done = false;
        if (gesture == QLatin1String("keyboard")) {
            QStringList sequence{QStringLiteral("ctrl+Home")};
            for (qint64 i = 0; i < range.location; ++i)
                sequence.append(QStringLiteral("Right"));
            done = keys(sequence) && keys({QStringLiteral("shift+ctrl+Right")});
        } else if (gesture == QLatin1String("drag")) {
            done = moveTo(QPointF(word->left() + 1, y)) && xdo({QStringLiteral("mousedown"), QStringLiteral("1")})
                && moveTo(QPointF(word->right() - 1, y)) && xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        } else {
            done = moveTo(word->center())
                && xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
                        QStringLiteral("1")});
        }
        return done ? word : std::nullopt;
    }

    /// The local service answers the next request with `answer`; what it had before is
    /// forgotten, an answer a failed test left queued too.
    void answerNextWith(const QString &answer)
    {
        m_server.clearRequests();
        m_server.clearQueue();
        m_server.enqueue(FakeAIServer::chatAnswer(answer));
    }

    /// Waits (bounded) until a run's request has reached the local service.
    bool requestArrived()
    {
        return waitUntil([&] { return !m_server.requests().isEmpty(); }, 60000);
    }

    /// Waits for the bar beside `near` (the selection or the mouse), then clicks its run
    /// button. Until the card is up, `app` keeps the keyboard: the click activates nothing.
    void clickBar(const App &app, const QRectF &near, qreal within)
    {
        QList<quint64> bars;
        QVERIFY2(waitUntil([&] { return (bars = appWindows(true)).size() == 1; }, 30000), qPrintable(caretLog()));
        const QRect bar = windowGeometry(bars.first());
        QVERIFY(bar.isValid());
        QVERIFY2(gap(QRectF(bar), near) <= within,
                 qPrintable(QStringLiteral("bar at %1,%2 %3x%4, selection at %5,%6 %7x%8")
                                .arg(bar.x()).arg(bar.y()).arg(bar.width()).arg(bar.height())
                                .arg(near.x()).arg(near.y()).arg(near.width()).arg(near.height())));
        QVERIFY2(bar.left() >= near.right() - 1, "the bar is not beside the selection, to its right");
        QCOMPARE(activeWindow(), app.windowId());

        // The run button is the bar's left part.
        QVERIFY(moveTo(QPointF(bar.left() + 30, bar.center().y())));
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        // Until the card shows, the keyboard stays where it was.
        const QByteArray editor = QByteArray::number(app.windowId());
        QByteArray stray;
        QVERIFY2(waitUntil([&] {
                     const QByteArray focus = xdotool({QStringLiteral("getwindowfocus")}).out.trimmed();
                     const bool card = !appWindows(false).isEmpty();
                     if (!card && focus != editor && stray.isEmpty())
                         stray = focus;
                     return card;
                 }, 60000),
                 qPrintable(caretLog()));
        QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("the keyboard went to window %1 before the card showed").arg(QString::fromLatin1(stray))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        QVERIFY(m_files.isValid());
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_server.listen());
        // On Plasma the keyring is KWallet, whose first use is a wizard for the user (the
        // keyring suite drives it). Here the key lives in the session's Secret Service, as
        // for a Plasma user who chose GNOME Keyring.
        if (DesktopTools::desktopName() == QLatin1String("kde"))
            qunsetenv("KDE_SESSION_VERSION");
        QVERIFY(startKeyring(m_keyring));

        SettingsStore &store = SettingsStore::standard();
        QVERIFY(store.setString(Preferences::Keys::provider, QStringLiteral("openai")));
        QVERIFY(store.setString(Preferences::Keys::openAIBaseURL, m_server.baseUrl().toString()));
        QVERIFY(store.setString(Preferences::Keys::openAIModel, QStringLiteral("test-model")));
        QVERIFY(store.setString(Preferences::Keys::translateTarget, QStringLiteral("FR")));
        QVERIFY(store.setString(Preferences::Keys::screenshotTarget, QStringLiteral("JA")));
        QVERIFY(store.setBoolean(Preferences::Keys::debugCaret, true));
        QVERIFY(storeKey(QStringLiteral("openai"), "sk-desktop-test"));

        // Reading goes through the accessibility bus: switch it on, as a user grants access.
        m_platform = platform::createPlatform();
        QVERIFY(m_platform->keys->canPostKeys());
        QVERIFY(m_platform->accessibility->isProcessTrusted() || m_platform->accessibility->requestTrust());

        // The bar is on by default: nothing about it is set.
        QVERIFY(!store.contains(Preferences::Keys::caretToolbar));
        QVERIFY(Preferences::caretToolbar());
        QVERIFY(startTrayApp(m_app));
    }

    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!waitUntil([&] { return m_app.state() == QProcess::NotRunning; }, startTimeoutMs))
                m_app.kill();
            m_app.waitForFinished(5000);
        }
        DesktopTools::stop(m_keyring);
        m_platform.reset();
    }

    void cleanup()
    {
        // A card left open by a failed row would keep the next row's bar away.
        for (const quint64 card : appWindows(false)) {
            xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(card)});
            keys({QStringLiteral("Escape")});
        }
        waitUntil([&] { return appWindows(false).isEmpty(); });
    }

    void barClickTranslatesAndReplaces_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("answer");
        QTest::newRow("keyboard") << "keyboard" << "Hello wonderful world\n" << qint64(6) << "wonderful" << "merveilleux";
        QTest::newRow("double click") << "double" << "Goodbye cruel moon\n" << qint64(8) << "cruel" << "cruelle";
        QTest::newRow("drag") << "drag" << "Quiet morning light\n" << qint64(6) << "morning" << "matin";
    }

    void barClickTranslatesAndReplaces()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, text);
        QFETCH(qint64, start);
        QFETCH(QString, word);
        QFETCH(QString, answer);
        const platform::TextRange range{start, word.size()};
        answerNextWith(answer);

        App editor;
        QVERIFY(startEditor(editor, text));
        const std::optional<QRectF> selected = select(editor, gesture, range);
        QVERIFY(selected);
        ActiveWindowRecord active;
        QVERIFY(active.start());

        // Beside the selection from the keyboard; at the mouse (where the gesture ended) from
        // the mouse.
        if (gesture == QLatin1String("keyboard")) {
            clickBar(editor, *selected, 12);
        } else {
            const QPointF mouse = gesture == QLatin1String("drag") ? QPointF(selected->right() - 1, selected->center().y())
                                                                   : selected->center();
            clickBar(editor, QRectF(mouse, QSizeF(1, 1)), 16);
        }
        if (QTest::currentTestFailed())
            return;

        // The service got the selected word, and only it.
        QVERIFY2(requestArrived(), qPrintable(caretLog()));
        QCOMPARE(userText(m_server.requests().first()), word);
        const QByteArray body = QJsonDocument(m_server.requests().first().json()).toJson();
        QVERIFY2(body.contains("French"), body.constData());

        // The card shows the answer, beside the selection; the bar has gone.
        QVERIFY2(waitUntil([&] { return accessibleTexts(m_app.processId()).contains(answer); }, 60000),
                 qPrintable(accessibleTexts(m_app.processId())));
        const QList<quint64> cards = appWindows(false);
        QCOMPARE(cards.size(), 1);
        QString where;
        QVERIFY2(cardSettlesBelow(cards.first(), *selected, &where), qPrintable(where));
        QVERIFY(waitUntil([&] { return appWindows(true).isEmpty(); }));

        // Return puts the answer in place of the word, in the editor, which has the keyboard again.
        QVERIFY(keys({QStringLiteral("Return")}));
        QString expected = text;
        expected.replace(range.location, range.length, answer);
        std::optional<QString> now;
        QVERIFY2(waitUntil([&] { return (now = fieldText(editor)) == expected; }, 60000), qPrintable(now.value_or(QStringLiteral("(none)"))));
        QVERIFY(waitUntil([&] { return activeWindow() == editor.windowId(); }));
        QCOMPARE(m_server.requests().size(), 1);

        // The window manager made nothing active but the editor and the card.
        QCOMPARE(active.windows(), (QList<quint64>{editor.windowId(), cards.first(), editor.windowId()}));
    }

    void barClickReadsReadOnlyText()
    {
        answerNextWith(QStringLiteral("これ"));
        App view;
        const QString text = QStringLiteral("Read this sentence please");
        QVERIFY(startTextView(view, text));
        const std::optional<QRectF> word = select(view, QStringLiteral("double"), {5, 4}); // "this"
        QVERIFY(word);
        clickBar(view, QRectF(word->center(), QSizeF(1, 1)), 16);
        if (QTest::currentTestFailed())
            return;

        // A read run into the reading language, not a translation into French.
        QVERIFY2(requestArrived(), qPrintable(caretLog()));
        QCOMPARE(userText(m_server.requests().first()), QStringLiteral("this"));
        const QByteArray body = QJsonDocument(m_server.requests().first().json()).toJson();
        QVERIFY2(body.contains("You translate text for reading"), body.constData());
        QVERIFY2(body.contains("Japanese"), body.constData());
        QVERIFY(!body.contains("French"));

        // The card offers the answer to copy; there is nothing to replace.
        QString shown;
        QVERIFY2(waitUntil([&] { return (shown = accessibleTexts(m_app.processId())).contains(QStringLiteral("これ")); }, 60000),
                 qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Copy Translation")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("Replace")), qPrintable(shown));
        QVERIFY(keys({QStringLiteral("Escape")}));
        QVERIFY(waitUntil([&] { return appWindows(false).isEmpty(); }));
        QCOMPARE(fieldText(view), std::optional<QString>(text));
        QCOMPARE(m_server.requests().size(), 1);
    }

    // The shortcut's key grab takes the focus from the editor while the key is down: the
    // card still stands beside the selection, not at the pointer parked far from it, and
    // Replace goes into the field.
    void shortcutCardStandsBesideTheSelection()
    {
        answerNextWith(QStringLiteral("Bonsoir"));
        App editor;
        const QString text = QStringLiteral("Evening falls softly\n");
        QVERIFY(startEditor(editor, text));
        const std::optional<QRectF> selected = select(editor, QStringLiteral("keyboard"), {0, 7}); // "Evening"
        QVERIFY(selected);
        const QPoint far(1500, 950);
        QVERIFY(movePointer(far));
        const qsizetype logBefore = caretLog().size();
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+e")}));

        QVERIFY2(requestArrived(), qPrintable(caretLog()));
        QCOMPARE(userText(m_server.requests().first()), QStringLiteral("Evening"));
        QVERIFY2(waitUntil([&] { return accessibleTexts(m_app.processId()).contains(QStringLiteral("Bonsoir")); }, 60000),
                 qPrintable(caretLog()));
        QList<quint64> cards;
        QVERIFY(waitUntil([&] { return (cards = appWindows(false)).size() == 1; }));
        QString where;
        QVERIFY2(cardSettlesBelow(cards.first(), *selected, &where), qPrintable(where + QStringLiteral("; the log:\n") + caretLog()));
        QVERIFY2(!caretLog().mid(logBefore).contains(QStringLiteral("no focused element")), qPrintable(caretLog()));

        // The card has the keyboard, so Return is the card's, not a line break in the editor.
        QVERIFY2(waitUntil([&] { return activeWindow() == cards.first(); }), "the card did not get the keyboard");
        QVERIFY(keys({QStringLiteral("Return")}));
        const QString expected = QStringLiteral("Bonsoir falls softly\n");
        std::optional<QString> now;
        QVERIFY2(waitUntil([&] { return (now = fieldText(editor)) == expected; }, 60000), qPrintable(now.value_or(QStringLiteral("(none)"))));
    }

    // A terminal's output is read, never pasted over: the shortcut's card offers Copy and no
    // Replace, and not one keystroke reaches the program running in the terminal.
    void terminalOutputIsReadNeverTyped()
    {
        answerNextWith(QStringLiteral("出力"));
        const QString typed = m_files.filePath(QStringLiteral("typed"));
        // The program in the terminal keeps every byte it is sent, unprocessed.
        const QString script = QStringLiteral("printf 'Terminal output here\\n'; stty raw -echo; exec cat > '%1'").arg(typed);
        App terminal;
        QVERIFY(terminal.start(QStringLiteral("xfce4-terminal"),
                               {QStringLiteral("--disable-server"), QStringLiteral("--hide-menubar"), QStringLiteral("-x"),
                                QStringLiteral("bash"), QStringLiteral("-c"), script},
                               appEnvironment()));
        std::optional<QString> shown;
        QVERIFY2(waitUntil([&] { return (shown = fieldText(terminal)) && shown->contains(QStringLiteral("Terminal output here")); },
                           startTimeoutMs),
                 qPrintable(shown.value_or(QStringLiteral("(no text)"))));
        QVERIFY(waitUntil([&] { return QFile::exists(typed); }));
        const qint64 at = shown->indexOf(QStringLiteral("output"));
        const std::optional<QRectF> word = select(terminal, QStringLiteral("double"), {at, 6});
        QVERIFY(word);
        QVERIFY(movePointer(QPoint(1500, 950)));
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+e")}));

        QVERIFY2(requestArrived(), qPrintable(caretLog()));
        QCOMPARE(userText(m_server.requests().first()).trimmed(), QStringLiteral("output"));
        const QByteArray body = QJsonDocument(m_server.requests().first().json()).toJson();
        QVERIFY2(body.contains("You translate text for reading"), body.constData());
        QVERIFY2(waitUntil([&] { return (shown = accessibleTexts(m_app.processId()))->contains(QStringLiteral("出力")); }, 60000),
                 qPrintable(caretLog()));
        QVERIFY2(shown->contains(QStringLiteral("Copy Translation")), qPrintable(*shown));
        QVERIFY2(!shown->contains(QStringLiteral("Replace")), qPrintable(*shown));
        // Beside the word, not at the pointer parked far from it.
        QList<quint64> cards;
        QVERIFY(waitUntil([&] { return (cards = appWindows(false)).size() == 1; }));
        QString where;
        QVERIFY2(cardSettlesBelow(cards.first(), *word, &where), qPrintable(where));

        // Return on a reading card copies; the terminal has the keyboard again afterwards.
        QVERIFY(keys({QStringLiteral("Return")}));
        QVERIFY(waitUntil([&] { return appWindows(false).isEmpty(); }));
        QVERIFY(waitUntil([&] { return activeWindow() == terminal.windowId(); }));
        // The first byte the program gets is the one typed now: nothing came before it.
        QVERIFY(keys({QStringLiteral("z")}));
        QByteArray got;
        QVERIFY(waitUntil([&] {
            QFile file(typed);
            got = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return !got.isEmpty();
        }));
        QCOMPARE(got, QByteArray("z"));
    }

    // Started while the accessibility bus is off, Tavrin shows the bar once it is switched
    // on, for an editor opened afterwards, without a restart. (Last: it restarts the tray
    // application.)
    void barAppearsOnceAccessibilityIsSwitchedOn()
    {
        const auto setEnabled = [](bool on) {
            QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
            set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
            return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
        };
        m_app.terminate();
        QVERIFY(waitUntil([&] { return m_app.state() == QProcess::NotRunning; }, startTimeoutMs));
        QVERIFY(setEnabled(false));
        QVERIFY(startTrayApp(m_app));
        QVERIFY2(waitUntil([] { return caretLog().contains(QStringLiteral("accessibility: bus disabled")); }), qPrintable(caretLog()));
        // Without accessibility the settings window opens by itself; the editor comes after it.
        QVERIFY(waitUntil([&] { return !appWindows(false).isEmpty(); }, startTimeoutMs));
        QVERIFY(setEnabled(true));
        QVERIFY2(waitUntil([] { return caretLog().contains(QStringLiteral("accessibility: bus enabled")); }), qPrintable(caretLog()));

        App editor;
        QVERIFY(startEditor(editor, QStringLiteral("Switched on at last\n")));
        QVERIFY(select(editor, QStringLiteral("keyboard"), {0, 8}));
        QCOMPARE(activeWindow(), editor.windowId());
        QVERIFY2(waitUntil([&] { return appWindows(true).size() == 1; }, 30000), qPrintable(caretLog()));
    }
};

QTEST_MAIN(ToolbarRouteTest)
#include "tst_toolbarroute.moc"
