#pragma once

#include "platform/pasteboard.h"

#include <QList>

#include <chrono>

/// Every item and every representation of the pasteboard, copied byte for byte, so a
/// Copy or Paste round trip can put the user's clipboard back. Main thread (the
/// pasteboard's thread). Lives for one round trip.
class PasteboardSnapshot final
{
public:
    /// Longest a snapshot waits on the clipboard's owner in all; types not read by then
    /// are left out, so a stalled owner cannot hang a read.
    static constexpr std::chrono::milliseconds readDeadline{3000};

    explicit PasteboardSnapshot(const platform::Pasteboard &pasteboard,
                                std::chrono::milliseconds deadline = readDeadline);

    /// Clears the pasteboard, then writes every saved item back in one write (none for an
    /// empty snapshot, which leaves the pasteboard cleared).
    void restore(platform::Pasteboard &pasteboard) const;

    const QList<platform::PasteboardItem> &items() const { return m_items; }

    /// The one item written for pasting: the text, the two clipboard-manager markers
    /// (empty) and the password-manager hint "secret", so clipboard histories skip it.
    static platform::PasteboardItem pasteItem(const QString &text);

private:
    QList<platform::PasteboardItem> m_items;
};
