// tavrin-wl-clipboard: keeps serving a Wayland clipboard that Tavrin owned after Tavrin has
// exited. A data-control selection lives only as long as the client that set it; this one
// sets its own with the same types and bytes, and ends as soon as another selection
// replaces it or the compositor goes away.
#include "platform/keeper/clipboardkeeping.h"

#include "wlr-data-control-unstable-v1-client.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include <vector>

using platform::ClipboardKeeping::Types;

namespace {

// The bytes of one type going to one reader, written as the pipe takes them.
struct Transfer {
    int fd = -1;
    QByteArray bytes;
    qsizetype done = 0;

    // False once finished: all written, or the reader gone (SIGPIPE is ignored).
    bool writeSome()
    {
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return false;
    }
};

struct Keeper {
    wl_display *display = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    zwlr_data_control_source_v1 *source = nullptr;
    Types types;
    bool cancelled = false;
    bool seatGone = false;
    std::vector<Transfer> transfers;

    void send(const char *mimeType, int fd)
    {
        const QString type = QString::fromUtf8(mimeType);
        for (const auto &[name, bytes] : std::as_const(types)) {
            if (name != type)
                continue;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            Transfer t{fd, bytes, 0};
            if (t.writeSome())
                transfers.push_back(std::move(t));
            else
                ::close(fd);
            return;
        }
        ::close(fd);
    }
};

const wl_registry_listener registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *k = static_cast<Keeper *>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !k->seat)
            k->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !k->manager)
            k->manager = static_cast<zwlr_data_control_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    },
    [](void *, wl_registry *, uint32_t) {},
};

const zwlr_data_control_device_v1_listener deviceListener = {
    // data_offer, selection: what others offer is not ours to read
    [](void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) { zwlr_data_control_offer_v1_destroy(offer); },
    [](void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *) {},
    // finished: the seat went away
    [](void *data, zwlr_data_control_device_v1 *) { static_cast<Keeper *>(data)->seatGone = true; },
    // primary_selection (version 2 only)
    [](void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *) {},
};

const zwlr_data_control_source_v1_listener sourceListener = {
    [](void *data, zwlr_data_control_source_v1 *, const char *mimeType, int32_t fd) { static_cast<Keeper *>(data)->send(mimeType, fd); },
    // cancelled: another selection replaced ours
    [](void *data, zwlr_data_control_source_v1 *) { static_cast<Keeper *>(data)->cancelled = true; },
};

// Serves until the source is cancelled or the compositor is gone; then finishes the
// transfers already begun, for a bounded time.
void serve(Keeper &k)
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> windDown;
    const int displayFd = wl_display_get_fd(k.display);
    bool connected = true;
    for (;;) {
        if (!windDown && (!connected || k.cancelled || k.seatGone))
            windDown = Clock::now() + std::chrono::seconds(5);
        if (windDown && (k.transfers.empty() || Clock::now() >= *windDown))
            return;
        std::vector<pollfd> fds;
        bool reading = false;
        if (!windDown) {
            while (wl_display_prepare_read(k.display) != 0) {
                if (wl_display_dispatch_pending(k.display) < 0)
                    return;
            }
            reading = true;
            const int flushed = wl_display_flush(k.display);
            if (flushed < 0 && errno != EAGAIN) {
                wl_display_cancel_read(k.display);
                return;
            }
            fds.push_back({displayFd, short(POLLIN | (flushed < 0 ? POLLOUT : 0)), 0});
        }
        for (const Transfer &t : k.transfers)
            fds.push_back({t.fd, POLLOUT, 0});
        int timeout = -1;
        if (windDown)
            timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(*windDown - Clock::now()).count()) + 1;
        const int r = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (r < 0 && errno != EINTR) {
            if (reading)
                wl_display_cancel_read(k.display);
            return;
        }
        std::size_t at = 0;
        if (reading) {
            const short events = r > 0 ? fds[0].revents : 0;
            ++at;
            if (events & (POLLIN | POLLERR | POLLHUP)) {
                if (wl_display_read_events(k.display) < 0)
                    connected = false;
            } else {
                wl_display_cancel_read(k.display);
            }
            if (connected && wl_display_dispatch_pending(k.display) < 0)
                connected = false;
        }
        if (r <= 0)
            continue;
        // New transfers come after the ones polled, which are the first fds.size() - at.
        const std::size_t polled = fds.size() - at;
        std::vector<Transfer> kept;
        for (std::size_t i = 0; i < k.transfers.size(); ++i) {
            Transfer &t = k.transfers[i];
            const bool ready = i < polled && fds[at + i].revents != 0;
            if (ready && !t.writeSome()) {
                ::close(t.fd);
                continue;
            }
            kept.push_back(std::move(t));
        }
        k.transfers = std::move(kept);
    }
}

} // namespace

int main()
{
    std::optional<Types> types = platform::ClipboardKeeping::receive();
    if (!types)
        return 2;

    Keeper k;
    k.types = std::move(*types);
    types.reset();
    k.display = wl_display_connect(nullptr);
    if (!k.display)
        return 1;
    wl_registry *registry = wl_display_get_registry(k.display);
    wl_registry_add_listener(registry, &registryListener, &k);
    if (wl_display_roundtrip(k.display) < 0 || !k.seat || !k.manager)
        return 1;
    k.device = zwlr_data_control_manager_v1_get_data_device(k.manager, k.seat);
    zwlr_data_control_device_v1_add_listener(k.device, &deviceListener, &k);
    k.source = zwlr_data_control_manager_v1_create_data_source(k.manager);
    zwlr_data_control_source_v1_add_listener(k.source, &sourceListener, &k);
    for (const auto &[name, bytes] : std::as_const(k.types))
        zwlr_data_control_source_v1_offer(k.source, name.toUtf8().constData());
    zwlr_data_control_device_v1_set_selection(k.device, k.source);
    // The compositor has handled the request once it answers the round trip: the selection
    // is ours then, unless another client's came right after.
    if (wl_display_roundtrip(k.display) < 0 || k.cancelled || k.seatGone)
        return 1;
    if (!platform::ClipboardKeeping::reportReady())
        return 1;
    serve(k);
    for (const Transfer &t : k.transfers)
        ::close(t.fd);
    return 0;
}
