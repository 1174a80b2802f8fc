// Cutting a picture of the whole desktop into its screens: layouts with gaps, negative
// origins, mixed scales, and pictures that are not of these screens.
#include "platform/screengrabber.h"

#include <QPainter>
#include <QTest>

using platform::ScreenArea;
Q_DECLARE_METATYPE(platform::ScreenArea)

namespace {

/// A desktop whose every pixel tells where it is: red is x, green is y (in 8-pixel steps),
/// so a cut from the wrong place or of the wrong size shows.
QImage coordinatePicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x / 8) % 256, (y / 8) % 256, 0x55));
    return image;
}

} // namespace

class TestScreenCut : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cuts_data()
    {
        QTest::addColumn<QList<ScreenArea>>("areas");
        QTest::addColumn<QSize>("picture");
        // Where each screen's image is expected in the picture, and its device pixel ratio.
        QTest::addColumn<QList<QRect>>("cuts");
        QTest::addColumn<QList<qreal>>("ratios");

        QTest::newRow("one screen") << QList<ScreenArea>{{QRect(0, 0, 1600, 1000), 1.0}} << QSize(1600, 1000)
                                    << QList<QRect>{QRect(0, 0, 1600, 1000)} << QList<qreal>{1.0};
        // A compositor that draws at scale 2 gives twice the layout's pixels.
        QTest::newRow("picture at scale 2") << QList<ScreenArea>{{QRect(0, 0, 800, 500), 1.0}} << QSize(1600, 1000)
                                            << QList<QRect>{QRect(0, 0, 1600, 1000)} << QList<qreal>{2.0};
        QTest::newRow("side by side, second lower")
            << QList<ScreenArea>{{QRect(0, 0, 1000, 800), 1.0}, {QRect(1000, 200, 600, 400), 1.0}} << QSize(1600, 800)
            << QList<QRect>{QRect(0, 0, 1000, 800), QRect(1000, 200, 600, 400)} << QList<qreal>{1.0, 1.0};
        // The primary one at the origin, another left of it: the picture starts at the left one.
        QTest::newRow("negative origin")
            << QList<ScreenArea>{{QRect(0, 0, 800, 600), 1.0}, {QRect(-1200, -100, 1200, 700), 1.0}} << QSize(2000, 700)
            << QList<QRect>{QRect(1200, 100, 800, 600), QRect(0, 0, 1200, 700)} << QList<qreal>{1.0, 1.0};
        // The toolkit scales one screen by 1.5: its logical points are 1.5 pixels each.
        QTest::newRow("toolkit scale on one screen")
            << QList<ScreenArea>{{QRect(0, 0, 900, 600), 1.5}, {QRect(900, 0, 700, 600), 1.0}} << QSize(1600, 600)
            << QList<QRect>{QRect(0, 0, 900, 600), QRect(900, 0, 700, 600)} << QList<qreal>{1.5, 1.0};
        // A fractional picture scale rounds every edge the same way: neighbours neither
        // overlap nor leave a column out.
        QTest::newRow("picture at scale 1.25")
            << QList<ScreenArea>{{QRect(0, 0, 334, 200), 1.0}, {QRect(334, 0, 332, 200), 1.0}} << QSize(833, 250)
            << QList<QRect>{QRect(0, 0, 418, 250), QRect(418, 0, 415, 250)} << QList<qreal>{833.0 / 666, 833.0 / 666};
    }

    void cuts()
    {
        QFETCH(QList<ScreenArea>, areas);
        QFETCH(QSize, picture);
        QFETCH(QList<QRect>, cuts);
        QFETCH(QList<qreal>, ratios);
        const QImage desktop = coordinatePicture(picture);
        QString error;
        const std::optional<QList<QImage>> images = platform::cutIntoScreens(desktop, areas, &error);
        QVERIFY2(images, qPrintable(error));
        QCOMPARE(images->size(), cuts.size());
        for (qsizetype i = 0; i < cuts.size(); ++i) {
            QImage image = images->at(i);
            QCOMPARE(image.devicePixelRatio(), ratios.at(i));
            image.setDevicePixelRatio(1.0);
            QCOMPARE(image, desktop.copy(cuts.at(i)));
        }
    }

    void refuses_data()
    {
        QTest::addColumn<QList<ScreenArea>>("areas");
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QString>("error");
        const QList<ScreenArea> one{{QRect(0, 0, 1600, 1000), 1.0}};
        QTest::newRow("empty picture") << one << QImage() << QStringLiteral("the picture is empty");
        QTest::newRow("no screens") << QList<ScreenArea>{} << coordinatePicture({10, 10}) << QStringLiteral("there are no screens");
        // Only one of two screens in the picture (a portal that shoots one output): cutting
        // it would put one screen's pixels on the other.
        QTest::newRow("one output of two")
            << QList<ScreenArea>{{QRect(0, 0, 1600, 1000), 1.0}, {QRect(1600, 0, 1600, 1000), 1.0}} << coordinatePicture({1600, 1000})
            << QStringLiteral("the picture is 1600x1000 pixels, the screens cover 3200x1000");
        QTest::newRow("other shape") << one << coordinatePicture({1600, 1200})
                                     << QStringLiteral("the picture is 1600x1200 pixels, the screens cover 1600x1000");
    }

    void refuses()
    {
        QFETCH(QList<ScreenArea>, areas);
        QFETCH(QImage, picture);
        QFETCH(QString, error);
        QString said;
        QVERIFY(!platform::cutIntoScreens(picture, areas, &said));
        QCOMPARE(said, error);
    }
};

QTEST_GUILESS_MAIN(TestScreenCut)
#include "tst_screencut.moc"
