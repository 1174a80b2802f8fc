#pragma once

#include "platform/globalkeys.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace platform::fake {

/// Global keys in memory: grabs are recorded, combinations can be held by "another
/// application", and the test presses a combination by its key code and modifiers.
class FakeGlobalKeys final : public GlobalKeys
{
public:
    struct Combination {
        qint64 keyCode = 0;
        qint64 modifiers = 0;
        friend bool operator==(const Combination &, const Combination &) = default;
    };

    bool canGrab() const override { return m_canGrab; }
    GrabResult grab(quint32 id, qint64 keyCode, qint64 modifiers) override;
    void ungrab(quint32 id) override;

    void setCanGrab(bool can) { m_canGrab = can; }
    /// Another application holds (or lets go of) the combination.
    void setTakenByOther(qint64 keyCode, qint64 modifiers, bool taken = true);
    /// Presses the combination: the bound id, if any, is reported. False when unbound.
    bool press(qint64 keyCode, qint64 modifiers);

    /// The combinations bound now, by id.
    QHash<quint32, Combination> grabs() const { return m_grabs; }
    /// Every grab attempt, in order.
    QList<Combination> attempts() const { return m_attempts; }

private:
    bool m_canGrab = true;
    QHash<quint32, Combination> m_grabs;
    QList<Combination> m_taken;
    QList<Combination> m_attempts;
};

inline size_t qHash(const FakeGlobalKeys::Combination &c, size_t seed = 0)
{
    return ::qHash(c.keyCode, seed) ^ ::qHash(c.modifiers, seed);
}

} // namespace platform::fake
