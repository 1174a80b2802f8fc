/*
 * Maps each provider to its fixed strings: labels, keyring account, settings key and model names.
 * The switches have no default case, so a compiler can warn when a new provider is not handled; a
 * value outside the enum gives an empty result.
 */
#include "providers.h"

#include "core/strings.h"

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

// Existing keys are found by these names, so changing one leaves the stored key behind under the
// old account.
QString account(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("deepseek-api-key");
    case Provider::Gemini: return QStringLiteral("gemini-api-key");
    case Provider::OpenAICompatible: return QStringLiteral("openai-api-key");
    }
    return {};
}

// These must stay equal to the model names in Preferences::Keys, which migrate uses to move a
// model between providers.
QString modelKey(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("deepSeekModel");
    case Provider::Gemini: return QStringLiteral("geminiModel");
    case Provider::OpenAICompatible: return QStringLiteral("openAIModel");
    }
    return {};
}

// Order matters: defaultModel takes the first entry.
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
    return allowed.isEmpty() ? QString() : allowed.first();
}

} // namespace Providers
