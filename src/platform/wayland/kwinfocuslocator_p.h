#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>

namespace platform::wayland {

/// Takes the script's reports, on a thread of its own: the asking thread waits for them.
class KWinFocusReceiver final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.tavrin.FocusReport")

public:
    std::mutex mutex;
    std::condition_variable arrived;
    QString last; ///< the last report (JSON), with its token inside

public Q_SLOTS:
    Q_SCRIPTABLE void report(const QString &json)
    {
        {
            std::lock_guard lock(mutex);
            last = json;
        }
        arrived.notify_all();
    }
};

} // namespace platform::wayland
