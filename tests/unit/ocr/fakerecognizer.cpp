// A recogniser that misbehaves on request, for the client's tests. The grey level of an
// image's first pixel chooses what it does with that image (FakeRecognizer::Act).
#include "fakerecognizer.h"
#include "recognizer/recognizerprotocol.h"

#include <QtEndian>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace RecognizerProtocol;

namespace {

// A pipe may hand over less than was asked for, so a header of 12 bytes that comes as 5 and then 7
// takes two turns. The end of input and an error both give false; a size of 0 succeeds without
// reading.
bool readFully(char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(STDIN_FILENO, data + done, size - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Repeats until all bytes are out, since one write may take only a part. When the client no longer
// reads there is nobody to answer, so the process ends at once with code 3.
void put(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            std::_Exit(3);
        done += n;
    }
}

// The number of the request being handled. main sets it from each header, and header() puts it
// into the replies built by hand.
quint32 g_id = 0;

// Three big-endian numbers of 4 bytes: tag, request number and length. The length is taken as
// given and not checked against a body, which lets a caller announce more than it sends.
QByteArray header(quint32 tag, quint32 length)
{
    QByteArray h(12, Qt::Uninitialized);
    qToBigEndian(tag, h.data());
    qToBigEndian(g_id, h.data() + 4);
    qToBigEndian(length, h.data() + 8);
    return h;
}

// Builds a body with one line by hand, because the cases below need values that a QString or an
// honest encoder would not carry. It holds the count 1, four doubles, the text's length and its
// bytes: 44 bytes for a text of 4.
QByteArray rawLine(double x, double y, double w, double h, const QByteArray &text)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(quint32(1), out.data());
    for (double v : {x, y, w, h}) {
        char b[8];
        qToBigEndian(v, b);
        out.append(b, 8);
    }
    char n[4];
    qToBigEndian(quint32(text.size()), n);
    out.append(n, 4);
    return out + text;
}

} // namespace

int main()
{
    using Act = FakeRecognizer::Act;
    for (;;) {
        char h[12];
        // Input that ends here means the client has closed the pipe, which is the normal way for
        // the process to finish.
        if (!readFully(h, 12))
            return 0;
        g_id = qFromBigEndian<quint32>(h + 4);
        const quint32 length = qFromBigEndian<quint32>(h + 8);
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        if (!readFully(payload.data(), length))
            return 0;
        // An image that cannot be decoded has no first pixel to choose an act by, so it is
        // answered with a failure and the loop goes on.
        const auto image = decodeImage(payload);
        if (std::holds_alternative<ProtocolError>(image)) {
            put(frame(Tag::Failure, g_id, encodeFailure(std::get<ProtocolError>(image).detail)));
            continue;
        }
        const QImage &img = std::get<QImage>(image);
        const QString size = QStringLiteral("%1x%2").arg(img.width()).arg(img.height());
        switch (Act(img.constScanLine(0)[0])) {
        case Act::Answer:
            // Out of reading order on purpose, with the image's size as a third line.
            put(frame(Tag::Lines, g_id, encodeLines({{QStringLiteral("second line"), QRectF(0.1, 0.2, 0.8, 0.2)},
                                               {QStringLiteral("first line"), QRectF(0.1, 0.6, 0.8, 0.2)},
                                               {size, QRectF(0.0, 0.0, 0.1, 0.1)}})));
            break;
        case Act::Crash:
            std::abort();
        case Act::Hang:
            // pause returns after a handled signal, hence the loop around it. The process stays
            // alive but reads and answers nothing more.
            for (;;)
                ::pause();
        case Act::Garbage:
            // The client will take the first 12 bytes, "HELLO, this ", for a header.
            put(QByteArray("HELLO, this is not a frame"));
            break;
        case Act::Oversized:
            // Announces almost 4 GiB and sends none of it: a client has to judge the length before
            // it reserves memory or waits for the body.
            put(header(quint32(Tag::Lines), 0xFFFFFFF0u));
            break;
        case Act::BadUtf8: {
            // The bytes 0xFF and 0xFE do not occur in UTF-8, while the frame around them is well
            // formed.
            const QByteArray body = rawLine(0.1, 0.1, 0.5, 0.1, QByteArray("ab\xff\xfe", 4));
            put(header(quint32(Tag::Lines), quint32(body.size())) + body);
            break;
        }
        case Act::BoxOutside: {
            // Starts at 0.5 and is 0.9 wide, so its right edge lies at 1.4, outside the unit
            // square.
            const QByteArray body = rawLine(0.5, 0.1, 0.9, 0.1, "wide");
            put(header(quint32(Tag::Lines), quint32(body.size())) + body);
            break;
        }
        case Act::NotANumber: {
            // Comparisons with NaN are false, so a check that only asks whether a value is too
            // small or too large would let it pass.
            const QByteArray body = rawLine(std::nan(""), 0.1, 0.1, 0.1, "nan");
            put(header(quint32(Tag::Lines), quint32(body.size())) + body);
            break;
        }
        case Act::TrailingBytes: {
            // The header counts the 4 extra bytes, so the frame is complete and the surplus shows
            // only when the body is decoded.
            const QByteArray body = encodeLines({{QStringLiteral("x"), QRectF(0, 0, 1, 1)}}) + "junk";
            put(header(quint32(Tag::Lines), quint32(body.size())) + body);
            break;
        }
        case Act::CountTooHigh: {
            // Promises 1000 lines in a body that consists of nothing but the count.
            QByteArray body(4, Qt::Uninitialized);
            qToBigEndian(quint32(1000), body.data());
            put(header(quint32(Tag::Lines), quint32(body.size())) + body);
            break;
        }
        case Act::Failure:
            put(frame(Tag::Failure, g_id, encodeFailure(QStringLiteral("no model for this"))));
            break;
        case Act::AnswerTwice:
            // Both frames are valid and carry the same number, so the second arrives when that
            // request has already been answered.
            put(frame(Tag::Lines, g_id, encodeLines({{QStringLiteral("once"), QRectF(0, 0, 1, 1)}})));
            put(frame(Tag::Lines, g_id, encodeLines({{QStringLiteral("twice"), QRectF(0, 0, 1, 1)}})));
            break;
        case Act::WrongNumber:
            // A well-formed answer whose number differs from that of the request just read.
            put(frame(Tag::Lines, g_id + 7, encodeLines({{QStringLiteral("other"), QRectF(0, 0, 1, 1)}})));
            break;
        case Act::SendImage:
            // A valid frame of the kind the client sends, going the wrong way.
            put(frame(Tag::Image, g_id, encodeImage(img)));
            break;
        case Act::HalfAndExit: {
            const QByteArray whole = frame(Tag::Lines, g_id, encodeLines({{QStringLiteral("cut"), QRectF(0, 0, 1, 1)}}));
            // The stream stops in the middle of a frame, yet the exit code is 0, so the code alone
            // does not reveal the failure.
            put(whole.left(whole.size() / 2));
            return 0;
        }
        }
    }
}
