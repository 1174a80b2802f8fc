// tavrin-recognizer: reads images from standard input and answers their text lines on
// standard output, in the frames of RecognizerProtocol. Started and ended by the
// application; one model set stays loaded for the life of the process.
//   tavrin-recognizer [--models chi_sim+eng] [--scale 0..4]   (0: chosen per image)
// The models can also come from TAVRIN_OCR_MODELS; by default, Engine::chooseModels.
#include "engine.h"
#include "recognizerprotocol.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using namespace RecognizerProtocol;

// Shorter than the application's own bound, so that a slow image is answered with an
// error and the process stays warm instead of being killed.
constexpr int deadlineMs = 18000;

int g_out = -1;

bool readFully(char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(STDIN_FILENO, data + done, size - done);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool writeFully(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(g_out, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool answer(quint32 id, const std::variant<QList<Line>, QString> &result)
{
    if (const auto *lines = std::get_if<QList<Line>>(&result))
        return writeFully(frame(Tag::Lines, id, encodeLines(*lines)));
    return writeFully(frame(Tag::Failure, id, encodeFailure(std::get<QString>(result))));
}

} // namespace

int main(int argc, char **argv)
{
    // The protocol owns the real standard output; anything a library prints goes to
    // standard error instead of into a frame.
    g_out = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);

    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const QString dataPath = Engine::dataPath();
    const QStringList installed = Engine::installedModels(dataPath);
    QString requested = qEnvironmentVariable("TAVRIN_OCR_MODELS");
    const qsizetype at = args.indexOf(QStringLiteral("--models"));
    if (at >= 0 && at + 1 < args.size())
        requested = args.at(at + 1);
    QStringList models;
    for (const QString &model : requested.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        // Only installed models by name: nothing else reaches Tesseract's file lookup.
        if (installed.contains(model) && !models.contains(model))
            models << model;
        else
            fprintf(stderr, "tavrin-recognizer: no installed model \"%s\"\n", qPrintable(model));
    }
    if (models.isEmpty())
        models = Engine::chooseModels(installed);
    Engine::Preparation preparation;
    const qsizetype scaleAt = args.indexOf(QStringLiteral("--scale"));
    if (scaleAt >= 0 && scaleAt + 1 < args.size())
        preparation.scale = std::clamp(args.at(scaleAt + 1).toInt(), 0, 4);
    Engine engine(dataPath, models);
    if (!engine.loadError().isEmpty())
        fprintf(stderr, "tavrin-recognizer: %s\n", qPrintable(engine.loadError()));

    for (;;) {
        char header[headerSize];
        if (!readFully(header, sizeof header))
            return 0; // the application closed the pipe
        const quint32 id = qFromBigEndian<quint32>(header + 4);
        const quint32 length = qFromBigEndian<quint32>(header + 8);
        if (qFromBigEndian<quint32>(header) != quint32(Tag::Image) || length > maxImagePayload) {
            // The stream cannot be trusted past a bad header.
            answer(id, QStringLiteral("bad request header"));
            return 2;
        }
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        if (!readFully(payload.data(), length))
            return 0;
        const auto image = decodeImage(payload);
        payload.clear();
        bool written;
        if (const auto *error = std::get_if<ProtocolError>(&image))
            written = answer(id, error->detail);
        else
            written = answer(id, engine.recognize(std::get<QImage>(image), deadlineMs, preparation));
        if (!written)
            return 0;
    }
}
