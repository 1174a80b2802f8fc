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
/// The address a provider's key goes to unless the user names another one.
QString defaultAddress(Provider provider);
/// The keyring account of the key for `address` (as the settings or the command line
/// give it): `account(provider)` for the provider's default address, else that account
/// followed by a space and the address in its normal form. A key is stored for the
/// address it was given for and read only for that address.
QString keyAccount(Provider provider, const QString &address);
/// The settings key of the provider's model: "deepSeekModel", "geminiModel", "openAIModel".
QString modelKey(Provider provider);
/// The model names a stored value may take; empty for free text.
QStringList allowedModels(Provider provider);
/// The model when none (or none allowed) is stored.
QString defaultModel(Provider provider);

} // namespace Providers
