#pragma once

#include "core/provider.h"

#include <QString>
#include <QStringList>

/// What the settings know about each provider, beside its raw value (core/provider.h).
namespace Providers {

/// The provider picker's label in the interface language.
QString label(Provider provider);
QString englishLabel(Provider provider);
QString chineseLabel(Provider provider);
/// The keyring account of the provider's key: "deepseek-api-key", "gemini-api-key",
/// "openai-api-key".
QString account(Provider provider);
/// The settings key of the provider's model: "deepSeekModel", "geminiModel", "openAIModel".
QString modelKey(Provider provider);
/// The model names a stored value may take; empty for free text.
QStringList allowedModels(Provider provider);
/// The model when none (or none allowed) is stored.
QString defaultModel(Provider provider);

} // namespace Providers
