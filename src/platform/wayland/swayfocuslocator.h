#pragma once

#include "platform/focuslocator.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace platform::wayland {

/// The focused window from sway's IPC (sway-ipc(7)): GET_TREE's focused view, its rect
/// with its title bar. sway tells nothing of the pointer.
class SwayFocusLocator final : public FocusLocator
{
public:
    explicit SwayFocusLocator(QString socketPath);

    std::optional<FocusedWindow> focusedWindow() override;
    std::optional<QPointF> pointer() override { return std::nullopt; }
    bool isAvailable() const override { return !m_socket.isEmpty(); }

    /// The reply's payload of one request of `type` (4 is GET_TREE); absent when sway does
    /// not answer within the bound.
    std::optional<QByteArray> request(quint32 type, const QByteArray &payload = {}) const;
    /// The focused view in a GET_TREE answer, in the compositor's layout; absent when the
    /// focus is on a workspace or nothing.
    static std::optional<FocusedWindow> focusedView(const QJsonObject &tree);

private:
    QString m_socket;
};

} // namespace platform::wayland
