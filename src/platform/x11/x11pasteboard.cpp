#include "x11pasteboard.h"

#include "x11selectionreader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace platform::x11 {

namespace {

const QString utf8String = QStringLiteral("UTF8_STRING");
const QString qtText = QStringLiteral("text/plain");

bool isLegacyTextTarget(const QString &type)
{
    return type == QLatin1String("STRING") || type == QLatin1String("TEXT") || type == QLatin1String("COMPOUND_TEXT");
}

QDeadlineTimer capped(QDeadlineTimer deadline)
{
    const QDeadlineTimer cap(X11Pasteboard::requestCap);
    return deadline.isForever() || deadline.deadline() > cap.deadline() ? cap : deadline;
}

QClipboard *clipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// The formats Qt itself lists for text it offers under the X text targets.
QStringList ownTypes(const QMimeData *mime)
{
    QStringList types;
    for (const QString &format : mime->formats()) {
        if (format == qtText) {
            types << utf8String << qtText;
        } else if (!types.contains(format)) {
            types << format;
        }
    }
    types.removeDuplicates();
    return types;
}

std::optional<QByteArray> ownData(const QMimeData *mime, const QString &type)
{
    if (type == utf8String || type == QLatin1String("text/plain;charset=utf-8") || isLegacyTextTarget(type)) {
        if (mime->hasFormat(type))
            return mime->data(type);
        if (mime->hasFormat(qtText))
            return mime->data(qtText);
        return std::nullopt;
    }
    if (!mime->hasFormat(type))
        return std::nullopt;
    return mime->data(type);
}

} // namespace

X11Pasteboard::X11Pasteboard()
    : m_reader(std::make_unique<X11SelectionReader>())
    , m_watcher(std::make_unique<QObject>())
    , m_count(std::make_shared<std::atomic<qint64>>(0))
{
    if (QClipboard *board = clipboard()) {
        QObject::connect(board, &QClipboard::changed, m_watcher.get(), [count = m_count](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++*count;
        });
    }
}

X11Pasteboard::~X11Pasteboard() = default;

qint64 X11Pasteboard::changeCount() const
{
    return m_count->load();
}

bool X11Pasteboard::ownedHere() const
{
    QClipboard *board = clipboard();
    return board && board->ownsClipboard();
}

int X11Pasteboard::itemCount(QDeadlineTimer deadline) const
{
    if (ownedHere()) {
        const QMimeData *mime = clipboard()->mimeData(QClipboard::Clipboard);
        return mime && !mime->formats().isEmpty() ? 1 : 0;
    }
    return m_reader->hasOwner() ? 1 : 0;
}

QStringList X11Pasteboard::itemTypes(int index, QDeadlineTimer deadline) const
{
    if (index != 0)
        return {};
    if (ownedHere()) {
        const QMimeData *mime = clipboard()->mimeData(QClipboard::Clipboard);
        return mime ? ownTypes(mime) : QStringList();
    }
    return m_reader->targets(capped(deadline)).value_or(QStringList());
}

std::optional<QByteArray> X11Pasteboard::itemData(int index, const QString &type, QDeadlineTimer deadline) const
{
    if (index != 0)
        return std::nullopt;
    if (ownedHere()) {
        const QMimeData *mime = clipboard()->mimeData(QClipboard::Clipboard);
        return mime ? ownData(mime, type) : std::nullopt;
    }
    return m_reader->read(type, capped(deadline));
}

QStringList X11Pasteboard::types() const
{
    return itemTypes(0, QDeadlineTimer(requestCap));
}

bool X11Pasteboard::isSecret() const
{
    const QString hint = QString(PasteboardType::PasswordManagerHint);
    if (!types().contains(hint))
        return false;
    return itemData(0, hint, QDeadlineTimer(requestCap)).value_or(QByteArray()).trimmed() == "secret";
}

std::optional<QByteArray> X11Pasteboard::data(const QString &type) const
{
    if (isSecret())
        return std::nullopt;
    return itemData(0, type, QDeadlineTimer(requestCap));
}

std::optional<QString> X11Pasteboard::string(const QString &type) const
{
    if (isSecret())
        return std::nullopt;
    const QStringList offered = types();
    if (type != PasteboardType::PlainText) {
        if (!offered.contains(type))
            return std::nullopt;
        const auto bytes = itemData(0, type, QDeadlineTimer(requestCap));
        return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
    }
    // The text targets, best first; STRING is Latin-1 by the X conventions.
    const QStringList utf8Targets = {utf8String, QString(PasteboardType::PlainText), qtText};
    for (const QString &target : utf8Targets) {
        if (!offered.contains(target))
            continue;
        if (const auto bytes = itemData(0, target, QDeadlineTimer(requestCap)))
            return QString::fromUtf8(*bytes);
    }
    if (offered.contains(QLatin1String("STRING"))) {
        if (const auto bytes = itemData(0, QStringLiteral("STRING"), QDeadlineTimer(requestCap)))
            return QString::fromLatin1(*bytes);
    }
    return std::nullopt;
}

void X11Pasteboard::clearContents()
{
    QClipboard *board = clipboard();
    if (!board)
        return;
    const qint64 before = changeCount();
    board->clear(QClipboard::Clipboard);
    if (changeCount() == before)
        ++*m_count;
}

QList<std::pair<QString, QByteArray>> X11Pasteboard::qtFormatsFor(const PasteboardItem &item)
{
    QList<std::pair<QString, QByteArray>> formats;
    QByteArray text;
    bool hasText = false;
    if (item.contains(utf8String)) {
        text = item.value(utf8String);
        hasText = true;
    } else if (item.contains(QString(PasteboardType::PlainText))) {
        text = item.value(QString(PasteboardType::PlainText));
        hasText = true;
    } else if (item.contains(qtText)) {
        text = item.value(qtText);
        hasText = true;
    } else if (item.contains(QStringLiteral("STRING"))) {
        text = QString::fromLatin1(item.value(QStringLiteral("STRING"))).toUtf8();
        hasText = true;
    }
    if (hasText)
        formats.append({qtText, text});
    for (auto it = item.cbegin(); it != item.cend(); ++it) {
        // Qt offers its text under these targets itself.
        if (it.key() == utf8String || it.key() == qtText || isLegacyTextTarget(it.key())
            || X11SelectionReader::isPseudoTarget(it.key()))
            continue;
        formats.append({it.key(), it.value()});
    }
    return formats;
}

bool X11Pasteboard::writeItems(const QList<PasteboardItem> &items)
{
    QClipboard *board = clipboard();
    if (!board || items.isEmpty())
        return false;
    auto *mime = new QMimeData;
    for (const auto &[format, bytes] : qtFormatsFor(items.constFirst()))
        mime->setData(format, bytes);
    const qint64 before = changeCount();
    board->setMimeData(mime, QClipboard::Clipboard);
    if (changeCount() == before)
        ++*m_count;
    return board->ownsClipboard();
}

} // namespace platform::x11
