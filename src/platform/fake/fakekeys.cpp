/*
 * Stores posted key presses and passes each to the listeners, on the posting thread. With posting
 * disabled, a press is neither recorded nor reported.
 */
#include "fakekeys.h"

#include <QMutexLocker>

namespace platform::fake {

void KeyRecorder::addListener(Listener listener)
{
    QMutexLocker lock(&m_mutex);
    m_listeners.append(std::move(listener));
}

QList<KeyRecorder::Press> KeyRecorder::presses() const
{
    QMutexLocker lock(&m_mutex);
    return m_presses;
}

void KeyRecorder::clear()
{
    QMutexLocker lock(&m_mutex);
    m_presses.clear();
}

void KeyRecorder::postKey(quint16 keyCode, Modifiers modifiers)
{
    QList<Listener> listeners;
    const Press press{keyCode, modifiers};
    {
        QMutexLocker lock(&m_mutex);
        if (!m_canPost)
            return;
        m_presses.append(press);
        // Listeners are called from a copy after unlocking, so they may call presses() or
        // addListener() without deadlock.
        listeners = m_listeners;
    }
    for (const Listener &l : listeners)
        l(press);
}

} // namespace platform::fake
