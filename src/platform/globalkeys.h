#pragma once

#include <QtGlobal>

#include <functional>

namespace platform {

/// System-wide key combinations bound to ids. Main thread only.
class GlobalKeys
{
public:
    enum class GrabResult {
        grabbed,
        taken,       ///< another application holds the combination
        unsupported, ///< no way to grab keys in this session, or the key has no place on the keyboard
    };

    GlobalKeys() = default;
    virtual ~GlobalKeys() = default;
    GlobalKeys(const GlobalKeys &) = delete;
    GlobalKeys &operator=(const GlobalKeys &) = delete;

    /// Whether this session can grab keys at all.
    virtual bool canGrab() const = 0;
    /// Binds the key at the position of `keyCode` (macOS ANSI numbering) with the Carbon
    /// modifier bits `modifiers` to `id`, in place of what `id` had. The combination fires
    /// whatever lock keys are on and whichever layout is active. On failure `id` is unbound.
    virtual GrabResult grab(quint32 id, qint64 keyCode, qint64 modifiers) = 0;
    virtual void ungrab(quint32 id) = 0;

    /// Called on the main thread, once per press, with the id of the combination.
    void setPressHandler(std::function<void(quint32)> handler) { m_onPress = std::move(handler); }

protected:
    void notifyPressed(quint32 id)
    {
        if (m_onPress)
            m_onPress(id);
    }

private:
    std::function<void(quint32)> m_onPress;
};

/// No global keys (no desktop session, or one that refuses grabs).
class NullGlobalKeys final : public GlobalKeys
{
public:
    bool canGrab() const override { return false; }
    GrabResult grab(quint32, qint64, qint64) override { return GrabResult::unsupported; }
    void ungrab(quint32) override {}
};

} // namespace platform
