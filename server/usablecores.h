#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

/// The cores this process may run on: fewer than the machine's under taskset or a container's
/// CPU set.
inline int usableCores()
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof(usable), &usable) == 0)
        return CPU_COUNT(&usable);
    return std::max(1, int(std::thread::hardware_concurrency()));
}
