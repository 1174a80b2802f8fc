/*
 * Draws symbols and a shadow through Look and judges the pixels instead of comparing with stored
 * pictures. symbols_data pairs each available theme with the listed symbols, and symbols draws
 * each pair at three scales and passes the result to inspect. The full QTEST_MAIN is used because
 * pixmaps and icon themes need a GUI application.
 */
#include "look/look.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>
#include <QTest>

// Lets the enum travel in a QVariant, which the test table needs for its symbol column.
Q_DECLARE_METATYPE(Look::Symbol)

namespace {

/// Pixels drawn, and whether every drawn pixel has the tint's colour.
std::pair<int, bool> inspect(const QPixmap &pixmap, const QColor &tint)
{
    // This format is not premultiplied, so a half transparent pixel keeps its plain colour and can
    // be compared with the tint.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    bool tinted = true;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Faint edge pixels are left out, as rounding at low alpha distorts their colour.
            if (c.alpha() < 128)
                continue;
            ++drawn;
            // Up to 7 steps of difference pass in each channel, so a red of 200 accepts 193 to
            // 207. With nothing drawn the result stays true, which is why the caller checks the
            // count as well.
            tinted = tinted && std::abs(c.red() - tint.red()) < 8 && std::abs(c.green() - tint.green()) < 8
                     && std::abs(c.blue() - tint.blue()) < 8;
        }
    }
    return {drawn, tinted};
}

} // namespace

class TestLook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void symbols_data();
    void symbols();
    void shadowFadesOut();
};

void TestLook::symbols_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<Look::Symbol>("symbol");
    QStringList themes = {QString()};
    // The offscreen platform searches no system folders; a desktop's theme does.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths()
                               + QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                           QStandardPaths::LocateDirectory));
    // A real icon theme where the machine has one: its symbolic icons are used then.
    for (const QString &path : QIcon::themeSearchPaths()) {
        // Stops at the first hit, so a theme installed in several places is added once.
        if (QDir(path + QStringLiteral("/Adwaita")).exists()) {
            themes.append(QStringLiteral("Adwaita"));
            break;
        }
    }
    for (const QString &theme : themes) {
        for (Look::Symbol s : {Look::Symbol::Translate, Look::Symbol::TextViewfinder, Look::Symbol::Pin, Look::Symbol::PinFill,
                               Look::Symbol::XMark, Look::Symbol::DocOnDoc, Look::Symbol::ArrowClockwise,
                               Look::Symbol::ExclamationTriangleFill, Look::Symbol::TextQuote, Look::Symbol::ChevronDown}) {
            QTest::addRow("%s %s", theme.isEmpty() ? "own" : qPrintable(theme), qPrintable(Look::symbolResource(s))) << theme << s;
        }
    }
}

void TestLook::symbols()
{
    QFETCH(QString, theme);
    QFETCH(Look::Symbol, symbol);
    // A theme that does not exist supplies no icons, which leaves the rows named "own" with the
    // symbols Look brings itself.
    QIcon::setThemeName(theme.isEmpty() ? QStringLiteral("no-such-theme") : theme);
    const QColor tint(200, 40, 30);
    // The size is in logical units, so 16 at scale 1.5 has to give 24 pixels.
    for (qreal dpr : {1.0, 1.5, 2.0}) {
        const QPixmap pm = Look::symbol(symbol, 16, tint, dpr);
        QCOMPARE(pm.devicePixelRatio(), dpr);
        QCOMPARE(pm.width(), qRound(16 * dpr));
        const auto [drawn, tinted] = inspect(pm, tint);
        // The minimum grows with the area: 4 pixels at scale 1, 9 at 1.5 and 16 at 2.
        QVERIFY2(drawn > 4 * dpr * dpr, "the symbol draws nothing");
        QVERIFY(tinted);
    }
}

void TestLook::shadowFadesOut()
{
    const QImage shadow = Look::shadow(QSizeF(100, 60), 18, 12, 2);
    const qreal pad = Look::shadowPad(12);
    QCOMPARE(shadow.width(), qRound((100 + 2 * pad) * 2));
    QCOMPARE(qAlpha(shadow.pixel(shadow.width() / 2, shadow.height() / 2)), 255);
    QVERIFY(qAlpha(shadow.pixel(0, 0)) < 3);
    // Softer towards the outside, from the rectangle's edge outwards.
    const int y = shadow.height() / 2;
    // The rectangle's left edge in device pixels. At scale 2 the samples below lie 5 units outside
    // it, on it and 10 units inside, and the alpha has to rise strictly from one to the next.
    const int edge = qRound(pad * 2);
    QVERIFY(qAlpha(shadow.pixel(edge - 10, y)) < qAlpha(shadow.pixel(edge, y)));
    QVERIFY(qAlpha(shadow.pixel(edge, y)) < qAlpha(shadow.pixel(edge + 20, y)));
}

QTEST_MAIN(TestLook)
#include "tst_look.moc"
