/*
 * Drives a real AiPage with simulated typing and clicks and checks what it shows, stores and
 * sends. Each test gets a fresh profile, an HTTPS server and an in-memory secret store from
 * init(); faults are injected through the server and the store, which also record what the page
 * did. Preferences decide which key account applies, so tests set provider and address before they
 * file a key or call start(). Loading the key, checking it and probing for local servers all
 * finish later, so tests first wait for isLoadingKey() to clear and then poll with QTRY macros. A
 * plain QCOMPARE right after an action means that effect must be immediate.
 */
#include "core/network.h"
#include "core/signalwait.h"
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "settings/window/aipage.h"
#include "settings/window/formwidgets.h"
#include "localonlynetwork.h"
#include "testenvironment.h"
#include "testtls.h"

#include <QComboBox>
#include <QCoroSignal>
#include <QTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

using namespace std::chrono;

namespace {


/// The in-memory store, with the moment of every add.
class RecordingStore final : public SecretStore
{
public:
    // Delegates to `memory`, but first suspends on `answered` when asksUser is set, so a test
    // decides when the key arrives.
    QCoro::Task<SecretStatus> lookup(QString account) override
    {
        // The flag is read once on entry. Clearing it later does not resume a lookup that is
        // already suspended; the timer has to fire for that.
        if (asksUser) {
            // The keyring's own window asks the user until the test answers it.
            KeyringWait::Scope asking(QStringLiteral("asking (test)"));
            // `asking` lives in the coroutine frame, so the wait stays announced across this
            // suspension and ends when the block is left.
            co_await SignalWait(&answered, &QTimer::timeout);
        }
        co_return co_await memory.lookup(account);
    }
    // Logs the attempt before deciding its outcome, so a refused save is counted as well.
    QCoro::Task<SecretStatus> add(QString account, QString secret) override
    {
        // The secret is logged exactly as the page passed it, which lets a test see whether blanks
        // were trimmed before the call.
        adds << std::pair{secret, clock.elapsed()};
        // A refusal returns before `memory` is touched, so the stored secrets stay as they were.
        if (refuseAdds)
            co_return SecretStatus::failed(QStringLiteral("locked (test)"));
        co_return co_await memory.add(account, secret);
    }
    QCoro::Task<SecretStatus> remove(QString account) override { co_return co_await memory.remove(account); }

    MemorySecretStore memory;
    // Started in init(); elapsed() is undefined on a timer that was never started.
    QElapsedTimer clock;
    // One entry per attempt in call order: the secret and the milliseconds since init().
    QList<std::pair<QString, qint64>> adds;
    bool refuseAdds = false; ///< a locked keyring
    bool asksUser = false;   ///< lookups wait for `answered`, as on a wallet's unlock prompt
    // Nothing starts it by itself. The test that sets asksUser also starts the timer to play the
    // user's answer.
    QTimer answered;
};

} // namespace

/// The AI service page against the local HTTPS service and an in-memory keyring.
class TestAiPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeAIServer> m_server;
    // Shared with Keychain, which the page goes through; the test keeps its own handle to inject
    // faults and read the log.
    std::shared_ptr<RecordingStore> m_store;

    /// A page for the OpenAI-compatible provider pointed at the local service, shown.
    std::unique_ptr<AiPage> openAIPage(const QString &storedKey = {}, const QList<AiPage::LocalServer> &localServers = AiPage::usualLocalServers())
    {
        // Provider and address come before the key below, because keyAccount() depends on the
        // current address. In the other order the key would be filed under another address and the
        // page would not find it.
        Preferences::setProvider(Provider::OpenAICompatible);
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        Preferences::setModel(QStringLiteral("test-model"), Provider::OpenAICompatible);
        if (!storedKey.isEmpty())
            m_store->memory.secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), storedKey);
        auto page = std::make_unique<AiPage>(localServers);
        page->resize(500, 400);
        page->show();
        // Focus matters here: hasFocus() is true only in an active window, and several tests check
        // where the focus went.
        page->activateWindow();
        (void)QTest::qWaitForWindowActive(page.get());
        // Begins loading the key. The page is returned while that may still be running, so callers
        // wait for isLoadingKey() to turn false before they type.
        page->start();
        return page;
    }

    // Sends one key event per character, so the page sees a series of edits and not one change.
    // Text already in the field stays unless the caller selects it first.
    static void typeKey(AiPage &page, const QString &text)
    {
        page.keyField()->setFocus();
        QTest::keyClicks(page.keyField(), text);
    }

    // Ends the edit with Return, so tests that are not about the save delay need not sit through
    // it.
    static void submit(AiPage &page) { QTest::keyClick(page.keyField(), Qt::Key_Return); }

private Q_SLOTS:
    void initTestCase()
    {
        // Trust and proxy are process-wide, so they are set once, before a test opens its first
        // connection.
        TestTls::trustInThisProcess();
        LocalOnlyNetwork::install();
    }
    void cleanupTestCase() { Network::releaseShared(); }

    // The order matters: the environment comes first so that the settings written after it land in
    // the private profile, and the store is installed before a test builds its page.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // The expected messages are English literals, so the language must not depend on the
        // machine.
        SettingsStore::standard().setString(Preferences::Keys::uiLanguage, QStringLiteral("en"));
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
        m_store = std::make_shared<RecordingStore>();
        m_store->clock.start();
        Keychain::setStore(m_store);
    }

    // Takes things down in the reverse order of init(). m_store itself is left to the next init(),
    // which replaces it, so the keychain has to let go of it here.
    void cleanup()
    {
        Keychain::setStore({});
        m_server.reset();
        m_env.reset();
    }

    void checkStates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // When true the server cuts the connection, and the row's status and body play no part in
        // the expected result.
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");

        // The ids are out of alphabetical order on purpose: checkStates() expects alpha before
        // zeta, which shows that the page sorts them.
        const QByteArray models = R"({"data":[{"id":"zeta"},{"id":"alpha"}]})";
        QTest::newRow("200 with models") << 200 << models << false << int(KeyCheck::State::Works) << "API key works";
        const QString rejected = QStringLiteral("This API key was rejected. Check it was copied in full and is still active.");
        // A plain 400 counts as a rejected key just like 401 and 403. The region row below is also
        // a 400 and must not, so the body decides between them.
        for (int code : {400, 401, 403})
            QTest::addRow("%d", code) << code << QByteArray(R"({"error":{"message":"no"}})") << false << int(KeyCheck::State::Rejected) << rejected;
        QTest::newRow("500") << 500 << QByteArray("oops") << false << int(KeyCheck::State::Unverified)
                             << "Couldn't check the API key: HTTP 500";
        // Expects Unverified, not Rejected: the key may be fine, and the user is told about the
        // region instead. The mixed case in the body shows that the match ignores case.
        QTest::newRow("region, any letter case")
            << 400 << QByteArray(R"({"error":{"message":"User LOCATION is Not Supported for the API use."}})") << false
            << int(KeyCheck::State::Unverified)
            << "Couldn't check the API key: Gemini isn't available in your region. Use DeepSeek, or reach Gemini through a proxy.";
        QTest::newRow("connection dropped") << 0 << QByteArray() << true << int(KeyCheck::State::Unverified)
                                            << "Couldn't check the API key: Couldn't reach the AI service. Check your connection and API address.";
    }

    // Runs one path for each row: type a key, save it, let the page check it, then compare state,
    // message, request, colour and focus.
    void checkStates()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(int, state);
        QFETCH(QString, message);
        // error() is used for the 200 row too; it simply builds a reply from a status and a body.
        FakeAIServer::Reply reply = FakeAIServer::error(status, body);
        reply.drop = drop;
        m_server->setDefaultReply(reply);
        auto page = openAIPage();
        QTRY_VERIFY(!page->isLoadingKey());
        typeKey(*page, QStringLiteral("sk-test"));
        submit(*page); // Return saves at once, without the delay
        // Compared without waiting, so the save has to be complete by the time the Return key
        // event has been handled.
        QCOMPARE(m_store->memory.secrets.value(Preferences::keyAccount(Provider::OpenAICompatible)), QStringLiteral("sk-test"));
        // The long limit leaves room for the repeated attempts after a dropped connection.
        QTRY_COMPARE_WITH_TIMEOUT(int(page->keyCheck().state), state, 20000);
        QCOMPARE(page->checkLabel()->text(), message);
        QVERIFY(page->checkRow()->isVisible());
        if (!drop) // the network layer itself retries a dropped connection
            QCOMPARE(m_server->requests().size(), 1);
        // A check is a request for the model list below the base address, with the key as a bearer
        // token.
        QCOMPARE(m_server->requests().at(0).path, QByteArray("/v1/models"));
        QCOMPARE(m_server->requests().at(0).headers.value("authorization"), QByteArray("Bearer sk-test"));
        // Only Works satisfies the page here. An Unverified key, as after the HTTP 500 row, still
        // counts as needing attention.
        QCOMPARE(page->needsKey(), state != int(KeyCheck::State::Works));
        if (state == int(KeyCheck::State::Works)) {
            QTRY_VERIFY(!page->keyField()->hasFocus()); // a working key lets go of the field
            QCOMPARE(page->models(), QStringList({QStringLiteral("alpha"), QStringLiteral("zeta")}));
            QVERIFY(page->modelMenuButton()->isVisible());
            // An invalid colour stands for no frame around the field.
            QVERIFY(!page->keyHighlight().isValid());
        } else {
            // Rejected and Unverified look the same: a red frame, and the focus back in the field
            // so the key can be corrected.
            QCOMPARE(page->keyHighlight(), Form::red(page->palette()));
            QTRY_VERIFY(page->keyField()->hasFocus());
        }
    }

    // Types one key in two bursts, so a save that fired too early or once per burst would show up
    // in the log.
    void keyIsSavedTrimmedAfterTheDelayOnce()
    {
        m_server->setDefaultReply(FakeAIServer::modelList({QStringLiteral("m1")}));
        auto page = openAIPage();
        QTRY_VERIFY(!page->isLoadingKey());
        QCOMPARE(page->keyHighlight(), page->palette().color(QPalette::Highlight)); // no key yet: accent frame
        // Together the bursts give "  sk-pasted\t ", which has to be stored as "sk-pasted".
        typeKey(*page, QStringLiteral("  sk-"));
        QTest::keyClicks(page->keyField(), QStringLiteral("pasted\t "));
        // Read after the last keystroke, so the gap measured below is never longer than the real
        // one and the lower bound of 600 ms stays strict.
        const qint64 lastEdit = m_store->clock.elapsed();
        QVERIFY(m_store->adds.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_store->adds.size(), 1, 10000);
        // Had the first burst been saved on its own, the first entry would be "sk-".
        QCOMPARE(m_store->adds.at(0).first, QStringLiteral("sk-pasted"));
        QVERIFY2(m_store->adds.at(0).second - lastEdit >= 600,
                 qPrintable(QStringLiteral("saved %1 ms after the last change").arg(m_store->adds.at(0).second - lastEdit)));
        QCOMPARE(page->storedKey(), QStringLiteral("sk-pasted"));
        QTRY_COMPARE_WITH_TIMEOUT(page->keyCheck().state, KeyCheck::State::Works, 20000);
        // The same key again (blanks aside) is not saved a second time.
        QTest::keyClick(page->keyField(), Qt::Key_Space);
        // The field now ends in a blank but trims to the stored key, so even an explicit Return
        // adds no second entry.
        submit(*page);
        QCOMPARE(m_store->adds.size(), 1);
    }

    // Keeps the first check in flight while a second key is typed, saved and refused, then lets
    // the late success arrive.
    void slowCheckOvertakenByNewerKeyIsNeverShown()
    {
        FakeAIServer::Reply slow = FakeAIServer::modelList({QStringLiteral("from-the-old-key")});
        slow.delayMs = 1500;
        // Queued replies go out in request order: the first check gets the slow 200, the second
        // the 401.
        m_server->enqueue(slow);
        m_server->enqueue(FakeAIServer::error(401, R"({"error":{"message":"bad key"}})"));
        auto page = openAIPage();
        QTRY_VERIFY(!page->isLoadingKey());
        typeKey(*page, QStringLiteral("sk-old"));
        submit(*page);
        // The first request must have reached the server before the key changes; otherwise the new
        // key could take the slow reply.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 10000);
        QCOMPARE(page->keyCheck().state, KeyCheck::State::Checking);
        QCOMPARE(page->checkLabel()->text(), QStringLiteral("Checking the API key…"));

        // Selecting first makes the typed text replace the old key instead of extending it.
        page->keyField()->selectAll();
        QTest::keyClicks(page->keyField(), QStringLiteral("sk-new"));
        QCOMPARE(page->keyCheck().state, KeyCheck::State::Idle); // the running check is about the old key
        submit(*page);
        QTRY_COMPARE_WITH_TIMEOUT(page->keyCheck().state, KeyCheck::State::Rejected, 20000);
        // The old check's answer arrives later and changes nothing.
        QTRY_COMPARE_WITH_TIMEOUT(page->answeredChecks(), 2, 20000);
        QCOMPARE(page->keyCheck().state, KeyCheck::State::Rejected);
        // The late answer carried "from-the-old-key"; an empty list shows that its models were
        // dropped along with its state.
        QVERIFY(page->models().isEmpty());
        QCOMPARE(m_server->requests().at(1).headers.value("authorization"), QByteArray("Bearer sk-new"));
    }

    void invalidAddressAndUnreachableService_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("message");
        // Plain http is refused for this host although its name begins with "localhost". The real
        // localhost is accepted over http in the local server test, so a prefix match would not
        // do.
        QTest::newRow("http") << "http://localhost.example:1/v1"
                              << "Couldn't check the API key: The API address is invalid. Enter one starting with https:// in Settings.";
        // A loopback address bypasses the dead proxy, so this row fails on the direct connection
        // itself.
        QTest::newRow("nothing listens") << "https://127.0.0.1:1/v1"
                                         << "Couldn't check the API key: Couldn't reach the AI service. Check your connection and API address.";
    }

    void invalidAddressAndUnreachableService()
    {
        QFETCH(QString, baseURL);
        QFETCH(QString, message);
        auto page = openAIPage(QStringLiteral("sk-stored"));
        QTRY_VERIFY(!page->isLoadingKey());
        // Keys belong to addresses, so the address about to be typed needs one of its own. Without
        // it the page would ask for a key and never reach the check.
        m_store->memory.secrets.insert(Providers::keyAccount(Provider::OpenAICompatible, baseURL), QStringLiteral("sk-stored"));
        page->baseUrlField()->selectAll();
        QTest::keyClicks(page->baseUrlField(), baseURL);
        QCOMPARE(SettingsStore::standard().string(Preferences::Keys::openAIBaseURL), std::optional(baseURL)); // written through
        QTRY_COMPARE_WITH_TIMEOUT(page->checkLabel()->text(), message, 20000);
        QCOMPARE(page->keyCheck().state, KeyCheck::State::Unverified);
    }

    // Follows the path from no key, through the offer of a server found on this machine, to a
    // working check that sends no key.
    void localServerIsCheckedWithoutKeyAndOfferedInOneClick()
    {
        // Plain http, because the address the button fills in is an http one.
        FakeAIServer local(FakeAIServer::Transport::Plain);
        QVERIFY(local.listen());
        local.setDefaultReply(FakeAIServer::modelList({QStringLiteral("llama3"), QStringLiteral("qwen")}));
        // No key stored: the server on this machine is offered.
        auto page = openAIPage({}, {{QStringLiteral("Nothing"), 1}, {QStringLiteral("Ollama"), local.port()}});
        page->baseUrlField()->clear(); // the public default address
        // The list puts a dead entry on port 1 before the real server, so the search has to get
        // past a failed probe. The offer arrives later, hence the wait.
        QTRY_VERIFY(page->offeredLocalServer().has_value());
        QTRY_VERIFY(page->localServerButton()->isVisible());
        QVERIFY(page->localServerButton()->text().contains(QStringLiteral("Ollama")));
        // An offer alone changes nothing: until the button is clicked the page still asks for a
        // key.
        QVERIFY(page->needsKey());

        QTest::mouseClick(page->localServerButton(), Qt::LeftButton);
        const QString address = QStringLiteral("http://localhost:%1/v1").arg(local.port());
        QCOMPARE(page->baseUrlField()->text(), address);
        QCOMPARE(Preferences::openAIBaseURL(), address);
        // Checked without a key: its models are listed, and no header carries one.
        QTRY_COMPARE(page->keyCheck().state, KeyCheck::State::Works);
        QVERIFY(!page->needsKey());
        QCOMPARE(page->models(), (QStringList{QStringLiteral("llama3"), QStringLiteral("qwen")}));
        QVERIFY(!page->localServerButton()->isVisible());
        // Goes through the whole request log, so the probe that found the server is covered along
        // with the check.
        for (const auto &request : local.requests())
            QVERIFY(!request.headers.contains("authorization"));
        QVERIFY(!page->baseUrlRowCaption().isEmpty());
    }

    void choosingTheProviderAgainUsesTheKeyOfItsAddress_data()
    {
        QTest::addColumn<bool>("storedForTheAddress");
        QTest::newRow("stored for the private address") << true;
        // Files the key under the provider's plain account instead of the one derived from the
        // private address.
        QTest::newRow("stored only for the public default") << false;
    }
    void choosingTheProviderAgainUsesTheKeyOfItsAddress()
    {
        QFETCH(bool, storedForTheAddress);
        m_server->setDefaultReply(FakeAIServer::modelList({QStringLiteral("alpha")}));
        // Set before keyAccount() is called below, since the account name follows the address.
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        const QString account = storedForTheAddress ? Preferences::keyAccount(Provider::OpenAICompatible)
                                                    : Providers::account(Provider::OpenAICompatible);
        m_store->memory.secrets.insert(account, QStringLiteral("sk-private"));
        // Starting on another provider makes switchProvider() a real change that has to load a
        // key.
        Preferences::setProvider(Provider::Gemini);
        AiPage page;
        page.show();
        page.start();
        QTRY_VERIFY(!page.isLoadingKey());

        page.switchProvider(Provider::OpenAICompatible);
        QTRY_VERIFY(!page.isLoadingKey());
        if (storedForTheAddress) {
            QCOMPARE(page.keyField()->text(), QStringLiteral("sk-private"));
            QTRY_COMPARE(page.keyCheck().state, KeyCheck::State::Works);
            QCOMPARE(m_server->requests().last().headers.value("authorization"), QByteArray("Bearer sk-private"));
        } else {
            // The key of another address is neither shown nor sent: the row asks for one.
            QVERIFY(page.keyField()->text().isEmpty());
            QVERIFY(page.needsKey());
            QCOMPARE(page.keyCheck().state, KeyCheck::State::Idle);
            QVERIFY(m_server->requests().isEmpty());
        }
    }

    // Moves from one address to a second and back, and checks at each stop which key is shown,
    // stored and sent.
    void keyBelongsToItsAddress()
    {
        FakeAIServer other;
        QVERIFY(other.listen());
        other.setDefaultReply(FakeAIServer::modelList({QStringLiteral("other-model")}));
        m_server->setDefaultReply(FakeAIServer::modelList({QStringLiteral("alpha")}));
        auto page = openAIPage(QStringLiteral("sk-first"));
        // Taken while the first address is current; the same call returns another account once the
        // address is edited.
        const QString firstAccount = Preferences::keyAccount(Provider::OpenAICompatible);
        QTRY_COMPARE(page->keyCheck().state, KeyCheck::State::Works);

        // Another address: the row asks for that address's key; the first key never goes there.
        page->baseUrlField()->selectAll();
        QTest::keyClicks(page->baseUrlField(), other.baseUrl().toString());
        QTRY_VERIFY(page->keyField()->text().isEmpty());
        QTRY_VERIFY(page->needsKey());
        QCOMPARE(page->keyCheck().state, KeyCheck::State::Idle);
        QVERIFY(other.requests().isEmpty());
        QCOMPARE(m_store->memory.secrets.value(firstAccount), QStringLiteral("sk-first"));

        // Its own key is stored for it and sent to it.
        QTest::keyClicks(page->keyField(), QStringLiteral("sk-other"));
        // There is no Return here, so this waits through the delayed save and the check that
        // follows it.
        QTRY_COMPARE(page->keyCheck().state, KeyCheck::State::Works);
        // One request for a key typed character by character: the check follows the save, not each
        // keystroke.
        QCOMPARE(other.requests().size(), 1);
        QCOMPARE(other.requests().first().headers.value("authorization"), QByteArray("Bearer sk-other"));
        QCOMPARE(m_store->memory.secrets.value(Providers::keyAccount(Provider::OpenAICompatible, other.baseUrl().toString())),
                 QStringLiteral("sk-other"));
        QCOMPARE(m_store->memory.secrets.value(firstAccount), QStringLiteral("sk-first"));

        // Back to the first address: its key again, not the other one.
        const qsizetype firstRequests = m_server->requests().size();
        page->baseUrlField()->selectAll();
        QTest::keyClicks(page->baseUrlField(), m_server->baseUrl().toString());
        QTRY_COMPARE(page->keyField()->text(), QStringLiteral("sk-first"));
        QTRY_COMPARE(m_server->requests().size(), firstRequests + 1);
        QCOMPARE(m_server->requests().last().headers.value("authorization"), QByteArray("Bearer sk-first"));
        QCOMPARE(other.requests().size(), 1);
    }

    void keyringProblemsAreSaidPlainly_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("message");
        QTest::newRow("no keyring") << true
                                    << "The keyring isn't answering, so the API key can't be saved. Make sure your desktop's keyring (Secret Service) is running and unlocked, then enter the key again.";
        QTest::newRow("locked item") << false
                                     << "The keyring is locked or refused access, so the API key wasn't saved. Unlock it and enter the key again.";
    }

    void keyringProblemsAreSaidPlainly()
    {
        QFETCH(bool, offline);
        QFETCH(QString, message);
        auto page = openAIPage();
        QTRY_VERIFY(!page->isLoadingKey());
        // The faults begin only after the initial load, so what fails is the save. Each row turns
        // on one of the two: offline = true leaves refuseAdds false, and the other way round.
        m_store->memory.offline = offline;
        m_store->refuseAdds = !offline;
        typeKey(*page, QStringLiteral("sk-secret-value"));
        submit(*page);
        QTRY_COMPARE(page->keyCheck().state, KeyCheck::State::Keyring);
        QCOMPARE(page->checkLabel()->text(), message);
        QVERIFY(page->needsKey());
        // A key that could not be stored is not sent for checking either.
        QVERIFY(m_server->requests().isEmpty());
        // Nothing of the key reached the settings file.
        QFile settings(m_env->settingsFile());
        // A settings file that cannot be opened, for instance because none was written, holds no
        // key, so the check is skipped.
        if (settings.open(QIODevice::ReadOnly))
            QVERIFY(!settings.readAll().contains("sk-secret-value"));
    }

    void keyringDownWhenThePageOpens()
    {
        // Set before the page exists, so the very first lookup fails and the problem shows without
        // any typing.
        m_store->memory.offline = true;
        auto page = openAIPage();
        QTRY_VERIFY(!page->isLoadingKey());
        QCOMPARE(page->keyCheck().state, KeyCheck::State::Keyring);
        QVERIFY(page->checkLabel()->text().startsWith(QStringLiteral("The keyring isn't answering")));
        QVERIFY(page->needsKey());
        QVERIFY(m_server->requests().isEmpty());
    }

    void keyringAskingTheUserIsWaitedFor()
    {
        m_server->setDefaultReply(FakeAIServer::error(200, R"({"data":[{"id":"alpha"}]})"));
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        m_store->memory.secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), QStringLiteral("sk-stored"));
        // Set before the page starts, so its first lookup stays suspended until the timer fires.
        m_store->asksUser = true;
        m_store->answered.setSingleShot(true);
        auto page = openAIPage();
        QTRY_COMPARE(page->keyCheck().state, KeyCheck::State::WaitingForKeyring);
        QCOMPARE(page->checkLabel()->text(),
                 QStringLiteral("Waiting for the keyring: answer its window (create the wallet or enter its password) to go on."));
        QVERIFY(page->isLoadingKey());
        QVERIFY(!page->needsKey()); // not "add your key" while the keyring still asks

        // Cleared before the timer starts, so a further lookup would not wait again; the suspended
        // one is released by the timeout.
        m_store->asksUser = false;
        // Zero milliseconds means the next pass of the event loop, which the QTRY below runs.
        m_store->answered.start(0);
        QTRY_VERIFY(!page->isLoadingKey());
        QCOMPARE(page->keyField()->text(), QStringLiteral("sk-stored"));
        QTRY_COMPARE(page->keyCheck().state, KeyCheck::State::Works);
        QVERIFY(!page->needsKey());
    }

    // Walks through all three providers on one page, the first without a key, the second with one,
    // the third with an address and a model of its own.
    void switchingProviderShowsItsKeyAndModels()
    {
        m_store->memory.secrets.insert(QStringLiteral("gemini-api-key"), QStringLiteral("sk-gemini"));
        Preferences::setProvider(Provider::DeepSeek);
        AiPage page;
        page.show();
        page.start();
        QTRY_VERIFY(!page.isLoadingKey());
        QVERIFY(page.keyField()->text().isEmpty());
        QVERIFY(page.noKeyRow()->isVisible());
        QCOMPARE(page.keyLink()->accessibleName(), QStringLiteral("Get one on the DeepSeek platform"));
        QCOMPARE(page.modelPicker()->count(), 1);
        QCOMPARE(page.modelPicker()->itemText(0), QStringLiteral("deepseek-flash"));

        page.switchProvider(Provider::Gemini);
        QCOMPARE(SettingsStore::standard().string(Preferences::Keys::provider), std::optional(QStringLiteral("gemini")));
        QTRY_VERIFY(!page.isLoadingKey());
        QCOMPARE(page.keyField()->text(), QStringLiteral("sk-gemini"));
        QCOMPARE(page.storedKey(), QStringLiteral("sk-gemini"));
        QVERIFY(!page.noKeyRow()->isVisible());
        QCOMPARE(page.modelPicker()->count(), 2);
        QCOMPARE(page.modelPicker()->itemText(0), QStringLiteral("gemini-3.5-flash-lite（recommended）"));
        QCOMPARE(page.modelPicker()->itemText(1), QStringLiteral("gemini-3.1-flash-lite"));
        QVERIFY(!page.baseUrlField()->isVisibleTo(&page));

        // Choosing a model writes it through.
        Q_EMIT page.modelPicker()->activated(1);
        // The stored value is the model id and not the list text, which can carry a remark as the
        // first entry does. The signal is emitted by hand because a combo box sends activated()
        // only for a user's choice.
        QCOMPARE(SettingsStore::standard().string(QStringLiteral("geminiModel")), std::optional(QStringLiteral("gemini-3.1-flash-lite")));

        page.switchProvider(Provider::OpenAICompatible);
        QTRY_VERIFY(!page.isLoadingKey());
        QVERIFY(page.keyField()->text().isEmpty());
        QCOMPARE(page.keyCheck().state, KeyCheck::State::Idle);
        QVERIFY(page.baseUrlField()->isVisibleTo(&page));
        QVERIFY(!page.noKeyRow()->isVisible()); // no key page for an arbitrary service
        page.modelField()->setFocus();
        QTest::keyClicks(page.modelField(), QStringLiteral(" my-model "));
        // Typed with blanks around it and stored without them, at once.
        QCOMPARE(SettingsStore::standard().string(QStringLiteral("openAIModel")), std::optional(QStringLiteral("my-model")));
    }
};

// Creates the QApplication that the widgets and the key events need.
QTEST_MAIN(TestAiPage)
#include "tst_aipage.moc"
