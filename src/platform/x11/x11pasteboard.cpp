#include "x11pasteboard.h"

#include "platform/firstitemreads.h"

#include "x11clipboardkeeper.h"
#include "x11clipboardwatcher.h"
#include "x11selectionowner.h"
#include "x11selectionreader.h"

#include "core/caretlog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace platform::x11 {

namespace {

const QString utf8String = QStringLiteral("UTF8_STRING");

QDeadlineTimer capped(QDeadlineTimer deadline)
{
    // The earlier of the two wins: a caller's 300 ms stays, while 5 s or no limit becomes 2000 ms
    // from now.
    const QDeadlineTimer cap(X11Pasteboard::requestCap);
    return deadline.isForever() || deadline.deadline() > cap.deadline() ? cap : deadline;
}

} // namespace

X11Pasteboard::X11Pasteboard()
    : m_reader(std::make_unique<X11SelectionReader>())
    , m_owner(std::make_unique<X11SelectionOwner>())
{
    // Started last, since its callback uses m_owner and m_count.
    m_watcher = std::make_unique<X11ClipboardWatcher>([this](unsigned owner, bool ownerSet) { ownerChanged(owner, ownerSet); });
}

X11Pasteboard::~X11Pasteboard()
{
    // Whoever forgot to hand over at exit: the user's clipboard must not go with us. Only
    // then, since by now the services the log reads may be gone.
    if (!m_handedOver)
        handOverBeforeExit();
    // Removed explicitly before the members are destroyed, while the m_owner its callback uses
    // still exists.
    m_watcher.reset();
}

void X11Pasteboard::handOverBeforeExit()
{
    // Set before any early return, so that the destructor does not start a second hand-over.
    m_handedOver = true;
    runBeforeHandOver();
    if (!ownedHere())
        return;
    const std::optional<X11SelectionOwner::Targets> targets = m_owner->targets();
    if (!targets || targets->isEmpty())
        return;
    using Save = X11SelectionOwner::SaveResult;
    // Only Saved ends here. The other results go on to the keeper process below, with a log line
    // for a refusal or a timeout.
    switch (m_owner->saveToClipboardManager(managerTimeout)) {
    case Save::Saved:
        CaretLog::note(QStringLiteral("clipboard: handed to the clipboard manager"));
        return;
    case Save::Refused:
        CaretLog::note(QStringLiteral("clipboard: the clipboard manager refused it"));
        break;
    case Save::TimedOut:
        CaretLog::note(QStringLiteral("clipboard: the clipboard manager did not answer in %1 ms").arg(managerTimeout.count()));
        break;
    case Save::NoManager:
    case Save::NotOwned:
        break;
    }
    if (!ownedHere())
        return; // taken over meanwhile: nothing of ours is left to keep
    const ClipboardKeeper::Started keeper = ClipboardKeeper::start(*targets, keeperTimeout);
    if (keeper.error.isEmpty())
        CaretLog::note(QStringLiteral("clipboard: kept after exit by process %1").arg(keeper.pid));
    else
        CaretLog::note(QStringLiteral("clipboard: cannot be kept after exit (%1)").arg(keeper.error));
}

void X11Pasteboard::ownerChanged(unsigned owner, bool ownerSet)
{
    // Our own writes and clears were counted when they were made.
    if (ownerSet && (owner == 0 || owner == m_owner->window()))
        return;
    // Reached for other clients' windows, and for any event with ownerSet false, whatever owner it
    // names.
    ++m_count;
}

qint64 X11Pasteboard::changeCount() const
{
    return m_count.load();
}

bool X11Pasteboard::ownedHere() const
{
    // The connection test matters: without one, window() is 0 and could match an owner of 0, which
    // means nobody owns the selection.
    return m_owner->isConnected() && m_reader->owner() == m_owner->window();
}

std::optional<PasteboardItem> X11Pasteboard::qtOwnedItem() const
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // On any other thread the callers fall through to a read over X, which the GUI thread is then
    // free to answer.
    if (!app || QThread::currentThread() != app->thread() || ownedHere())
        return std::nullopt;
    QClipboard *board = QGuiApplication::clipboard();
    if (!board->ownsClipboard())
        return std::nullopt;
    PasteboardItem item;
    if (const QMimeData *mime = board->mimeData(QClipboard::Clipboard)) {
        // Qt's text/plain is renamed to the pasteboard's plain-text type, because targetsFor()
        // derives the X text targets from that key only.
        for (const QString &format : mime->formats())
            item.insert(format == QLatin1String("text/plain") ? QString(PasteboardType::PlainText) : format, mime->data(format));
    }
    PasteboardItem offered;
    // The item gets the same targets as a write through writeItems() would, so callers see no
    // difference between Qt's data and ours.
    for (const auto &[target, bytes] : targetsFor(item))
        offered.insert(target, bytes);
    return offered;
}

int X11Pasteboard::itemCount(QDeadlineTimer) const
{
    // An X selection holds one item at most, so the answer is 0 or 1 and other methods accept
    // index 0 only.
    if (ownedHere())
        return m_owner->targets().has_value() ? 1 : 0;
    if (qtOwnedItem())
        return 1;
    return m_reader->hasOwner() ? 1 : 0;
}

QStringList X11Pasteboard::itemTypes(int index, QDeadlineTimer deadline) const
{
    if (index != 0)
        return {};
    if (ownedHere()) {
        QStringList types;
        for (const auto &[target, bytes] : m_owner->targets().value_or(X11SelectionOwner::Targets()))
            types << target;
        return types;
    }
    if (const auto item = qtOwnedItem())
        return item->keys();
    // A failed or late answer looks the same as an empty clipboard: an empty list.
    return m_reader->targets(capped(deadline)).value_or(QStringList());
}

std::optional<QByteArray> X11Pasteboard::itemData(int index, const QString &type, QDeadlineTimer deadline) const
{
    if (index != 0)
        return std::nullopt;
    if (ownedHere()) {
        for (const auto &[target, bytes] : m_owner->targets().value_or(X11SelectionOwner::Targets())) {
            if (target == type)
                return bytes;
        }
        // No fallback to the other sources: while we own the selection, our memory is the whole
        // truth.
        return std::nullopt;
    }
    if (const auto item = qtOwnedItem())
        return item->contains(type) ? std::optional<QByteArray>(item->value(type)) : std::nullopt;
    return m_reader->read(type, capped(deadline));
}

QStringList X11Pasteboard::types() const
{
    return FirstItemReads::types(*this, requestCap);
}

std::optional<QByteArray> X11Pasteboard::data(const QString &type) const
{
    return FirstItemReads::data(*this, type, requestCap);
}

std::optional<QString> X11Pasteboard::string(const QString &type) const
{
    // The text targets, best first.
    static const QStringList utf8 = {utf8String, QString(PasteboardType::PlainText), QStringLiteral("text/plain")};
    return FirstItemReads::string(*this, type, utf8, requestCap);
}

void X11Pasteboard::clearContents()
{
    if (!m_owner->isConnected())
        return;
    // Another client's data goes too: an owner of None is the empty clipboard.
    if (m_reader->hasOwner() && !ownedHere())
        m_owner->own({});
    // The owner's clear() releases only a selection it holds. That is why another client's
    // selection is first claimed with an empty list above.
    m_owner->clear();
    ++m_count;
}

QList<std::pair<QString, QByteArray>> X11Pasteboard::targetsFor(const PasteboardItem &item)
{
    QList<std::pair<QString, QByteArray>> targets;
    for (auto it = item.cbegin(); it != item.cend(); ++it) {
        // Entries that isPseudoTarget() recognizes are not offered as data.
        if (!X11SelectionReader::isPseudoTarget(it.key()))
            targets.append({it.key(), it.value()});
    }
    const QString plain = QString(PasteboardType::PlainText);
    if (item.contains(plain)) {
        // Text written by us is also offered under the text targets readers ask for;
        // saved bytes of those targets (a restored snapshot) stay as they were.
        const QByteArray text = item.value(plain);
        const QList<std::pair<QString, QByteArray>> derived = {
            {utf8String, text},
            {QStringLiteral("text/plain"), text},
            {QStringLiteral("STRING"), QString::fromUtf8(text).toLatin1()},
            {QStringLiteral("TEXT"), text},
        };
        // prepend() reverses the order: an item with plain text alone yields TEXT, STRING,
        // text/plain, UTF8_STRING and then the plain-text type itself.
        for (const auto &target : derived) {
            if (!item.contains(target.first))
                targets.prepend(target);
        }
    }
    return targets;
}

bool X11Pasteboard::replaceContents(const QList<PasteboardItem> &items)
{
    if (items.isEmpty()) {
        clearContents();
        return true;
    }
    // One claim replaces whoever owned it: the CLIPBOARD is never without an owner between.
    return writeItems(items);
}

bool X11Pasteboard::replaceContentsForPaste(const PasteboardItem &item)
{
    if (!m_owner->isConnected())
        return false;
    X11SelectionOwner::Readers readers;
    readers.focusedOnly = true;
    readers.open = {QString(PasteboardType::Transient), QString(PasteboardType::AutoGenerated),
                    QString(PasteboardType::PasswordManagerHint)};
    const bool owned = m_owner->own(targetsFor(item), readers);
    ++m_count;
    return owned;
}

bool X11Pasteboard::writeItems(const QList<PasteboardItem> &items)
{
    if (items.isEmpty() || !m_owner->isConnected())
        return false;
    // Only the first item is served; further ones are ignored, as the selection has room for one.
    const bool owned = m_owner->own(targetsFor(items.constFirst()));
    // Counted whether or not the claim succeeded. ownerChanged() skips events that name our
    // window, so a write is not counted twice.
    ++m_count;
    return owned;
}

} // namespace platform::x11
