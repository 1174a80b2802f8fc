// Global shortcuts through KDE's kglobalaccel: in the kwin-wayland session a registered
// combination is what Plasma's settings read back, and a key pressed on KWin's seat (its
// fake-input device, as a keyboard would) reaches us; elsewhere nothing is grabbed and no
// kglobalaccel is started for us.

#include "platform/wayland/kglobalaccelkeys.h"

#include "desktoptools.h"
#include "waylandglobals.h"

#include "fake-input-client.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

#include <linux/input-event-codes.h>

using namespace DesktopTools;
using platform::GlobalKeys;
using platform::wayland::KGlobalAccelKeys;

namespace {

// macOS ANSI key codes and Carbon modifier bits, the stored form of shortcuts.
constexpr qint64 keyE = 0x0E;
constexpr qint64 keyR = 0x0F;
constexpr qint64 keyT = 0x11;
constexpr qint64 command = 0x100;
constexpr qint64 shift = 0x200;

/// Keys pressed on KWin's seat through its fake-input protocol.
class FakeKeyboard
{
public:
    FakeKeyboard()
    {
        m_input = m_wayland.bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4);
        if (m_input) {
            org_kde_kwin_fake_input_authenticate(m_input, "Tavrin tests", "press global shortcuts");
            m_wayland.roundtrip();
        }
    }

    bool isReady() const { return m_input && m_wayland.isConnected(); }

    /// Presses the keys (evdev codes) in order and releases them in reverse.
    bool chord(const QList<uint32_t> &keys)
    {
        if (!isReady())
            return false;
        for (uint32_t key : keys)
            org_kde_kwin_fake_input_keyboard_key(m_input, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        for (auto it = keys.crbegin(); it != keys.crend(); ++it)
            org_kde_kwin_fake_input_keyboard_key(m_input, *it, WL_KEYBOARD_KEY_STATE_RELEASED);
        return m_wayland.roundtrip();
    }

private:
    WaylandGlobals m_wayland;
    org_kde_kwin_fake_input *m_input = nullptr;
};

/// The keys kglobalaccel has for an action, as Plasma's settings read them.
QList<int> registeredKeys(const QString &component, const QString &action)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("shortcut"));
    call.setArguments({QStringList{component, action, QString(), QString()}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QList<int> keys = qdbus_cast<QList<int>>(reply.arguments().constFirst());
    keys.removeAll(0);
    return keys;
}

bool onKde()
{
    return desktopName() == QLatin1String("kwin-wayland");
}

} // namespace

class KGlobalAccelKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (onKde())
            QVERIFY2(FakeKeyboard().isReady(), "KWin offers no fake-input keyboard");
    }

    // Outside Plasma there is no kglobalaccel on the bus, and asking must not start the
    // standalone one, which would see no keys on Wayland.
    void nothingElsewhere()
    {
        if (onKde())
            QSKIP("kglobalaccel runs in KWin here");
        KGlobalAccelKeys keys;
        QVERIFY(!keys.canGrab());
        QCOMPARE(keys.grab(1, keyE, command | shift), GlobalKeys::GrabResult::unsupported);
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel")).value());
    }

    // Registered under our component as Plasma's settings show it, fired by the key on
    // the seat; at exit the action stays listed with its key (inactive), as a KDE
    // application's does, until it is ungrabbed.
    void registersAndFires()
    {
        if (!onKde())
            QSKIP("no kglobalaccel in this session");
        const int ctrlShiftE = (Qt::CTRL | Qt::SHIFT | Qt::Key_E).toCombined();
        {
            KGlobalAccelKeys keys;
            QVERIFY(keys.canGrab());
            keys.setActionName(1, QStringLiteral("translate"), QStringLiteral("Translate the selection"));
            QList<quint32> pressed;
            keys.setPressHandler([&](quint32 id) { pressed.append(id); });
            QCOMPARE(keys.grab(1, keyE, command | shift), GlobalKeys::GrabResult::grabbed);
            QCOMPARE(registeredKeys(QStringLiteral("tavrin"), QStringLiteral("translate")), QList<int>{ctrlShiftE});

            FakeKeyboard keyboard;
            QVERIFY(keyboard.chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_E}));
            QVERIFY(waitUntil([&] { return !pressed.isEmpty(); }));
            QCOMPARE(pressed, QList<quint32>{1});
        }
        QVERIFY(waitUntil([&] { return registeredKeys(QStringLiteral("tavrin"), QStringLiteral("translate")) == QList<int>{ctrlShiftE}; }));
        KGlobalAccelKeys again;
        again.setActionName(1, QStringLiteral("translate"), QStringLiteral("Translate the selection"));
        again.ungrab(1);
        QVERIFY(registeredKeys(QStringLiteral("tavrin"), QStringLiteral("translate")).isEmpty());
    }

    // A combination another application holds is refused, and the refused action leaves no
    // registration behind; the holder keeps getting its presses.
    void takenByAnotherApplication()
    {
        if (!onKde())
            QSKIP("no kglobalaccel in this session");
        KGlobalAccelKeys holder(QStringLiteral("tavrin-test-holder"), QStringLiteral("Holder"));
        QList<quint32> held;
        holder.setPressHandler([&](quint32 id) { held.append(id); });
        QCOMPARE(holder.grab(7, keyT, command | shift), GlobalKeys::GrabResult::grabbed);

        KGlobalAccelKeys keys;
        QList<quint32> pressed;
        keys.setPressHandler([&](quint32 id) { pressed.append(id); });
        QCOMPARE(keys.grab(2, keyT, command | shift), GlobalKeys::GrabResult::taken);
        QVERIFY(registeredKeys(QStringLiteral("tavrin"), QStringLiteral("action-2")).isEmpty());

        FakeKeyboard keyboard;
        QVERIFY(keyboard.chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_T}));
        QVERIFY(waitUntil([&] { return !held.isEmpty(); }));
        QCOMPARE(held, QList<quint32>{7});
        QVERIFY(pressed.isEmpty());
        holder.ungrab(7);
    }

    // A new combination for an id replaces the old one, an ungrabbed id fires no more, and
    // a key with no place on the keyboard is not grabbed. Each round ends with a press of
    // a sentinel shortcut: presses come in order, so what has not come by then never will.
    void regrabAndUngrab()
    {
        if (!onKde())
            QSKIP("no kglobalaccel in this session");
        constexpr quint32 sentinel = 9;
        KGlobalAccelKeys keys;
        QList<quint32> pressed;
        keys.setPressHandler([&](quint32 id) { pressed.append(id); });
        QCOMPARE(keys.grab(sentinel, keyT, command | shift), GlobalKeys::GrabResult::grabbed);
        QCOMPARE(keys.grab(1, keyE, command | shift), GlobalKeys::GrabResult::grabbed);
        QCOMPARE(keys.grab(1, keyR, command | shift), GlobalKeys::GrabResult::grabbed);
        QCOMPARE(keys.grab(3, 0x34, command), GlobalKeys::GrabResult::unsupported);

        FakeKeyboard keyboard;
        const auto round = [&](const QList<uint32_t> &letters) {
            pressed.clear();
            for (uint32_t letter : letters) {
                if (!keyboard.chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, letter}))
                    return false;
            }
            return keyboard.chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_T})
                && waitUntil([&] { return pressed.contains(sentinel); });
        };
        QVERIFY(round({KEY_E, KEY_R}));
        QCOMPARE(pressed, (QList<quint32>{1, sentinel}));

        keys.ungrab(1);
        QVERIFY(registeredKeys(QStringLiteral("tavrin"), QStringLiteral("action-1")).isEmpty());
        QCOMPARE(keys.grab(2, keyE, command | shift), GlobalKeys::GrabResult::grabbed);
        QVERIFY(round({KEY_R, KEY_E}));
        QCOMPARE(pressed, (QList<quint32>{2, sentinel}));
    }
};

QTEST_GUILESS_MAIN(KGlobalAccelKeysTest)
#include "tst_kglobalaccelkeys.moc"
