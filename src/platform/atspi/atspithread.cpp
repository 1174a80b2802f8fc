#include "atspithread.h"

#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <thread>

namespace platform::x11 {

namespace {
std::atomic<GMainContext *> threadContext{nullptr};
} // namespace

struct AtspiThread::Private {
    std::thread thread;
    std::thread::id id;
    GMainContext *context = g_main_context_new();
    GMainLoop *loop = g_main_loop_new(context, FALSE);
    std::promise<bool> initialised;
    std::shared_future<bool> connected = initialised.get_future().share();
    std::atomic<int> guiWaiting{0};

    void main()
    {
        threadContext = context;
        g_main_context_push_thread_default(context);
        // atspi_init answers 2 when the accessibility bus cannot be reached; any later call
        // would then end the process with g_error, so nothing else may call into libatspi.
        const int init = atspi_init();
        const bool ok = init == 0 || init == 1;
        if (ok) {
            // After atspi_init, which binds the bus to the default context (the GUI thread's).
            atspi_set_main_context(context);
            // No 15-second grace for applications that appeared recently: every call is
            // bounded by the timeout its caller sets.
            atspi_set_timeout(300, 0);
        }
        initialised.set_value(ok);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    }
};

AtspiThread &AtspiThread::instance()
{
    static AtspiThread thread;
    return thread;
}

AtspiThread::AtspiThread()
    : d(std::make_unique<Private>())
{
    // Connecting may wait for the bus to be started on demand; nobody waits for that here.
    d->thread = std::thread([this] { d->main(); });
    d->id = d->thread.get_id();
}

AtspiThread::~AtspiThread()
{
    if (d->connected.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Still waiting for the bus at process exit: not worth waiting for.
        d->thread.detach();
        return;
    }
    GMainLoop *loop = d->loop;
    post([loop] { g_main_loop_quit(loop); });
    d->thread.join();
    g_main_loop_unref(d->loop);
    g_main_context_unref(d->context);
}

bool AtspiThread::isCurrentThread() const
{
    return std::this_thread::get_id() == d->id;
}

bool AtspiThread::connected() const
{
    if (isCurrentThread())
        return d->connected.wait_for(std::chrono::seconds(0)) == std::future_status::ready && d->connected.get();
    return d->connected.wait_for(std::chrono::seconds(3)) == std::future_status::ready && d->connected.get();
}

namespace {
struct Job {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

gboolean runJob(gpointer data)
{
    auto *job = static_cast<Job *>(data);
    job->work();
    {
        std::lock_guard lock(job->mutex);
        job->finished = true;
    }
    job->done.notify_one();
    return G_SOURCE_REMOVE;
}

gboolean runPosted(gpointer data)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()> *>(data));
    (*work)();
    return G_SOURCE_REMOVE;
}
} // namespace

void AtspiThread::run(const std::function<void()> &work)
{
    if (isCurrentThread()) {
        work();
        return;
    }
    const QCoreApplication *app = QCoreApplication::instance();
    const bool gui = app && QThread::currentThread() == app->thread();
    if (gui)
        ++d->guiWaiting;
    Job job;
    job.work = work;
    g_main_context_invoke(d->context, runJob, &job);
    std::unique_lock lock(job.mutex);
    job.done.wait(lock, [&] { return job.finished; });
    if (gui)
        --d->guiWaiting;
}

bool AtspiThread::guiThreadWaiting() const
{
    return d->guiWaiting.load() > 0;
}

void AtspiThread::post(std::function<void()> work)
{
    auto *copy = new std::function<void()>(std::move(work));
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, runPosted, copy, nullptr);
    g_source_attach(source, d->context);
    g_source_unref(source);
}

} // namespace platform::x11

// libatspi binds each connection it opens to an application (their peer-to-peer buses) to
// GLib's default context, which the GUI thread dispatches: libatspi's handlers then ran on
// the GUI thread and on the accessibility thread at once, on state without a lock (seen as a
// corrupted heap, one run in fifty on a loaded machine). libatspi calls this through its
// exported symbol, so this definition takes its place for the whole program and hands those
// connections to the accessibility thread's context instead.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(DBusConnection *connection,
                                                                                              GMainContext *context)
{
    using Setup = void (*)(DBusConnection *, GMainContext *);
    static const auto next = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    GMainContext *ours = platform::x11::threadContext.load();
    if (ours && (!context || context == g_main_context_default()))
        context = ours;
    if (next)
        next(connection, context);
}
