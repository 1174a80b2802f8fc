/*
 * Fixed facts about each provider, looked up by switch, and the rule that names a key's keyring
 * account. That name depends on the address: two spellings that normalise to the same URL share an
 * account, and the default address uses the plain name.
 */
#include "providers.h"

#include "core/aiclient.h"
#include "core/strings.h"
#include "core/textutil.h"

#include <buildconfig.h>

namespace Providers {

QString englishLabel(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("DeepSeek");
    case Provider::Gemini: return QStringLiteral("Google");
    case Provider::OpenAICompatible: return QStringLiteral("OpenAI compatible");
    }
    return {};
}

QString chineseLabel(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("DeepSeek");
    case Provider::Gemini: return QStringLiteral("Google");
    case Provider::OpenAICompatible: return QStringLiteral("OpenAI 兼容");
    }
    return {};
}

QString label(Provider provider)
{
    return L::pick(chineseLabel(provider), englishLabel(provider));
}

// These names identify items already in users' keyrings; a changed name would leave the stored key
// unfound. The migration relies on them too.
QString account(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("deepseek-api-key");
    case Provider::Gemini: return QStringLiteral("gemini-api-key");
    case Provider::OpenAICompatible: return QStringLiteral("openai-api-key");
    }
    return {};
}

QString defaultAddress(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QString::fromUtf8(BuildConfig::deepSeekBaseUrl);
    case Provider::Gemini: return AIClient::geminiBaseURL().toString();
    case Provider::OpenAICompatible: return QString::fromUtf8(BuildConfig::openAIBaseUrl);
    }
    return {};
}

namespace {
QString normalAddress(const QString &address)
{
    // A parsed address is written back in encoded form, so the account name does not depend on how
    // the user spelled it.
    if (const auto url = AIClient::parseBaseURL(address))
        return url->toString(QUrl::FullyEncoded);
    // An address that does not parse still names where the key was given.
    return TextUtil::trimBlanks(address);
}
} // namespace

QString keyAccount(Provider provider, const QString &address)
{
    const QString normal = normalAddress(address);
    // The default goes through the same normalisation, otherwise a mere difference in spelling
    // would count as another address. An empty address also gives the plain account.
    if (normal.isEmpty() || normal == normalAddress(defaultAddress(provider)))
        return account(provider);
    return account(provider) + QLatin1Char(' ') + normal;
}

// Must stay equal to the model entries in Preferences::Keys, which the migration uses directly.
QString modelKey(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("deepSeekModel");
    case Provider::Gemini: return QStringLiteral("geminiModel");
    case Provider::OpenAICompatible: return QStringLiteral("openAIModel");
    }
    return {};
}

// Order matters: defaultModel() takes the first entry.
QStringList allowedModels(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return {QStringLiteral("deepseek-flash")};
    case Provider::Gemini: return {QStringLiteral("gemini-3.5-flash-lite"), QStringLiteral("gemini-3.1-flash-lite")};
    case Provider::OpenAICompatible: return {};
    }
    return {};
}

QString defaultModel(Provider provider)
{
    const QStringList allowed = allowedModels(provider);
    // The check is needed because first() must not be called on an empty list; the
    // OpenAI-compatible provider has no default.
    return allowed.isEmpty() ? QString() : allowed.first();
}

} // namespace Providers
