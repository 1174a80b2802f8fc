/*
 * Scripts how an application reacts to copy and paste keystrokes. The key recorder calls onKey()
 * for each press; a copy schedules a pasteboard change on the fake clock, and a paste records the
 * current plain text. The recorder keeps the listener, so this object must outlive further key
 * presses.
 */
#include "fakeapplication.h"

namespace platform::fake {

FakeApplication::FakeApplication(KeyRecorder &keys, FakePasteboard &pasteboard, FakeClock &clock)
    : m_pasteboard(pasteboard), m_clock(clock)
{
    keys.addListener([this](const KeyRecorder::Press &press) { onKey(press); });
}

void FakeApplication::answerCopy(QList<FakePasteboard::Item> items, std::chrono::milliseconds delay)
{
    m_answers = true;
    m_items = std::move(items);
    m_delay = delay;
}

void FakeApplication::answerCopyWithText(const QString &text, std::chrono::milliseconds delay)
{
    answerCopy({FakePasteboard::Item{{QString(PasteboardType::PlainText), text.toUtf8()}}}, delay);
}

void FakeApplication::ignoreCopy()
{
    m_answers = false;
}

void FakeApplication::onKey(const KeyRecorder::Press &press)
{
    if (press.modifiers != Modifiers(Modifier::Command))
        return;
    if (press.keyCode == KeyCode::C) {
        ++m_copyRequests;
        // The request is already counted: with m_ignoreFirst at 1, the first copy stops here and
        // the second is answered.
        if (!m_answers || m_copyRequests <= m_ignoreFirst)
            return;
        QList<FakePasteboard::Item> items = m_items;
        m_clock.schedule(m_delay, [this, items] { m_pasteboard.setItems(items); });
    } else if (press.keyCode == KeyCode::V) {
        m_pasted.append(m_pasteboard.string(QString(PasteboardType::PlainText)).value_or(QString()));
    }
}

} // namespace platform::fake
