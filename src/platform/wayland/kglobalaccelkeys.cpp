/*
 * Maps a macOS key code and Carbon modifier bits to one Qt key combination and has kglobalaccel
 * hold it for an action of our component, through D-Bus calls. A grab goes in a fixed order:
 * register the action, subscribe to the component's press signal, set the keys, then look for the
 * combination in the keys the service reports back. A grab that fails on the way ends in `ungrab`,
 * which also drops what the id held before. Presses arrive as names and are matched against the
 * grabbed ids, so an action's names must stay the same while it is grabbed.
 */
#include "kglobalaccelkeys.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>

namespace platform::wayland {

namespace {

const QString service = QStringLiteral("org.kde.kglobalaccel");
const QString path = QStringLiteral("/kglobalaccel");
const QString interface = QStringLiteral("org.kde.KGlobalAccel");
const QString componentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
// Bounds each blocking call by itself, not a whole grab: the first grab makes three in a row
// (doRegister, getComponent, setShortcut), and a failing one adds unregister.
constexpr int callTimeoutMs = 5000;

// kglobalaccel's setShortcut flags: the action is present (it fires), and the keys given
// replace what its configuration remembers (our settings are the ones the user edits).
constexpr uint setPresent = 2;
// Together the flags make 6. Both are uint so that the value travels as D-Bus type u; an int would
// go out as i.
constexpr uint noAutoloading = 4;

// macOS ANSI virtual key code and the key in that place on a US layout.
constexpr std::pair<qint64, int> qtKeys[] = {
    {0x00, Qt::Key_A}, {0x01, Qt::Key_S}, {0x02, Qt::Key_D}, {0x03, Qt::Key_F}, {0x04, Qt::Key_H}, {0x05, Qt::Key_G},
    {0x06, Qt::Key_Z}, {0x07, Qt::Key_X}, {0x08, Qt::Key_C}, {0x09, Qt::Key_V}, {0x0B, Qt::Key_B}, {0x0C, Qt::Key_Q},
    {0x0D, Qt::Key_W}, {0x0E, Qt::Key_E}, {0x0F, Qt::Key_R}, {0x10, Qt::Key_Y}, {0x11, Qt::Key_T}, {0x12, Qt::Key_1},
    {0x13, Qt::Key_2}, {0x14, Qt::Key_3}, {0x15, Qt::Key_4}, {0x16, Qt::Key_6}, {0x17, Qt::Key_5}, {0x18, Qt::Key_Equal},
    {0x19, Qt::Key_9}, {0x1A, Qt::Key_7}, {0x1B, Qt::Key_Minus}, {0x1C, Qt::Key_8}, {0x1D, Qt::Key_0},
    {0x1E, Qt::Key_BracketRight}, {0x1F, Qt::Key_O}, {0x20, Qt::Key_U}, {0x21, Qt::Key_BracketLeft}, {0x22, Qt::Key_I},
    {0x23, Qt::Key_P}, {0x24, Qt::Key_Return}, {0x25, Qt::Key_L}, {0x26, Qt::Key_J}, {0x27, Qt::Key_Apostrophe},
    {0x28, Qt::Key_K}, {0x29, Qt::Key_Semicolon}, {0x2A, Qt::Key_Backslash}, {0x2B, Qt::Key_Comma}, {0x2C, Qt::Key_Slash},
    {0x2D, Qt::Key_N}, {0x2E, Qt::Key_M}, {0x2F, Qt::Key_Period}, {0x30, Qt::Key_Tab}, {0x31, Qt::Key_Space},
    {0x32, Qt::Key_QuoteLeft}, {0x33, Qt::Key_Backspace}, {0x35, Qt::Key_Escape},
    {0x7A, Qt::Key_F1}, {0x78, Qt::Key_F2}, {0x63, Qt::Key_F3}, {0x76, Qt::Key_F4}, {0x60, Qt::Key_F5}, {0x61, Qt::Key_F6},
    {0x62, Qt::Key_F7}, {0x64, Qt::Key_F8}, {0x65, Qt::Key_F9}, {0x6D, Qt::Key_F10}, {0x67, Qt::Key_F11},
    {0x6F, Qt::Key_F12}, {0x69, Qt::Key_F13}, {0x6B, Qt::Key_F14}, {0x71, Qt::Key_F15}, {0x6A, Qt::Key_F16},
    {0x40, Qt::Key_F17}, {0x4F, Qt::Key_F18}, {0x50, Qt::Key_F19}, {0x5A, Qt::Key_F20},
    {0x72, Qt::Key_Insert}, {0x73, Qt::Key_Home}, {0x74, Qt::Key_PageUp}, {0x75, Qt::Key_Delete}, {0x77, Qt::Key_End},
    {0x79, Qt::Key_PageDown}, {0x7B, Qt::Key_Left}, {0x7C, Qt::Key_Right}, {0x7D, Qt::Key_Down}, {0x7E, Qt::Key_Up},
};

} // namespace

// Absence shows in the result, not in the code: 0x00 is a real key (A), while 0x0A has no entry
// and gives 0.
int qtKeyForKeyCode(qint64 keyCode)
{
    for (const auto &[code, key] : qtKeys) {
        if (code == keyCode)
            return key;
    }
    return 0;
}

// Bits other than the four tested here are dropped. Example: 0x300 gives CTRL | SHIFT, which with
// Key_A (0x41) makes the combination 0x06000041.
int qtModifiers(qint64 carbon)
{
    int m = 0;
    if (carbon & 0x100)
        m |= Qt::CTRL;
    if (carbon & 0x200)
        m |= Qt::SHIFT;
    if (carbon & 0x800)
        m |= Qt::ALT;
    if (carbon & 0x1000)
        m |= Qt::META;
    return m;
}

KGlobalAccelKeys::KGlobalAccelKeys(const QString &componentUnique, const QString &componentFriendly, QDBusConnection bus)
    : m_component(componentUnique)
    , m_componentFriendly(componentFriendly)
    , m_bus(std::move(bus))
{
}

KGlobalAccelKeys::~KGlobalAccelKeys()
{
    // Walks the grabbed ids alone: a failed or released one has already been unregistered by
    // `ungrab`.
    for (auto it = m_grabbed.cbegin(); it != m_grabbed.cend(); ++it) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("setInactive"));
        call.setArguments({actionId(it.key())});
        call.setAutoStartService(false);
        // Sent without waiting for an answer, so a slow service does not hold up the exit.
        m_bus.call(call, QDBus::NoBlock);
    }
}

bool KGlobalAccelKeys::canGrab() const
{
    // The order matters: the bus interface is null without a connection. A failed query yields
    // false, which counts as not registered.
    return m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(service).value();
}

void KGlobalAccelKeys::setActionName(quint32 id, const QString &unique, const QString &friendly)
{
    // Replaces an earlier name of the same id. Renaming a grabbed action would break the match in
    // `onPressed` and make `ungrab` unregister the new name instead of the old one.
    m_names.insert(id, {unique, friendly});
}

QStringList KGlobalAccelKeys::actionId(quint32 id) const
{
    // Built anew on each call, in the order kglobalaccel expects: component, action, then the two
    // friendly names. With the default component and no name set, id 7 gives "tavrin", "action-7",
    // "Tavrin", "Shortcut 7". Other methods rely on positions 0 and 1.
    const auto names = m_names.value(id, {QStringLiteral("action-%1").arg(id), QStringLiteral("Shortcut %1").arg(id)});
    return {m_component, names.first, m_componentFriendly, names.second};
}

bool KGlobalAccelKeys::listen()
{
    // The stored path doubles as the mark that the signal is connected, so later grabs neither ask
    // again nor subscribe twice, which would deliver a press twice.
    if (!m_componentPath.isEmpty())
        return true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("getComponent"));
    call.setArguments({m_component});
    call.setAutoStartService(false);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QString componentPath = qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (componentPath.isEmpty()
        || !m_bus.connect(service, componentPath, componentInterface, QStringLiteral("globalShortcutPressed"), this,
                          SLOT(onPressed(QString, QString, qlonglong))))
        return false;
    // Set only once the connection has succeeded; after a failure the next grab tries again.
    m_componentPath = componentPath;
    return true;
}

GlobalKeys::GrabResult KGlobalAccelKeys::grab(quint32 id, qint64 keyCode, qint64 modifiers)
{
    const int key = qtKeyForKeyCode(keyCode);
    if (key == 0 || !canGrab()) {
        // Releases the id's earlier combination too: a failed new grab does not leave the old keys
        // working.
        ungrab(id);
        return GrabResult::unsupported;
    }
    // Key and modifiers occupy separate bits of the int, so joining them loses nothing.
    const int combination = key | qtModifiers(modifiers);
    const QStringList action = actionId(id);

    QDBusMessage registration = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("doRegister"));
    registration.setArguments({action});
    registration.setAutoStartService(false);
    // `listen` comes after the registration because the component it asks for may not exist before
    // its first action does. It comes before the keys are set, so that a press right after the
    // grab is heard.
    if (m_bus.call(registration, QDBus::Block, callTimeoutMs).type() != QDBusMessage::ReplyMessage || !listen()) {
        ungrab(id);
        return GrabResult::unsupported;
    }

    QDBusMessage set = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("setShortcut"));
    set.setArguments({action, QVariant::fromValue(QList<int>{combination}), setPresent | noAutoloading});
    set.setAutoStartService(false);
    const QDBusMessage reply = m_bus.call(set, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ungrab(id);
        return GrabResult::unsupported;
    }
    // kglobalaccel answers with the keys the action has now: a combination another action
    // holds is left out.
    const QList<int> keys = qdbus_cast<QList<int>>(reply.arguments().constFirst());
    if (!keys.contains(combination)) {
        ungrab(id);
        return GrabResult::taken;
    }
    m_grabbed.insert(id, combination);
    return GrabResult::grabbed;
}

void KGlobalAccelKeys::ungrab(quint32 id)
{
    // Forgotten here before the call, so a press signal still on its way finds no id and is
    // ignored.
    m_grabbed.remove(id);
    // Also an action registered by a grab that then failed: no trace of it stays behind.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("unregister"));
    const QStringList action = actionId(id);
    call.setArguments({action.at(0), action.at(1)});
    call.setAutoStartService(false);
    m_bus.call(call, QDBus::Block, callTimeoutMs);
}

void KGlobalAccelKeys::onPressed(const QString &componentUnique, const QString &actionUnique, qlonglong)
{
    // The signal names its component; an action of the same name elsewhere must not fire ours.
    if (componentUnique != m_component)
        return;
    for (auto it = m_grabbed.cbegin(); it != m_grabbed.cend(); ++it) {
        // Two ids given the same unique name cannot be told apart here: the first one met in the
        // hash gets the press.
        if (actionId(it.key()).at(1) == actionUnique) {
            notifyPressed(it.key());
            // Leaves the loop at once: a grab or ungrab made in response to the press would change
            // the hash under this iterator.
            return;
        }
    }
}

} // namespace platform::wayland
