#pragma once

#include <QString>

#include <array>
#include <optional>

/// The AI services, stored by raw value under "provider".
enum class Provider { DeepSeek, Gemini, OpenAICompatible };

namespace Providers {
inline constexpr std::array<Provider, 3> all = {Provider::DeepSeek, Provider::Gemini, Provider::OpenAICompatible};

/// "deepseek", "gemini" or "openai".
QString rawValue(Provider provider);
/// The provider of a stored string; absent for anything else.
std::optional<Provider> fromRawValue(const QString &raw);
} // namespace Providers
