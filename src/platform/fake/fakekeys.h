#pragma once

#include "platform/keys.h"

#include <QList>
#include <QMutex>

#include <functional>

namespace platform::fake {

/// Records every synthetic key press and tells listeners (a scripted application).
class KeyRecorder final : public KeySynthesizer
{
public:
    struct Press {
        quint16 keyCode = 0;
        Modifiers modifiers;
        friend bool operator==(const Press &, const Press &) = default;
    };
    using Listener = std::function<void(const Press &)>;

    void setCanPost(bool can) { m_canPost = can; }
    /// Called on the thread that posts, after the press was recorded.
    void addListener(Listener listener);
    QList<Press> presses() const;
    void clear();

    bool canPostKeys() const override { return m_canPost; }
    void postKey(quint16 keyCode, Modifiers modifiers) override;

private:
    mutable QMutex m_mutex;
    QList<Press> m_presses;
    QList<Listener> m_listeners;
    bool m_canPost = true;
};

/// Modifier keys a test holds down.
class FakeModifierState final : public ModifierState
{
public:
    void setModifiers(Modifiers modifiers) { m_modifiers = modifiers; }
    bool canReadModifiers() const override { return true; }
    Modifiers currentModifiers() const override { return m_modifiers; }

private:
    Modifiers m_modifiers;
};

} // namespace platform::fake
