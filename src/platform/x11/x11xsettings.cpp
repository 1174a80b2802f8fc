/*
 * Follows the XSETTINGS manager of the default screen and turns its property into a map of typed
 * values. The constructor opens the connection, selects root window events, finds the owner of the
 * selection and reads its property; after that onReadable() drains events and repeats the last two
 * steps as needed. parse() decodes through Reader, whose failure flag sticks, so a truncated
 * property gives an empty map, not a partial one. Without a display the map stays empty and
 * nothing is signalled.
 */
#include "x11xsettings.h"

#include "xcbutil_p.h"

#include <QColor>
#include <QSocketNotifier>
#include <QtEndian>

namespace platform::x11 {

struct XSettings::Connection {
    OwnConnection own;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t settings = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    ~Connection()
    {
        if (own.c)
            xcb_disconnect(own.c);
    }
};

namespace {

/// Reads the fields of the property in the byte order it declares; any read past the
/// end marks it broken.
class Reader
{
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}
    bool ok() const { return m_ok; }
    void setBigEndian(bool big) { m_big = big; }
    quint8 u8()
    {
        const QByteArray b = take(1);
        return b.isEmpty() ? 0 : quint8(b.at(0));
    }
    quint16 u16()
    {
        const QByteArray b = take(2);
        return b.size() < 2 ? 0 : m_big ? qFromBigEndian<quint16>(b.constData()) : qFromLittleEndian<quint16>(b.constData());
    }
    quint32 u32()
    {
        const QByteArray b = take(4);
        return b.size() < 4 ? 0 : m_big ? qFromBigEndian<quint32>(b.constData()) : qFromLittleEndian<quint32>(b.constData());
    }
    /// `n` bytes and the padding to the next multiple of four.
    QByteArray bytes(quint32 n)
    {
        const QByteArray b = take(qsizetype(n));
        // After 5 bytes 3 are skipped, after 8 none: the outer % 4 turns a result of 4 into 0.
        skip((4 - n % 4) % 4);
        return b;
    }
    void skip(qsizetype n) { take(n); }

private:
    QByteArray take(qsizetype n)
    {
        // Comparing n with the bytes left avoids an overflow of m_pos + n. Once a read has failed,
        // later ones fail too, even if they would fit.
        if (!m_ok || n < 0 || n > m_data.size() - m_pos) {
            m_ok = false;
            return {};
        }
        const QByteArray b = m_data.mid(m_pos, n);
        m_pos += n;
        return b;
    }

    const QByteArray &m_data;
    qsizetype m_pos = 0;
    bool m_big = false;
    bool m_ok = true;
};

} // namespace

QHash<QByteArray, QVariant> XSettings::parse(const QByteArray &data)
{
    Reader r(data);
    const quint8 order = r.u8();
    if (order > 1)
        return {};
    r.setBigEndian(order == 1);
    r.skip(3);
    r.u32(); // serial
    const quint32 count = r.u32();
    QHash<QByteArray, QVariant> values;
    // The count comes from the data, but a truncated entry returns below, so a huge count runs no
    // further than the bytes reach.
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        const quint8 type = r.u8();
        r.skip(1);
        const quint16 nameLength = r.u16();
        const QByteArray name = r.bytes(nameLength);
        r.u32(); // last change serial
        QVariant value;
        switch (type) {
        case 0: value = int(qint32(r.u32())); break;
        case 1: value = QString::fromUtf8(r.bytes(r.u32())); break;
        case 2: {
            // Separate declarators fix the order of the four reads; as arguments of one call their
            // order would be unspecified.
            const quint16 red = r.u16(), green = r.u16(), blue = r.u16(), alpha = r.u16();
            value = QColor::fromRgba64(red, green, blue, alpha);
            break;
        }
        // The length of an unknown type is unknown too, so the next entry could not be found.
        default: return {};
        }
        if (!r.ok())
            return {};
        values.insert(name, value);
    }
    // Catches a header cut short: empty data reads as order 0 and count 0, so the loop and its
    // check never run.
    return r.ok() ? values : QHash<QByteArray, QVariant>();
}

XSettings::XSettings(QObject *parent)
    : QObject(parent)
    , m_x(std::make_unique<Connection>())
{
    m_x->own = openConnection();
    xcb_connection_t *c = m_x->own.c;
    if (!c)
        return;
    m_x->selection = internAtom(c, "_XSETTINGS_S" + QByteArray::number(m_x->own.screen));
    m_x->settings = internAtom(c, "_XSETTINGS_SETTINGS");
    m_x->manager = internAtom(c, "MANAGER");
    // A new manager announces itself to the root window with a MANAGER message.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, m_x->own.root, XCB_CW_EVENT_MASK, &mask);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XSettings::onReadable);
    // Finding the owner also selects its events, which has to come before the read: a rewrite
    // between the two would otherwise go unreported.
    findOwner();
    readSettings();
    xcb_flush(c);
}

XSettings::~XSettings() = default;

void XSettings::findOwner()
{
    xcb_connection_t *c = m_x->own.c;
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_x->selection), nullptr));
    // 0 stands for no manager, also when the server gives no reply; readSettings() then empties
    // the map.
    m_owner = owner ? owner->owner : 0;
    if (m_owner) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, m_owner, XCB_CW_EVENT_MASK, &mask);
    }
}

void XSettings::readSettings()
{
    QHash<QByteArray, QVariant> values;
    if (m_owner) {
        xcb_connection_t *c = m_x->own.c;
        // The property is a few kilobytes; up to 1 MiB is read.
        Reply<xcb_get_property_reply_t> p(
            xcb_get_property_reply(c, xcb_get_property(c, 0, m_owner, m_x->settings, m_x->settings, 0, 1 << 18), nullptr));
        if (p && p->format == 8)
            values = parse(QByteArray(static_cast<const char *>(xcb_get_property_value(p.get())), xcb_get_property_value_length(p.get())));
    }
    // A rewrite that leaves the values equal emits nothing. The new map is stored first, so that
    // slots calling value() see it.
    if (values != m_values) {
        m_values = values;
        Q_EMIT changed();
    }
}

void XSettings::onReadable()
{
    xcb_connection_t *c = m_x->own.c;
    bool reread = false;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
        const Reply<xcb_generic_event_t> event(raw);
        // The mask drops the bit that marks events sent by a client. MANAGER messages carry it: 33
        // arrives as 161, and 161 & 0x7f is 33 again.
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(raw);
            if (e->window == m_owner && e->atom == m_x->settings)
                reread = true;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(raw);
            // Another manager may already hold the selection, so the owner is looked up again, not
            // just cleared.
            if (e->window == m_owner) {
                findOwner();
                reread = true;
            }
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto *e = reinterpret_cast<const xcb_client_message_event_t *>(raw);
            // Managers of other selections announce themselves with the same message type; the
            // second data word tells which selection was taken.
            if (e->type == m_x->manager && e->data.data32[1] == m_x->selection) {
                findOwner();
                reread = true;
            }
            break;
        }
        default: break;
        }
    }
    // The poll also returns null on a broken connection, so the loop's end alone does not tell;
    // the last values read are kept.
    if (xcb_connection_has_error(c)) {
        m_notifier->setEnabled(false);
        return;
    }
    if (reread)
        readSettings();
    xcb_flush(c);
}

} // namespace platform::x11
