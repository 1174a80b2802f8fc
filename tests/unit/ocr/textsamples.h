#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

/// Text rendered with Qt the way screens show it, to recognise. Needs a QGuiApplication.
namespace TextSamples {

struct Sample {
    QString name;
    QStringList lines; ///< what the picture shows, line by line
    QString family;
    int pixelSize = 24;
    bool dark = false; ///< light text on a dark background
    bool faint = false; ///< grey text on a light grey background, as secondary text is shown
};

/// English, simplified Chinese from 12 to 36 px, mixed Chinese and English, dark mode.
QList<Sample> all();
Sample named(const QString &name);

/// The sample drawn at 1x: black on white (white on dark grey when dark), 16 px margins.
QImage render(const Sample &sample);

/// Edits between what the sample shows and what was read: per character, white space
/// left out where Chinese or Japanese is compared, runs of it as one space elsewhere.
int errors(const Sample &sample, const QString &read);
/// The characters compared.
int length(const Sample &sample);

} // namespace TextSamples
