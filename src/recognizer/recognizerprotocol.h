#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <variant>

/// The pipe protocol between the application and its recogniser process.
///
/// Both directions carry frames: a 4-byte tag, a request number and the payload's
/// length as 4-byte big-endian numbers, then the payload. The application sends `image`
/// frames; each is answered by one `lines` or `failure` frame with its number, in order.
/// An answer with another number than the one awaited ends the conversation.
/// Everything read is checked: a frame the reader cannot trust ends the conversation.
namespace RecognizerProtocol {

enum class Tag : quint32 {
    Image = 0x494D4731,   ///< "IMG1": u32 width, u32 height, width × height grey bytes
    Lines = 0x4C494E31,   ///< "LIN1": u32 count, per line 4 × f64 box, u32 length, UTF-8 text
    Failure = 0x45525231, ///< "ERR1": UTF-8 text
};

inline constexpr int headerSize = 12;
/// Bounds no honest frame comes near: a screen grab of 8192 × 8192 pixels.
inline constexpr quint32 maxImageSide = 8192;
inline constexpr quint32 maxImagePayload = 8 + maxImageSide * maxImageSide;
inline constexpr quint32 maxAnswerPayload = 8 * 1024 * 1024;
inline constexpr quint32 maxLines = 20000;

/// One recognised line, its box in a unit square with the origin at the bottom left.
struct Line {
    QString text;
    QRectF box;
    friend bool operator==(const Line &, const Line &) = default;
};

struct Frame {
    Tag tag;
    quint32 id;
    QByteArray payload;
};

/// Why a stream or a payload was refused.
struct ProtocolError {
    QString detail;
};

QByteArray frame(Tag tag, quint32 id, const QByteArray &payload);

/// Collects bytes from a pipe and cuts them into frames. `maxPayload` bounds what one
/// frame may claim before any of it is buffered.
class FrameReader final
{
public:
    explicit FrameReader(quint32 maxPayload) : m_maxPayload(maxPayload) {}
    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    /// The next complete frame, absent while more bytes are needed, or an error for an
    /// unknown tag or an oversized length (the stream cannot be resynchronised after it).
    std::variant<std::monostate, Frame, ProtocolError> next();
    qsizetype buffered() const { return m_buffer.size(); }

private:
    quint32 m_maxPayload;
    QByteArray m_buffer;
};

/// The image as greyscale bytes; images larger than the bound are refused by the
/// reader, so the writer scales nothing and sends what it is given.
QByteArray encodeImage(const QImage &image);
std::variant<QImage, ProtocolError> decodeImage(const QByteArray &payload);

QByteArray encodeLines(const QList<Line> &lines);
std::variant<QList<Line>, ProtocolError> decodeLines(const QByteArray &payload);

QByteArray encodeFailure(const QString &detail);
std::variant<QString, ProtocolError> decodeFailure(const QByteArray &payload);

} // namespace RecognizerProtocol
