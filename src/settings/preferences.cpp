/*
 * Wraps the typed store in getters that apply defaults and setters that normalise some values, and
 * builds an AI client from them and the keyring. The getters lean on each other: the address comes
 * from the provider, the key's account from provider and address, and clientTask() joins these
 * with the model. Two migration steps run from migrate(), the DeepSeek split first and the binding
 * of keys to addresses second. Each has its own marker in the store, set at its end, so a step
 * that stops early starts over on the next call.
 */
#include "preferences.h"

#include "keychain.h"

#include "core/settingsstore.h"
#include "core/textutil.h"

#include <buildconfig.h>

#include <QUrl>
#include <QUuid>

namespace Preferences {
namespace {

SettingsStore &store()
{
    return SettingsStore::standard();
}

using TextUtil::trimBlanks;

bool flag(const QString &key, bool fallback)
{
    return store().boolean(key).value_or(fallback);
}

QDateTime dateOr(const QString &key)
{
    return store().date(key).value_or(distantPast());
}

// Blocks until the lookup has finished, with an event loop running meanwhile. The migration needs
// the full status, because a missing key lets it go on while an unreadable one must stop it.
SecretStatus lookupNow(const QString &account)
{
    return QCoro::waitFor(Keychain::lookup(account));
}

/// Stores `key` under `account` and reads it back: whether the keyring kept it.
bool moveKey(const QString &key, const QString &account)
{
    // The comparison below decides the result. A missing item reads as empty, so moving an empty
    // key counts as kept. The source account is untouched here; callers clear it only after this
    // returned true.
    Keychain::write(key, account);
    return Keychain::read(account).value_or(QString()) == key;
}

} // namespace

Provider provider()
{
    // Two fallbacks lead to Gemini: no stored text, and text that names no known provider.
    const auto raw = store().string(Keys::provider);
    return raw ? Providers::fromRawValue(*raw).value_or(Provider::Gemini) : Provider::Gemini;
}

void setProvider(Provider provider)
{
    (void)store().setString(Keys::provider, Providers::rawValue(provider));
}

QString openAIBaseURL()
{
    // Trimming comes before the emptiness test, so a stored value of blanks alone also gives the
    // default address.
    const QString stored = trimBlanks(store().string(Keys::openAIBaseURL).value_or(QString()));
    return stored.isEmpty() ? QString::fromUtf8(BuildConfig::openAIBaseUrl) : stored;
}

void setOpenAIBaseURL(const QString &url)
{
    (void)store().setString(Keys::openAIBaseURL, trimBlanks(url));
}

QString model(Provider provider)
{
    const auto stored = store().string(Providers::modelKey(provider));
    switch (provider) {
    case Provider::OpenAICompatible: return trimBlanks(stored.value_or(QString()));
    case Provider::DeepSeek:
    case Provider::Gemini: {
        if (!stored)
            return Providers::defaultModel(provider);
        // Gemini's names are compared as stored: a padded name is not an allowed one.
        const QString name = provider == Provider::DeepSeek ? trimBlanks(*stored) : *stored;
        // With " deepseek-flash " stored, DeepSeek still gives "deepseek-flash". With "
        // gemini-3.1-flash-lite" stored, the leading space makes the lookup fail and Gemini's
        // default "gemini-3.5-flash-lite" is returned.
        return Providers::allowedModels(provider).contains(name) ? name : Providers::defaultModel(provider);
    }
    }
    return {};
}

void setModel(const QString &model, Provider provider)
{
    (void)store().setString(Providers::modelKey(provider), trimBlanks(model));
}

Shortcut shortcut(ShortcutAction action)
{
    const auto data = store().data(ShortcutActions::storageKey(action));
    if (data) {
        // Data that does not decode falls through to the default, just as missing data does.
        if (auto decoded = Shortcut::fromJson(*data))
            return *decoded;
    }
    return ShortcutActions::defaultShortcut(action);
}

void setShortcut(const Shortcut &shortcut, ShortcutAction action)
{
    (void)store().setData(ShortcutActions::storageKey(action), shortcut.toJson());
}

bool caretToolbar() { return flag(Keys::caretToolbar, true); }
bool readingToolbar() { return flag(Keys::readingToolbar, true); }
bool automaticUpdateChecks() { return flag(Keys::automaticUpdateChecks, true); }
bool anonymousStats() { return flag(Keys::anonymousStats, true); }
bool pinTranslationCard() { return flag(Keys::pinTranslationCard, false); }
bool loginItemEnabledOnce() { return flag(Keys::loginItemEnabledOnce, false); }
bool debugCaret() { return flag(Keys::debugCaret, false); }

QString uiLanguage()
{
    return store().string(Keys::uiLanguage).value_or(QStringLiteral("system"));
}

TranslateLanguage translateTarget()
{
    return Languages::language(store().string(Keys::translateTarget).value_or(QStringLiteral("EN")));
}

TranslateLanguage screenshotTarget()
{
    return Languages::language(store().string(Keys::screenshotTarget).value_or(QStringLiteral("ZH")));
}

// Only the code of the resolved language is stored, not the text the caller passed.
void setTranslateTarget(const QString &code)
{
    (void)store().setString(Keys::translateTarget, Languages::language(code).code);
}

void setScreenshotTarget(const QString &code)
{
    (void)store().setString(Keys::screenshotTarget, Languages::language(code).code);
}

QString installID()
{
    if (auto stored = store().string(Keys::installID))
        return *stored;
    // Made once and then kept: later calls return the stored text as it is, without checking its
    // form.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    (void)store().setString(Keys::installID, id);
    return id;
}

QDateTime distantPast()
{
    // A valid date rather than a null one, so comparisons and intervals work on it without a
    // special case: something not yet recorded simply looks very long ago.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime lastPing() { return dateOr(Keys::lastPing); }
QDateTime lastUpdateCheck() { return dateOr(Keys::lastUpdateCheck); }

std::optional<QString> notifiedUpdate()
{
    return store().string(Keys::notifiedUpdate);
}

qint64 pendingUses()
{
    return store().integer(Keys::pendingUses).value_or(0);
}

QString address(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QString::fromUtf8(BuildConfig::deepSeekBaseUrl);
    case Provider::Gemini: return AIClient::geminiBaseURL().toString();
    case Provider::OpenAICompatible: return openAIBaseURL();
    }
    return {};
}

QString keyAccount(Provider provider)
{
    // Computed anew from the current address, so after a change of the OpenAI-compatible base URL
    // this names another account and the key of the former address is no longer found.
    return Providers::keyAccount(provider, address(provider));
}

// The overrides are taken by value because a coroutine keeps its own copy of such parameters; a
// reference could dangle once the keyring read suspends it.
QCoro::Task<AIResult<AIClient>> clientTask(ClientOverrides overrides)
{
    const Provider p = overrides.provider.value_or(provider());
    QString baseText;
    // Gemini's address is fixed, so a base URL in the overrides is ignored for it.
    if (p == Provider::Gemini)
        baseText = address(p);
    else
        baseText = overrides.baseURL.value_or(address(p));

    QString key;
    // An override counts as soon as it is set, even to an empty text. Otherwise the account
    // follows `baseText`, including an overridden address, so a key kept for the configured
    // address is not picked up for a different one.
    if (overrides.apiKey)
        key = *overrides.apiKey;
    else
        key = (co_await Keychain::readTask(Providers::keyAccount(p, baseText))).value_or(QString());

    AIClient client;
    client.provider = p;
    client.apiKey = key;
    client.model = overrides.model.value_or(model(p));
    if (p == Provider::Gemini) {
        client.baseURL = AIClient::geminiBaseURL();
    } else {
        // The text is parsed only now, after the key was read; for an address that does not parse,
        // the account name was formed from its trimmed text.
        const auto url = AIClient::parseBaseURL(baseText);
        if (!url)
            co_return RewriteError::badEndpoint();
        client.baseURL = *url;
    }
    co_return client;
}

AIResult<AIClient> client(const ClientOverrides &overrides)
{
    return QCoro::waitFor(clientTask(overrides));
}

namespace {
// Compares whole host names, so a subdomain of `host` does not match. Case and one trailing dot,
// which marks a fully qualified name, make no difference.
bool isHostOf(const QString &address, const QString &host)
{
    if (address.isEmpty() || host.isEmpty())
        return false;
    // Older versions stored what the user typed; a bare "host/path" is read as https.
    QUrl url(address, QUrl::StrictMode);
    // The scheme test alone is not enough: in "host:8443/v1" the part before the colon can be
    // taken for a scheme. Without "://" the text is therefore parsed again with https in front.
    if (url.scheme().isEmpty() || !address.contains(QLatin1String("://")))
        url = QUrl(QStringLiteral("https://") + address, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    QString h = url.host(QUrl::FullyDecoded);
    if (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    return h.compare(host, Qt::CaseInsensitive) == 0;
}
} // namespace

namespace {
// Declared ahead because migrate() calls it before its definition.
void splitDeepSeekPreset();

/// Versions that kept one key per provider sent it wherever the address pointed; it
/// belongs to the address stored now. Only the OpenAI-compatible address can differ
/// from its provider's default.
void bindKeysToAddress()
{
    SettingsStore &s = store();
    if (s.boolean(Keys::keysBoundToAddress).value_or(false))
        return;
    const QString legacy = Providers::account(Provider::OpenAICompatible);
    const QString bound = keyAccount(Provider::OpenAICompatible);
    // For the default address both names are "openai-api-key": nothing has to move and only the
    // marker is set. Any other address adds a space and the address to the name.
    if (bound != legacy) {
        const SecretStatus old = lookupNow(legacy);
        if (old.ok()) {
            const SecretStatus existing = lookupNow(bound);
            // A key already stored for this address is kept and the old one is not copied over it.
            if (existing.code == SecretStatus::Code::NotFound) {
                if (!moveKey(old.secret, bound))
                    return;
            } else if (!existing.ok()) {
                return; // an item we cannot read: never overwrite it
            }
            // Reached only when the bound account holds a key, either confirmed by moveKey() or
            // found there before, so emptying the old account loses no sole copy.
            Keychain::write(QString(), legacy);
        } else if (old.code != SecretStatus::Code::NotFound) {
            return; // tried again at the next start
        }
    }
    (void)s.setBoolean(Keys::keysBoundToAddress, true);
}
} // namespace

void migrate()
{
    // Binding first would move the key from "openai-api-key" to an account named after the
    // DeepSeek address, where the split does not look for it.
    splitDeepSeekPreset();
    // After the split: it may have moved the key and removed a DeepSeek address.
    if (store().boolean(Keys::deepSeekPresetSplit).value_or(false))
        bindKeysToAddress();
}

namespace {
void splitDeepSeekPreset()
{
    SettingsStore &s = store();
    if (s.boolean(Keys::deepSeekPresetSplit).value_or(false))
        return;
    const QString deepSeekAccount = Providers::account(Provider::DeepSeek);
    const QString openAIAccount = Providers::account(Provider::OpenAICompatible);
    const QString deepSeekHost = QString::fromUtf8(BuildConfig::deepSeekHost);

    // An older layout with DeepSeek as its own provider: first turn it into the preset
    // layout, which the split below converts.
    if (s.string(Keys::provider) == QLatin1String("deepseek")) {
        // The outcome is kept in `dk` for the whole block: a missing key still lets the settings
        // be converted, while any other failure leaves them unchanged.
        const SecretStatus dk = lookupNow(deepSeekAccount);
        if (dk.ok()) {
            const SecretStatus existing = lookupNow(openAIAccount);
            if (existing.ok() && !existing.secret.isEmpty()) {
                // The OpenAI-compatible key wins; the split moves it to DeepSeek.
            } else if (existing.ok() || existing.code == SecretStatus::Code::NotFound) {
                // Also taken when the OpenAI-compatible item exists but is empty, since there is
                // no key to preserve then.
                if (!moveKey(TextUtil::trimmed(dk.secret), openAIAccount))
                    return;
            } else {
                return; // an item we cannot read: never overwrite it
            }
        } else if (dk.code != SecretStatus::Code::NotFound) {
            return;
        }
        // The provider is written last because it is the condition of this block. If an earlier
        // write fails, it still reads "deepseek" and the next run repeats the conversion.
        if (!s.setString(Keys::apiPreset, QStringLiteral("deepseek"))
            || !s.setString(Keys::openAIModel, QStringLiteral("deepseek-flash"))
            || !s.setString(Keys::provider, QStringLiteral("openai")))
            return;
        // Emptied only after the settings are stored, so a stop before this point leaves the key
        // under its first account.
        if (dk.ok())
            Keychain::write(QString(), deepSeekAccount);
    }

    const QString base = trimBlanks(s.string(Keys::openAIBaseURL).value_or(QString()));
    // The address outranks the preset: a DeepSeek host counts even if the preset names something
    // else. Otherwise a stored preset decides, so a different preset with an empty address gives
    // false. With neither preset nor address the result is true. After the block above the preset
    // is "deepseek", so the result is true as well.
    const bool pointsAtDeepSeek = isHostOf(base, deepSeekHost);
    const std::optional<QString> preset = s.string(Keys::apiPreset);
    bool isPreset = false;
    if (pointsAtDeepSeek)
        isPreset = true;
    else if (preset)
        isPreset = *preset == QLatin1String("deepseek");
    else
        isPreset = base.isEmpty();

    if (isPreset) {
        const SecretStatus ok = lookupNow(openAIAccount);
        if (ok.ok()) {
            // The copy is confirmed before the source is emptied; a failed move returns with the
            // source and the settings below still in place.
            if (!moveKey(TextUtil::trimmed(ok.secret), deepSeekAccount))
                return;
            Keychain::write(QString(), openAIAccount);
        } else if (ok.code != SecretStatus::Code::NotFound) {
            return;
        }
        const QString m = s.string(Keys::openAIModel).value_or(QString());
        // Other names are not carried over. A name with this prefix that is not on the allowed
        // list is copied, but model() then answers with the default.
        if (m.startsWith(QLatin1String("deepseek")) && !s.setString(Keys::deepSeekModel, trimBlanks(m)))
            return;
        if (!s.remove(Keys::openAIModel))
            return;
        if (pointsAtDeepSeek && !s.remove(Keys::openAIBaseURL))
            return;
        // provider() reads the store again and so sees what the block above wrote. A user of
        // Gemini keeps Gemini.
        if (provider() == Provider::OpenAICompatible && !s.setString(Keys::provider, QStringLiteral("deepseek")))
            return;
    }

    // The marker comes last and depends on the removal, so each early return above leaves the
    // split to be run again.
    if (s.remove(Keys::apiPreset))
        (void)s.setBoolean(Keys::deepSeekPresetSplit, true);
}

} // namespace

} // namespace Preferences
