#pragma once

#include "platform/pasteboard.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace platform::x11 {

class X11ClipboardWatcher;
class X11SelectionOwner;
class X11SelectionReader;

/// The CLIPBOARD selection as the general pasteboard. Any thread.
///
/// Writes make our own selection owner (X11SelectionOwner) serve the item's types as X
/// targets. Reads of another client's data go over an X connection of their own, with a
/// deadline per request (at most `requestCap` even when the caller passes none); reads of
/// our own data come from memory. The change count advances on every owner change
/// (XFixes, watched on a thread of its own): once, at once, for each of our own writes
/// and clears, and once for each change made by another client (QClipboard writes of
/// this process included).
///
/// Types are X11 targets. A write of the plain-text type also offers the text under the
/// X text targets (UTF8_STRING, text/plain, STRING, TEXT); a restored snapshot offers
/// exactly the targets it saved. Content that carries "x-kde-passwordManagerHint" =
/// "secret" (a password manager's entry) has no text and no data through `string` and
/// `data`; the snapshot reads (`itemData`) still copy it byte for byte.
class X11Pasteboard final : public Pasteboard
{
public:
    static constexpr int requestCap = 2000; // ms

    X11Pasteboard();
    ~X11Pasteboard() override;

    qint64 changeCount() const override;
    int itemCount(QDeadlineTimer deadline) const override;
    QStringList itemTypes(int index, QDeadlineTimer deadline) const override;
    std::optional<QByteArray> itemData(int index, const QString &type, QDeadlineTimer deadline) const override;
    QStringList types() const override;
    std::optional<QByteArray> data(const QString &type) const override;
    std::optional<QString> string(const QString &type) const override;
    void clearContents() override;
    bool writeItems(const QList<PasteboardItem> &items) override;
    bool replaceContents(const QList<PasteboardItem> &items) override;
    /// The content targets go only to the process with the keyboard focus; the markers
    /// (what the content is) and the transport's own targets to everyone.
    bool replaceContentsForPaste(const PasteboardItem &item) override;
    /// With a clipboard manager: the ICCCM SAVE_TARGETS hand-over, at most
    /// `managerTimeout`; otherwise, or when it fails, a detached keeper process.
    void handOverBeforeExit() override;

    static constexpr std::chrono::milliseconds managerTimeout{5000};
    static constexpr std::chrono::milliseconds keeperTimeout{5000};

    /// The targets one item is offered under, in order (exposed for tests).
    static QList<std::pair<QString, QByteArray>> targetsFor(const PasteboardItem &item);

private:
    bool ownedHere() const;
    /// What QClipboard holds while this process's Qt owns the CLIPBOARD (a Copy button of
    /// our own window): Qt answers requests from the GUI thread only, so reading it over X
    /// from that thread would wait out every deadline.
    std::optional<PasteboardItem> qtOwnedItem() const;

    void ownerChanged(unsigned owner, bool ownerSet);

    std::unique_ptr<X11SelectionReader> m_reader;
    std::unique_ptr<X11SelectionOwner> m_owner;
    std::atomic<qint64> m_count{0};
    bool m_handedOver = false;
    std::unique_ptr<X11ClipboardWatcher> m_watcher;
};

} // namespace platform::x11
