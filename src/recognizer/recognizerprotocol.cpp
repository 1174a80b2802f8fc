/*
 * Turns images, text lines and failure texts into byte payloads and back, and wraps payloads in
 * numbered frames. Encoders check nothing, so bounds are enforced where bytes are read.
 * FrameReader cuts the stream on its header alone, then the decoder for the frame's tag checks the
 * payload, returning a whole value or a ProtocolError, never a partial result. Each encoder and
 * its decoder must change together, since the byte layout exists only in their matching order of
 * writes and reads.
 */
#include "recognizerprotocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringDecoder>
#include <QtEndian>

#include <cmath>

namespace RecognizerProtocol {
namespace {

constexpr quint32 maxTextBytes = 1024 * 1024;

// A new Tag value must be added here too, or FrameReader refuses its frames. Direction is not
// checked: the caller decides which tags it expects.
bool knownTag(quint32 tag)
{
    return tag == quint32(Tag::Image) || tag == quint32(Tag::Lines) || tag == quint32(Tag::Failure);
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder call is lazy: conversion happens on assignment to a QString, so hasError() means
    // something only after this line, and `auto` here would break the check.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The small tolerance absorbs rounding in sums such as x + w. Accepted values are not clamped, so
// a box may lie up to 1e-6 outside the square.
bool unitValue(double v)
{
    return std::isfinite(v) && v >= -1e-6 && v <= 1.0 + 1e-6;
}

} // namespace

QByteArray frame(Tag tag, quint32 id, const QByteArray &payload)
{
    QByteArray out(headerSize, Qt::Uninitialized);
    qToBigEndian(quint32(tag), out.data());
    qToBigEndian(id, out.data() + 4);
    qToBigEndian(quint32(payload.size()), out.data() + 8);
    out.append(payload);
    return out;
}

// Bytes leave the buffer only with a complete frame. With a length of 5, 16 buffered bytes yield
// nothing yet, while 20 yield the frame and keep 3 for the next call. After an error the buffer is
// unchanged, so calling again gives the same error.
std::variant<std::monostate, Frame, ProtocolError> FrameReader::next()
{
    if (m_buffer.size() < headerSize)
        return std::monostate{};
    const quint32 tag = qFromBigEndian<quint32>(m_buffer.constData());
    const quint32 id = qFromBigEndian<quint32>(m_buffer.constData() + 4);
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + 8);
    if (!knownTag(tag))
        return ProtocolError{QStringLiteral("unknown frame tag 0x%1").arg(tag, 8, 16, QLatin1Char('0'))};
    // Checked before waiting for the payload, so an oversized claim is refused from its header
    // alone.
    if (length > m_maxPayload)
        return ProtocolError{QStringLiteral("frame of %1 bytes is over the bound of %2").arg(length).arg(m_maxPayload)};
    // Added in 64 bits: in 32, a length of 0xFFFFFFF8 plus 12 would wrap to 4.
    if (quint64(m_buffer.size()) < quint64(headerSize) + length)
        return std::monostate{};
    Frame f{Tag(tag), id, m_buffer.mid(headerSize, length)};
    m_buffer.remove(0, headerSize + qsizetype(length));
    return f;
}

QByteArray encodeImage(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray out;
    out.reserve(8 + qsizetype(grey.width()) * grey.height());
    char header[8];
    qToBigEndian(quint32(grey.width()), header);
    qToBigEndian(quint32(grey.height()), header + 4);
    out.append(header, 8);
    // QImage pads rows to 4 bytes, so a row 5 pixels wide occupies 8. Copying row by row keeps the
    // padding out of the payload.
    for (int y = 0; y < grey.height(); ++y)
        out.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
    return out;
}

std::variant<QImage, ProtocolError> decodeImage(const QByteArray &payload)
{
    if (payload.size() < 8)
        return ProtocolError{QStringLiteral("image header is cut short")};
    const quint32 width = qFromBigEndian<quint32>(payload.constData());
    const quint32 height = qFromBigEndian<quint32>(payload.constData() + 4);
    if (width == 0 || height == 0 || width > maxImageSide || height > maxImageSide)
        return ProtocolError{QStringLiteral("image size %1 × %2 is out of range").arg(width).arg(height)};
    // The size must match exactly: 3 × 2 pixels need 14 bytes. The row copies below rely on it.
    if (quint64(payload.size()) != 8 + quint64(width) * height)
        return ProtocolError{QStringLiteral("image of %1 × %2 with %3 bytes of pixels").arg(width).arg(height).arg(payload.size() - 8)};
    QImage image(int(width), int(height), QImage::Format_Grayscale8);
    if (image.isNull())
        return ProtocolError{QStringLiteral("no memory for a %1 × %2 image").arg(width).arg(height)};
    const char *pixels = payload.constData() + 8;
    for (int y = 0; y < int(height); ++y)
        memcpy(image.scanLine(y), pixels + qsizetype(y) * width, width);
    return image;
}

QByteArray encodeLines(const QList<Line> &lines)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    stream << quint32(lines.size());
    for (const Line &line : lines) {
        const QByteArray text = line.text.toUtf8();
        stream << line.box.x() << line.box.y() << line.box.width() << line.box.height() << quint32(text.size());
        // Raw, because streaming the QByteArray itself would add a second length. A line takes 36
        // bytes plus its text.
        stream.writeRawData(text.constData(), int(text.size()));
    }
    return out;
}

std::variant<QList<Line>, ProtocolError> decodeLines(const QByteArray &payload)
{
    QDataStream stream(payload);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return ProtocolError{QStringLiteral("line count is cut short")};
    if (count > maxLines)
        return ProtocolError{QStringLiteral("%1 lines is over the bound").arg(count)};
    QList<Line> lines;
    // The list grows only as lines are read; a large count over a short payload fails at the first
    // missing line.
    for (quint32 i = 0; i < count; ++i) {
        double x, y, w, h;
        quint32 length = 0;
        stream >> x >> y >> w >> h >> length;
        // A failed read leaves the status set, so one check covers all five values.
        if (stream.status() != QDataStream::Ok)
            return ProtocolError{QStringLiteral("line %1 is cut short").arg(i)};
        // The sums matter as well: x = 0.7 and w = 0.5 each pass, but their right edge at 1.2 does
        // not.
        if (!unitValue(x) || !unitValue(y) || !unitValue(w) || !unitValue(h) || !unitValue(x + w) || !unitValue(y + h))
            return ProtocolError{QStringLiteral("line %1 has a box outside the unit square").arg(i)};
        // Must precede the allocation, which would otherwise follow whatever length the payload
        // claims.
        if (length > maxTextBytes || length > quint64(payload.size()))
            return ProtocolError{QStringLiteral("line %1 claims %2 bytes of text").arg(i).arg(length)};
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        if (stream.readRawData(bytes.data(), int(length)) != int(length))
            return ProtocolError{QStringLiteral("line %1's text is cut short").arg(i)};
        const std::optional<QString> text = strictUtf8(bytes);
        if (!text)
            return ProtocolError{QStringLiteral("line %1's text is not UTF-8").arg(i)};
        lines.append(Line{*text, QRectF(x, y, w, h)});
    }
    if (!stream.atEnd())
        return ProtocolError{QStringLiteral("bytes after the last line")};
    return lines;
}

// No length is written, as the frame's own marks the end; an empty payload decodes to an empty
// string.
QByteArray encodeFailure(const QString &detail)
{
    return detail.toUtf8();
}

std::variant<QString, ProtocolError> decodeFailure(const QByteArray &payload)
{
    if (payload.size() > qsizetype(maxTextBytes))
        return ProtocolError{QStringLiteral("failure text is too long")};
    const std::optional<QString> text = strictUtf8(payload);
    if (!text)
        return ProtocolError{QStringLiteral("failure text is not UTF-8")};
    return *text;
}

} // namespace RecognizerProtocol
