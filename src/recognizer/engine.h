#pragma once

#include "recognizerprotocol.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <variant>

namespace tesseract {
class TessBaseAPI;
}

/// Tesseract's LSTM engine behind the recogniser process: one loaded set of models,
/// images in, lines out. Not thread-safe; the process has one.
class Engine final
{
public:
    /// How an image is prepared before recognition.
    struct Preparation {
        int scale = 0; ///< 0: chosen from the image's size
        /// Every flat background (page, highlight, button, bar) made white and its text
        /// black; when none is found, the whole image as below.
        bool eachBackground = true;
        bool invertDark = true;
        bool stretchContrast = true;
        /// A lone character read with little confidence is checked against a second
        /// reading of its line at another size, and dropped when that does not have it.
        bool checkDoubtful = true;
        /// A page of many lines is read in two halves at once (a second set of models).
        bool twoHalves = true;
    };

    /// Loads `models` (Tesseract codes such as "chi_sim", "eng") from `dataPath`.
    Engine(const QString &dataPath, const QStringList &models);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    /// Empty when the models loaded, else why not.
    QString loadError() const { return m_loadError; }
    QStringList models() const { return m_models; }

    /// The lines of a greyscale image, boxes normalised to a bottom-left unit square,
    /// or why recognition failed. Gives up after `deadlineMs`.
    std::variant<QList<RecognizerProtocol::Line>, QString> recognize(const QImage &image, int deadlineMs,
                                                                     const Preparation &preparation);
    std::variant<QList<RecognizerProtocol::Line>, QString> recognize(const QImage &image, int deadlineMs)
    {
        return recognize(image, deadlineMs, Preparation());
    }

    /// The folder of the installed models: $TESSDATA_PREFIX (or its tessdata folder), else
    /// the system's; empty when none holds a model.
    static QString dataPath();
    /// The models installed in `dataPath`, by code.
    static QStringList installedModels(const QString &dataPath);
    /// The model of a recognition language of the preference list ("zh-Hans" → "chi_sim").
    static QString modelFor(const QString &recognitionLanguage);
    /// The recognition languages in preference order.
    static QStringList preferenceList();
    /// The models loaded together for the installed ones: see the README's figures.
    static QStringList chooseModels(const QStringList &installed);

    /// The image as it is handed to Tesseract: `scale` times the original, with a margin
    /// of `margin` pixels around it.
    struct Prepared {
        QImage image;
        int scale = 1;
        int margin = 0;
    };
    static Prepared prepare(const QImage &grey, const Preparation &preparation);
    /// Drops the spaces Tesseract puts between Chinese or Japanese characters.
    static QString tidyLine(const QString &text);

    /// A word as the models read it, with their confidence in it (0 to 100).
    struct Word {
        QString text;
        float confidence = 0;
        QRect box; ///< in the prepared image
    };
    /// One line as the models read it: its words, and its box in the prepared image.
    struct ReadLine {
        QList<Word> words;
        QRect box;
    };

private:
    /// The words in `box` of `prepared`, read again as one line at another size.
    QList<Word> reread(const QImage &prepared, const QRect &box, int scale, int deadlineMs);

    /// The row between the middle two of six or more lines of `prepared`, else -1.
    static int splitRow(const QImage &prepared);
    /// Whether this process may run on two cores or more.
    static bool twoCores();

    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    std::unique_ptr<tesseract::TessBaseAPI> m_helper; ///< loaded for the first page of many lines
    QByteArray m_dataPath;
    QByteArray m_languages;
    QStringList m_models;
    QString m_loadError;
};
