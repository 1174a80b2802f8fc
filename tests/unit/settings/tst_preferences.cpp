/*
 * Checks the preferences layer that sits on the settings store and the keychain: what is read when
 * a value is absent, damaged or of the wrong type, what the setters store, how client() combines
 * provider, address, model and key, and how migrate() carries older settings over. Before each
 * test row, init() installs a new TestEnvironment and an empty in-memory secret store, and
 * cleanup() takes them away again. The tests usually write raw values straight into the store,
 * past the setters, then call Preferences and look at both the result and the stored state. The
 * secret store has switches for failures, which the migration tests use to show that nothing is
 * lost half way.
 */
#include "core/settingsstore.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "testenvironment.h"

#include <buildconfig.h>

#include <QRegularExpression>
#include <QTest>

namespace {

using Settings = QHash<QString, SettingValue>;
using Secrets = QHash<QString, QString>;

// These three keep the tables short while the type stays visible, which matters because a value of
// the wrong type must read as the default.
SettingValue str(const QString &v) { return SettingValue::string(v); }
SettingValue boolean(bool v) { return SettingValue::boolean(v); }
SettingValue integer(qint64 v) { return SettingValue::integer(v); }

// The accounts under which the secret store files each provider's key; the tests fill and compare
// them directly.
const QString deepSeekAccount = QStringLiteral("deepseek-api-key");
const QString geminiAccount = QStringLiteral("gemini-api-key");
const QString openAIAccount = QStringLiteral("openai-api-key");

QDateTime someDate()
{
    // In UTC and without milliseconds, so that its ISO text is exactly 2025-03-04T05:06:07Z on a
    // machine in any time zone.
    return QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
}

/// One accessor's result as text, so that one table covers every key.
QString readAccessor(const QString &name)
{
    using namespace Preferences;
    auto yesNo = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // The provider is compared by its stored raw value, such as "gemini", and not by its
    // enumerator.
    if (name == QLatin1String("provider")) return Providers::rawValue(provider());
    if (name == QLatin1String("openAIBaseURL")) return openAIBaseURL();
    if (name == QLatin1String("caretToolbar")) return yesNo(caretToolbar());
    if (name == QLatin1String("readingToolbar")) return yesNo(readingToolbar());
    if (name == QLatin1String("automaticUpdateChecks")) return yesNo(automaticUpdateChecks());
    if (name == QLatin1String("anonymousStats")) return yesNo(anonymousStats());
    if (name == QLatin1String("pinTranslationCard")) return yesNo(pinTranslationCard());
    if (name == QLatin1String("loginItemEnabledOnce")) return yesNo(loginItemEnabledOnce());
    if (name == QLatin1String("debugCaret")) return yesNo(debugCaret());
    if (name == QLatin1String("uiLanguage")) return uiLanguage();
    if (name == QLatin1String("translateTarget")) return translateTarget().code;
    if (name == QLatin1String("screenshotTarget")) return screenshotTarget().code;
    if (name == QLatin1String("lastPing")) return lastPing().toString(Qt::ISODate);
    if (name == QLatin1String("lastUpdateCheck")) return lastUpdateCheck().toString(Qt::ISODate);
    // The marker keeps "nothing stored" apart from an empty stored string, which would otherwise
    // look the same as text.
    if (name == QLatin1String("notifiedUpdate")) return notifiedUpdate().value_or(QStringLiteral("(absent)"));
    if (name == QLatin1String("pendingUses")) return QString::number(pendingUses());
    if (name == QLatin1String("shortcut.translate")) return shortcut(ShortcutAction::Translate).display();
    if (name == QLatin1String("shortcut.screenshot")) return shortcut(ShortcutAction::Screenshot).display();
    // A key in the table without an accessor here ends the test program. qFatal does not return,
    // so no return statement has to follow.
    qFatal("no accessor %s", qPrintable(name));
}

// Turns a client result into one string: the base address on success, otherwise a word for the
// kind of error, so a table can hold both in one column.
QString outcome(const AIResult<AIClient> &r)
{
    if (r.ok())
        return r.value().baseURL.toString();
    const RewriteError *e = r.rewriteError();
    // The pointer is null when the failure is not a RewriteError, so it is tested before kind() is
    // called.
    return e && e->kind() == RewriteError::Kind::BadEndpoint ? QStringLiteral("badEndpoint") : QStringLiteral("other error");
}

} // namespace

// The full content of both stores at one moment. Migration moves data between keys and accounts,
// so it has to be judged on the two together.
struct MigrationState {
    Settings settings;
    Secrets secrets;
};
// The macro specialises a template of Qt's and therefore has to stand outside any namespace,
// before the first table uses the type.
Q_DECLARE_METATYPE(MigrationState)
Q_DECLARE_METATYPE(std::optional<SettingValue>)

class TestPreferences : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Shared with Keychain, so the tests can change secrets or switch on a failure in the very
    // object that Preferences reads through.
    std::shared_ptr<MemorySecretStore> m_secrets;

    SettingsStore &store() { return SettingsStore::standard(); }

    void put(const Settings &settings)
    {
        // A QVERIFY that fails in here returns only from put(); the test is marked as failed, but
        // its caller goes on.
        for (auto it = settings.begin(); it != settings.end(); ++it)
            QVERIFY(store().setValue(it.key(), it.value()));
    }

    // Copies the whole store, so that a comparison also finds keys that should have been removed
    // and not just wrong values.
    Settings everything()
    {
        Settings all;
        for (const QString &key : store().keys()) {
            // A key whose value does not come back is left out instead of being entered as empty.
            if (auto v = store().value(key))
                all.insert(key, *v);
        }
        return all;
    }

private Q_SLOTS:
    void init()
    {
        // The environment is set up before the secrets and is taken down after them in cleanup().
        m_env = std::make_unique<TestEnvironment>();
        m_secrets = std::make_shared<MemorySecretStore>();
        Keychain::setStore(m_secrets);
    }

    void cleanup()
    {
        // Keychain lets go first; otherwise its pointer would keep the old secret store alive past
        // this test.
        Keychain::setStore({});
        m_secrets.reset();
        m_env.reset();
    }

    void readTimeDefaults_data()
    {
        QTest::addColumn<QString>("key");
        // No value here leaves the key unset, which is not the same as storing an empty one.
        QTest::addColumn<std::optional<SettingValue>>("stored");
        QTest::addColumn<QString>("expected");
        const auto none = std::optional<SettingValue>();
        // What the date accessors give when there is no usable date: the first day of year 1,
        // earlier than any real check or ping.
        const QString distantPast = QStringLiteral("0001-01-01T00:00:00Z");

        QTest::newRow("provider missing") << "provider" << none << "gemini";
        QTest::newRow("provider openai") << "provider" << std::optional(str("openai")) << "openai";
        QTest::newRow("provider deepseek") << "provider" << std::optional(str("deepseek")) << "deepseek";
        // Raw values are compared with their case, so "OpenAI" is unknown and the default, gemini,
        // applies.
        QTest::newRow("provider unknown") << "provider" << std::optional(str("OpenAI")) << "gemini";
        QTest::newRow("provider wrong type") << "provider" << std::optional(integer(1)) << "gemini";
        QTest::newRow("base URL missing") << "openAIBaseURL" << none << BuildConfig::openAIBaseUrl;
        // Blanks and tabs alone count as no address, so the built-in one is used.
        QTest::newRow("base URL blanks") << "openAIBaseURL" << std::optional(str(" \t ")) << BuildConfig::openAIBaseUrl;
        QTest::newRow("base URL trimmed") << "openAIBaseURL" << std::optional(str("\t https://llm.example/v1 "))
                                          << "https://llm.example/v1";
        QTest::newRow("base URL wrong type") << "openAIBaseURL" << std::optional(boolean(true)) << BuildConfig::openAIBaseUrl;
        QTest::newRow("caret toolbar missing") << "caretToolbar" << none << "true";
        QTest::newRow("caret toolbar off") << "caretToolbar" << std::optional(boolean(false)) << "false";
        // Types are not converted: the string "false" is not a boolean, so the default true
        // stands. The integer rows for the reading toolbar and for the pin follow the same rule.
        QTest::newRow("caret toolbar as string") << "caretToolbar" << std::optional(str("false")) << "true";
        QTest::newRow("reading toolbar missing") << "readingToolbar" << none << "true";
        QTest::newRow("reading toolbar as integer") << "readingToolbar" << std::optional(integer(0)) << "true";
        QTest::newRow("update checks missing") << "automaticUpdateChecks" << none << "true";
        QTest::newRow("update checks off") << "automaticUpdateChecks" << std::optional(boolean(false)) << "false";
        QTest::newRow("stats missing") << "anonymousStats" << none << "true";
        QTest::newRow("stats off") << "anonymousStats" << std::optional(boolean(false)) << "false";
        QTest::newRow("pin missing") << "pinTranslationCard" << none << "false";
        QTest::newRow("pin on") << "pinTranslationCard" << std::optional(boolean(true)) << "true";
        QTest::newRow("pin as integer") << "pinTranslationCard" << std::optional(integer(1)) << "false";
        QTest::newRow("login item missing") << "loginItemEnabledOnce" << none << "false";
        QTest::newRow("debug caret missing") << "debugCaret" << none << "false";
        QTest::newRow("debug caret on") << "debugCaret" << std::optional(boolean(true)) << "true";
        QTest::newRow("ui language missing") << "uiLanguage" << none << "system";
        QTest::newRow("ui language zh") << "uiLanguage" << std::optional(str("zh")) << "zh";
        QTest::newRow("ui language wrong type") << "uiLanguage" << std::optional(boolean(true)) << "system";
        QTest::newRow("translate target missing") << "translateTarget" << none << "EN";
        QTest::newRow("translate target JA") << "translateTarget" << std::optional(str("JA")) << "JA";
        // A code outside the known languages falls back to this setting's own default, EN; the
        // screenshot target's default is ZH.
        QTest::newRow("translate target unknown") << "translateTarget" << std::optional(str("xx")) << "EN";
        QTest::newRow("screenshot target missing") << "screenshotTarget" << none << "ZH";
        QTest::newRow("screenshot target wrong type") << "screenshotTarget" << std::optional(SettingValue::data("ZH")) << "ZH";
        QTest::newRow("last ping missing") << "lastPing" << none << distantPast;
        QTest::newRow("last ping") << "lastPing" << std::optional(SettingValue::date(someDate())) << "2025-03-04T05:06:07Z";
        // The text is a valid date, but only a value stored as a date is accepted.
        QTest::newRow("last ping as string") << "lastPing" << std::optional(str("2025-03-04T05:06:07Z")) << distantPast;
        QTest::newRow("last update check missing") << "lastUpdateCheck" << none << distantPast;
        QTest::newRow("last update check as integer") << "lastUpdateCheck" << std::optional(integer(1700000000)) << distantPast;
        QTest::newRow("notified update missing") << "notifiedUpdate" << none << "(absent)";
        QTest::newRow("notified update") << "notifiedUpdate" << std::optional(str("1.4.0")) << "1.4.0";
        QTest::newRow("pending uses missing") << "pendingUses" << none << "0";
        QTest::newRow("pending uses") << "pendingUses" << std::optional(integer(7)) << "7";
        // No number is read out of a string, so "7" counts as 0 uses.
        QTest::newRow("pending uses as string") << "pendingUses" << std::optional(str("7")) << "0";
        QTest::newRow("translate shortcut missing") << "shortcut.translate" << none << "⇧⌘E";
        QTest::newRow("screenshot shortcut missing") << "shortcut.screenshot" << none << "⇧⌘2";
        // A shortcut is stored as JSON bytes. The modifiers 2304 are 2048 + 256, two bits that are
        // displayed as ⌥ and ⌘, in that order whatever the order of the JSON fields.
        QTest::newRow("translate shortcut stored") << "shortcut.translate"
                                                   << std::optional(SettingValue::data(R"({"key":"T","modifiers":2304,"keyCode":17})"))
                                                   << "⌥⌘T";
        // The JSON breaks off before its closing brace. The whole value is dropped in favour of
        // the default, and the key code 14 is not picked out of it.
        QTest::newRow("translate shortcut damaged") << "shortcut.translate" << std::optional(SettingValue::data("{\"keyCode\":14"))
                                                    << "⇧⌘E";
        // The JSON itself is complete, but it is stored as a string and not as data, so it is
        // ignored.
        QTest::newRow("translate shortcut as string") << "shortcut.translate"
                                                      << std::optional(str(R"({"keyCode":17,"modifiers":256,"key":"T"})"))
                                                      << "⇧⌘E";
    }

    void readTimeDefaults()
    {
        QFETCH(QString, key);
        QFETCH(std::optional<SettingValue>, stored);
        QFETCH(QString, expected);
        // Goes straight to the store, because the setters would not let most of these values
        // through in this form.
        if (stored)
            QVERIFY(store().setValue(key, *stored));
        QCOMPARE(readAccessor(key), expected);
        // Reading never repairs or removes what is stored.
        QCOMPARE(store().value(key), stored);
    }

    void writersStoreTheCanonicalForm()
    {
        Preferences::setOpenAIBaseURL(QStringLiteral(" \thttps://llm.example/v1\t "));
        QCOMPARE(store().string(QStringLiteral("openAIBaseURL")), QStringLiteral("https://llm.example/v1"));
        // Blanks are trimmed to an empty text, and reading that gives the built-in address again.
        // Clearing the field is thus the way back to the default.
        Preferences::setOpenAIBaseURL(QStringLiteral("  "));
        QCOMPARE(store().string(QStringLiteral("openAIBaseURL")), QString());
        QCOMPARE(Preferences::openAIBaseURL(), QString::fromUtf8(BuildConfig::openAIBaseUrl));

        // What is stored is the raw value "openai"; the enumerator's name does not appear in the
        // settings.
        Preferences::setProvider(Provider::OpenAICompatible);
        QCOMPARE(store().string(QStringLiteral("provider")), QStringLiteral("openai"));

        // The language code is checked on writing as well: "xx" is unknown, so EN is stored in its
        // place.
        Preferences::setTranslateTarget(QStringLiteral("xx"));
        QCOMPARE(store().string(QStringLiteral("translateTarget")), QStringLiteral("EN"));
        Preferences::setScreenshotTarget(QStringLiteral("JA"));
        QCOMPARE(store().string(QStringLiteral("screenshotTarget")), QStringLiteral("JA"));

        const Shortcut custom{17, Shortcut::option | Shortcut::command, QStringLiteral("T")};
        Preferences::setShortcut(custom, ShortcutAction::Screenshot);
        // The stored bytes are exactly those of toJson(), so the setter adds nothing around them.
        QCOMPARE(store().data(QStringLiteral("shortcut.screenshot")), custom.toJson());
        QCOMPARE(Preferences::shortcut(ShortcutAction::Screenshot), custom);
        // The two actions have separate keys; setting one leaves the other at its default.
        QCOMPARE(Preferences::shortcut(ShortcutAction::Translate), ShortcutActions::defaultShortcut(ShortcutAction::Translate));
    }

    void models_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<std::optional<SettingValue>>("stored");
        QTest::addColumn<QString>("expected");
        const auto none = std::optional<SettingValue>();
        QTest::newRow("deepseek missing") << Provider::DeepSeek << none << "deepseek-flash";
        // For DeepSeek the text is trimmed first and then looked up among the allowed models, so
        // this padded name is still found.
        QTest::newRow("deepseek padded") << Provider::DeepSeek << std::optional(str(" \tdeepseek-flash  ")) << "deepseek-flash";
        // Allowed names are a fixed choice for DeepSeek and Gemini; another name is replaced by
        // the default when read.
        QTest::newRow("deepseek not allowed") << Provider::DeepSeek << std::optional(str("deepseek-chat")) << "deepseek-flash";
        QTest::newRow("deepseek wrong type") << Provider::DeepSeek << std::optional(integer(3)) << "deepseek-flash";
        QTest::newRow("gemini missing") << Provider::Gemini << none << "gemini-3.5-flash-lite";
        QTest::newRow("gemini 3.1") << Provider::Gemini << std::optional(str("gemini-3.1-flash-lite")) << "gemini-3.1-flash-lite";
        // Gemini compares the text as stored. The leading blank makes it an unknown name, and the
        // default 3.5 model is returned instead of 3.1.
        QTest::newRow("gemini padded is not trimmed") << Provider::Gemini << std::optional(str(" gemini-3.1-flash-lite"))
                                                      << "gemini-3.5-flash-lite";
        QTest::newRow("gemini not allowed") << Provider::Gemini << std::optional(str("gemini-pro")) << "gemini-3.5-flash-lite";
        QTest::newRow("openai missing") << Provider::OpenAICompatible << none << "";
        // An OpenAI-compatible service can have models of any name, so there is no list to check
        // against and no default: nothing stored gives an empty string.
        QTest::newRow("openai free text trimmed") << Provider::OpenAICompatible << std::optional(str("\t my/model-1 "))
                                                  << "my/model-1";
        QTest::newRow("openai blanks") << Provider::OpenAICompatible << std::optional(str(" \t")) << "";
        // Trimming covers blanks and tabs only; a line break at the end stays part of the name.
        QTest::newRow("openai keeps new lines") << Provider::OpenAICompatible << std::optional(str("m\n")) << "m\n";
    }

    void models()
    {
        QFETCH(Provider, provider);
        QFETCH(std::optional<SettingValue>, stored);
        QFETCH(QString, expected);
        // Each provider has a model key of its own, so changing the provider does not lose the
        // model chosen for another.
        if (stored)
            QVERIFY(store().setValue(Providers::modelKey(provider), *stored));
        QCOMPARE(Preferences::model(provider), expected);
    }

    void setModelTrimsWithoutChecking()
    {
        // Checking is left to reading: "deepseek-chat" is stored without its blanks, although
        // model() then answers with the allowed default.
        Preferences::setModel(QStringLiteral("  deepseek-chat\t"), Provider::DeepSeek);
        QCOMPARE(store().string(QStringLiteral("deepSeekModel")), QStringLiteral("deepseek-chat"));
        QCOMPARE(Preferences::model(Provider::DeepSeek), QStringLiteral("deepseek-flash"));
        Preferences::setModel(QStringLiteral(" gpt-x "), Provider::OpenAICompatible);
        QCOMPARE(store().string(QStringLiteral("openAIModel")), QStringLiteral("gpt-x"));
    }

    void clientBaseURL_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<std::optional<SettingValue>>("base");
        QTest::addColumn<QString>("expected");
        const auto none = std::optional<SettingValue>();
        const QString bad = QStringLiteral("badEndpoint");
        QTest::newRow("openai default") << "openai" << none << BuildConfig::openAIBaseUrl;
        QTest::newRow("openai blanks") << "openai" << std::optional(str("  ")) << BuildConfig::openAIBaseUrl;
        // All slashes at the end are dropped, not just one, so that a path can be appended without
        // doubling them.
        QTest::newRow("openai three slashes") << "openai" << std::optional(str("https://llm.example/v1///"))
                                              << "https://llm.example/v1";
        // Trimming comes first, otherwise the blank would hide the last slash. The port and the
        // path are kept.
        QTest::newRow("openai blanks and slash") << "openai" << std::optional(str(" \thttps://llm.example:8443/api/ "))
                                                 << "https://llm.example:8443/api";
        // Only https is accepted. Plain http gives an error and does not fall back to the built-in
        // address, so the user's choice is never replaced unnoticed.
        QTest::newRow("openai http") << "openai" << std::optional(str("http://llm.example/v1")) << bad;
        // The scheme is compared as typed, so capitals are refused even though a URL parser would
        // treat them alike.
        QTest::newRow("openai upper-case scheme") << "openai" << std::optional(str("HTTPS://llm.example/v1")) << bad;
        QTest::newRow("openai no host") << "openai" << std::optional(str("https:///v1")) << bad;
        QTest::newRow("openai no scheme") << "openai" << std::optional(str("llm.example/v1")) << bad;
        QTest::newRow("openai not a URL") << "openai" << std::optional(str("https://exa mple.com")) << bad;
        // A value of the wrong type is treated as not stored, which leads to the default address
        // and not to badEndpoint.
        QTest::newRow("openai wrong type") << "openai" << std::optional(integer(443)) << BuildConfig::openAIBaseUrl;
        // The stored address belongs to the OpenAI-compatible provider alone; a bad one must not
        // block the others, which use their built-in addresses.
        QTest::newRow("gemini ignores a bad base URL") << "gemini" << std::optional(str("http://bad")) << BuildConfig::geminiBaseUrl;
        QTest::newRow("deepseek ignores a bad base URL") << "deepseek" << std::optional(str("http://bad"))
                                                         << BuildConfig::deepSeekBaseUrl;
    }

    void clientBaseURL()
    {
        QFETCH(QString, provider);
        QFETCH(std::optional<SettingValue>, base);
        QFETCH(QString, expected);
        QVERIFY(store().setString(QStringLiteral("provider"), provider));
        if (base)
            QVERIFY(store().setValue(QStringLiteral("openAIBaseURL"), *base));
        QCOMPARE(outcome(Preferences::client()), expected);
    }

    void clientKeyAndModel()
    {
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("deepseek")));
        m_secrets->secrets.insert(deepSeekAccount, QStringLiteral(" sk-deep \n"));
        // A second key is present, so the check on apiKey also shows that the account of the
        // chosen provider is the one read.
        m_secrets->secrets.insert(geminiAccount, QStringLiteral("sk-gem"));
        auto c = Preferences::client();
        QVERIFY(c.ok());
        QCOMPARE(c.value().provider, Provider::DeepSeek);
        QCOMPARE(c.value().apiKey, QStringLiteral(" sk-deep \n")); // passed on untrimmed
        QCOMPARE(c.value().model, QStringLiteral("deepseek-flash"));

        // No key, no model: not refused here (the request refuses them).
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("openai")));
        c = Preferences::client();
        QVERIFY(c.ok());
        QCOMPARE(c.value().apiKey, QString());
        QCOMPARE(c.value().model, QString());

        // A keyring that cannot be reached reads as no key.
        m_secrets->offline = true;
        // Gemini has a key in the store, "sk-gem", so an empty result here can come only from the
        // keyring being offline.
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("gemini")));
        c = Preferences::client();
        QVERIFY(c.ok());
        QCOMPARE(c.value().apiKey, QString());
    }

    void clientOverrides()
    {
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("openai")));
        // Stored on its own this address would be refused with badEndpoint, so a successful client
        // shows that the override is used before the stored one is judged.
        QVERIFY(store().setString(QStringLiteral("openAIBaseURL"), QStringLiteral("http://refused.example")));
        QVERIFY(store().setString(QStringLiteral("openAIModel"), QStringLiteral("stored-model")));
        m_secrets->offline = true; // an explicit key must not need the keyring

        Preferences::ClientOverrides o;
        // An overriding address goes through the same tidying as a stored one: its last slash is
        // gone in the result.
        o.baseURL = QStringLiteral("https://127.0.0.1:9/v1/");
        o.apiKey = QStringLiteral("sk-env");
        auto c = Preferences::client(o);
        QVERIFY(c.ok());
        QCOMPARE(c.value().baseURL, QUrl(QStringLiteral("https://127.0.0.1:9/v1")));
        QCOMPARE(c.value().apiKey, QStringLiteral("sk-env"));
        // Fields left unset in the overrides still come from the settings, here the stored model.
        QCOMPARE(c.value().model, QStringLiteral("stored-model"));

        // The same overrides are used again, so the address and the key from above still apply.
        o.provider = Provider::DeepSeek;
        o.model = QStringLiteral("flag-model");
        c = Preferences::client(o);
        QVERIFY(c.ok());
        QCOMPARE(c.value().provider, Provider::DeepSeek);
        // DeepSeek ignores the stored address, but an explicit one is honoured for it.
        QCOMPARE(c.value().baseURL, QUrl(QStringLiteral("https://127.0.0.1:9/v1")));
        QCOMPARE(c.value().model, QStringLiteral("flag-model"));

        o.provider = Provider::Gemini;
        c = Preferences::client(o);
        QVERIFY(c.ok());
        // For Gemini even an explicit address is passed over, and the built-in one is used.
        QCOMPARE(c.value().baseURL, AIClient::geminiBaseURL());
    }

    void installID()
    {
        // The first call creates the identifier and stores it, and later calls return the same
        // one. It has the usual UUID shape in lower-case hexadecimal, without braces.
        const QString first = Preferences::installID();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(first)
                    .hasMatch());
        QCOMPARE(Preferences::installID(), first);
        QCOMPARE(store().string(QStringLiteral("installID")), first);
    }

    void migration_data()
    {
        QTest::addColumn<MigrationState>("before");
        // Accounts whose secret cannot be read although the keyring answers. This must not be
        // treated like an account without a secret.
        QTest::addColumn<QSet<QString>>("unreadable");
        QTest::addColumn<bool>("offline");
        // With this set, a secret that is added does not read back, so a move that deletes the old
        // item without checking would lose the key.
        QTest::addColumn<bool>("dropAdds");
        QTest::addColumn<MigrationState>("after");

        const QString flag = QStringLiteral("deepSeekPresetSplit");
        const SettingValue done = boolean(true);
        const QSet<QString> none;
        // The three failures come last and are off by default, so an ordinary row needs just its
        // name and the two states.
        auto row = [&](const char *name, MigrationState before, MigrationState after, QSet<QString> unreadable = {},
                       bool offline = false, bool dropAdds = false) {
            QTest::newRow(name) << before << unreadable << offline << dropAdds << after;
        };

        row("fresh installation", {}, {{{flag, done}}, {}});
        // With the flag set the split is not done again: a leftover preset and a key that would
        // otherwise be moved both stay where they are.
        row("already done", {{{flag, done}, {"provider", str("openai")}, {"apiPreset", str("deepseek")}}, {{openAIAccount, "k"}}},
            {{{flag, done}, {"provider", str("openai")}, {"apiPreset", str("deepseek")}}, {{openAIAccount, "k"}}});
        // The provider was "openai" and the preset said DeepSeek. It becomes a provider of its
        // own: the model moves from openAIModel to deepSeekModel, " sk-1\n" moves to the DeepSeek
        // account as "sk-1", and the preset is removed.
        row("preset era",
            {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}, {"openAIModel", str("deepseek-chat")}},
             {{openAIAccount, " sk-1\n"}}},
            {{{"provider", str("deepseek")}, {"deepSeekModel", str("deepseek-chat")}, {flag, done}}, {{deepSeekAccount, "sk-1"}}});
        // Without a preset the host of the stored address decides. The address is then removed,
        // since DeepSeek's own is built in.
        row("preset era, DeepSeek base URL without preset",
            {{{"provider", str("openai")},
              {"openAIBaseURL", str(" https://api.deepseek.com/v1 ")},
              {"openAIModel", str("deepseek-reasoner")}},
             {{openAIAccount, "sk-2"}}},
            {{{"provider", str("deepseek")}, {"deepSeekModel", str("deepseek-reasoner")}, {flag, done}},
             {{deepSeekAccount, "sk-2"}}});
        // "gpt-4o" cannot be a DeepSeek model, so it is dropped and not moved to deepSeekModel.
        row("preset era, model of another service",
            {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}, {"openAIModel", str("gpt-4o")}}, {}},
            {{{"provider", str("deepseek")}, {flag, done}}, {}});
        // The provider, address and model stay, and only the preset goes. With this address the
        // key remains under the plain account name.
        row("another OpenAI-compatible service",
            {{{"provider", str("openai")},
              {"apiPreset", str("custom")},
              {"openAIBaseURL", str("https://api.openai.com/v1")},
              {"openAIModel", str("gpt-4o")}},
             {{openAIAccount, "sk-3"}}},
            {{{"provider", str("openai")},
              {"openAIBaseURL", str("https://api.openai.com/v1")},
              {"openAIModel", str("gpt-4o")},
              {flag, done}},
             {{openAIAccount, "sk-3"}}});
        // With a different address the key moves to an account named after both: the old name, a
        // space and the address. A key is thereby tied to the server it was entered for.
        row("another service without preset",
            {{{"provider", str("openai")}, {"openAIBaseURL", str("https://openrouter.example/api/v1")}}, {{openAIAccount, "sk-4"}}},
            {{{"provider", str("openai")}, {"openAIBaseURL", str("https://openrouter.example/api/v1")}, {flag, done}},
             {{openAIAccount + QStringLiteral(" https://openrouter.example/api/v1"), "sk-4"}}});
        // Only an address whose host is DeepSeek's is DeepSeek's; the name elsewhere in it is not.
        for (const char *address : {"https://api.deepseek.com.evil.example/v1", "https://proxy.example/api.deepseek.com/v1",
                                    "https://evil.example/?to=api.deepseek.com", "https://xapi.deepseek.com/v1",
                                    "https://api.deepseek.com@evil.example/v1"}) {
            // DeepSeek's name may be a prefix of the host, a part of the path or query, the end of
            // a longer host, or the user name before the @. In none of these is it the host
            // itself, so provider and model stay and the key is filed under the address.
            QTest::newRow(qPrintable(QStringLiteral("address merely naming DeepSeek: ") + QLatin1String(address)))
                << MigrationState{{{"provider", str("openai")}, {"openAIBaseURL", str(QLatin1String(address))}, {"openAIModel", str("deepseek-chat")}},
                                  {{openAIAccount, "sk-x"}}}
                << none << false << false
                << MigrationState{{{"provider", str("openai")}, {"openAIBaseURL", str(QLatin1String(address))}, {"openAIModel", str("deepseek-chat")}, {flag, done}},
                                  {{Providers::keyAccount(Provider::OpenAICompatible, QLatin1String(address)), "sk-x"}}};
        }
        // Host names are compared without regard to case and the port plays no part. There was no
        // model to move, so none is written.
        row("DeepSeek's host in capitals, with a port",
            {{{"provider", str("openai")}, {"openAIBaseURL", str("https://API.DeepSeek.com:443")}}, {{openAIAccount, "sk-y"}}},
            {{{"provider", str("deepseek")}, {flag, done}}, {{deepSeekAccount, "sk-y"}}});
        row("other preset with empty base URL", {{{"provider", str("openai")}, {"apiPreset", str("custom")}}, {{openAIAccount, "k"}}},
            {{{"provider", str("openai")}, {flag, done}}, {{openAIAccount, "k"}}});
        // A provider that already said deepseek had no model setting, so the default one is
        // written down, and the key is stored again without its blank and line break.
        row("old DeepSeek provider", {{{"provider", str("deepseek")}}, {{deepSeekAccount, " sk-5\n"}}},
            {{{"provider", str("deepseek")}, {"deepSeekModel", str("deepseek-flash")}, {flag, done}}, {{deepSeekAccount, "sk-5"}}});
        // With two keys present, the one from the OpenAI-compatible account replaces the old
        // DeepSeek key, and its former account is emptied.
        row("old DeepSeek provider, OpenAI-compatible key wins",
            {{{"provider", str("deepseek")}}, {{deepSeekAccount, "sk-old"}, {openAIAccount, "sk-open"}}},
            {{{"provider", str("deepseek")}, {"deepSeekModel", str("deepseek-flash")}, {flag, done}},
             {{deepSeekAccount, "sk-open"}}});
        // Having no key is no failure: the split is completed, and the Gemini key is not touched.
        row("old DeepSeek provider without keys", {{{"provider", str("deepseek")}}, {{geminiAccount, "sk-g"}}},
            {{{"provider", str("deepseek")}, {"deepSeekModel", str("deepseek-flash")}, {flag, done}}, {{geminiAccount, "sk-g"}}});
        // The flag stays unset when a key cannot be read, and so does everything else, which lets
        // a later start try the whole step again.
        row("old DeepSeek key unreadable", {{{"provider", str("deepseek")}}, {}}, {{{"provider", str("deepseek")}}, {}},
            {deepSeekAccount});
        // The DeepSeek key is readable, but the other item would take precedence if it exists. As
        // that cannot be known, nothing is decided yet.
        row("old DeepSeek key, OpenAI-compatible item unreadable", {{{"provider", str("deepseek")}}, {{deepSeekAccount, "sk-6"}}},
            {{{"provider", str("deepseek")}}, {{deepSeekAccount, "sk-6"}}}, {openAIAccount});
        row("preset key unreadable",
            {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}, {"openAIModel", str("deepseek-chat")}}, {}},
            {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}, {"openAIModel", str("deepseek-chat")}}, {}},
            {openAIAccount});
        // The key was written but does not come back, so the old item is kept and the settings are
        // left unchanged. Otherwise the only copy would be gone.
        row("moved key does not read back",
            {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}}, {{openAIAccount, "sk-7"}}},
            {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}}, {{openAIAccount, "sk-7"}}}, {}, false, true);
        row("old DeepSeek key does not carry over", {{{"provider", str("deepseek")}}, {{deepSeekAccount, "sk-8"}}},
            {{{"provider", str("deepseek")}}, {{deepSeekAccount, "sk-8"}}}, {}, false, true);
        // While the keyring is offline even the settings stay as they were; changing the provider
        // without its key would leave the user with a provider that has none.
        row("no keyring", {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}}, {{openAIAccount, "sk-9"}}},
            {{{"provider", str("openai")}, {"apiPreset", str("deepseek")}}, {{openAIAccount, "sk-9"}}}, {}, true);
        // Even with nothing to move the flag is not set, because an unreachable keyring cannot
        // show that there is no key.
        row("fresh installation without keyring", {}, {}, {}, true);
        // The flag as the string "true" does not count as done, so the migration runs and writes a
        // real boolean. The provider and the address have unusable types and are left as found,
        // while the preset is removed in any case.
        row("wrong types",
            {{{"provider", boolean(true)}, {"apiPreset", integer(3)}, {"openAIBaseURL", integer(1)}, {flag, str("true")}}, {}},
            {{{"provider", boolean(true)}, {"openAIBaseURL", integer(1)}, {flag, done}}, {}});
    }

    void migration()
    {
        QFETCH(MigrationState, before);
        QFETCH(QSet<QString>, unreadable);
        QFETCH(bool, offline);
        QFETCH(bool, dropAdds);
        QFETCH(MigrationState, after);
        // Once the split is done, stored keys are bound to their address in the same run.
        if (after.settings.contains(QStringLiteral("deepSeekPresetSplit")) && after.settings.value(QStringLiteral("deepSeekPresetSplit")) == boolean(true))
            after.settings.insert(QStringLiteral("keysBoundToAddress"), boolean(true));
        put(before.settings);
        // Filled directly and not through Keychain, so the failures switched on below cannot
        // affect the starting state.
        m_secrets->secrets = before.secrets;
        m_secrets->unreadable = unreadable;
        m_secrets->dropAdds = dropAdds;
        m_secrets->offline = offline;

        Preferences::migrate();

        // The whole stores are compared, so a leftover key or a secret that exists twice fails the
        // row.
        QCOMPARE(everything(), after.settings);
        QCOMPARE(m_secrets->secrets, after.secrets);
        // A second run changes nothing more.
        Preferences::migrate();
        // The failures are still switched on in the second run, so this also shows that repeated
        // failed attempts do no damage.
        QCOMPARE(everything(), after.settings);
        QCOMPARE(m_secrets->secrets, after.secrets);
    }

    void migratedPresetModelIsNotAllowed()
    {
        // Migration moves the old model name as it is, without asking whether it is still allowed.
        put({{QStringLiteral("provider"), str("openai")},
             {QStringLiteral("apiPreset"), str("deepseek")},
             {QStringLiteral("openAIModel"), str("deepseek-chat")}});
        Preferences::migrate();
        QCOMPARE(Preferences::provider(), Provider::DeepSeek);
        // The stored "deepseek-chat" is rejected only on reading, so the user gets the default
        // model without another migration step.
        QCOMPARE(Preferences::model(Provider::DeepSeek), QStringLiteral("deepseek-flash"));
    }
};

// Preferences are tested without any window, so the main function with a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
