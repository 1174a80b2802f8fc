#pragma once

#include "platform/screengrabber.h"

#include <QDBusConnection>

#include <chrono>
#include <memory>

namespace platform::wayland {

/// How long the Screenshot portal may take to answer before the capture gives up: long
/// enough for the user to read the desktop's own question the first time (GNOME asks
/// whether applications may take screenshots). A late answer's file is still deleted.
inline constexpr std::chrono::milliseconds portalAnswerTime{30000};

/// Screenshots through the desktop's Screenshot portal (org.freedesktop.portal.Screenshot,
/// without its dialog) on `bus`: the portal's file is read, deleted at once and cut into
/// QGuiApplication's screens. Permission is the portal's permission store's answer for
/// applications without a sandbox.
std::unique_ptr<ScreenGrabber> createPortalScreenGrabber(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                                         std::chrono::milliseconds answerWithin = portalAnswerTime);

} // namespace platform::wayland
