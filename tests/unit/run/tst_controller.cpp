// The run controller against faked platform services, a local HTTPS service and test time.
#include "../text/textfixture.h"
#include "testtls.h"

#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "core/clock.h"
#include "core/network.h"
#include "core/platformtexts.h"
#include "core/prompts.h"
#include "core/strings.h"
#include "fakeaiserver.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeapplication.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakekeys.h"
#include "platform/fake/fakepasteboard.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/platform.h"
#include "run/controller.h"
#include "run/screentext.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "text/textbridge.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using platform::fake::FakeElement;

namespace {

const QString kKey = QStringLiteral("sk-test-key");
// The application that owns the selection. Tests put another one in front before Replace to see
// that this one is activated again.
const platform::RunningApplication kEditor{4242, QStringLiteral("org.example.Editor"), 7};

/// A capture the test ends when it likes, as the user would.
class FakeCapture final : public RegionCapture
{
public:
    bool permitted = true;
    int permissionRequests = 0;
    int settingsOpened = 0;
    int captures = 0;

    bool isPermitted() const override { return permitted; }
    void requestPermission() override { ++permissionRequests; }
    bool openPermissionSettings() override
    {
        ++settingsOpened;
        return true;
    }
    // Suspends until finish() delivers a result. The coroutine keeps its own share of the promise,
    // so finish() may clear m_pending first. Only one capture may be pending: a second would
    // overwrite m_pending and leave the first with no way to end.
    QCoro::Task<std::optional<QImage>> captureRegion() override
    {
        ++captures;
        auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
        promise->start();
        m_pending = promise;
        const std::optional<QImage> image = co_await promise->future();
        co_return image;
    }
    bool isOnScreen() const { return m_pending != nullptr; }
    // Pass nullopt for a capture the user cancelled. A failing QVERIFY here returns from this
    // function only; the calling test runs on with the failure recorded.
    void finish(std::optional<QImage> image)
    {
        // Cleared before the result goes out, so isOnScreen() is already false when the waiting
        // coroutine resumes, and a capture started from there keeps its own promise.
        const auto promise = std::exchange(m_pending, nullptr);
        QVERIFY(promise);
        promise->addResult(std::move(image));
        promise->finish();
    }

private:
    std::shared_ptr<QPromise<std::optional<QImage>>> m_pending;
};

class FakeRecognizer final : public TextRecognizer
{
public:
    // Text or a RecognitionError, set by the test before the capture ends. The default is empty
    // text. It is copied out on each call, so one value serves repeated captures.
    ScreenText::Recognition answer = QString();
    int calls = 0;
    // Completes without suspending and ignores the image, so a test controls the timing through
    // FakeCapture alone.
    QCoro::Task<ScreenText::Recognition> recognize(QImage) override
    {
        ++calls;
        co_return answer;
    }
};

QImage someImage()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

RewriteMode translateTo(const char *code)
{
    return RewriteMode::translate(Languages::language(QString::fromLatin1(code)));
}

RewriteMode readInto(const char *code, bool screenshot = false)
{
    return RewriteMode::read(Languages::language(QString::fromLatin1(code)), screenshot);
}

// Relies on the order of the messages: index 0 is the system prompt, index 1 the text to work on.
// A missing entry reads as an empty string in Qt's JSON classes, so a malformed request fails the
// comparison instead of crashing.
QString userText(const FakeAIServer::Request &request)
{
    return request.json().value(QStringLiteral("messages")).toArray().at(1).toObject().value(QStringLiteral("content")).toString();
}

QString systemPrompt(const FakeAIServer::Request &request)
{
    return request.json().value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString();
}

} // namespace

// Lets these types travel as test data columns through addColumn() and QFETCH.
Q_DECLARE_METATYPE(RewriteMode)
Q_DECLARE_METATYPE(FakeAIServer::Reply)

class TestController : public QObject
{
    Q_OBJECT

    /// Everything the controller talks to, faked; test time drives the waits.
    struct Rig {
        platform::Platform platform;
        // These plain pointers do not own anything. The objects belong to platform, which is
        // declared first and so is destroyed after everything that uses them.
        platform::fake::FakeAccessibility *accessibility;
        platform::fake::FakePasteboard *pasteboard;
        platform::fake::KeyRecorder *keys;
        platform::fake::FakeModifierState *modifiers;
        platform::fake::FakeWorkspace *workspace;
        platform::FixedScreens *screens;
        platform::fake::FakeClock clock;
        std::unique_ptr<platform::fake::FakeApplication> app;
        std::shared_ptr<FakeElement> field = FakeElement::create();
        std::unique_ptr<TextBridge> bridge;
        FakeCapture capture;
        FakeRecognizer recognizer;
        std::unique_ptr<Controller> controller;
        // Each value the controller reported, in order and with repeats, so a test can tell one
        // busy spell from two that overlap.
        QList<bool> busy;
        int settingsOpened = 0;

        Rig()
        {
            auto accessibility_ = std::make_unique<platform::fake::FakeAccessibility>();
            auto pasteboard_ = std::make_unique<platform::fake::FakePasteboard>();
            auto keys_ = std::make_unique<platform::fake::KeyRecorder>();
            auto modifiers_ = std::make_unique<platform::fake::FakeModifierState>();
            auto workspace_ = std::make_unique<platform::fake::FakeWorkspace>();
            auto screens_ = std::make_unique<platform::FixedScreens>(QList<platform::ScreenInfo>{
                {QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 1.0, QStringLiteral("main")}});
            // Taken before the moves below, which leave the unique_ptrs empty.
            accessibility = accessibility_.get();
            pasteboard = pasteboard_.get();
            keys = keys_.get();
            modifiers = modifiers_.get();
            workspace = workspace_.get();
            screens = screens_.get();
            screens->setMouseLocation(QPointF(400, 500));
            platform.backendName = QStringLiteral("fake");
            platform.accessibility = std::move(accessibility_);
            platform.pasteboard = std::move(pasteboard_);
            platform.keys = std::move(keys_);
            platform.modifiers = std::move(modifiers_);
            platform.workspace = std::move(workspace_);
            platform.screens = std::move(screens_);

            // Plays the editor: it is built on the key recorder and the pasteboard, and its
            // pasted() shows what a Replace put into the document.
            app = std::make_unique<platform::fake::FakeApplication>(*keys, *pasteboard, clock);
            // Built only now that every fake is in its place in platform.
            bridge = std::make_unique<TextBridge>(platform);
            // Sleeping and reading the time must come from the same clock. Otherwise a wait would
            // pass in test time while the bridge measured its limits in real time.
            bridge->setSleeper(clock.sleeper());
            bridge->setNowForTesting(clock.nowFunction());
            workspace->setFrontmost(kEditor);
            field->setRole(QStringLiteral("AXTextArea"));
            // The focused field belongs to the pid of the frontmost application, so both ways of
            // asking where the user is give the same answer.
            accessibility->setFocused(field, kEditor.pid);
            controller = std::make_unique<Controller>(platform, *bridge, capture, recognizer);
            // The controller has a sleeper of its own beside the bridge's. Tests that hook into a
            // wait replace this one and leave the bridge's alone.
            controller->setSleeper(clock.sleeper());
            controller->setOnBusyChange([this](bool b) { busy.append(b); });
            controller->setOpenSettings([this] { ++settingsOpened; });
        }
        ~Rig()
        {
            // busy is declared after controller and would be destroyed before it, so the
            // controller is ended here, while its callbacks still have something to write to. The
            // bridge follows because the controller was built on it.
            controller.reset();
            bridge.reset();
        }

        // Sets what accessibility reports for the field. Without a value the field holds just the
        // selection. The text must occur in value, and the range starts at its first occurrence:
        // "Say:" followed by a selection of 15 characters gives start 4, length 15.
        void select(const QString &text, const QString &value = {})
        {
            field->setSelectedText(text);
            const QString v = value.isEmpty() ? text : value;
            field->setValue(v);
            field->setSelectedRange({v.indexOf(text), text.size()});
        }
        ReviewModel &model() { return controller->panel().model(); }
        // Counts by exact duration, so a wait can be told from the others only while its length is
        // different from theirs.
        int sleepsOf(milliseconds d) const { return int(clock.sleeps().count(d)); }
    };

    std::unique_ptr<NoteLog> m_log;
    // Shared with Keychain. Tests change its contents directly, after init() has stored a valid
    // key.
    std::shared_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<FakeAIServer> m_server;
    std::unique_ptr<Rig> m_rig;

    // Valid only between init() and cleanup().
    Rig &rig() { return *m_rig; }
    // Counts log notes of the form "shortcut #1: reading the selection", whatever the number. The
    // note about reading through Copy has other words and is not counted.
    int readsStarted() const { return int(m_log->notes().filter(QStringLiteral(": reading the selection")).size()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the first request, as the fake service is reached over HTTPS.
        TestTls::trustInThisProcess();
    }
    // Runs while the application object still exists, which Qt's network classes need.
    void cleanupTestCase() { Network::releaseShared(); }

    void init()
    {
        m_log = std::make_unique<NoteLog>();
        // Several tests compare messages with English literals, so the language is fixed first.
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        m_secrets = std::make_shared<MemorySecretStore>();
        Keychain::setStore(m_secrets);
        m_server = std::make_unique<FakeAIServer>();
        // The server must be listening before baseUrl() is read below, since the address includes
        // its port.
        QVERIFY(m_server->listen());
        Preferences::setProvider(Provider::OpenAICompatible);
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        // The account name depends on the base URL, so the key is stored after the URL is set. In
        // the other order it would be filed under another address and a run would end with the
        // missing-key error.
        m_secrets->secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), kKey);
        Preferences::setModel(QStringLiteral("test-model"), Provider::OpenAICompatible);
        m_rig = std::make_unique<Rig>();
    }
    void cleanup()
    {
        // The controller goes first, while the server and the secret store are still there for
        // whatever it has under way. The log goes last, so notes written during teardown still
        // have a place to land.
        m_rig.reset();
        m_server.reset();
        Keychain::setStore({});
        m_log.reset();
    }

    void splitWhitespace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("trailing");
        QTest::newRow("spaces and line feed") << "  Hello world \n" << "  " << "Hello world" << " \n";
        QTest::newRow("none") << "abc" << "" << "abc" << "";
        // CR LF must stay together: a split between the two would leave half a line ending in the
        // core.
        QTest::newRow("CR LF as one") << "\r\nA b\r\n" << "\r\n" << "A b" << "\r\n";
        QTest::newRow("ideographic and no-break spaces") << QStringLiteral("\u3000\u00a0文字 \u3000") << QStringLiteral("\u3000\u00a0")
                                                         << QStringLiteral("文字") << QStringLiteral(" \u3000");
        QTest::newRow("tab inside stays") << "\tx\ty\t" << "\t" << "x\ty" << "\t";
        // A space carrying a combining mark is a visible character, not white space.
        QTest::newRow("combining mark on a space") << QStringLiteral(" \u0301a ") << "" << QStringLiteral(" \u0301a") << " ";
        // The thumb and its skin tone are two code points forming one character, and both must
        // stay in the core.
        QTest::newRow("emoji core") << QStringLiteral(" \U0001F44D\U0001F3FD ") << " " << QStringLiteral("\U0001F44D\U0001F3FD") << " ";
    }
    void splitWhitespace()
    {
        QFETCH(QString, text);
        QFETCH(QString, leading);
        QFETCH(QString, core);
        QFETCH(QString, trailing);
        const Controller::Split split = Controller::splitWhitespace(text);
        QCOMPARE(split.leading, leading);
        QCOMPARE(split.core, core);
        QCOMPARE(split.trailing, trailing);
        // Whatever the cut, the parts must join to the input again, because the controller puts
        // the outer two back around the answer.
        QCOMPARE(split.leading + split.core + split.trailing, text);
    }

    void translateKeepsWhitespaceAndReplacesWholeSelection()
    {
        const QString selected = QStringLiteral("  Hello world \n");
        // Text on both sides of the selection makes it differ from the field's whole value.
        rig().select(selected, QStringLiteral("Say:") + selected + QStringLiteral("end"));
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour le monde")));
        rig().controller->run(translateTo("FR"));

        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(m_server->requests().size(), 1);
        // The service gets the core alone. The outer white space is put back around its answer,
        // two spaces before and a space and a line feed after, so the replacement fits where the
        // selection was.
        QCOMPARE(userText(m_server->requests().at(0)), QStringLiteral("Hello world"));
        QCOMPARE(systemPrompt(m_server->requests().at(0)), Prompts::system(translateTo("FR")));
        QCOMPARE(rig().model().state().text(), QStringLiteral("  Bonjour le monde \n"));
        // A translation carries no original on the card; reading modes do.
        QCOMPARE(rig().model().original(), std::nullopt);
        QVERIFY(rig().model().canRetry());
        QCOMPARE(Preferences::pendingUses(), 1);
        QCOMPARE(rig().busy, (QList<bool>{true, false}));

        QStringList notes = m_log->notes();
        QVERIFY2(notes.contains(QStringLiteral("shortcut pressed (#1)")), qPrintable(notes.join('\n')));
        QVERIFY(notes.contains(QStringLiteral("shortcut #1: reading the selection")));
        // Counted with the outer white space: 2 + 11 + 2 = 15, though only the 11 characters of
        // the core were sent.
        QVERIFY(notes.contains(QStringLiteral("shortcut #1: 15 characters")));

        // The card hands back what it shows; Replace pastes it over the whole selection.
        rig().workspace->setFrontmost(platform::RunningApplication{1, QStringLiteral("other"), 9});
        rig().model().onReplace(rig().model().state().text());
        // The card closes at once; activating the editor and pasting go on afterwards.
        QVERIFY(!rig().controller->panel().isVisible());
        // The application remembered from the start of the run is brought back, not the one that
        // is in front now.
        QCOMPARE(rig().workspace->activations(), QList<platform::RunningApplication>{kEditor});
        QTRY_COMPARE_WITH_TIMEOUT(rig().app->pasted(), QStringList{QStringLiteral("  Bonjour le monde \n")}, 10000);
        notes = m_log->notes();
        QVERIFY2(notes.contains(QStringLiteral("replace: selection kept")), qPrintable(notes.join('\n')));
    }

    void replaceNothingCanMakeOffersCopy_data()
    {
        QTest::addColumn<bool>("editedOtherwise"); // else: not editable, and no keys in this session
        QTest::newRow("no edit, no keys") << false;
        QTest::newRow("the text changed otherwise") << true;
    }

    // Both ways to put the text back fail here, one per row: a direct edit that leaves something
    // unexpected, or neither an editable field nor keys to paste with. In both the user must be
    // able to get at the translation, and nothing may reach the pasteboard unasked.
    void replaceNothingCanMakeOffersCopy()
    {
        QFETCH(bool, editedOtherwise);
        const QString selected = QStringLiteral(" Hallo ");
        rig().select(selected, QStringLiteral("Say:") + selected + QStringLiteral("!"));
        if (editedOtherwise) {
            rig().field->setSettable(platform::ax::SelectedText, true);
            // The write is accepted but has another effect: the selection vanishes and "Say:!"
            // remains. Pasting after that could put the text in the wrong place, so the controller
            // must stop.
            rig().field->setWriteEffect(platform::ax::SelectedText,
                                        [](FakeElement &e, const platform::AXValue &) { e.setValue(QStringLiteral("Say:!")); });
        } else {
            rig().keys->setCanPost(false);
        }
        // Put there to show later that the failed Replace left it as it was.
        rig().pasteboard->setText(QStringLiteral("user's own"));
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("Hello")));
        rig().controller->run(translateTo("EN"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        const QString translation = rig().model().state().text();
        QCOMPARE(translation, QStringLiteral(" Hello "));

        rig().model().onReplace(translation);
        // The card comes back with the reason and the translation to copy; nothing was pasted.
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError() && rig().controller->panel().isVisible(), 10000);
        const ReviewState &state = rig().model().state();
        QCOMPARE(state.text(), editedOtherwise ? L::replaceWentOtherwise() : L::replaceImpossible());
        QCOMPARE(state.partial(), translation);
        QVERIFY(state.offerCopy());
        // Asking the service again would not help: the translation is there, only its way into the
        // document is missing.
        QVERIFY(!rig().model().canRetry());
        QVERIFY(rig().app->pasted().isEmpty());
        QCOMPARE(rig().pasteboard->string(QString(platform::PasteboardType::PlainText)), std::optional<QString>(QStringLiteral("user's own")));
        QVERIFY(m_log->notes().contains(QStringLiteral("replace: nothing replaced, the card offers Copy")));

        // Now the user asks for it, so the earlier pasteboard content is overwritten.
        rig().model().onCopy(state.partial());
        QCOMPARE(rig().pasteboard->string(QString(platform::PasteboardType::PlainText)), std::optional<QString>(translation));
    }

    void answerStreamsIntoTheCardThenReplaces()
    {
        // The pieces join to one JSON object, cut in the middle of its string. The card must show
        // the decoded text so far, without braces or quotes.
        m_server->enqueue(FakeAIServer::chatStream(
            {QStringLiteral("{\"text\":\"Bon"), QStringLiteral("jour"), QStringLiteral(" le"), QStringLiteral(" monde\"}")}, 250));
        rig().select(QStringLiteral("Hello"));
        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isStreaming(), 10000);
        // How many pieces have arrived by now depends on timing, so the check accepts any
        // non-empty beginning of the full text.
        const QString first = rig().model().state().text();
        QVERIFY2(QStringLiteral("Bonjour le monde").startsWith(first) && !first.isEmpty(), qPrintable(first));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(rig().model().state().text(), QStringLiteral("Bonjour le monde"));
        // At least two, or the text would have appeared in a single step instead of growing.
        QVERIFY(rig().controller->panel().partialUpdates() >= 2);
        rig().workspace->setFrontmost(platform::RunningApplication{1, QStringLiteral("other"), 9});
        rig().model().onReplace(rig().model().state().text());
        QTRY_COMPARE_WITH_TIMEOUT(rig().app->pasted(), QStringList{QStringLiteral("Bonjour le monde")}, 10000);
    }

    void tryAgainDuringAStreamDropsIt_data()
    {
        QTest::addColumn<bool>("changeLanguage");
        QTest::newRow("Try Again") << false;
        QTest::newRow("another language") << true;
    }
    void tryAgainDuringAStreamDropsIt()
    {
        QFETCH(bool, changeLanguage);
        // The service trickles its answer; the new one takes longer than the old one's
        // next pieces would.
        m_server->enqueue(FakeAIServer::chatStream(
            {QStringLiteral("{\"text\":\"Bon"), QStringLiteral("jour"), QStringLiteral(" le"), QStringLiteral(" monde\"}")}, 300));
        FakeAIServer::Reply again = FakeAIServer::chatAnswer(QStringLiteral("Salut"));
        // The old stream has three pieces left, 300 ms apart. If it were not cut, they would be
        // written while this answer is still held back, and the checks on the written events would
        // show it.
        again.delayMs = 900;
        m_server->enqueue(again);
        QSignalSpy finished(rig().controller.get(), &Controller::requestFinished);
        QSignalSpy written(m_server.get(), &FakeAIServer::eventWritten);
        QSignalSpy ended(&Network::shared(), &QNetworkAccessManager::finished);

        // The user asks again as soon as the first words show, well before the next ones.
        std::optional<qsizetype> writtenBefore, endedBefore, endedAfter;
        std::optional<QNetworkReply::NetworkError> endedWith;
        bool loadingAfter = false;
        QStringList shown;
        // The handler has two phases. The first streaming state sets writtenBefore and schedules
        // the user's action; every state after that goes into shown. The optional is therefore
        // also the latch that makes the action happen once.
        connect(&rig().model(), &ReviewModel::stateChanged, this, [&] {
            const ReviewState &state = rig().model().state();
            if (writtenBefore) {
                shown << (state.isLoading() ? QStringLiteral("loading") : state.text());
                return;
            }
            if (!state.isStreaming())
                return;
            writtenBefore = written.size();
            // Deferred to the event loop, so that the new request does not start from inside the
            // model's own change signal. The captured locals are still alive then, because the
            // test waits for endedAfter.
            QTimer::singleShot(0, this, [&, changeLanguage] {
                endedBefore = ended.size();
                if (changeLanguage)
                    rig().model().onChangeLanguage(Languages::language(QStringLiteral("DE")));
                else
                    rig().model().onRetry();
                endedAfter = ended.size();
                // The error is read at once, since the reply may be deleted by the time the test
                // gets to its comparisons.
                if (ended.size() > *endedBefore)
                    endedWith = ended.last().at(0).value<QNetworkReply *>()->error();
                loadingAfter = rig().model().state().isLoading();
            });
        });
        rig().select(QStringLiteral("Hello"));
        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(endedAfter.has_value(), 10000);

        // The old request ended before the new one was even asked for, its connection
        // closed: nothing more of it is read.
        QCOMPARE(*endedAfter, *endedBefore + 1);
        QCOMPARE(endedWith, std::optional(QNetworkReply::OperationCanceledError));
        QVERIFY(loadingAfter);
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(rig().model().state().text(), QStringLiteral("Salut"));
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(systemPrompt(m_server->requests().at(1)), Prompts::system(changeLanguage ? translateTo("DE") : translateTo("FR")));
        // The service saw the connection close before its next piece and wrote no more.
        QCOMPARE(written.size(), *writtenBefore);
        // The first answer ends (cancelled) without touching the card.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
        // Exactly two states follow the first words. Another piece of the old answer, or its
        // cancellation shown as an error, would make a third.
        QCOMPARE(shown, (QStringList{QStringLiteral("loading"), QStringLiteral("Salut")}));
    }

    void streamCutShortKeepsWhatWasShown()
    {
        // The JSON string is never closed, yet the words received before the break must be kept as
        // partial().
        m_server->enqueue(FakeAIServer::chatStream({QStringLiteral("{\"text\":\"Bonjour"), QStringLiteral(" le")}, 100, false));
        rig().select(QStringLiteral("Hello"));
        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 10000);
        QCOMPARE(rig().model().state().text(), L::connectionLost());
        QCOMPARE(rig().model().state().partial(), QStringLiteral("Bonjour le"));
        QVERIFY(rig().model().canRetry());
        // No setting would repair a lost connection; trying again might.
        QVERIFY(!rig().model().state().offerSettings());
    }

    void copyFromTheCardGoesToThePasteboard()
    {
        rig().select(QStringLiteral("read me"));
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("lis-moi")));
        rig().controller->run(readInto("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        rig().model().onCopy(rig().model().state().text());
        QCOMPARE(rig().pasteboard->string(QString(platform::PasteboardType::PlainText)),
                 std::optional<QString>(QStringLiteral("lis-moi")));
    }

    void newerRunDropsTheOlder()
    {
        // Each answer from the editor takes a while, so the first read is still under
        // way when the second shortcut arrives.
        rig().select(QStringLiteral("first words"));
        rig().field->setResponseDelay(200);
        QList<RewriteMode> shownModes;
        connect(&rig().model(), &ReviewModel::modeChanged, this, [&] { shownModes.append(rig().model().mode()); });
        // A default reply also answers a second request. The count of one below therefore proves
        // that the older run sent nothing, not that the queue was empty.
        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Erste Worte")));

        rig().controller->run(translateTo("FR"));
        // The second press comes while the first run is reading.
        QTRY_COMPARE_WITH_TIMEOUT(readsStarted(), 1, 5000);
        rig().controller->run(readInto("DE"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(readsStarted(), 2);
        // The older read is not broken off. It runs to its end and notes its 11 characters, and
        // only then is its result dropped.
        QTRY_VERIFY_WITH_TIMEOUT(m_log->notes().contains(QStringLiteral("shortcut #1: 11 characters")), 10000);

        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(systemPrompt(m_server->requests().at(0)), Prompts::system(readInto("DE")));
        // The older run was a translation, so a mode other than reading here would mean that it
        // had reached the card.
        for (const RewriteMode &m : shownModes)
            QVERIFY(m.isRead());
        QCOMPARE(rig().model().original(), std::optional<QString>(QStringLiteral("first words")));
        // One step per run. A task whose number is no longer the current one has been overtaken.
        QCOMPARE(rig().controller->generation(), 2u);
    }

    void secondReadAfterNothing_data()
    {
        QTest::addColumn<bool>("appearsLater");
        QTest::newRow("selection appears by the second read") << true;
        QTest::newRow("nothing twice") << false;
    }
    void secondReadAfterNothing()
    {
        QFETCH(bool, appearsLater);
        // Nothing selected: accessibility finds nothing, the editor ignores Copy.
        rig().controller->setSleeper([this, appearsLater, sleeper = rig().clock.sleeper()](milliseconds d) {
            if (d == Controller::secondReadDelay && appearsLater)
                rig().select(QStringLiteral("later"));
            return sleeper(d);
        });
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("plus tard")));
        rig().controller->run(translateTo("FR"));

        if (appearsLater) {
            QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
            QCOMPARE(rig().model().state().text(), QStringLiteral("plus tard"));
            QVERIFY(m_log->notes().contains(QStringLiteral("shortcut #1: 5 characters")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 10000);
            QCOMPARE(rig().model().state().text(), QStringLiteral("Select some text first."));
            QVERIFY(!rig().model().state().offerSettings());
            QVERIFY(!rig().model().canRetry());
            QVERIFY(m_server->requests().isEmpty());
            QVERIFY(m_log->notes().contains(QStringLiteral("shortcut #1: nothing")));
            // Busy is reported for requests, not for reading, and here no request was made.
            QVERIFY(rig().busy.isEmpty());
        }
        const QList<milliseconds> sleeps = rig().clock.sleeps();
        QCOMPARE(sleeps.first(), Controller::settleDelay);
        // One second read and no third, in both rows. The elapsed time checked below is test time,
        // so its bound of 2330 ms costs no real waiting.
        QCOMPARE(rig().sleepsOf(Controller::secondReadDelay), 1);
        // The second read happens after the first has given up (two Copy tries of 1 s).
        QVERIFY(rig().clock.elapsed() >= 80ms + 2000ms + 250ms);
    }

    void waitsForModifiers_data()
    {
        QTest::addColumn<int>("releasedAfterPolls"); // -1: held throughout
        QTest::addColumn<int>("expectedPolls");
        QTest::newRow("not held") << 0 << 0;
        QTest::newRow("released after three polls") << 3 << 3;
        // After 30 polls the run goes ahead although the keys are still down; the test expects a
        // result here as well.
        QTest::newRow("held throughout") << -1 << 30;
    }
    void waitsForModifiers()
    {
        QFETCH(int, releasedAfterPolls);
        QFETCH(int, expectedPolls);
        rig().select(QStringLiteral("text"));
        if (releasedAfterPolls != 0)
            rig().modifiers->setModifiers(platform::Modifier::Shift | platform::Modifier::Command);
        int polls = 0;
        rig().controller->setSleeper([&, sleeper = rig().clock.sleeper()](milliseconds d) {
            // The comparison comes first, so other waits do not raise polls. With 3, the third
            // poll's sleep releases the keys and the next look ends the loop after 3 polls. With
            // -1 the counter never matches.
            if (d == Controller::modifierPoll && ++polls == releasedAfterPolls)
                rig().modifiers->setModifiers(platform::Modifier::None);
            return sleeper(d);
        });
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("texte")));
        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(rig().sleepsOf(Controller::modifierPoll), expectedPolls);
        // The settling wait comes before the first poll, whatever the modifiers do.
        QCOMPARE(rig().clock.sleeps().first(), Controller::settleDelay);
    }

    void settleCountsFromTheTrigger_data()
    {
        QTest::addColumn<int>("agoMs");
        QTest::newRow("30 ms before the run") << 30;
        QTest::newRow("longer ago than the wait") << 200;
    }
    void settleCountsFromTheTrigger()
    {
        QFETCH(int, agoMs);
        rig().select(QStringLiteral("text"));
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("texte")));
        // The trigger time is on the real steady clock, while the waiting is done in test time.
        rig().controller->run(translateTo("FR"), std::chrono::steady_clock::now() - milliseconds(agoMs));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        // Only what is left of the wait.
        const milliseconds first = rig().clock.sleeps().first();
        // An upper bound, not an exact value: real time passes between taking the trigger time and
        // the controller's look at the clock. For 200 ms ago the remainder would be negative, so
        // the bound is zero.
        QVERIFY2(first <= std::max(Controller::settleDelay - milliseconds(agoMs), milliseconds(0)), qPrintable(QString::number(first.count())));
    }

    // Reading Chinese text into Chinese would give nothing new, so the target becomes English. The
    // rows mark the limits of that rule: it covers both Chinese targets, but no other language and
    // no translation.
    void chineseTargetSwitch_data()
    {
        QTest::addColumn<RewriteMode>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<RewriteMode>("sent");
        const QString chinese = QStringLiteral("今天的天气很好，我们出去走走吧。");
        QTest::newRow("read into ZH, Chinese text") << readInto("ZH") << chinese << readInto("EN");
        QTest::newRow("read into TW, Chinese text") << readInto("TW") << chinese << readInto("EN");
        QTest::newRow("read into JA, Chinese text") << readInto("JA") << chinese << readInto("JA");
        QTest::newRow("translate into ZH, Chinese text") << translateTo("ZH") << chinese << translateTo("ZH");
        // No Chinese characters at all: digits and punctuation do not make a text Chinese.
        QTest::newRow("read into ZH, digits only") << readInto("ZH") << QStringLiteral("2024-01-01 12:30") << readInto("ZH");
        // Two Chinese characters against ten Latin letters are too few to switch.
        QTest::newRow("read into ZH, mostly English") << readInto("ZH") << QStringLiteral("Hello 你好 world") << readInto("ZH");
    }
    void chineseTargetSwitch()
    {
        QFETCH(RewriteMode, mode);
        QFETCH(QString, text);
        QFETCH(RewriteMode, sent);
        rig().select(text);
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("answer")));
        rig().controller->run(mode);
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(systemPrompt(m_server->requests().at(0)), Prompts::system(sent));
        // The card must name the language that was really asked for, not the one the shortcut was
        // set to.
        QCOMPARE(rig().model().mode(), sent);
    }

    void tryAgainAndLanguageChangeSendTheSameText_data()
    {
        QTest::addColumn<RewriteMode>("mode");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<RewriteMode>("changed");
        // Each kind of run remembers its own target: changing the language of a translation must
        // not alter the one for reading, which is stored under the screenshot key.
        QTest::newRow("translate") << translateTo("FR") << Preferences::Keys::translateTarget << translateTo("DE");
        QTest::newRow("read") << readInto("JA") << Preferences::Keys::screenshotTarget << readInto("DE");
    }
    void tryAgainAndLanguageChangeSendTheSameText()
    {
        QFETCH(RewriteMode, mode);
        QFETCH(QString, storedKey);
        QFETCH(RewriteMode, changed);
        rig().select(QStringLiteral(" some text "));
        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("answer")));
        rig().controller->run(mode);
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        // Taken after the first answer. The same number at the end shows that neither later
        // request touched the editor, whose selection may have changed by then.
        const int fieldCalls = rig().field->callCount();

        rig().model().onChangeLanguage(Languages::language(QStringLiteral("DE")));
        // Stored as soon as the user picks it, without waiting for the answer.
        QCOMPARE(SettingsStore::standard().string(storedKey), std::optional<QString>(QStringLiteral("DE")));
        QCOMPARE(rig().model().mode(), changed);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);

        rig().model().onRetry();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);

        const QList<FakeAIServer::Request> requests = m_server->requests();
        for (const auto &r : requests)
            QCOMPARE(userText(r), QStringLiteral("some text"));
        QCOMPARE(systemPrompt(requests.at(1)), Prompts::system(changed));
        // Try Again follows the language picked on the card, not the one the run began with.
        QCOMPARE(systemPrompt(requests.at(2)), Prompts::system(changed));
        QCOMPARE(readsStarted(), 1);
        QCOMPARE(rig().field->callCount(), fieldCalls);
        // The run, the language change and Try Again each take a new number, though only the first
        // reads the selection.
        QCOMPARE(rig().controller->generation(), 3u);
        // The spaces around " some text " are kept for later answers too, not just for the first.
        if (mode.isTranslate())
            QCOMPARE(rig().model().state().text(), QStringLiteral(" answer "));
    }

    void busyWhileTryAgainIsInFlight()
    {
        rig().select(QStringLiteral("words"));
        FakeAIServer::Reply slow = FakeAIServer::chatAnswer(QStringLiteral("old answer"));
        // Long enough for Try Again to come while this answer is still outstanding.
        slow.delayMs = 1500;
        m_server->enqueue(slow);
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("new answer")));
        QStringList shownTexts;
        connect(&rig().model(), &ReviewModel::stateChanged, this, [&] { shownTexts.append(rig().model().state().text()); });
        QSignalSpy finished(rig().controller.get(), &Controller::requestFinished);

        rig().controller->run(translateTo("FR"));
        // The first request must have reached the server; otherwise Try Again would meet a run
        // that is still reading.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 10000);
        // Try Again needs a request; the first is under way, the card still loading.
        rig().model().onRetry();
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(rig().model().state().text(), QStringLiteral("new answer"));
        // Try Again reports busy a second time. The request it replaced reports no end of its own,
        // so there is a single false, from the newest request.
        QCOMPARE(rig().busy, (QList<bool>{true, true, false}));

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
        // Checked again once both requests have ended: a late end of the old one must not switch
        // the busy sign off or on.
        QCOMPARE(rig().busy, (QList<bool>{true, true, false}));
        QVERIFY(!shownTexts.contains(QStringLiteral("old answer")));
        QCOMPARE(rig().model().state().text(), QStringLiteral("new answer"));
        // Try Again ended the first request before its answer came: only the new one
        // counts as a use.
        QCOMPARE(Preferences::pendingUses(), 1);
    }

    void earlyErrors_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("settingsTitle");
        QTest::newRow("no accessibility trust")
            << "untrusted" << PlatformTexts::localText(PlatformTexts::Id::accessibilityNeeded, false) << "Grant Access…";
        QTest::newRow("bad endpoint") << "endpoint" << RewriteError::badEndpoint().errorDescription() << "Open Settings";
        QTest::newRow("empty key") << "key" << RewriteError::missingKey().errorDescription() << "Open Settings";
        // A key stored for the public default address (as older versions kept it) is
        // never sent to the address in the settings.
        QTest::newRow("key only for another address") << "other address" << RewriteError::missingKey().errorDescription() << "Open Settings";
    }
    // Each arrangement breaks one precondition. The run must notice it before it reads or sends
    // anything, and the card's button must lead to the place where that can be put right.
    void earlyErrors()
    {
        QFETCH(QString, arrange);
        QFETCH(QString, message);
        QFETCH(QString, settingsTitle);
        rig().select(QStringLiteral("Hello"));
        // The "other address" case replaces the whole store with a key under the provider's
        // default account, so a key exists but not for the server's URL. The final branch, for
        // "key", leaves no key at all.
        if (arrange == QLatin1String("untrusted"))
            rig().accessibility->setTrusted(false);
        else if (arrange == QLatin1String("endpoint"))
            Preferences::setOpenAIBaseURL(QStringLiteral("ftp://127.0.0.1:1/v1"));
        else if (arrange == QLatin1String("other address"))
            m_secrets->secrets = {{Providers::account(Provider::OpenAICompatible), kKey}};
        else
            m_secrets->secrets.clear();

        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 10000);
        QCOMPARE(rig().model().state().text(), message);
        QVERIFY(rig().model().state().offerSettings());
        QVERIFY(!rig().model().canRetry());
        QCOMPARE(rig().model().settingsTitle(), settingsTitle);
        QVERIFY(rig().controller->panel().isVisible());
        // No selection read, no keystroke, no request.
        QCOMPARE(readsStarted(), 0);
        QVERIFY(rig().keys->presses().isEmpty());
        QVERIFY(m_server->requests().isEmpty());
        // Without trust the editor is not even asked where its selection is.
        if (arrange == QLatin1String("untrusted"))
            QCOMPARE(rig().field->callCount(), 0);

        rig().model().onOpenSettings();
        // Missing trust is a matter for the system: the program asks for it and opens the
        // platform's settings. The other errors open the program's own settings.
        if (arrange == QLatin1String("untrusted")) {
            QCOMPARE(rig().accessibility->trustRequests(), 1);
            QCOMPARE(rig().workspace->settingsOpened(), 1);
            QCOMPARE(rig().settingsOpened, 0);
        } else {
            QCOMPARE(rig().settingsOpened, 1);
            QCOMPARE(rig().accessibility->trustRequests(), 0);
        }
    }

    void noAccessibilityBusReadsThroughCopy()
    {
        // No service at all is a different case from a service that refuses trust. Asking for
        // access would be pointless here, so the run must go on and get the text through Copy.
        rig().accessibility->setHasService(false);
        rig().accessibility->setTrusted(false);
        rig().accessibility->setFocused(nullptr, kEditor.pid);
        // The editor's answer to the Copy keystroke, the only way left to the text.
        rig().app->answerCopyWithText(QStringLiteral("copied text"));
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("texte copié")));
        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        QCOMPARE(userText(m_server->requests().at(0)), QStringLiteral("copied text"));
        QVERIFY(m_log->notes().contains(QStringLiteral("shortcut #1: no accessibility bus in this session, reading through Copy")));
        QCOMPARE(rig().accessibility->trustRequests(), 0);
    }

    void requestErrors_data()
    {
        QTest::addColumn<QList<FakeAIServer::Reply>>("replies");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("offerSettings");
        const auto error = [](int status) { return FakeAIServer::error(status, "{\"error\":{\"message\":\"nope\"}}"); };
        QTest::newRow("401") << QList<FakeAIServer::Reply>{error(401)} << RewriteError::http(401, {}).errorDescription() << true;
        // The 404 message is built with the response body, so the expected text gets the same
        // body; the 401 and 503 messages are compared without one.
        QTest::newRow("404") << QList<FakeAIServer::Reply>{error(404)}
                             << RewriteError::http(404, QStringLiteral("{\"error\":{\"message\":\"nope\"}}")).errorDescription() << true;
        // Queued three times so that repeated tries keep meeting the same error.
        QTest::newRow("503 after retries") << QList<FakeAIServer::Reply>{error(503), error(503), error(503)}
                                           << RewriteError::http(503, {}).errorDescription() << false;
        // An empty list tells the test to point the address at a port where nobody listens.
        QTest::newRow("nothing listening") << QList<FakeAIServer::Reply>{} << L::cannotReachService() << false;
        // "Hello" is also the selected text, and an answer equal to its input is reported as an
        // error.
        QTest::newRow("unchanged answer") << QList<FakeAIServer::Reply>{FakeAIServer::chatAnswer(QStringLiteral("Hello"))}
                                          << RewriteError::noChange().errorDescription() << false;
    }
    void requestErrors()
    {
        QFETCH(QList<FakeAIServer::Reply>, replies);
        QFETCH(QString, message);
        QFETCH(bool, offerSettings);
        for (const auto &r : replies)
            m_server->enqueue(r);
        if (replies.isEmpty()) {
            // Listens only to get a free port. It is destroyed at the end of this block, so the
            // port is closed when the run connects.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            Preferences::setOpenAIBaseURL(QStringLiteral("https://127.0.0.1:%1/v1").arg(closed.serverPort()));
            // The account follows the address, so the key must be stored again for the new one.
            // Without it the run would stop at the missing key and never try to connect.
            m_secrets->secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), kKey);
        }
        rig().select(QStringLiteral("Hello"));
        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 15000);
        QCOMPARE(rig().model().state().text(), message);
        QCOMPARE(rig().model().state().offerSettings(), offerSettings);
        // In these rows the card offers one way out or the other: settings where they can cure the
        // error, Try Again where they cannot.
        QCOMPARE(rig().model().canRetry(), !offerSettings);
        QCOMPARE(rig().model().settingsTitle(), QStringLiteral("Open Settings"));
        QCOMPARE(rig().busy, (QList<bool>{true, false}));
        // Only answered requests count as uses.
        QCOMPARE(Preferences::pendingUses(), 0);
    }

    void missingModelOffersSettings()
    {
        // The address and the key from init() stay valid, so the model is the only thing that is
        // missing.
        Preferences::setModel(QString(), Provider::OpenAICompatible);
        rig().select(QStringLiteral("Hello"));
        rig().controller->run(translateTo("FR"));
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 10000);
        QCOMPARE(rig().model().state().text(), RewriteError::missingModel().errorDescription());
        QVERIFY(rig().model().state().offerSettings());
        QVERIFY(!rig().model().canRetry());
    }

    // Screenshot runs ---------------------------------------------------------------------

    void screenshotTranslatesRecognisedText()
    {
        Preferences::setScreenshotTarget(QStringLiteral("ZH"));
        // White space at both ends and a line break inside: the ends are trimmed before sending,
        // the inner break is kept. The text is Chinese and the target ZH, so the request goes out
        // for English.
        rig().recognizer.answer = QStringLiteral("\n 今天的天气很好\n我们出去走走吧 \n");
        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("The weather is nice")));

        rig().controller->runScreenshot();
        QTRY_VERIFY_WITH_TIMEOUT(rig().capture.isOnScreen(), 5000);
        QVERIFY(rig().controller->isCapturing());
        // Two more presses while the capture is up must be ignored, or a second crosshair would
        // lie over the first.
        rig().controller->runScreenshot();
        rig().controller->runScreenshot();
        QCOMPARE(rig().capture.captures, 1);
        rig().capture.finish(someImage());
        QTRY_VERIFY_WITH_TIMEOUT(!rig().controller->isCapturing(), 5000);

        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        const QString recognised = QStringLiteral("今天的天气很好\n我们出去走走吧");
        QCOMPARE(userText(m_server->requests().at(0)), recognised);
        // The prompt is that of a screenshot mode, and the switch from ZH to EN applies to it as
        // it does to selected text.
        QCOMPARE(systemPrompt(m_server->requests().at(0)), Prompts::system(readInto("EN", true)));
        QCOMPARE(rig().model().mode(), readInto("EN", true));
        QCOMPARE(rig().model().original(), std::optional<QString>(recognised));
        QCOMPARE(rig().model().state().text(), QStringLiteral("The weather is nice"));

        // Try Again and another language re-send the recognised text, capturing nothing.
        rig().model().onChangeLanguage(Languages::language(QStringLiteral("JA")));
        // The new language is kept for later screenshots, not just for this card.
        QCOMPARE(Preferences::screenshotTarget().code, QStringLiteral("JA"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        rig().model().onRetry();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 3, 10000);
        QCOMPARE(systemPrompt(m_server->requests().at(2)), Prompts::system(readInto("JA", true)));
        QCOMPARE(userText(m_server->requests().at(2)), recognised);
        QCOMPARE(rig().capture.captures, 1);
        QCOMPARE(rig().recognizer.calls, 1);
        // The text came from the picture, so there was no reason to press Copy in any application.
        QCOMPARE(rig().keys->presses().size(), 0);

        // Replace has nothing to paste: it only closes the card.
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isResult(), 10000);
        rig().model().onReplace(rig().model().state().text());
        QTRY_VERIFY_WITH_TIMEOUT(!rig().controller->panel().isVisible(), 5000);
        QVERIFY(rig().app->pasted().isEmpty());
    }

    void screenshotOutcomes_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QString>("message"); // empty: no card at all
        QTest::newRow("cancelled") << "cancel" << "";
        QTest::newRow("a run meanwhile makes it stale") << "stale" << "";
        QTest::newRow("recognition error") << "error" << "Couldn't read the text. Try again.";
        QTest::newRow("nothing recognised") << "empty" << "No text found in the screenshot.";
    }
    void screenshotOutcomes()
    {
        QFETCH(QString, arrange);
        QFETCH(QString, message);
        // White space alone counts as nothing recognised. The cancelled and stale rows set it too,
        // but their recogniser is never called.
        if (arrange == QLatin1String("error"))
            rig().recognizer.answer = ScreenText::RecognitionError{QStringLiteral("recogniser crashed")};
        else
            rig().recognizer.answer = QStringLiteral(" \n\t ");
        int shows = 0;
        // Adds the flag itself, so showing the card counts as one and hiding it as zero.
        connect(&rig().model(), &ReviewModel::shownChanged, this, [&] { shows += rig().model().shown(); });

        rig().controller->runScreenshot();
        QTRY_VERIFY_WITH_TIMEOUT(rig().capture.isOnScreen(), 5000);
        if (arrange == QLatin1String("stale")) {
            // The Translate shortcut while the crosshair is up: the key check fails
            // quickly and shows its own card, the capture's image is then ignored.
            m_secrets->secrets.clear();
            rig().controller->run(translateTo("FR"));
            QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 5000);
            rig().capture.finish(someImage());
            QTRY_VERIFY_WITH_TIMEOUT(!rig().controller->isCapturing(), 5000);
            // The picture of an overtaken capture is dropped before recognition, and the error
            // card of the newer run stays as it is.
            QCOMPARE(rig().recognizer.calls, 0);
            QCOMPARE(rig().model().state().text(), RewriteError::missingKey().errorDescription());
            return;
        }
        // Without a picture there is nothing to recognise and nothing to explain to the user, so
        // no card may appear.
        rig().capture.finish(arrange == QLatin1String("cancel") ? std::nullopt : std::optional<QImage>(someImage()));
        QTRY_VERIFY_WITH_TIMEOUT(!rig().controller->isCapturing(), 5000);
        if (message.isEmpty()) {
            QCOMPARE(rig().recognizer.calls, 0);
            QCOMPARE(shows, 0);
            QVERIFY(!rig().controller->panel().isVisible());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 5000);
            QCOMPARE(rig().model().state().text(), message);
            QVERIFY(!rig().model().state().offerSettings());
            QVERIFY(!rig().model().canRetry());
        }
        QVERIFY(m_server->requests().isEmpty());
        // The next capture starts normally.
        rig().controller->runScreenshot();
        // A second capture can begin only if the outcome before it cleared the capturing state.
        QTRY_COMPARE_WITH_TIMEOUT(rig().capture.captures, 2, 5000);
        // Ends the open capture, so that no coroutine is left waiting when cleanup() takes the rig
        // apart.
        rig().capture.finish(std::nullopt);
    }

    void screenshotEarlyErrors_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("settingsTitle");
        QTest::newRow("no capture permission") << "permission"
                                               << PlatformTexts::localText(PlatformTexts::Id::screenRecordingNeeded, false)
                                               << "Grant Access…";
        QTest::newRow("bad endpoint") << "endpoint" << RewriteError::badEndpoint().errorDescription() << "Open Settings";
        QTest::newRow("empty key") << "key" << RewriteError::missingKey().errorDescription() << "Open Settings";
        // A key stored for the public default address (as older versions kept it) is
        // never sent to the address in the settings.
        QTest::newRow("key only for another address") << "other address" << RewriteError::missingKey().errorDescription() << "Open Settings";
    }
    void screenshotEarlyErrors()
    {
        QFETCH(QString, arrange);
        QFETCH(QString, message);
        QFETCH(QString, settingsTitle);
        if (arrange == QLatin1String("permission"))
            rig().capture.permitted = false;
        else if (arrange == QLatin1String("endpoint"))
            Preferences::setOpenAIBaseURL(QStringLiteral("ftp://example.com"));
        else
            m_secrets->secrets.clear();
        rig().controller->runScreenshot();
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 5000);
        QCOMPARE(rig().model().state().text(), message);
        QCOMPARE(rig().model().settingsTitle(), settingsTitle);
        QVERIFY(rig().model().state().offerSettings());
        QVERIFY(!rig().model().canRetry());
        // Everything is checked before the crosshair appears: the user must not draw a region
        // first and then learn that it was in vain.
        QCOMPARE(rig().capture.captures, 0);
        QVERIFY(!rig().controller->isCapturing());
        rig().model().onOpenSettings();
        // Capture permission is asked for and its settings opened through the capture object; the
        // program's own settings stay closed.
        if (arrange == QLatin1String("permission")) {
            QCOMPARE(rig().capture.permissionRequests, 1);
            QCOMPARE(rig().capture.settingsOpened, 1);
            QCOMPARE(rig().settingsOpened, 0);
        } else {
            QCOMPARE(rig().settingsOpened, 1);
        }
    }

    void screenshot401OpensSettings()
    {
        // The key passes the checks made before the capture, and only the service rejects it,
        // after the picture has been read.
        m_server->enqueue(FakeAIServer::error(401, "{}"));
        rig().recognizer.answer = QStringLiteral("Hello there");
        rig().controller->runScreenshot();
        QTRY_VERIFY_WITH_TIMEOUT(rig().capture.isOnScreen(), 5000);
        rig().capture.finish(someImage());
        QTRY_VERIFY_WITH_TIMEOUT(rig().model().state().isError(), 10000);
        QVERIFY(rig().model().state().offerSettings());
        rig().model().onOpenSettings();
        // The button follows the error and not the kind of run: a rejected key leads to the
        // program's settings, not to those for capture permission.
        QCOMPARE(rig().settingsOpened, 1);
    }

    void destroyedWhileReading()
    {
        rig().select(QStringLiteral("words"));
        // Keeps the read waiting for the editor, so that the controller can be destroyed in the
        // middle of it.
        rig().field->setResponseDelay(200);
        rig().controller->run(translateTo("FR"));
        // Without this wait the controller might be gone before the read had begun, and the test
        // would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(readsStarted(), 1, 5000);
        // The bridge stays alive, so the read it is doing can still finish and resume the task
        // that waited for it.
        rig().controller.reset();
        // The read finishes after the controller is gone; its task must end quietly.
        QTRY_VERIFY_WITH_TIMEOUT(m_log->notes().contains(QStringLiteral("read: accessibility selected text")), 5000);
        // Gives a resumed task one more turn of the event loop before the checks that it did
        // nothing.
        QCoreApplication::processEvents();
        // A living controller would have noted the 5 characters of "words" here and then sent its
        // request.
        QVERIFY(!m_log->notes().contains(QStringLiteral("shortcut #1: 5 characters")));
        QVERIFY(m_server->requests().isEmpty());
    }
};

QTEST_MAIN(TestController)
#include "tst_controller.moc"
