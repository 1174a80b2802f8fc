/*
 * Gives the Wayland clipboard a pasteboard interface through the wlr data-control protocol, on a
 * display connection of its own. The compositor's events reach the listeners in Private, which
 * keep the current offer, its types and a change count. The public calls first pump that
 * connection without waiting and then answer from this state. Reading another client's data goes
 * through a pipe with a deadline. Writing publishes a source whose bytes stay in this process and
 * are sent each time a client asks. Because such contents end with the process,
 * handOverBeforeExit() passes them to a keeper process.
 */
#include "datacontrolpasteboard.h"

#include "waylandclipboardkeeper.h"

#include "core/caretlog.h"
#include "platform/firstitemreads.h"

#include "wlr-data-control-unstable-v1-client.h"

#include <QHash>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace platform::wayland {

namespace {

const QString utf8String = QStringLiteral("UTF8_STRING");

// What X clients list beside the data (an X owner bridged by Xwayland may pass them on).
bool isPseudoType(const QString &type)
{
    static const QStringList pseudo = {QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), QStringLiteral("MULTIPLE"),
                                       QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"), QStringLiteral("INSERT_SELECTION"),
                                       QStringLiteral("INSERT_PROPERTY")};
    return pseudo.contains(type);
}

// Returns the earlier of the caller's deadline and requestCap from now. With a cap of 2 s, for
// example, a deadline 500 ms away is kept, while one 10 s away or one that never expires becomes 2
// s. receive() blocks its thread and relies on getting a finite deadline from here.
QDeadlineTimer capped(QDeadlineTimer deadline)
{
    const QDeadlineTimer cap(DataControlPasteboard::requestCap);
    return deadline.isForever() || deadline.deadline() > cap.deadline() ? cap : deadline;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the process:
// blocked for the write, and one it raised is taken back.
ssize_t writeWithoutSignal(int fd, const char *data, size_t size)
{
    sigset_t pipeSet;
    sigset_t old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
        const timespec none{};
        sigtimedwait(&pipeSet, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls after the write may change errno, and writeSome() decides by it whether to retry,
    // wait or give up.
    errno = error;
    return n;
}

// The bytes of one type going to one reader, written as the pipe takes them.
struct Transfer {
    // Owned by the transfer and closed with it; the close is what tells the reader that the data
    // is complete.
    int fd = -1;
    QByteArray bytes;
    qsizetype done = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Transfer()
    {
        // The notifier goes before the descriptor it watches is closed, so that it never watches a
        // closed number or one that has been reused.
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }

    // False once finished (all written, or the reader gone).
    bool writeSome()
    {
        // Writes until everything is out or the pipe is full. With 100000 bytes and a pipe that
        // holds 65536, the first write leaves done at 65536, the next one gets EAGAIN and the
        // result is true; a later call sends the remaining 34464 and returns false. Any error
        // other than EINTR or a full pipe also ends the transfer.
        while (done < bytes.size()) {
            const ssize_t n = writeWithoutSignal(fd, bytes.constData() + done, size_t(bytes.size() - done));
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

} // namespace

struct DataControlPasteboard::Private {
    DataControlPasteboard *q = nullptr;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    // Offers introduced by the compositor, with the types listed so far.
    QHash<zwlr_data_control_offer_v1 *, QStringList> offers;
    // The offer now on the clipboard, null when there is none. It is taken out of `offers` when it
    // becomes the selection, so each offer is held in one place and destroyed once.
    zwlr_data_control_offer_v1 *selection = nullptr;
    QStringList selectionTypes;

    // Ours while it is the selection (until cancelled), with what it serves.
    zwlr_data_control_source_v1 *source = nullptr;
    // Kept in step with `source`: filled when a source is published, and emptied when it is
    // cancelled or the clipboard is cleared.
    QList<std::pair<QString, QByteArray>> sourceTypes;
    bool selectionIsOurs = false;
    // Selection events still to come for our own set_selection requests.
    int ownPending = 0;
    // Grows by one for each change, ours or foreign. The selection announced at binding counts
    // too, so it need not be 0 after construction.
    qint64 count = 0;
    std::vector<std::unique_ptr<Transfer>> transfers;

    static const wl_registry_listener registryListener;
    static const zwlr_data_control_device_v1_listener deviceListener;
    static const zwlr_data_control_offer_v1_listener offerListener;
    static const zwlr_data_control_source_v1_listener sourceListener;

    ~Private()
    {
        // The notifier watches the display's descriptor and the proxies belong to the connection,
        // so all of them have to go before wl_display_disconnect().
        notifier.reset();
        transfers.clear();
        if (source)
            zwlr_data_control_source_v1_destroy(source);
        for (auto it = offers.cbegin(); it != offers.cend(); ++it)
            zwlr_data_control_offer_v1_destroy(it.key());
        if (selection)
            zwlr_data_control_offer_v1_destroy(selection);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // False without a compositor, without a seat or data-control manager to bind, after the device
    // was finished, and after a connection error, which libwayland treats as final.
    bool usable() const { return display && device && wl_display_get_error(display) == 0; }

    // Handles what the compositor has sent, without waiting for more.
    void pump()
    {
        if (!display || wl_display_get_error(display) != 0)
            return;
        // wl_display_prepare_read() fails as long as events are queued, so these are dispatched
        // first. Once it succeeds it must be paired with either a read or a cancel, which is why
        // both outcomes of the poll below make a call.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return;
        }
        wl_display_flush(display);
        // A zero timeout makes this a mere look: reading events with nothing there could block.
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        // Reading only queues the events; the listeners run here.
        wl_display_dispatch_pending(display);
    }

    // Our own selection change: counted here, once; the compositor's echo of it is not.
    // The source it replaces goes after it: destroyed first, it would empty the clipboard
    // for a moment, and clipboard managers "repair" an empty clipboard from their history.
    void setSelection(zwlr_data_control_source_v1 *newSource, zwlr_data_control_source_v1 *replaced)
    {
        ++count;
        ownPending = 1;
        zwlr_data_control_device_v1_set_selection(device, newSource);
        if (replaced)
            zwlr_data_control_source_v1_destroy(replaced);
        // The compositor handles the request before answering the round trip, so its
        // selection event (if it sends us one) has come by then.
        wl_display_roundtrip(display);
        // Reset even if no echo came, or the next foreign selection would be taken for ours and
        // not counted.
        ownPending = 0;
        // The round trip may already have delivered a cancellation, which sets `source` to null.
        // The null check also covers clearing, where both pointers are null and nothing is ours.
        selectionIsOurs = source != nullptr && newSource == source;
    }

    // Takes ownership of `fd`. The descriptor is made non-blocking because a slow reader would
    // otherwise stall this thread. What fits into the pipe at once is written right away, and only
    // a remainder needs a notifier. The transfer holds its own QByteArray, so replacing the
    // clipboard meanwhile does not disturb it.
    void startTransfer(int fd, const QByteArray &bytes)
    {
        auto t = std::make_unique<Transfer>();
        t->fd = fd;
        t->bytes = bytes;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (!t->writeSome())
            return;
        t->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        Transfer *raw = t.get();
        QObject::connect(t->notifier.get(), &QSocketNotifier::activated, q, [this, raw] {
            if (raw->writeSome())
                return;
            std::erase_if(transfers, [raw](const auto &each) { return each.get() == raw; });
        });
        transfers.push_back(std::move(t));
    }

    // Asks the owner of the current selection for one type and blocks until it closes its end of
    // the pipe. Absent on an error or when the deadline passes, even if some bytes had arrived; an
    // owner that sends nothing and closes gives an empty array instead. `selection` must not be
    // null.
    std::optional<QByteArray> receive(const QString &type, QDeadlineTimer deadline)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return std::nullopt;
        // The write end travels to the owner. Our copy is closed right after, since the read below
        // would never see the end of the data while we held it open.
        zwlr_data_control_offer_v1_receive(selection, type.toUtf8().constData(), fds[1]);
        ::close(fds[1]);
        // Requests are only buffered until flushed, and nothing in the loop below would send this
        // one.
        wl_display_flush(display);
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            // Taken anew on each pass, so the deadline covers the whole transfer and not each
            // chunk.
            const qint64 left = deadline.remainingTime();
            const int ready = ::poll(&p, 1, int(qMin<qint64>(left, 60000)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                ::close(fds[0]);
                return std::nullopt;
            }
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ::close(fds[0]);
                return std::nullopt;
            }
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
        ::close(fds[0]);
        return bytes;
    }
};

// Binds the first seat and the first data-control manager announced; further ones are ignored. The
// manager is bound at version 2 at most: a compositor offering 1 gives 1, one offering 3 gives 2.
const wl_registry_listener DataControlPasteboard::Private::registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *d = static_cast<Private *>(data);
        const QByteArray iface(interface);
        if (iface == wl_seat_interface.name && !d->seat)
            d->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (iface == zwlr_data_control_manager_v1_interface.name && !d->manager)
            d->manager = static_cast<zwlr_data_control_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, qMin<uint32_t>(version, 2)));
    },
    [](void *, wl_registry *, uint32_t) {},
};

const zwlr_data_control_device_v1_listener DataControlPasteboard::Private::deviceListener = {
    // data_offer
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        auto *d = static_cast<Private *>(data);
        // A new offer waits here with an empty type list. Its types arrive as separate events, and
        // a later selection event says what the offer is for.
        d->offers.insert(offer, {});
        zwlr_data_control_offer_v1_add_listener(offer, &offerListener, d);
    },
    // selection
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        auto *d = static_cast<Private *>(data);
        if (d->selection && d->selection != offer)
            zwlr_data_control_offer_v1_destroy(d->selection);
        d->selection = offer;
        d->selectionTypes = offer ? d->offers.take(offer) : QStringList();
        // This is the echo of our own request: setSelection() has counted it and settles the
        // ownership itself.
        if (d->ownPending > 0) {
            --d->ownPending;
            return;
        }
        d->selectionIsOurs = false;
        ++d->count;
    },
    // finished: the seat went away
    [](void *data, zwlr_data_control_device_v1 *device) {
        auto *d = static_cast<Private *>(data);
        zwlr_data_control_device_v1_destroy(device);
        // usable() is false from here on, so the public calls stop making requests on the device.
        d->device = nullptr;
    },
    // primary_selection: not ours to keep
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        auto *d = static_cast<Private *>(data);
        if (offer) {
            d->offers.remove(offer);
            zwlr_data_control_offer_v1_destroy(offer);
        }
    },
};

const zwlr_data_control_offer_v1_listener DataControlPasteboard::Private::offerListener = {
    [](void *data, zwlr_data_control_offer_v1 *offer, const char *mimeType) {
        auto *d = static_cast<Private *>(data);
        const QString type = QString::fromUtf8(mimeType);
        if (d->offers.contains(offer))
            d->offers[offer].append(type);
        else if (offer == d->selection)
            d->selectionTypes.append(type);
    },
};

const zwlr_data_control_source_v1_listener DataControlPasteboard::Private::sourceListener = {
    // send
    [](void *data, zwlr_data_control_source_v1 *source, const char *mimeType, int32_t fd) {
        auto *d = static_cast<Private *>(data);
        const QString type = QString::fromUtf8(mimeType);
        // Only the current source is served. A request to an older one, or for a type not listed,
        // just gets its descriptor closed, which the reader sees as empty data.
        if (source == d->source) {
            for (const auto &[name, bytes] : std::as_const(d->sourceTypes)) {
                if (name == type) {
                    d->startTransfer(fd, bytes);
                    return;
                }
            }
        }
        ::close(fd);
    },
    // cancelled: another selection replaced ours
    [](void *data, zwlr_data_control_source_v1 *source) {
        auto *d = static_cast<Private *>(data);
        // An older source may be cancelled after a new one has taken its place, and must not wipe
        // the new one's data.
        if (source == d->source) {
            d->source = nullptr;
            d->sourceTypes.clear();
            d->selectionIsOurs = false;
        }
        zwlr_data_control_source_v1_destroy(source);
    },
};

DataControlPasteboard::DataControlPasteboard()
    : d(std::make_unique<Private>())
{
    d->q = this;
    d->display = wl_display_connect(nullptr);
    if (!d->display)
        return;
    d->registry = wl_display_get_registry(d->display);
    wl_registry_add_listener(d->registry, &Private::registryListener, d.get());
    // The registry's globals arrive during this round trip, so seat and manager can be checked
    // right after it. An early return leaves `device` null, and with it the pasteboard
    // unavailable.
    wl_display_roundtrip(d->display);
    if (!d->seat || !d->manager)
        return;
    d->device = zwlr_data_control_manager_v1_get_data_device(d->manager, d->seat);
    zwlr_data_control_device_v1_add_listener(d->device, &Private::deviceListener, d.get());
    // The first selection event comes on binding: the clipboard as it is now.
    wl_display_roundtrip(d->display);
    d->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(d->display), QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] { d->pump(); });
}

DataControlPasteboard::~DataControlPasteboard() = default;

bool DataControlPasteboard::isAvailable() const
{
    return d->usable();
}

bool DataControlPasteboard::ownsSelection() const
{
    // A cancellation may be waiting unread on the connection, so the news is taken in before
    // answering.
    d->pump();
    return d->selectionIsOurs && d->source;
}

void DataControlPasteboard::handOverBeforeExit()
{
    // Runs before the ownership check, so the check and the keeper see the state it leaves behind.
    runBeforeHandOver();
    if (!ownsSelection() || d->sourceTypes.isEmpty())
        return;
    const ClipboardKeeping::Started keeper = WaylandClipboardKeeper::start(d->sourceTypes, keeperTimeout);
    if (keeper.error.isEmpty())
        CaretLog::note(QStringLiteral("clipboard: kept after exit by process %1").arg(keeper.pid));
    else
        CaretLog::note(QStringLiteral("clipboard: cannot be kept after exit (%1)").arg(keeper.error));
    // The keeper's selection has replaced ours by now: take in that news, so that we no
    // longer claim it.
    d->pump();
}

qint64 DataControlPasteboard::changeCount() const
{
    d->pump();
    return d->count;
}

int DataControlPasteboard::itemCount(QDeadlineTimer deadline) const
{
    // A selection is one item in several types, so the count is 1 when a type is listed and 0
    // otherwise.
    return itemTypes(0, deadline).isEmpty() ? 0 : 1;
}

QStringList DataControlPasteboard::itemTypes(int index, QDeadlineTimer) const
{
    d->pump();
    if (index != 0 || !d->usable())
        return {};
    QStringList types;
    // Our own types come from memory, in the order in which they were offered.
    if (ownsSelection()) {
        for (const auto &[type, bytes] : std::as_const(d->sourceTypes))
            types.append(type);
        return types;
    }
    if (!d->selection)
        return {};
    // Keeps the owner's order, dropping repeats and the names that stand for no data.
    for (const QString &type : std::as_const(d->selectionTypes)) {
        if (!isPseudoType(type) && !types.contains(type))
            types.append(type);
    }
    return types;
}

std::optional<QByteArray> DataControlPasteboard::itemData(int index, const QString &type, QDeadlineTimer deadline) const
{
    d->pump();
    if (index != 0 || !d->usable())
        return std::nullopt;
    // Our own data must not go through receive(): that would block this thread waiting for bytes
    // which only this thread's send handler could write.
    if (ownsSelection()) {
        for (const auto &[name, bytes] : std::as_const(d->sourceTypes)) {
            if (name == type)
                return bytes;
        }
        return std::nullopt;
    }
    if (!d->selection || !d->selectionTypes.contains(type))
        return std::nullopt;
    return d->receive(type, capped(deadline));
}

QStringList DataControlPasteboard::types() const
{
    return FirstItemReads::types(*this, requestCap);
}

std::optional<QByteArray> DataControlPasteboard::data(const QString &type) const
{
    return FirstItemReads::data(*this, type, requestCap);
}

std::optional<QString> DataControlPasteboard::string(const QString &type) const
{
    // The text types, best first.
    static const QStringList utf8 = {QString(PasteboardType::PlainText), utf8String, QStringLiteral("text/plain"), QStringLiteral("TEXT")};
    return FirstItemReads::string(*this, type, utf8, requestCap);
}

void DataControlPasteboard::clearContents()
{
    d->pump();
    if (!d->usable())
        return;
    // `source` is emptied before the request goes out, while the old source lives on until
    // setSelection() destroys it after the change.
    zwlr_data_control_source_v1 *old = std::exchange(d->source, nullptr);
    d->sourceTypes.clear();
    d->setSelection(nullptr, old);
}

QList<std::pair<QString, QByteArray>> DataControlPasteboard::typesFor(const PasteboardItem &item)
{
    // Lists the item's own types first, then adds plain text under the names other clients ask
    // for. A type the item already has keeps its own bytes. The "STRING" form is Latin-1: "é", the
    // two bytes C3 A9 in UTF-8, becomes the single byte E9, and characters outside Latin-1 do not
    // survive.
    QList<std::pair<QString, QByteArray>> types;
    for (auto it = item.cbegin(); it != item.cend(); ++it) {
        if (!isPseudoType(it.key()))
            types.append({it.key(), it.value()});
    }
    const QString plain = QString(PasteboardType::PlainText);
    if (item.contains(plain)) {
        const QByteArray text = item.value(plain);
        const QList<std::pair<QString, QByteArray>> derived = {
            {QStringLiteral("text/plain"), text},
            {utf8String, text},
            {QStringLiteral("STRING"), QString::fromUtf8(text).toLatin1()},
            {QStringLiteral("TEXT"), text},
        };
        for (const auto &each : derived) {
            if (!item.contains(each.first))
                types.append(each);
        }
    }
    return types;
}

bool DataControlPasteboard::writeItems(const QList<PasteboardItem> &items)
{
    d->pump();
    if (items.isEmpty() || !d->usable())
        return false;
    // Only the first item is published, in line with itemCount(), which never exceeds 1.
    const QList<std::pair<QString, QByteArray>> types = typesFor(items.constFirst());
    if (types.isEmpty())
        return false;
    zwlr_data_control_source_v1 *old = d->source;
    d->source = zwlr_data_control_manager_v1_create_data_source(d->manager);
    // Source and data are in place before the round trip in setSelection(), because send and
    // cancelled events handled there are matched against them.
    d->sourceTypes = types;
    zwlr_data_control_source_v1_add_listener(d->source, &Private::sourceListener, d.get());
    for (const auto &[type, bytes] : types)
        zwlr_data_control_source_v1_offer(d->source, type.toUtf8().constData());
    zwlr_data_control_source_v1 *mine = d->source;
    d->setSelection(mine, old);
    // If another client took the clipboard during the round trip, the cancellation has reset
    // `source` and the write counts as failed.
    return d->usable() && d->source == mine;
}

bool DataControlPasteboard::replaceContents(const QList<PasteboardItem> &items)
{
    // An empty list means an empty clipboard here, whereas writeItems() refuses it.
    if (items.isEmpty()) {
        clearContents();
        return true;
    }
    return writeItems(items);
}

} // namespace platform::wayland
