/*
 * Holds the process-wide window manager pointer, null until set, without owning or locking it.
 */
#include "windowmanagement.h"

namespace platform {

namespace {
WindowManagement *g_shared = nullptr;
} // namespace

WindowManagement *WindowManagement::shared()
{
    return g_shared;
}

void WindowManagement::setShared(WindowManagement *windowManagement)
{
    g_shared = windowManagement;
}

} // namespace platform
