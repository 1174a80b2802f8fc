/*
 * Stands in for another application's accessibility objects, answering queries from tables that a
 * test fills in. An element's state is guarded by its own mutex, and the query and write calls
 * also pass through touch(), which keeps the call statistics. Delays and test callbacks run with
 * that mutex released, so a slow or re-entrant answer does not lock the test out. A write is
 * logged first, then accepted or refused, and only then applied, by a test's callback or by the
 * built-in text edit.
 */
#include "fakeaccessibility.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace platform::fake {

void FakeElement::touch() const
{
    // Called with m_mutex held.
    ++m_calls;
    // Without an application object there is no main thread to compare with. The flag is sticky:
    // one call from that thread marks the element for good.
    if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        m_onMain = true;
}

void FakeElement::set(QLatin1StringView attribute, std::optional<AXValue> value)
{
    QMutexLocker lock(&m_mutex);
    if (value)
        m_attributes.insert(QString(attribute), *value);
    else
        m_attributes.remove(QString(attribute));
}

// Two separate locked writes: a reader on another thread may see the new position with the old
// size.
void FakeElement::setFrame(const QRectF &frame)
{
    set(ax::Position, frame.topLeft());
    set(ax::Size, frame.size());
}

void FakeElement::setParameterized(QLatin1StringView attribute, Parameterized answer)
{
    QMutexLocker lock(&m_mutex);
    m_parameterized.insert(QString(attribute), std::move(answer));
}

void FakeElement::setSettable(QLatin1StringView attribute, std::optional<bool> settable)
{
    QMutexLocker lock(&m_mutex);
    if (settable)
        m_settable.insert(QString(attribute), *settable);
    else
        m_settable.remove(QString(attribute));
}

void FakeElement::setWriteSucceeds(QLatin1StringView attribute, bool succeeds)
{
    QMutexLocker lock(&m_mutex);
    m_writeSucceeds.insert(QString(attribute), succeeds);
}

void FakeElement::setWriteEffect(QLatin1StringView attribute, WriteEffect effect)
{
    QMutexLocker lock(&m_mutex);
    m_writeEffects.insert(QString(attribute), std::move(effect));
}

void FakeElement::setResponseDelay(int milliseconds)
{
    QMutexLocker lock(&m_mutex);
    m_delayMs = milliseconds;
}

QList<QPair<QString, AXValue>> FakeElement::writes() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

std::optional<float> FakeElement::messagingTimeout() const
{
    QMutexLocker lock(&m_mutex);
    return m_timeout;
}

int FakeElement::callCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

bool FakeElement::calledOnMainThread() const
{
    QMutexLocker lock(&m_mutex);
    return m_onMain;
}

std::optional<AXValue> FakeElement::attributeValue(QLatin1StringView attribute) const
{
    int delay;
    {
        QMutexLocker lock(&m_mutex);
        touch();
        delay = m_delayMs;
    }
    if (delay > 0)
        QThread::msleep(delay);
    // Looked up after the sleep, so a value set during the delay is the one returned.
    QMutexLocker lock(&m_mutex);
    auto it = m_attributes.constFind(QString(attribute));
    if (it == m_attributes.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<AXValue> FakeElement::parameterizedAttributeValue(QLatin1StringView attribute,
                                                                const AXValue &parameter) const
{
    Parameterized answer;
    int delay;
    {
        QMutexLocker lock(&m_mutex);
        touch();
        delay = m_delayMs;
        // Copied before the sleep, unlike a plain attribute's value, and called below without the
        // lock, so the callback may use this element itself.
        answer = m_parameterized.value(QString(attribute));
    }
    if (delay > 0)
        QThread::msleep(delay);
    if (!answer)
        return std::nullopt;
    return answer(parameter);
}

std::optional<bool> FakeElement::isAttributeSettable(QLatin1StringView attribute) const
{
    QMutexLocker lock(&m_mutex);
    touch();
    auto it = m_settable.constFind(QString(attribute));
    if (it == m_settable.constEnd())
        return std::nullopt;
    return *it;
}

bool FakeElement::setAttributeValue(QLatin1StringView attribute, const AXValue &value)
{
    WriteEffect effect;
    {
        QMutexLocker lock(&m_mutex);
        touch();
        const QString name(attribute);
        m_writes.append({name, value});
        // An explicit setWriteSucceeds() outranks the settable flag, and with neither the write
        // fails. A refused write is already in m_writes by now.
        const bool ok = m_writeSucceeds.contains(name) ? m_writeSucceeds.value(name) : m_settable.value(name, false);
        if (!ok)
            return false;
        effect = m_writeEffects.value(name);
        if (!effect) {
            const QString *text = std::get_if<QString>(&value);
            const auto whole = m_attributes.constFind(QString(ax::Value));
            const auto selected = m_attributes.constFind(QString(ax::SelectedTextRange));
            if (name != ax::SelectedText || !text || whole == m_attributes.constEnd() || selected == m_attributes.constEnd()) {
                m_attributes.insert(name, value);
                return true;
            }
            // Copied out because the inserts below may invalidate both iterators. The stored
            // values must be a string and a TextRange, or std::get throws.
            const QString before = std::get<QString>(*whole);
            const TextRange range = std::get<TextRange>(*selected);
            // Clamping keeps the range inside the text. With "hello world", range {6, 5} and "Qt",
            // the value becomes "hello Qt" and the caret {8, 0}; location 20 clamps to 11 with
            // length 0, so the text is appended.
            const qsizetype at = std::clamp<qsizetype>(range.location, 0, before.size());
            const qsizetype length = std::clamp<qsizetype>(range.length, 0, before.size() - at);
            m_attributes.insert(QString(ax::Value), QString(before.left(at) + *text + before.mid(at + length)));
            m_attributes.insert(QString(ax::SelectedTextRange), TextRange{at + text->size(), 0});
            m_attributes.insert(name, QString());
            return true;
        }
    }
    // Runs after the lock's scope has ended: QMutex is not recursive, so an effect calling set()
    // would otherwise deadlock.
    effect(*this, value);
    return true;
}

void FakeElement::setMessagingTimeout(float seconds)
{
    QMutexLocker lock(&m_mutex);
    touch();
    m_timeout = seconds;
}

FakeAccessibility::FakeAccessibility() : m_systemWide(FakeElement::create()) {}

std::shared_ptr<FakeElement> FakeAccessibility::applicationElement(qint64 pid)
{
    QMutexLocker lock(&m_mutex);
    // operator[] adds a null entry for an unknown pid, filled just below, so later calls get the
    // same element.
    auto &slot = m_applications[pid];
    if (!slot)
        slot = FakeElement::create();
    return slot;
}

void FakeAccessibility::setFocused(const ElementRef &element, qint64 pid)
{
    // A null element leaves this empty, which removes the attribute instead of storing a null
    // reference.
    std::optional<AXValue> value;
    if (element)
        value = element;
    m_systemWide->set(ax::FocusedUIElement, value);
    applicationElement(pid)->set(ax::FocusedUIElement, value);
}

} // namespace platform::fake
