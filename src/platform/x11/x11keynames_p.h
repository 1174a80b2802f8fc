#pragma once

#include <QByteArray>
#include <QHash>

namespace platform::x11 {

/// The server's XKB key names and the keycodes they sit on (aliases resolved); empty
/// when the server has no XKB. Opens a short-lived connection of its own.
QHash<QByteArray, quint8> serverKeyNames();

} // namespace platform::x11
