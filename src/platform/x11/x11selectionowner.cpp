/*
 * Holds the CLIPBOARD selection for as long as the X server agrees and answers other clients'
 * requests for its contents. Public calls run on the caller's thread, while a loop on a second
 * thread handles X events; both use one connection and one mutex. A claim fetches a server time,
 * stores the targets, claims the selection and then asks the server who owns it. After that the
 * loop turns each request into a property written on the requestor's window plus a notification.
 * Calls that wait sleep on a condition variable, which frees the mutex so that the loop can go on
 * serving.
 */
#include "x11selectionowner.h"

#include "xcbthread_p.h"
#include "xcbutil_p.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QHash>
#include <QSet>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::x11 {

namespace {

// One transfer in INCR chunks: the requestor deletes the property, we write the next.
struct Incr {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    // Implicitly shared with the target it came from, so a transfer already started can finish
    // after selectionCleared() has emptied the target list.
    QByteArray data;
    qsizetype offset = 0;
};
} // namespace

// The connection, window, atoms and chunk size are set once in connect(), before the loop thread
// starts, so they can be read without the mutex. Everything that changes later needs it.
struct X11SelectionOwner::Private {
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0, targetsAtom = 0, timestampAtom = 0, incrAtom = 0, stampAtom = 0, multipleAtom = 0;
    xcb_atom_t atomPairAtom = 0, managerAtom = 0, saveTargetsAtom = 0, saveProperty = 0;
    qsizetype chunk = 65536;

    mutable std::mutex mutex; // guards everything below and the connection's requests
    std::condition_variable changed; // ownership lost, connection broken, a save answered
    bool broken = false;
    std::optional<bool> saveAnswer;
    bool owning = false;
    xcb_timestamp_t ownedSince = 0;
    Targets data;
    // Changes together with `data`: each stored target has exactly one entry here, and the
    // positions run from 0 without gaps. saveToClipboardManager() relies on that when it uses them
    // as vector indices.
    QHash<xcb_atom_t, qsizetype> index; // atom -> position in data
    bool focusedOnly = false;
    QSet<xcb_atom_t> open; // served to everyone even when focusedOnly
    std::vector<Incr> transfers;

    XcbThread reader;

    xcb_atom_t atom(const QByteArray &name) { return internAtom(c, name); }

    // Runs in the constructor before there is a second thread, so it takes no lock. On failure `c`
    // stays null, the loop is never started, and the public calls return early.
    bool connect()
    {
        const OwnConnection own = openConnection();
        c = own.c;
        reader.adopt(c);
        if (!c)
            return false;
        window = xcb_generate_id(c);
        // Without this mask the server would not report changes to our own window's properties,
        // and serverTime() would never see its time stamp.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, own.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        clipboard = atom("CLIPBOARD");
        targetsAtom = atom("TARGETS");
        timestampAtom = atom("TIMESTAMP");
        multipleAtom = atom("MULTIPLE");
        incrAtom = atom("INCR");
        stampAtom = atom("TAVRIN_TIMESTAMP");
        atomPairAtom = atom("ATOM_PAIR");
        managerAtom = atom("CLIPBOARD_MANAGER");
        saveTargetsAtom = atom("SAVE_TARGETS");
        saveProperty = atom("TAVRIN_SAVE_TARGETS");
        // Room for the request header; larger data goes in INCR chunks.
        chunk = std::max<qsizetype>(4096, qsizetype(xcb_get_maximum_request_length(c)) * 4 - 1024);
        // The maximum is counted in 4-byte units: 65535 units give 262140 - 1024 = 261116 bytes a
        // chunk. With big requests, 4194303 units would give about 16 MB, which the cap brings
        // down to 4 MiB.
        chunk = std::min<qsizetype>(chunk, 4 * 1024 * 1024);
        return true;
    }

    // Ends a request. The fields are copied from the request so that the requestor can match the
    // answer to it; a property of None means refused. It has to follow the property write, because
    // the requestor reads the property as soon as this arrives.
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

    // Writes `target` into `property` of `requestor` (INCR for large data); false when we
    // have no such target.
    bool serve(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property)
    {
        if (target == targetsAtom) {
            // The hash iterates in no useful order, so the atoms are sorted back into the order
            // given to own(). The three fixed entries stay in front, as the sort starts after
            // them.
            std::vector<xcb_atom_t> list = {targetsAtom, timestampAtom, multipleAtom};
            const std::size_t fixed = list.size();
            for (auto it = index.cbegin(); it != index.cend(); ++it)
                list.push_back(it.key());
            std::sort(list.begin() + fixed, list.end(), [&](xcb_atom_t a, xcb_atom_t b) { return index.value(a) < index.value(b); });
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, list.size(), list.data());
            return true;
        }
        if (target == timestampAtom) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &ownedSince);
            return true;
        }
        const auto found = index.constFind(target);
        if (found == index.cend())
            return false;
        // Only the data targets get this far, so TARGETS and TIMESTAMP are answered even for a
        // process without the focus. The `open` test comes before hasFocus(), which costs several
        // round trips to the server.
        if (focusedOnly && !open.contains(target) && !hasFocus(requestor))
            return false;
        const QByteArray &bytes = data.at(*found).second;
        if (bytes.size() <= chunk) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, target, 8, bytes.size(), bytes.constData());
            return true;
        }
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Event masks are kept per client, so this leaves the requestor's own mask alone. It must
        // come before the INCR property is written, or the first deletion could go unnoticed and
        // the transfer would never start.
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
        // The INCR property announces the size in 32 bits, so larger data is announced as
        // 0xffffffff. The chunks themselves are counted with the full size.
        const uint32_t size = uint32_t(std::min<qsizetype>(bytes.size(), 0xffffffff));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incrAtom, 32, 1, &size);
        transfers.push_back({requestor, property, target, bytes, 0});
        return true;
    }

    // MULTIPLE: the requestor's property lists (target, property) pairs; a pair we cannot
    // serve gets None as its property. Clipboard managers save a whole clipboard this way.
    bool serveMultiple(const xcb_selection_request_event_t &request)
    {
        if (request.property == XCB_ATOM_NONE)
            return false;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, request.requestor, request.property, atomPairAtom, 0, 0x1fffffff), nullptr));
        if (!r || r->format != 32 || r->type != atomPairAtom)
            return false;
        const int n = xcb_get_property_value_length(r.get()) / 4;
        auto *pairs = static_cast<xcb_atom_t *>(xcb_get_property_value(r.get()));
        // An odd atom at the end has no partner and is dropped: 5 atoms give 2 pairs.
        std::vector<xcb_atom_t> answered(pairs, pairs + (n - n % 2));
        bool refused = false;
        for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
            const xcb_atom_t target = answered[i];
            // A MULTIPLE inside a MULTIPLE is refused, which also rules out recursion. One refused
            // pair does not stop the others.
            if (target == multipleAtom || answered[i + 1] == XCB_ATOM_NONE || !serve(request.requestor, target, answered[i + 1])) {
                answered[i + 1] = XCB_ATOM_NONE;
                refused = true;
            }
        }
        if (refused)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, atomPairAtom, 32,
                                answered.size(), answered.data());
        // True even when some pairs were refused: the requestor learns which ones from the
        // rewritten list, not from the notification.
        return true;
    }

    void answer(const xcb_selection_request_event_t &request)
    {
        // Older clients may send no property; the convention is then to use the target atom as the
        // property name. MULTIPLE cannot fall back like this, since its property carries the list
        // of pairs, so serveMultiple() refuses it.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        // A request stamped before our claim was meant for the previous owner, so it is refused
        // rather than given our data. CurrentTime carries no real time and is let through.
        if (!owning || request.selection != clipboard || (request.time != XCB_CURRENT_TIME && request.time < ownedSince)) {
            sendNotify(request, XCB_ATOM_NONE);
            return;
        }
        const bool served = request.target == multipleAtom ? serveMultiple(request) : serve(request.requestor, request.target, property);
        sendNotify(request, served ? property : xcb_atom_t(XCB_ATOM_NONE));
    }

    // Each deletion by the requestor asks for the next chunk. With 261116-byte chunks, 600000
    // bytes go out as 261116, 261116, 77768 and finally 0; the empty write tells the requestor
    // that the data is complete, and only then is the transfer dropped.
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
            // A deletion belongs to one transfer at most, and erase() has invalidated the
            // iterator, so the search must not go on.
            return;
        }
    }

    // Drains all queued events under the mutex, then releases it before sleeping so that other
    // threads can use the connection. It ends when asked to stop or when the connection breaks.
    void loop()
    {
        while (!reader.isStopping()) {
            {
                std::lock_guard lock(mutex);
                while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                    // The top bit marks events sent by another client, as selection notifications
                    // are, so it is masked off before the type is compared.
                    switch (e->response_type & 0x7f) {
                    case XCB_SELECTION_REQUEST:
                        answer(*reinterpret_cast<xcb_selection_request_event_t *>(e));
                        break;
                    case XCB_SELECTION_CLEAR:
                        if (reinterpret_cast<xcb_selection_clear_event_t *>(e)->selection == clipboard)
                            selectionCleared();
                        break;
                    case XCB_SELECTION_NOTIFY: {
                        const auto *n = reinterpret_cast<xcb_selection_notify_event_t *>(e);
                        if (n->selection == managerAtom && n->target == saveTargetsAtom) {
                            // The manager's answer to saveToClipboardManager(), which sleeps on
                            // `changed`: a property of None means it refused.
                            saveAnswer = n->property != XCB_ATOM_NONE;
                            changed.notify_all();
                        }
                        break;
                    }
                    case XCB_PROPERTY_NOTIFY:
                        continueIncr(*reinterpret_cast<xcb_property_notify_event_t *>(e));
                        break;
                    default:
                        break;
                    }
                    free(e);
                }
                // The answers above are only buffered; without a flush the requestors would wait
                // while this thread sleeps.
                xcb_flush(c);
                if (xcb_connection_has_error(c)) {
                    // Nobody will serve requests or deliver events from here on, so the waiting
                    // calls are woken and see `broken` instead of sleeping until their timeout.
                    broken = true;
                    owning = false;
                    changed.notify_all();
                    return;
                }
            }
            // Until X or another thread says something.
            reader.wait();
        }
    }

    // Another thread's requests may have read events off the socket into XCB's queue, where
    // the loop's poll() does not see them: wake it to look.
    void nudge() { reader.wake(); }

    // The process that created `window`, as the X server knows it (X-Resource); absent for a
    // remote client or without the extension.
    std::optional<uint32_t> processOf(xcb_window_t w)
    {
        // libxcb-res's own type and member names; the query asks for the client's process id.
        xcb_res_client_id_spec_t wanted{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Reply<xcb_res_query_client_ids_reply_t> r(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &wanted), nullptr));
        if (!r)
            return std::nullopt;
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
            // The reply may hold other kinds of id; a process id is exactly one 32-bit value.
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) == 1)
                return *xcb_res_client_id_value_value(it.data);
        }
        return std::nullopt;
    }

    // Whether `requestor` belongs to the process that has the keyboard focus now (or either
    // cannot be told).
    bool hasFocus(xcb_window_t requestor)
    {
        Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return true;
        // Processes are compared rather than windows, because the window that asks for the
        // selection need not be the one with the focus.
        const std::optional<uint32_t> focused = processOf(focus->focus);
        const std::optional<uint32_t> asking = processOf(requestor);
        return !focused || !asking || *focused == *asking;
    }

    // A SelectionClear can be stale: our own clear() before a new claim sends one too.
    // Only the server's current owner says whether we really lost the selection.
    void selectionCleared()
    {
        if (owning && owner())
            return;
        owning = false;
        data.clear();
        index.clear();
        changed.notify_all();
    }

    // The server's time now: the time stamp of a property change on our own window.
    // Runs under the mutex, so the event loop cannot take the notification away.
    std::optional<xcb_timestamp_t> serverTime()
    {
        // Appending zero elements leaves the property as it is but still produces a
        // PropertyNotify, which carries the server's time.
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stampAtom, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(c);
        std::optional<xcb_timestamp_t> time;
        std::vector<xcb_generic_event_t *> others;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        // Up to 200 polls of 10 ms, so the wait lasts about two seconds at most, and the mutex is
        // held throughout. Other events are set aside, not answered on the spot.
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
            else if ((e->response_type & 0x7f) == XCB_SELECTION_CLEAR
                     && reinterpret_cast<xcb_selection_clear_event_t *>(e)->selection == clipboard)
                selectionCleared();
            free(e);
        }
        return time;
    }

    // Costs a round trip. It compares against our own window, so a failed reply counts as not
    // owning.
    bool owner() const
    {
        Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        return r && r->owner == window;
    }
};

namespace {
// Wakes the loop when a call that talked to X returns, however it returns.
struct NudgeOnExit {
    // Declared after the lock in each caller, so it runs before the mutex is released; the woken
    // loop then waits for the mutex and finds the queue as the call left it.
    X11SelectionOwner::Private *d;
    ~NudgeOnExit() { d->nudge(); }
};
} // namespace

X11SelectionOwner::X11SelectionOwner()
    : d(std::make_unique<Private>())
{
    if (d->connect())
        d->reader.start([this] { d->loop(); });
}

X11SelectionOwner::~X11SelectionOwner()
{
    // The loop works on this object's state, so it has to stop before that state is destroyed.
    d->reader.stop();
}

bool X11SelectionOwner::isConnected() const
{
    // Tells only whether the connection was opened; it stays true after a later break, which
    // isBroken() reports.
    return d->c != nullptr;
}

unsigned X11SelectionOwner::window() const
{
    return d->window;
}

bool X11SelectionOwner::own(const Targets &targets, const Readers &readers)
{
    if (!d->c)
        return false;
    std::lock_guard lock(d->mutex);
    const NudgeOnExit nudgeOnExit{d.get()};
    // All names are sent before any reply is read, so many targets cost about one round trip
    // instead of one each.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto &[name, bytes] : targets) {
        const QByteArray n = name.toUtf8();
        cookies.push_back(xcb_intern_atom(d->c, 0, n.size(), n.constData()));
    }
    // First the time: waiting for it also drains events that came before this claim.
    const std::optional<xcb_timestamp_t> time = d->serverTime();
    // Comes after serverTime(), so requests queued before this claim were still answered from the
    // old contents.
    d->data.clear();
    d->index.clear();
    d->transfers.clear();
    d->focusedOnly = readers.focusedOnly;
    d->open.clear();
    for (const QString &name : readers.open)
        d->open.insert(d->atom(name.toUtf8()));
    for (qsizetype i = 0; i < targets.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(d->c, cookies[i], nullptr));
        // Targets we answer ourselves and repeated names are skipped, the first one winning. The
        // position is taken from `data`, not from `i`: for A, TARGETS, B the result is A at 0 and
        // B at 1.
        if (!r || r->atom == d->targetsAtom || r->atom == d->timestampAtom || r->atom == d->multipleAtom || d->index.contains(r->atom))
            continue;
        d->index.insert(r->atom, d->data.size());
        d->data.append(targets.at(i));
    }
    if (!time)
        return false;
    d->ownedSince = *time;
    d->owning = true;
    xcb_set_selection_owner(d->c, d->window, d->clipboard, *time);
    // The server silently ignores a claim whose time is older than the selection's last change, so
    // only asking it shows whether the claim took effect.
    d->owning = d->owner();
    d->nudge();
    return d->owning;
}

void X11SelectionOwner::clear()
{
    if (!d->c)
        return;
    std::lock_guard lock(d->mutex);
    const NudgeOnExit nudgeOnExit{d.get()};
    // Emptied before serverTime(), which may answer queued requests: those for a data target are
    // then refused.
    d->data.clear();
    d->index.clear();
    d->transfers.clear();
    // Asks the server first, so that a selection another client has taken meanwhile is left to it.
    if (d->owning && d->owner()) {
        if (const auto time = d->serverTime())
            xcb_set_selection_owner(d->c, XCB_WINDOW_NONE, d->clipboard, *time);
        xcb_flush(d->c);
    }
    d->owning = false;
    d->changed.notify_all();
    d->nudge();
}

// The caller blocks while the loop does the work: the manager reads our targets through the normal
// request path, under the same reader rules as any client.
X11SelectionOwner::SaveResult X11SelectionOwner::saveToClipboardManager(std::chrono::milliseconds timeout)
{
    if (!d->c)
        return SaveResult::NotOwned;
    std::unique_lock lock(d->mutex);
    const NudgeOnExit nudgeOnExit{d.get()};
    if (!d->owning || d->broken)
        return SaveResult::NotOwned;
    Reply<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(d->c, xcb_get_selection_owner(d->c, d->managerAtom), nullptr));
    if (!manager || manager->owner == XCB_WINDOW_NONE)
        return SaveResult::NoManager;
    // The targets to keep, named in our property, so the manager need not ask for TARGETS.
    std::vector<xcb_atom_t> atoms(d->index.size());
    // Puts the atoms back in their original order by using each stored position as the index.
    for (auto it = d->index.cbegin(); it != d->index.cend(); ++it)
        atoms[std::size_t(it.value())] = it.key();
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, d->window, d->saveProperty, XCB_ATOM_ATOM, 32, atoms.size(), atoms.data());
    const std::optional<xcb_timestamp_t> time = d->serverTime();
    if (!time)
        return SaveResult::TimedOut;
    // Cleared after serverTime() and before the request goes out, so an earlier save's late answer
    // cannot be taken for this one.
    d->saveAnswer.reset();
    xcb_convert_selection(d->c, d->window, d->managerAtom, d->saveTargetsAtom, d->saveProperty, *time);
    xcb_flush(d->c);
    d->nudge();
    // The loop thread serves the manager's requests meanwhile; it answers after the last byte.
    d->changed.wait_for(lock, timeout, [&] { return d->saveAnswer.has_value() || d->broken; });
    const std::optional<bool> answer = std::exchange(d->saveAnswer, std::nullopt);
    if (!answer)
        return SaveResult::TimedOut;
    return *answer ? SaveResult::Saved : SaveResult::Refused;
}

bool X11SelectionOwner::waitWhileOwning(std::chrono::milliseconds timeout)
{
    if (!d->c)
        return true;
    std::unique_lock lock(d->mutex);
    // The condition is checked before sleeping, so this returns true at once when we do not own
    // the selection.
    return d->changed.wait_for(lock, timeout, [&] { return !d->owning || d->broken; });
}

bool X11SelectionOwner::isBroken() const
{
    std::lock_guard lock(d->mutex);
    return !d->c || d->broken;
}

std::optional<X11SelectionOwner::Targets> X11SelectionOwner::targets() const
{
    std::lock_guard lock(d->mutex);
    if (!d->owning)
        return std::nullopt;
    return d->data;
}

} // namespace platform::x11
