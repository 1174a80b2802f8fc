/*
 * Simulates system-wide key bindings: grab() ties an id to a combination unless grabbing is off or
 * another application holds it, and press() reports the bound id.
 */
#include "fakeglobalkeys.h"

namespace platform::fake {

GlobalKeys::GrabResult FakeGlobalKeys::grab(quint32 id, qint64 keyCode, qint64 modifiers)
{
    // The id's old binding goes first, so a failed grab leaves the id unbound.
    m_grabs.remove(id);
    const Combination c{keyCode, modifiers};
    m_attempts.append(c);
    if (!m_canGrab)
        return GrabResult::unsupported;
    if (m_taken.contains(c))
        return GrabResult::taken;
    m_grabs.insert(id, c);
    return GrabResult::grabbed;
}

void FakeGlobalKeys::ungrab(quint32 id)
{
    m_grabs.remove(id);
}

void FakeGlobalKeys::setTakenByOther(qint64 keyCode, qint64 modifiers, bool taken)
{
    const Combination c{keyCode, modifiers};
    // Clearing first keeps at most one entry per combination.
    m_taken.removeAll(c);
    if (taken)
        m_taken.append(c);
}

bool FakeGlobalKeys::press(qint64 keyCode, qint64 modifiers)
{
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
        if (it.value() == Combination{keyCode, modifiers}) {
            notifyPressed(it.key());
            return true;
        }
    }
    return false;
}

} // namespace platform::fake
