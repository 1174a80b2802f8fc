#pragma once

#include <functional>
#include <memory>

namespace platform::x11 {

/// Watches CLIPBOARD owner changes (XFixes selection notify) on a thread and an X
/// connection of its own, so changes are seen whatever the GUI thread is doing.
class X11ClipboardWatcher final
{
public:
    /// `owner` is the new owner window (0 when the selection was given up or its owner went
    /// away); `ownerSet` tells a SetSelectionOwner from the loss of the owner. Called on the
    /// watcher's thread.
    using Handler = std::function<void(unsigned owner, bool ownerSet)>;

    explicit X11ClipboardWatcher(Handler handler);
    ~X11ClipboardWatcher();
    X11ClipboardWatcher(const X11ClipboardWatcher &) = delete;
    X11ClipboardWatcher &operator=(const X11ClipboardWatcher &) = delete;

    bool isWatching() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::x11
