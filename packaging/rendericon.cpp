// rendericon SVG OUTDIR SIZE...: draws the icon at each size into OUTDIR/SIZE.png.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        QTextStream(stderr) << "usage: rendericon SVG OUTDIR SIZE...\n";
        return 64;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        QTextStream(stderr) << "rendericon: cannot read " << args.at(1) << '\n';
        return 1;
    }
    QDir().mkpath(args.at(2));
    for (qsizetype i = 3; i < args.size(); ++i) {
        const int size = args.at(i).toInt();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        if (!image.save(args.at(2) + QLatin1Char('/') + QString::number(size) + QStringLiteral(".png"))) {
            QTextStream(stderr) << "rendericon: cannot write size " << size << '\n';
            return 1;
        }
    }
    return 0;
}
