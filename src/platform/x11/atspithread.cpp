#include "atspithread.h"

#include <atspi/atspi.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace platform::x11 {

struct AtspiThread::Private {
    std::thread thread;
    std::thread::id id;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    bool connected = false;

    void main(std::promise<void> &ready)
    {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop = g_main_loop_new(context, FALSE);
        // atspi_init answers 2 when the accessibility bus cannot be reached; any later call
        // would then end the process with g_error, so nothing else may call into libatspi.
        const int init = atspi_init();
        connected = init == 0 || init == 1;
        if (connected) {
            // After atspi_init, which binds the bus to the default context (the GUI thread's).
            atspi_set_main_context(context);
            // No 15-second grace for applications that appeared recently: every call is
            // bounded by the timeout its caller sets.
            atspi_set_timeout(300, 0);
        }
        ready.set_value();
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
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
    std::promise<void> ready;
    d->thread = std::thread([this, &ready] { d->main(ready); });
    d->id = d->thread.get_id();
    ready.get_future().wait();
}

AtspiThread::~AtspiThread()
{
    g_main_loop_quit(d->loop);
    if (d->thread.joinable())
        d->thread.join();
}

bool AtspiThread::isCurrentThread() const
{
    return std::this_thread::get_id() == d->id;
}

bool AtspiThread::connected() const
{
    return d->connected;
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
    Job job;
    job.work = work;
    g_main_context_invoke(d->context, runJob, &job);
    std::unique_lock lock(job.mutex);
    job.done.wait(lock, [&] { return job.finished; });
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
