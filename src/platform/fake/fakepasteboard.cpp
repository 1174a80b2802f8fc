/*
 * Simulates a pasteboard as a list of items, each an ordered list of typed representations whose
 * data may be absent. setItems() and setText() play a change from outside and raise only the
 * change count, while clearContents() and writeItems() go through wrote() and also count as
 * writes. The query methods go through read(), and both helpers note use away from the main
 * thread.
 */
#include "fakepasteboard.h"

#include <QCoreApplication>
#include <QThread>

namespace platform::fake {

namespace {
bool onMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    // False without a QCoreApplication, so any access then counts as off the main thread.
    return app && QThread::currentThread() == app->thread();
}
} // namespace

void FakePasteboard::read() const
{
    ++m_reads;
    if (!onMainThread())
        m_offMain = true;
}

void FakePasteboard::wrote()
{
    ++m_writes;
    ++m_changeCount;
    if (!onMainThread())
        m_offMain = true;
}

void FakePasteboard::setItems(const QList<Item> &items)
{
    m_items = items;
    ++m_changeCount;
}

void FakePasteboard::setItems(const QList<PasteboardItem> &items)
{
    QList<Item> converted;
    for (const PasteboardItem &map : items) {
        Item item;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            item.append({it.key(), it.value()});
        converted.append(item);
    }
    setItems(converted);
}

void FakePasteboard::setText(const QString &text)
{
    setItems(QList<Item>{Item{{QString(PasteboardType::PlainText), text.toUtf8()}}});
}

// Leaves the read counter alone, so a test can inspect the contents without disturbing it.
// Representations without data are dropped, but their item keeps its place, if need be as an empty
// map.
QList<PasteboardItem> FakePasteboard::contentsAsMaps() const
{
    QList<PasteboardItem> result;
    for (const Item &item : m_items) {
        PasteboardItem map;
        for (const Representation &r : item) {
            if (r.data)
                map.insert(r.type, *r.data);
        }
        result.append(map);
    }
    return result;
}

qint64 FakePasteboard::changeCount() const
{
    read();
    return m_changeCount;
}

int FakePasteboard::itemCount(QDeadlineTimer) const
{
    read();
    return int(m_items.size());
}

QStringList FakePasteboard::itemTypes(int index, QDeadlineTimer) const
{
    read();
    QStringList types;
    if (index >= 0 && index < m_items.size()) {
        // Lists types without data as well, so a type named here can still give std::nullopt from
        // itemData().
        for (const Representation &r : m_items.at(index))
            types.append(r.type);
    }
    return types;
}

std::optional<QByteArray> FakePasteboard::itemData(int index, const QString &type, QDeadlineTimer) const
{
    read();
    if (index < 0 || index >= m_items.size())
        return std::nullopt;
    for (const Representation &r : m_items.at(index)) {
        if (r.type == type)
            return r.data;
    }
    return std::nullopt;
}

QStringList FakePasteboard::types() const
{
    read();
    QStringList all;
    for (const Item &item : m_items) {
        for (const Representation &r : item) {
            if (!all.contains(r.type))
                all.append(r.type);
        }
    }
    return all;
}

std::optional<QByteArray> FakePasteboard::data(const QString &type) const
{
    read();
    for (const Item &item : m_items) {
        for (const Representation &r : item) {
            // Skips a representation without data and goes on to later items, whereas itemData()
            // stops at the first matching type.
            if (r.type == type && r.data)
                return r.data;
        }
    }
    return std::nullopt;
}

std::optional<QString> FakePasteboard::string(const QString &type) const
{
    std::optional<QByteArray> bytes = data(type);
    // Falls back to the MIME name only for plain text. The second lookup counts as another read.
    if (!bytes && type == PasteboardType::PlainText)
        bytes = data(QStringLiteral("text/plain"));
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

void FakePasteboard::clearContents()
{
    m_items.clear();
    wrote();
}

bool FakePasteboard::writeItems(const QList<PasteboardItem> &items)
{
    // Appends to what is there, so replacing the contents takes clearContents() first. That pair
    // raises the change count by 2, whereas setItems() raises it by 1.
    for (const PasteboardItem &map : items) {
        Item item;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            item.append({it.key(), it.value()});
        m_items.append(item);
    }
    wrote();
    return true;
}

} // namespace platform::fake
