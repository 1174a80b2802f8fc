// tavrin-relaunch BINARY [ARGS...]: waits one second, then becomes BINARY with ARGS.
// Started by an updating Tavrin just before it quits, so that the new version starts
// once the old process is gone; no shell is involved, the path is never re-parsed.

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavrin-relaunch BINARY [ARGS...]\n");
        return 64;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    // An absolute deadline: a signal that interrupts the wait cannot shorten it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    execv(argv[1], argv + 1);
    std::perror("tavrin-relaunch");
    return 127;
}
