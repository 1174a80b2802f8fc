/*
 * Holds a settable frontmost application and a record of requests behind one mutex, so a test can
 * change the state and inspect calls while other threads query it. An activation always succeeds
 * and also makes its target the frontmost application, so later queries see its effect.
 */
#pragma once

#include "platform/workspace.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace platform::fake {

/// A frontmost application a test sets; records activations. Thread-safe.
class FakeWorkspace final : public Workspace
{
public:
    void setFrontmost(std::optional<RunningApplication> application)
    {
        QMutexLocker lock(&m_mutex);
        m_front = std::move(application);
    }
    QList<RunningApplication> activations() const
    {
        QMutexLocker lock(&m_mutex);
        return m_activations;
    }
    int settingsOpened() const
    {
        QMutexLocker lock(&m_mutex);
        return m_settingsOpened;
    }

    std::optional<RunningApplication> frontmostApplication() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_front;
    }
    bool canActivate() const override { return true; }
    bool activate(const RunningApplication &application) override
    {
        QMutexLocker lock(&m_mutex);
        m_activations.append(application);
        m_front = application;
        return true;
    }
    bool openAccessibilitySettings() override
    {
        QMutexLocker lock(&m_mutex);
        ++m_settingsOpened;
        return true;
    }

private:
    // Mutable because the const getters lock it too. The fields below are touched only under this
    // lock, and the getters return copies, so a caller holds no reference into guarded state.
    mutable QMutex m_mutex;
    std::optional<RunningApplication> m_front;
    QList<RunningApplication> m_activations;
    int m_settingsOpened = 0;
};

} // namespace platform::fake
