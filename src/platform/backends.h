#pragma once

#include "platform.h"

namespace platform {

/// The backends this build carries, in the order the factory tries them.
QList<Backend> compiledBackends();

/// The platform of this session from the backends this build carries (see
/// `createPlatform(const QList<Backend> &)`). Never returns null.
std::unique_ptr<Platform> createPlatform();

} // namespace platform
