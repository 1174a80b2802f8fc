#pragma once

#include "platform/pasteboard.h"

#include <QList>
#include <QPair>

namespace platform::fake {

/// An in-memory general pasteboard with a change count. Items keep their types in
/// order, and a type may list no data (a promise its owner cannot keep). Counts
/// every access, and notes any made off the main thread.
class FakePasteboard final : public Pasteboard
{
public:
    struct Representation {
        QString type;
        std::optional<QByteArray> data; ///< absent: listed but gives no data
    };
    using Item = QList<Representation>;

    /// Replaces the contents as another application would (advances the count).
    void setItems(const QList<Item> &items);
    void setItems(const QList<PasteboardItem> &items);
    void setText(const QString &text);
    QList<Item> contents() const { return m_items; }
    /// Contents with missing data left out, as maps (for comparisons).
    QList<PasteboardItem> contentsAsMaps() const;

    /// Reads and writes made so far (of any kind), and whether any came off the main thread.
    int readCount() const { return m_reads; }
    int writeCount() const { return m_writes; }
    bool usedOffMainThread() const { return m_offMain; }

    /// A session whose clipboard cannot be reached (GNOME on Wayland): refuses nothing
    /// itself, but says it is not there.
    void setAvailable(bool available) { m_available = available; }
    bool isAvailable() const override { return m_available; }

    qint64 changeCount() const override;
    int itemCount(QDeadlineTimer deadline) const override;
    QStringList itemTypes(int index, QDeadlineTimer deadline) const override;
    std::optional<QByteArray> itemData(int index, const QString &type, QDeadlineTimer deadline) const override;
    QStringList types() const override;
    std::optional<QByteArray> data(const QString &type) const override;
    std::optional<QString> string(const QString &type) const override;
    void clearContents() override;
    bool writeItems(const QList<PasteboardItem> &items) override;

private:
    void read() const;
    void wrote();

    QList<Item> m_items;
    qint64 m_changeCount = 0;
    bool m_available = true;
    mutable int m_reads = 0;
    int m_writes = 0;
    mutable bool m_offMain = false;
};

} // namespace platform::fake
