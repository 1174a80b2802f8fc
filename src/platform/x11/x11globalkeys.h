#pragma once

#include "platform/globalkeys.h"

#include <QObject>

#include <memory>

namespace platform::x11 {

/**
 * Global keys as passive key grabs on the root window, on a connection of its own whose
 * events are read on the main thread. A combination is grabbed once per combination of
 * the lock modifiers (Caps Lock, Num Lock, Scroll Lock), so it fires with any of them on.
 * Keys are found by their place on the keyboard, so another layout or a remapped key
 * leaves a shortcut where it was; a change of the keyboard mapping re-grabs everything.
 */
class X11GlobalKeys final : public QObject, public GlobalKeys
{
    Q_OBJECT
public:
    X11GlobalKeys();
    ~X11GlobalKeys() override;

    bool canGrab() const override;
    GrabResult grab(quint32 id, qint64 keyCode, qint64 modifiers) override;
    void ungrab(quint32 id) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
    void readEvents();
};

/// The XKB name of the key at the place of a macOS ANSI key code ("AD03" for E); empty
/// when the table has none.
QByteArray xkbKeyName(qint64 keyCode);

} // namespace platform::x11
