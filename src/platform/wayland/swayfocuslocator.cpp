/*
 * Asks sway over its IPC socket for the window tree and turns the focused node into a window
 * frame, pid and X11 flag. Each query opens its own connection, sends one framed request and
 * blocks until the whole reply is in or time runs out. The JSON is then searched for the focus,
 * and the frame is converted from layout to screen space last, so the tree parsing itself needs no
 * socket. Any failure on the way gives an absent result.
 */
#include "swayfocuslocator.h"

#include "waylandfocuslocator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QtEndian>

namespace platform::wayland {

namespace {
constexpr int answerTimeoutMs = 500;
const QByteArray magic("i3-ipc");

// Missing keys read as 0, so a node without the rectangle gives an empty one.
QRectF rectOf(const QJsonObject &o)
{
    return QRectF(o.value(QLatin1String("x")).toDouble(), o.value(QLatin1String("y")).toDouble(),
                  o.value(QLatin1String("width")).toDouble(), o.value(QLatin1String("height")).toDouble());
}

// Depth first, the node itself before its children and tiled ones before floating; a missing list
// reads as empty, which ends the recursion at a leaf.
std::optional<QJsonObject> findFocused(const QJsonObject &node)
{
    if (node.value(QLatin1String("focused")).toBool())
        return node;
    for (const char *list : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(list)).toArray()) {
            if (std::optional<QJsonObject> found = findFocused(child.toObject()))
                return found;
        }
    }
    return std::nullopt;
}
} // namespace

SwayFocusLocator::SwayFocusLocator(QString socketPath) : m_socket(std::move(socketPath)) {}

std::optional<QByteArray> SwayFocusLocator::request(quint32 type, const QByteArray &payload) const
{
    if (m_socket.isEmpty())
        return std::nullopt;
    QLocalSocket socket;
    socket.connectToServer(m_socket);
    if (!socket.waitForConnected(answerTimeoutMs))
        return std::nullopt;
    QByteArray message = magic;
    quint32 header[2] = {qToLittleEndian(quint32(payload.size())), qToLittleEndian(type)};
    // sway speaks the host's byte order; every machine it runs on here is little-endian.
    message.append(reinterpret_cast<const char *>(header), sizeof header);
    message.append(payload);
    socket.write(message);
    // One deadline covers the whole reply, however many pieces it comes in; connecting has its own
    // bound before it.
    QDeadlineTimer deadline(answerTimeoutMs);
    QByteArray reply;
    const qsizetype headerSize = magic.size() + 8;
    while (true) {
        if (reply.size() >= headerSize) {
            const quint32 length = qFromLittleEndian<quint32>(reply.constData() + magic.size());
            if (!reply.startsWith(magic))
                return std::nullopt;
            // The stream may split anywhere, so the length counts only once the 14 header bytes
            // are in: a payload of 20 bytes is complete at 34.
            if (reply.size() >= headerSize + qsizetype(length))
                return reply.mid(headerSize, length);
        }
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState)
            return std::nullopt;
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
        reply.append(socket.readAll());
    }
}

std::optional<FocusedWindow> SwayFocusLocator::focusedView(const QJsonObject &tree)
{
    const std::optional<QJsonObject> focused = findFocused(tree);
    if (!focused)
        return std::nullopt;
    const QString type = focused->value(QLatin1String("type")).toString();
    if (type != QLatin1String("con") && type != QLatin1String("floating_con"))
        return std::nullopt;
    FocusedWindow window;
    // The rect is the view with its borders; the title bar (deco_rect) stands above it.
    const QRectF rect = rectOf(focused->value(QLatin1String("rect")).toObject());
    const qreal title = rectOf(focused->value(QLatin1String("deco_rect")).toObject()).height();
    // Only the top edge moves: y 100, height 500 and a title of 24 give y 76, height 524.
    window.frame = rect.adjusted(0, -title, 0, 0);
    window.pid = qint64(focused->value(QLatin1String("pid")).toDouble());
    const QString shell = focused->value(QLatin1String("shell")).toString();
    // Without a shell the field keeps its default instead of claiming a native client.
    if (!shell.isEmpty())
        window.isX11Client = shell == QLatin1String("xwayland");
    return window;
}

std::optional<FocusedWindow> SwayFocusLocator::focusedWindow()
{
    constexpr quint32 getTree = 4;
    const std::optional<QByteArray> reply = request(getTree);
    if (!reply)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*reply);
    if (!doc.isObject())
        return std::nullopt;
    std::optional<FocusedWindow> window = focusedView(doc.object());
    // A window of this very process is not reported as the focus.
    if (window && window->pid == QCoreApplication::applicationPid())
        return std::nullopt;
    if (window)
        window->frame = layoutToScreenSpace(window->frame);
    return window;
}

} // namespace platform::wayland
