#pragma once

#include "providers.h"
#include "shortcut.h"

#include "core/aiclient.h"
#include "core/languages.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

/**
 * The application's settings over the typed store (SettingsStore::standard()). Nothing
 * is cached: every read goes to the store and applies the default below when a key is
 * missing or holds a value of the wrong type; every write goes straight to the store.
 * The AI keys live in the keyring (Keychain); this only names their accounts.
 */
namespace Preferences {

/// Every settings key the application reads or writes.
namespace Keys {
inline const QString provider = QStringLiteral("provider");
inline const QString openAIBaseURL = QStringLiteral("openAIBaseURL");
inline const QString openAIModel = QStringLiteral("openAIModel");
inline const QString geminiModel = QStringLiteral("geminiModel");
inline const QString deepSeekModel = QStringLiteral("deepSeekModel");
inline const QString apiPreset = QStringLiteral("apiPreset");
inline const QString deepSeekPresetSplit = QStringLiteral("deepSeekPresetSplit");
inline const QString translateTarget = QStringLiteral("translateTarget");
inline const QString screenshotTarget = QStringLiteral("screenshotTarget");
inline const QString uiLanguage = QStringLiteral("uiLanguage");
inline const QString caretToolbar = QStringLiteral("caretToolbar");
inline const QString readingToolbar = QStringLiteral("readingToolbar");
inline const QString automaticUpdateChecks = QStringLiteral("automaticUpdateChecks");
inline const QString anonymousStats = QStringLiteral("anonymousStats");
inline const QString installID = QStringLiteral("installID");
inline const QString lastPing = QStringLiteral("lastPing");
inline const QString lastUpdateCheck = QStringLiteral("lastUpdateCheck");
inline const QString notifiedUpdate = QStringLiteral("notifiedUpdate");
inline const QString pendingUses = QStringLiteral("pendingUses");
inline const QString pinTranslationCard = QStringLiteral("pinTranslationCard");
inline const QString loginItemEnabledOnce = QStringLiteral("loginItemEnabledOnce");
inline const QString debugCaret = QStringLiteral("debugCaret");
inline const QString keysBoundToAddress = QStringLiteral("keysBoundToAddress");
} // namespace Keys

/// The stored provider; missing or unknown is Gemini.
Provider provider();
void setProvider(Provider provider);

/// The stored OpenAI-compatible base URL, spaces and tabs trimmed; the public OpenAI
/// base URL when that leaves nothing.
QString openAIBaseURL();
/// Stores `url` with spaces and tabs trimmed (an empty result is stored as such).
void setOpenAIBaseURL(const QString &url);

/// The provider's model: DeepSeek's and Gemini's only from their allowed lists (else the
/// default; DeepSeek's trimmed of spaces and tabs first, Gemini's as stored), the
/// OpenAI-compatible one as free text, trimmed (empty: none chosen).
QString model(Provider provider);
/// Stores `model` trimmed of spaces and tabs, unchecked, under the provider's model key.
void setModel(const QString &model, Provider provider);

/// The stored shortcut of `action`; its default when missing or undecodable.
Shortcut shortcut(ShortcutAction action);
void setShortcut(const Shortcut &shortcut, ShortcutAction action);

// Switches that are on unless stored off.
bool caretToolbar();
bool readingToolbar();
bool automaticUpdateChecks();
bool anonymousStats();
// Switches that are off unless stored on.
bool pinTranslationCard();
bool loginItemEnabledOnce();
bool debugCaret();

/// "system", "zh" or "en" as stored; "system" when missing.
QString uiLanguage();
/// The language of "translateTarget" (default "EN"), through Languages::language.
TranslateLanguage translateTarget();
/// The language of "screenshotTarget" (default "ZH"), through Languages::language.
TranslateLanguage screenshotTarget();
/// Store the canonical code of `code` (Languages::language(code).code).
void setTranslateTarget(const QString &code);
void setScreenshotTarget(const QString &code);

/// A random lower-case UUID, made and stored on the first read.
QString installID();
/// The stored dates; the distant past when missing.
QDateTime lastPing();
QDateTime lastUpdateCheck();
/// The distant past: 0001-01-01 00:00:00 UTC.
QDateTime distantPast();
std::optional<QString> notifiedUpdate();
qint64 pendingUses();

/// The address the provider's requests go to as the settings give it (DeepSeek's and
/// Gemini's are fixed), before it is checked.
QString address(Provider provider);
/// The keyring account of the provider's key for that address.
QString keyAccount(Provider provider);

/// What a caller (the command line) sets itself instead of taking it from the settings.
struct ClientOverrides {
    std::optional<Provider> provider;
    std::optional<QString> baseURL; ///< for DeepSeek and OpenAI-compatible services
    std::optional<QString> model;
    std::optional<QString> apiKey; ///< when set, the keyring is not asked
};

/// The AI client of the current provider: its base URL, its key from the keyring (empty
/// when there is none) and its model. Fails with `badEndpoint` when the DeepSeek or
/// OpenAI-compatible base URL is not an https URL with a host; an empty key or model is
/// left to the request to refuse.
/// The key is read only for the address the client will send it to: a key stored for
/// another address is not used.
AIResult<AIClient> client(const ClientOverrides &overrides = {});
QCoro::Task<AIResult<AIClient>> clientTask(ClientOverrides overrides = {});

/// Converts the settings of earlier versions once (DeepSeek reached through the
/// OpenAI-compatible provider becomes a provider of its own). Runs at every start until
/// it completes; a key that cannot be read or moved stops it without marking it done.
/// Also binds a key stored by a version that kept one key per provider to the address
/// in the settings, once.
void migrate();

} // namespace Preferences
