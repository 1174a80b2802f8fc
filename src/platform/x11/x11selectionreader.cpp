/*
 * Fetches the clipboard contents of whichever client owns them, blocking the caller until a
 * deadline at most. Each public call takes the mutex, turns names into atoms and has the owner
 * write the data into a property on a hidden window, from which it is read and deleted. Large data
 * arrives in pieces through the same property, each deletion asking for the next. The mutex is
 * held for the whole exchange, since all calls share that window, its property and the event
 * queue.
 */
#include "x11selectionreader.h"

#include "xcbutil_p.h"

#include <xcb/xcb.h>

#include <QHash>

#include <mutex>
#include <poll.h>

namespace platform::x11 {

struct X11SelectionReader::Private {
    std::mutex mutex;
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    // The two hashes mirror each other and are filled together. Entries never go stale, as an atom
    // keeps its name for as long as the server runs.
    QHash<QString, xcb_atom_t> atoms;
    QHash<xcb_atom_t, QString> names;

    Private()
    {
        const OwnConnection own = openConnection();
        c = own.c;
        if (!c)
            return;
        window = xcb_generate_id(c);
        // Property changes must be reported on this window, or convert() would never learn that a
        // new INCR chunk has arrived.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, own.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_flush(c);
    }
    ~Private()
    {
        if (c)
            xcb_disconnect(c);
    }

    xcb_atom_t atom(const QString &name)
    {
        if (auto it = atoms.constFind(name); it != atoms.cend())
            return *it;
        const QByteArray n = name.toUtf8();
        const xcb_atom_t a = internAtom(c, n);
        // A failed lookup is not cached, so the next call tries again.
        if (a != XCB_ATOM_NONE) {
            atoms.insert(name, a);
            names.insert(a, name);
        }
        return a;
    }

    QStringList atomNames(const xcb_atom_t *list, int count)
    {
        // Sends all the requests first and collects the replies afterwards, so a long list costs
        // about one round trip. A cookie with sequence 0 marks a name already known, for which
        // nothing was sent.
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        for (int i = 0; i < count; ++i)
            cookies.push_back(names.contains(list[i]) ? xcb_get_atom_name_cookie_t{0} : xcb_get_atom_name(c, list[i]));
        QStringList result;
        for (int i = 0; i < count; ++i) {
            if (cookies[i].sequence != 0) {
                Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, cookies[i], nullptr));
                if (!r)
                    continue;
                const QString name = QString::fromUtf8(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
                names.insert(list[i], name);
                atoms.insert(name, list[i]);
            }
            result << names.value(list[i]);
        }
        return result;
    }

    // Waits for the next event matching `want`, dropping others, until the deadline.
    template<typename Want>
    xcb_generic_event_t *waitFor(const QDeadlineTimer &deadline, Want want)
    {
        // The queue is emptied before the deadline is checked, so an event that has already
        // arrived is found even when no time is left. The caller owns the returned event; null
        // means timeout or a broken connection.
        for (;;) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                if (want(e))
                    return e;
                free(e);
            }
            if (xcb_connection_has_error(c))
                return nullptr;
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return nullptr;
            // Sleeps for a second at most and then looks again: 2500 ms left means waits of up to
            // 1000, 1000 and 500. A deadline that never expires gives a negative remainder and
            // uses full seconds.
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, left < 0 ? 1000 : int(std::min<qint64>(left, 1000)));
        }
    }

    Reply<xcb_get_property_reply_t> takeProperty(xcb_atom_t property)
    {
        // The 1 deletes the property once it has been read, which is also the signal for an INCR
        // owner to write the next chunk. The length counts 4-byte units, so it covers nearly 2
        // GiB.
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr));
    }

    // ConvertSelection and the reply, INCR transfers included.
    std::optional<std::pair<QByteArray, xcb_atom_t>> convert(xcb_atom_t target, const QDeadlineTimer &deadline)
    {
        const xcb_atom_t clipboard = atom(QStringLiteral("CLIPBOARD"));
        const xcb_atom_t property = atom(QStringLiteral("TAVRIN_SELECTION"));
        const xcb_atom_t incr = atom(QStringLiteral("INCR"));
        // Leftovers of an earlier, abandoned transfer must not be taken for this one.
        xcb_delete_property(c, window, property);
        while (xcb_generic_event_t *e = xcb_poll_for_event(c))
            free(e);
        xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
        // waitFor() only polls and does not flush, so without this the request could stay in the
        // buffer until the deadline.
        xcb_flush(c);
        Reply<xcb_generic_event_t> notify(waitFor(deadline, [&](xcb_generic_event_t *e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            auto *n = reinterpret_cast<xcb_selection_notify_event_t *>(e);
            return n->requestor == window && n->selection == clipboard && n->target == target;
        }));
        if (!notify)
            return std::nullopt;
        // The owner answered but cannot supply this target; for the caller this looks the same as
        // a timeout.
        if (reinterpret_cast<xcb_selection_notify_event_t *>(notify.get())->property == XCB_ATOM_NONE)
            return std::nullopt;
        Reply<xcb_get_property_reply_t> reply = takeProperty(property);
        xcb_flush(c);
        if (!reply)
            return std::nullopt;
        // For an INCR answer, takeProperty() has already deleted the marker, and that deletion
        // starts the transfer.
        if (reply->type != incr) {
            const int bytes = xcb_get_property_value_length(reply.get());
            return std::make_pair(QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), bytes), reply->type);
        }
        // INCR: the owner writes chunks, each after we deleted the previous one; an empty
        // chunk ends the transfer.
        QByteArray data;
        xcb_atom_t type = XCB_ATOM_NONE;
        for (;;) {
            Reply<xcb_generic_event_t> e(waitFor(deadline, [&](xcb_generic_event_t *ev) {
                if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                auto *p = reinterpret_cast<xcb_property_notify_event_t *>(ev);
                // Only new values count, as our own deletions are reported here too. The notice
                // for the INCR marker itself came before the SelectionNotify and was dropped while
                // waiting for that.
                return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            }));
            // One deadline covers the whole transfer; if it passes midway, the chunks received so
            // far are discarded instead of being returned as complete.
            if (!e)
                return std::nullopt;
            Reply<xcb_get_property_reply_t> chunk = takeProperty(property);
            xcb_flush(c);
            if (!chunk)
                return std::nullopt;
            const int bytes = xcb_get_property_value_length(chunk.get());
            if (bytes == 0)
                return std::make_pair(data, type);
            // Set after the check for the end, so the type comes from a chunk with data and not
            // from the empty one that closes the transfer.
            type = chunk->type;
            data.append(static_cast<const char *>(xcb_get_property_value(chunk.get())), bytes);
        }
    }
};

X11SelectionReader::X11SelectionReader()
    : d(std::make_unique<Private>())
{
}

// Defined here because the unique_ptr needs the complete Private to delete it, and the header only
// declares it.
X11SelectionReader::~X11SelectionReader() = default;

bool X11SelectionReader::isConnected() const
{
    return d->c != nullptr;
}

bool X11SelectionReader::hasOwner() const
{
    return owner() != XCB_WINDOW_NONE;
}

unsigned X11SelectionReader::owner() const
{
    if (!d->c)
        return XCB_WINDOW_NONE;
    std::lock_guard lock(d->mutex);
    const xcb_atom_t clipboard = d->atom(QStringLiteral("CLIPBOARD"));
    Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(d->c, xcb_get_selection_owner(d->c, clipboard), nullptr));
    // A failed query is reported as no owner.
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

bool X11SelectionReader::isPseudoTarget(const QString &target)
{
    static const QStringList pseudo = {
        QStringLiteral("TARGETS"),         QStringLiteral("TIMESTAMP"),     QStringLiteral("MULTIPLE"),
        QStringLiteral("SAVE_TARGETS"),    QStringLiteral("DELETE"),        QStringLiteral("INSERT_PROPERTY"),
        QStringLiteral("INSERT_SELECTION"), QStringLiteral("LENGTH"),       QStringLiteral("CLIENT_WINDOW"),
        QStringLiteral("HOST_NAME"),       QStringLiteral("USER"),          QStringLiteral("OWNER_OS"),
        QStringLiteral("PROCESS"),         QStringLiteral("TASK"),          QStringLiteral("ATOM_PAIR"),
        QStringLiteral("INCR"),
    };
    // An empty name counts as a pseudo-target too, so read() refuses it without asking the owner.
    return target.isEmpty() || pseudo.contains(target);
}

std::optional<QStringList> X11SelectionReader::targets(QDeadlineTimer deadline) const
{
    if (!d->c)
        return std::nullopt;
    std::lock_guard lock(d->mutex);
    const auto reply = d->convert(d->atom(QStringLiteral("TARGETS")), deadline);
    if (!reply)
        return std::nullopt;
    const QByteArray &bytes = reply->first;
    const auto *list = reinterpret_cast<const xcb_atom_t *>(bytes.constData());
    // The reply is an array of 4-byte atoms; an incomplete one at the end is ignored, so 14 bytes
    // give 3.
    const int count = int(bytes.size() / sizeof(xcb_atom_t));
    QStringList result;
    for (const QString &name : d->atomNames(list, count)) {
        // Repeats are dropped and the first position kept: TARGETS, UTF8_STRING, text/html,
        // UTF8_STRING becomes UTF8_STRING, text/html.
        if (!isPseudoTarget(name) && !result.contains(name))
            result << name;
    }
    return result;
}

std::optional<QByteArray> X11SelectionReader::read(const QString &target, QDeadlineTimer deadline) const
{
    if (!d->c || isPseudoTarget(target))
        return std::nullopt;
    std::lock_guard lock(d->mutex);
    const xcb_atom_t a = d->atom(target);
    if (a == XCB_ATOM_NONE)
        return std::nullopt;
    const auto reply = d->convert(a, deadline);
    if (!reply)
        return std::nullopt;
    return reply->first;
}

} // namespace platform::x11
