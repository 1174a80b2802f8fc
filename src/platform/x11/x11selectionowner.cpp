#include "x11selectionowner.h"

#include "xcbutil_p.h"

#include <xcb/xcb.h>

#include <QHash>

#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace platform::x11 {

namespace {

// One transfer in INCR chunks: the requestor deletes the property, we write the next.
struct Incr {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    QByteArray data;
    qsizetype offset = 0;
};
} // namespace

struct X11SelectionOwner::Private {
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0, targetsAtom = 0, timestampAtom = 0, incrAtom = 0, stampAtom = 0, multipleAtom = 0;
    qsizetype chunk = 65536;

    mutable std::mutex mutex; // guards everything below and the connection's requests
    bool owning = false;
    xcb_timestamp_t ownedSince = 0;
    Targets data;
    QHash<xcb_atom_t, qsizetype> index; // atom -> position in data
    std::vector<Incr> transfers;

    std::atomic<bool> stop{false};
    std::thread thread;

    xcb_atom_t atom(const QByteArray &name) { return internAtom(c, name); }

    bool connect()
    {
        const OwnConnection own = openConnection();
        c = own.c;
        if (!c)
            return false;
        window = xcb_generate_id(c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, own.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        clipboard = atom("CLIPBOARD");
        targetsAtom = atom("TARGETS");
        timestampAtom = atom("TIMESTAMP");
        multipleAtom = atom("MULTIPLE");
        incrAtom = atom("INCR");
        stampAtom = atom("TAVRIN_TIMESTAMP");
        // Room for the request header; larger data goes in INCR chunks.
        chunk = std::max<qsizetype>(4096, qsizetype(xcb_get_maximum_request_length(c)) * 4 - 1024);
        chunk = std::min<qsizetype>(chunk, 4 * 1024 * 1024);
        return true;
    }

    void sendNotify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
    }

    void answer(const xcb_selection_request_event_t &request)
    {
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (!owning || request.selection != clipboard || (request.time != XCB_CURRENT_TIME && request.time < ownedSince)) {
            sendNotify(request, XCB_ATOM_NONE);
            return;
        }
        if (request.target == targetsAtom) {
            std::vector<xcb_atom_t> list = {targetsAtom, timestampAtom};
            for (auto it = index.cbegin(); it != index.cend(); ++it)
                list.push_back(it.key());
            std::sort(list.begin() + 2, list.end(), [&](xcb_atom_t a, xcb_atom_t b) { return index.value(a) < index.value(b); });
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, list.size(), list.data());
            sendNotify(request, property);
            return;
        }
        if (request.target == timestampAtom) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1, &ownedSince);
            sendNotify(request, property);
            return;
        }
        const auto found = index.constFind(request.target);
        if (found == index.cend()) {
            sendNotify(request, XCB_ATOM_NONE);
            return;
        }
        const QByteArray &bytes = data.at(*found).second;
        if (bytes.size() <= chunk) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8, bytes.size(), bytes.constData());
        } else {
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
            const uint32_t size = uint32_t(std::min<qsizetype>(bytes.size(), 0xffffffff));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incrAtom, 32, 1, &size);
            transfers.push_back({request.requestor, property, request.target, bytes, 0});
        }
        sendNotify(request, property);
    }

    void continueIncr(const xcb_property_notify_event_t &event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom)
                continue;
            const qsizetype n = std::min(chunk, it->data.size() - it->offset);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8, n,
                                it->data.constData() + it->offset);
            it->offset += n;
            if (n == 0) {
                const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                xcb_change_window_attributes(c, it->requestor, XCB_CW_EVENT_MASK, &none);
                transfers.erase(it);
            }
            return;
        }
    }

    void loop()
    {
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        while (!stop.load()) {
            {
                std::lock_guard lock(mutex);
                while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                    switch (e->response_type & 0x7f) {
                    case XCB_SELECTION_REQUEST:
                        answer(*reinterpret_cast<xcb_selection_request_event_t *>(e));
                        break;
                    case XCB_SELECTION_CLEAR:
                        if (reinterpret_cast<xcb_selection_clear_event_t *>(e)->selection == clipboard) {
                            owning = false;
                            data.clear();
                            index.clear();
                        }
                        break;
                    case XCB_PROPERTY_NOTIFY:
                        continueIncr(*reinterpret_cast<xcb_property_notify_event_t *>(e));
                        break;
                    default:
                        break;
                    }
                    free(e);
                }
                xcb_flush(c);
                if (xcb_connection_has_error(c))
                    return;
            }
            ::poll(&p, 1, 100);
        }
    }

    // The server's time now: the time stamp of a property change on our own window.
    // Runs under the mutex, so the event loop cannot take the notification away.
    std::optional<xcb_timestamp_t> serverTime()
    {
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stampAtom, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(c);
        std::optional<xcb_timestamp_t> time;
        std::vector<xcb_generic_event_t *> others;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        for (int spins = 0; spins < 200 && !time; ++spins) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                auto *n = reinterpret_cast<xcb_property_notify_event_t *>(e);
                if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && n->window == window && n->atom == stampAtom) {
                    time = n->time;
                    free(e);
                } else {
                    others.push_back(e);
                }
            }
            if (!time)
                ::poll(&p, 1, 10);
        }
        // Requests that came in meanwhile are answered now, in order.
        for (xcb_generic_event_t *e : others) {
            if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t *>(e));
            else if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                continueIncr(*reinterpret_cast<xcb_property_notify_event_t *>(e));
            free(e);
        }
        return time;
    }

    bool owner() const
    {
        Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        return r && r->owner == window;
    }
};

X11SelectionOwner::X11SelectionOwner()
    : d(std::make_unique<Private>())
{
    if (d->connect())
        d->thread = std::thread([this] { d->loop(); });
}

X11SelectionOwner::~X11SelectionOwner()
{
    d->stop = true;
    if (d->thread.joinable())
        d->thread.join();
    if (d->c)
        xcb_disconnect(d->c);
}

bool X11SelectionOwner::isConnected() const
{
    return d->c != nullptr;
}

unsigned X11SelectionOwner::window() const
{
    return d->window;
}

bool X11SelectionOwner::own(const Targets &targets)
{
    if (!d->c)
        return false;
    std::lock_guard lock(d->mutex);
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto &[name, bytes] : targets) {
        const QByteArray n = name.toUtf8();
        cookies.push_back(xcb_intern_atom(d->c, 0, n.size(), n.constData()));
    }
    d->data.clear();
    d->index.clear();
    d->transfers.clear();
    for (qsizetype i = 0; i < targets.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(d->c, cookies[i], nullptr));
        if (!r || r->atom == d->targetsAtom || r->atom == d->timestampAtom || r->atom == d->multipleAtom || d->index.contains(r->atom))
            continue;
        d->index.insert(r->atom, d->data.size());
        d->data.append(targets.at(i));
    }
    const std::optional<xcb_timestamp_t> time = d->serverTime();
    if (!time)
        return false;
    d->ownedSince = *time;
    d->owning = true;
    xcb_set_selection_owner(d->c, d->window, d->clipboard, *time);
    d->owning = d->owner();
    return d->owning;
}

void X11SelectionOwner::clear()
{
    if (!d->c)
        return;
    std::lock_guard lock(d->mutex);
    d->data.clear();
    d->index.clear();
    d->transfers.clear();
    if (d->owning && d->owner()) {
        if (const auto time = d->serverTime())
            xcb_set_selection_owner(d->c, XCB_WINDOW_NONE, d->clipboard, *time);
        xcb_flush(d->c);
    }
    d->owning = false;
}

std::optional<X11SelectionOwner::Targets> X11SelectionOwner::targets() const
{
    std::lock_guard lock(d->mutex);
    if (!d->owning)
        return std::nullopt;
    return d->data;
}

} // namespace platform::x11
