#pragma once

#include <QByteArray>
#include <QList>

#include <wayland-client.h>

#include <cstdint>

/// A Wayland connection of a suite's own to the session's compositor ($WAYLAND_DISPLAY),
/// with the globals it offers listed once: a suite binds what it drives (a second keyboard,
/// KWin's fake input) without writing the registry dance again. Whatever was bound goes
/// with the connection.
class WaylandGlobals
{
public:
    WaylandGlobals()
    {
        m_display = wl_display_connect(nullptr);
        if (!m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        static const wl_registry_listener listener = {
            [](void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
                static_cast<WaylandGlobals *>(data)->m_globals.append({name, QByteArray(interface), version});
            },
            [](void *, wl_registry *, uint32_t) {},
        };
        wl_registry_add_listener(m_registry, &listener, this);
        wl_display_roundtrip(m_display);
    }
    ~WaylandGlobals()
    {
        if (!m_display)
            return;
        wl_display_roundtrip(m_display);
        for (auto it = m_bound.crbegin(); it != m_bound.crend(); ++it)
            wl_proxy_destroy(*it);
        wl_registry_destroy(m_registry);
        wl_display_disconnect(m_display);
    }
    WaylandGlobals(const WaylandGlobals &) = delete;
    WaylandGlobals &operator=(const WaylandGlobals &) = delete;

    /// The first global of `interface` at `version` or later, bound at `version`; null
    /// when the compositor has none.
    template <typename T>
    T *bind(const wl_interface &interface, uint32_t version)
    {
        for (const Global &g : std::as_const(m_globals)) {
            if (g.interface == interface.name && g.version >= version) {
                auto *proxy = static_cast<wl_proxy *>(wl_registry_bind(m_registry, g.name, &interface, version));
                m_bound.append(proxy);
                return reinterpret_cast<T *>(proxy);
            }
        }
        return nullptr;
    }

    /// Waits until the compositor has handled every request sent so far.
    bool roundtrip() { return m_display && wl_display_roundtrip(m_display) >= 0; }
    bool isConnected() const { return m_display && wl_display_get_error(m_display) == 0; }

private:
    struct Global {
        uint32_t name;
        QByteArray interface;
        uint32_t version;
    };
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    QList<Global> m_globals;
    QList<wl_proxy *> m_bound;
};
