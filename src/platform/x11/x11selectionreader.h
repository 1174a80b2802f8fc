#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>

#include <memory>
#include <optional>

namespace platform::x11 {

/// Reads the CLIPBOARD selection of another client over an X connection of its own, so
/// every wait has a deadline (QClipboard waits up to five seconds per request and answers
/// nothing about why). Handles INCR transfers. Any thread; requests are serialised.
class X11SelectionReader final
{
public:
    X11SelectionReader();
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader &) = delete;
    X11SelectionReader &operator=(const X11SelectionReader &) = delete;

    bool isConnected() const;
    /// Whether some client owns the CLIPBOARD now.
    bool hasOwner() const;
    /// The window that owns the CLIPBOARD now; 0 for none.
    unsigned owner() const;
    /// The owner's targets, in its order, pseudo-targets left out; absent when the owner
    /// does not answer in time.
    std::optional<QStringList> targets(QDeadlineTimer deadline) const;
    /// The bytes of one target; absent when the owner refuses it or does not answer in time.
    std::optional<QByteArray> read(const QString &target, QDeadlineTimer deadline) const;

    /// X11's transport targets, which are not data (TARGETS, TIMESTAMP, MULTIPLE, ...).
    static bool isPseudoTarget(const QString &target);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::x11
