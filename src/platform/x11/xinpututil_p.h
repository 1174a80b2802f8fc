#pragma once

#include "xcbutil_p.h"

#include <xcb/xinput.h>

#include <QtGlobal>

#include <optional>

namespace platform::x11 {

/// A connection of one's own with XInput 2.2 or later, for raw events on the root window.
struct XInputConnection {
    OwnConnection own;
    quint8 opcode = 0; ///< the extension's major opcode
};

/// Absent without a display or without XInput 2.2 (the connection is closed then).
inline std::optional<XInputConnection> openXInputConnection()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    const OwnConnection own = openConnection();
    if (!own.c)
        return std::nullopt;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(own.c, &xcb_input_id);
    // 2.2 announces that this client understands raw events delivered during grabs.
    Reply<xcb_input_xi_query_version_reply_t> version;
    if (ext && ext->present)
        version.reset(xcb_input_xi_query_version_reply(own.c, xcb_input_xi_query_version(own.c, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2)) {
        xcb_disconnect(own.c);
        return std::nullopt;
    }
    return XInputConnection{own, ext->major_opcode};
}

} // namespace platform::x11
