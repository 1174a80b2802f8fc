/*
 * Recognises the text in one image file and prints it, either as a whole or, with --lines, line by
 * line with boxes. The image is decoded by Qt, handed to a RecognizerClient, and the command
 * blocks until its coroutine has finished. Both kinds of result are variants that are tested for
 * an error before the value is taken out.
 */
#include "cli.h"

#include "run/recognizerclient.h"

#include <QCoroTask>
#include <QImageReader>

namespace Cli {

int ocrCommand(Composition &, const QStringList &args)
{
    const Command &self = *find(QStringLiteral("ocr"));
    bool lines = false;
    QString file;
    // A second file name or an unknown option ends in the usage text. A file whose name starts
    // with a dash has to be given with a path, as in ./-scan.png.
    for (const QString &a : args) {
        if (a == QLatin1String("--lines"))
            lines = true;
        else if (a.startsWith(QLatin1Char('-')) || !file.isEmpty())
            return usage(self);
        else
            file = a;
    }
    if (file.isEmpty())
        return usage(self);
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull()) {
        err(QStringLiteral("tavrin: cannot read the image %1: %2").arg(file, reader.errorString()));
        return exitFailure;
    }
    RecognizerClient recognizer;
    if (lines) {
        const auto result = QCoro::waitFor(recognizer.recognizeLines(image));
        if (const auto *failure = std::get_if<ScreenText::RecognitionError>(&result)) {
            err(QStringLiteral("tavrin: couldn't read the text: %1").arg(failure->detail));
            return exitFailure;
        }
        // Boxes in the unit square with the origin at the bottom left, as recognised.
        for (const ScreenText::Line &line : std::get<QList<ScreenText::Line>>(result)) {
            // The tab separates the four numbers from text that may hold spaces. The text is
            // filled in last, so a "%1" inside it stays as it is.
            out(QStringLiteral("%1 %2 %3 %4\t%5")
                    .arg(line.box.x(), 0, 'f', 4)
                    .arg(line.box.y(), 0, 'f', 4)
                    .arg(line.box.width(), 0, 'f', 4)
                    .arg(line.box.height(), 0, 'f', 4)
                    .arg(line.text));
        }
        return 0;
    }
    const ScreenText::Recognition result = QCoro::waitFor(recognizer.recognize(image));
    if (const auto *failure = std::get_if<ScreenText::RecognitionError>(&result)) {
        err(QStringLiteral("tavrin: couldn't read the text: %1").arg(failure->detail));
        return exitFailure;
    }
    out(std::get<QString>(result));
    return 0;
}

} // namespace Cli
