/*
 * Maps providers to their stored strings and back; the reverse lookup tries `rawValue` on each
 * entry of `all`, so both directions share one table.
 */
#include "provider.h"

namespace Providers {

QString rawValue(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("deepseek");
    case Provider::Gemini: return QStringLiteral("gemini");
    case Provider::OpenAICompatible: return QStringLiteral("openai");
    }
    return {};
}

std::optional<Provider> fromRawValue(const QString &raw)
{
    for (Provider p : all) {
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

} // namespace Providers
