#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

/// Text rendered with Qt the way screens show it, to recognise. Needs a QGuiApplication.
namespace TextSamples {

/// A part of a line drawn on a background of its own.
struct Mark {
    enum Kind {
        Highlight, ///< a selection or search highlight: the run's width, the line's height
        Button, ///< a rounded button padded around the run
        Bar, ///< a band across the whole picture, as a title or status bar
    };
    int line = 0;
    int from = 0; ///< first character of the run in the line
    int length = -1; ///< -1: to the end of the line
    QColor ink;
    QColor fill;
    Kind kind = Highlight;
};

struct Sample {
    QString name;
    QStringList lines; ///< what the picture shows, line by line
    QString family;
    int pixelSize = 24;
    bool dark = false; ///< light text on a dark background
    bool faint = false; ///< grey text on a light grey background, as secondary text is shown
    QList<Mark> marks = {};
    double lineSpacing = 1.3; ///< line pitch in multiples of the font's height
    bool bold = false;
};

/// English, simplified Chinese from 12 to 36 px, mixed Chinese and English, dark mode,
/// highlighted words, dark bars, coloured buttons, a dense paragraph.
QList<Sample> all();
Sample named(const QString &name);

/// The sample drawn at 1x: black on white (white on dark grey when dark), 16 px margins,
/// then its marks.
QImage render(const Sample &sample);

/// Where the sample's marks are drawn, in the picture's pixels.
QList<QRect> markAreas(const Sample &sample);

/// Edits between what the sample shows and what was read: per character, white space
/// left out where Chinese or Japanese is compared, runs of it as one space elsewhere.
int errors(const Sample &sample, const QString &read);
/// The characters compared.
int length(const Sample &sample);

} // namespace TextSamples
