#pragma once

#include "fakeclock.h"
#include "fakekeys.h"
#include "fakepasteboard.h"

#include <QStringList>

#include <chrono>

namespace platform::fake {

/// The frontmost application as the keyboard and the pasteboard see it: answers ⌘C by
/// putting its selection on the pasteboard after a delay (or ignores it), and on ⌘V
/// records the text it would paste. Time is the FakeClock's.
class FakeApplication final
{
public:
    FakeApplication(KeyRecorder &keys, FakePasteboard &pasteboard, FakeClock &clock);
    FakeApplication(const FakeApplication &) = delete;
    FakeApplication &operator=(const FakeApplication &) = delete;

    /// ⌘C replaces the pasteboard with `items`, `delay` after the keystroke.
    void answerCopy(QList<FakePasteboard::Item> items, std::chrono::milliseconds delay = {});
    void answerCopyWithText(const QString &text, std::chrono::milliseconds delay = {});
    /// ⌘C does nothing (the default).
    void ignoreCopy();
    /// Only the copies after the first `count` are answered (a slow first try).
    void ignoreFirstCopies(int count) { m_ignoreFirst = count; }

    /// Plain text on the pasteboard at each ⌘V ("" when there was none).
    QStringList pasted() const { return m_pasted; }
    int copyRequests() const { return m_copyRequests; }

private:
    void onKey(const KeyRecorder::Press &press);

    FakePasteboard &m_pasteboard;
    FakeClock &m_clock;
    bool m_answers = false;
    QList<FakePasteboard::Item> m_items;
    std::chrono::milliseconds m_delay{};
    int m_ignoreFirst = 0;
    int m_copyRequests = 0;
    QStringList m_pasted;
};

} // namespace platform::fake
