/*
 * Turns termination signals into calls on the event loop through the classic self-pipe: the
 * handler writes the signal's number as one byte, and a socket notifier wakes readSignals() to
 * pass it on. The pipe is global because a plain signal handler gets no object pointer, so g_taken
 * admits one owner at a time.
 */
#include "exitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_taken{false};
struct sigaction g_previous[std::size(handled)];

void onSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to test.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ExitSignals::ExitSignals(std::function<void(int)> onSignalCallback, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignalCallback))
{
    if (g_taken.exchange(true))
        return;
    // Non-blocking, so a full pipe cannot hang the handler and the read loop ends once drained.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_taken = false;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ExitSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &action, &g_previous[i]);
    m_installed = true;
}

ExitSignals::~ExitSignals()
{
    if (!m_installed)
        return;
    // Handlers go back before the pipe closes, so no later signal writes to a closed descriptor.
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_taken = false;
}

void ExitSignals::readSignals()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (m_onSignal)
            m_onSignal(byte);
        else
            QCoreApplication::quit();
    }
}

} // namespace platform
