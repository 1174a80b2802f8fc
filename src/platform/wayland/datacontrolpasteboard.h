#pragma once

#include "platform/pasteboard.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace platform::wayland {

/// The seat's selection as the general pasteboard, through the wlr data-control protocol
/// (wlroots compositors, KWin): no surface and no keyboard focus are needed, so a program
/// in the background reads and restores the clipboard. GNOME Shell offers no such protocol.
///
/// On a Wayland connection of its own, read on the main thread (main thread only). Reads
/// of another client's data wait for that client, at most `requestCap` even when the
/// caller passes no deadline; reads of our own data come from memory. The change count
/// advances once, at once, for each of our own writes and clears, and once for each
/// selection another client sets.
///
/// Types are MIME types. A write of the plain-text type also offers the text under the
/// names X clients behind Xwayland and older toolkits ask for (text/plain, UTF8_STRING,
/// STRING, TEXT) where the item has no bytes of its own for them (a restored snapshot
/// keeps what it saved). Content that
/// carries "x-kde-passwordManagerHint" = "secret" has no text and no data through
/// `string` and `data`; the snapshot reads (`itemData`) still copy it byte for byte.
class DataControlPasteboard final : public QObject, public Pasteboard
{
    Q_OBJECT
public:
    static constexpr int requestCap = 2000; // ms

    /// Connects to the compositor of WAYLAND_DISPLAY.
    DataControlPasteboard();
    ~DataControlPasteboard() override;

    /// Whether the compositor offers data-control for a seat: without it every read is
    /// empty and every write fails.
    bool isAvailable() const override;

    qint64 changeCount() const override;
    int itemCount(QDeadlineTimer deadline = QDeadlineTimer::Forever) const override;
    QStringList itemTypes(int index, QDeadlineTimer deadline = QDeadlineTimer::Forever) const override;
    std::optional<QByteArray> itemData(int index, const QString &type,
                                       QDeadlineTimer deadline = QDeadlineTimer::Forever) const override;
    QStringList types() const override;
    std::optional<QByteArray> data(const QString &type) const override;
    std::optional<QString> string(const QString &type) const override;
    void clearContents() override;
    bool writeItems(const QList<PasteboardItem> &items) override;
    /// One selection replaces the other: the clipboard is never empty in between.
    bool replaceContents(const QList<PasteboardItem> &items) override;

    /// Whether the selection is the one this object set (and still serves).
    bool ownsSelection() const;

    /// Our selection dies with our connection: where we own it, a detached keeper process
    /// (tavrin-wl-clipboard) takes it over with the same types and bytes, and serves it
    /// until another selection replaces it. Waits at most `keeperTimeout` for the keeper.
    void handOverBeforeExit() override;
    static constexpr std::chrono::milliseconds keeperTimeout{5000};

    /// The types and bytes one item is offered under, in order (exposed for tests).
    static QList<std::pair<QString, QByteArray>> typesFor(const PasteboardItem &item);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::wayland
