#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace platform::x11 {

/// Owns the CLIPBOARD selection with a fixed set of targets and serves them to other
/// clients from a thread and an X connection of its own (INCR for large data).
///
/// Why not QClipboard: it claims the selection with the time of the last X event the GUI
/// thread saw. A tray application sees few events, so after another client took the
/// selection at a later time the X server ignores the claim and a restore silently fails.
/// Here every claim carries a fresh server time. The targets are served exactly as
/// given, so a restored clipboard offers the very targets and bytes it had.
class X11SelectionOwner final
{
public:
    using Targets = QList<std::pair<QString, QByteArray>>;

    X11SelectionOwner();
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner &) = delete;
    X11SelectionOwner &operator=(const X11SelectionOwner &) = delete;

    bool isConnected() const;
    /// The window that owns the selection while we do.
    unsigned window() const;

    /// Who may read the data of the targets.
    struct Readers {
        /// Only the process that has the keyboard focus when it asks: a paste goes to the
        /// focused application, while a clipboard history that records every clipboard
        /// it sees gets nothing to record. A process that cannot be told (no X-Resource
        /// extension, a remote client, no focused window) counts as the focused one.
        bool focusedOnly = false;
        /// Targets every client may read even so: markers that say what the content is.
        QStringList open;
    };

    /// Takes the selection with these targets (in this order); true when the X server
    /// made us the owner.
    bool own(const Targets &targets, const Readers &readers);
    bool own(const Targets &targets) { return own(targets, Readers{}); }
    /// Gives the selection up if we own it: the CLIPBOARD then has no owner.
    void clear();

    /// While we own the selection: our targets; absent after another client took it.
    std::optional<Targets> targets() const;

    /// Hands our targets to the clipboard manager (the owner of CLIPBOARD_MANAGER) with the
    /// ICCCM SAVE_TARGETS conversion, serving its requests meanwhile. True once the manager
    /// said it saved them.
    enum class SaveResult { Saved, NoManager, Refused, TimedOut, NotOwned };
    SaveResult saveToClipboardManager(std::chrono::milliseconds timeout);
    /// Blocks until another client takes the selection, the connection breaks or `timeout`
    /// passes; true unless it timed out.
    bool waitWhileOwning(std::chrono::milliseconds timeout);
    /// The X connection is gone (the display closed) or never opened.
    bool isBroken() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace platform::x11
