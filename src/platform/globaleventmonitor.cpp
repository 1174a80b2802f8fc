/*
 * Numbers presses within click sequences by time and distance.
 */
#include "globaleventmonitor.h"

#include <QLineF>

namespace platform {

int ClickCounter::press(QPointF location, qint64 timeMs)
{
    const qint64 gap = timeMs - m_lastTime;
    const bool continues = m_count > 0 && gap >= 0 && gap <= m_intervalMs
        && QLineF(m_first, location).length() <= m_distance;
    if (continues) {
        ++m_count;
    } else {
        m_count = 1;
        m_first = location;
    }
    // Updated on every press: with a 400 ms interval, presses at 0, 300 and 600 in one place give
    // 1, 2, 3.
    m_lastTime = timeMs;
    return m_count;
}

} // namespace platform
