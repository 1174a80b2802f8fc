#pragma once

#include "platform/pasteboard.h"

#include <QPointer>

#include <atomic>
#include <memory>

class QObject;

namespace platform::x11 {

class X11SelectionReader;

/// The CLIPBOARD selection as the general pasteboard.
///
/// Writes go through QClipboard, which then serves the data to other clients from the
/// event loop. Reads of another client's data use an X connection of their own, with a
/// deadline per request (at most `requestCap` even when the caller passes none); reads of
/// our own data come from QClipboard directly. The change count advances on every owner
/// change QClipboard reports (it watches XFixes), our own writes included.
///
/// Types are X11 targets. A write maps the plain-text type onto Qt's text, which Qt
/// offers as UTF8_STRING, STRING, TEXT and text/plain; a restore maps a saved
/// UTF8_STRING back the same way. Content that carries "x-kde-passwordManagerHint" =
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

    /// The formats a QMimeData gets for one item (exposed for tests).
    static QList<std::pair<QString, QByteArray>> qtFormatsFor(const PasteboardItem &item);

private:
    bool ownedHere() const;
    bool isSecret() const;

    std::unique_ptr<X11SelectionReader> m_reader;
    std::unique_ptr<QObject> m_watcher;
    std::shared_ptr<std::atomic<qint64>> m_count;
};

} // namespace platform::x11
