#pragma once

#include <QColor>
#include <QImage>

namespace FakeRecognizer {

/// What the fake recogniser does with an image whose first pixel has this grey level.
enum class Act : uchar {
    Answer = 10, ///< "second line" (lower box), "first line" (higher box), "WxH"
    Crash = 20,
    Hang = 30,
    Garbage = 40,
    Oversized = 50,
    BadUtf8 = 60,
    BoxOutside = 70,
    NotANumber = 75,
    TrailingBytes = 80,
    CountTooHigh = 85,
    Failure = 90,
    AnswerTwice = 100,
    WrongNumber = 105,
    SendImage = 110,
    HalfAndExit = 120,
};

inline QImage image(Act act, QSize size = QSize(40, 20))
{
    QImage img(size, QImage::Format_Grayscale8);
    img.fill(QColor(int(act), int(act), int(act)));
    return img;
}

} // namespace FakeRecognizer
