#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

/// `co_await SignalWait(object, &Class::signal, timeout)` is true when the signal came and
/// false when the time ran out or the object was destroyed first (a negative timeout waits
/// without a limit).
///
/// The signal is received directly, and the waiting coroutine resumes from a call posted to
/// an object this awaiter owns. A wait that ends without the signal, or a coroutine that is
/// destroyed while it waits, so leaves no posted call or connection that could reach the
/// awaiter afterwards; and the coroutine never resumes inside the sender's emission (it may
/// delete the sender). The signal's arguments are not looked at.
template<typename T, typename Signal>
class SignalWait {
public:
    SignalWait(T *object, Signal signal, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
        : m_object(object), m_signal(signal), m_timeout(timeout)
    {
    }
    // Moved only before the wait begins (GCC moves the awaited temporary); the connections
    // made then hold its address.
    SignalWait(SignalWait &&) noexcept = default;
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;

    bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_waiter = waiter;
        m_context = std::make_unique<QObject>();
        QObject *context = m_context.get();
        QObject::connect(m_object.data(), m_signal, context, [this] { end(true); });
        QObject::connect(m_object.data(), &QObject::destroyed, context, [this] { end(false); });
        if (m_timeout.count() >= 0) {
            auto *timer = new QTimer(context);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, context, [this] { end(false); });
            timer->start(m_timeout);
        }
    }

    bool await_resume() const noexcept { return m_came; }

private:
    void end(bool came)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_came = came;
        QMetaObject::invokeMethod(m_context.get(), [waiter = m_waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    QPointer<T> m_object;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::coroutine_handle<> m_waiter;
    std::unique_ptr<QObject> m_context;
    bool m_ended = false;
    bool m_came = false;
};
