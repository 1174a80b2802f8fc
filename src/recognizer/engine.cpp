#include "engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct LanguageModel {
    const char *language;
    const char *model;
};

constexpr std::array<LanguageModel, 14> languageModels{{
    {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"en-US", "eng"}, {"ja-JP", "jpn"}, {"ko-KR", "kor"},
    {"fr-FR", "fra"}, {"de-DE", "deu"}, {"es-ES", "spa"}, {"pt-BR", "por"}, {"it-IT", "ita"},
    {"ru-RU", "rus"}, {"vi-VN", "vie"}, {"th-TH", "tha"}, {"ar-SA", "ara"},
}};

bool closedUp(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FFF)    // radicals
        || (c >= 0x3000 && c <= 0x303F)    // CJK punctuation
        || (c >= 0x3040 && c <= 0x30FF)    // kana
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFF00 && c <= 0xFF60)    // full-width forms
        || (c >= 0x20000 && c <= 0x3FFFF);
}

/// The grey level most of the image's border has: the background, as far as a crop of
/// the screen tells.
int borderLevel(const QImage &grey)
{
    std::array<int, 256> histogram{};
    const int w = grey.width(), h = grey.height();
    for (int x = 0; x < w; ++x) {
        ++histogram[grey.constScanLine(0)[x]];
        ++histogram[grey.constScanLine(h - 1)[x]];
    }
    for (int y = 0; y < h; ++y) {
        ++histogram[grey.constScanLine(y)[0]];
        ++histogram[grey.constScanLine(y)[w - 1]];
    }
    return int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

/// The typical height of a line's ink, in pixels: rows with ink, taken in runs (gaps of
/// one row closed), their median height. 0 when the image has no ink.
int inkHeight(const QImage &grey, int background)
{
    QList<int> runs;
    int run = 0, gap = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        bool ink = false;
        for (int x = 0; x < grey.width() && !ink; ++x)
            ink = std::abs(int(row[x]) - background) > 96;
        if (ink) {
            run += 1 + gap;
            gap = 0;
        } else if (run > 0 && ++gap > 1) {
            runs.append(run);
            run = gap = 0;
        }
    }
    if (run > 0)
        runs.append(run);
    runs.removeIf([](int h) { return h < 3; });
    if (runs.isEmpty())
        return 0;
    std::sort(runs.begin(), runs.end());
    return runs.at(runs.size() / 2);
}

/// Maps the darkest ink to black and the background to white, so that faint text
/// reaches the models with the contrast of black text. False when there is too little
/// contrast to stretch.
bool stretchContrast(QImage &grey, int background)
{
    std::array<qint64, 256> histogram{};
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            ++histogram[row[x]];
    }
    const qint64 total = qint64(grey.width()) * grey.height();
    qint64 seen = 0;
    int dark = 0;
    while (dark < 255 && (seen += histogram[dark]) < total / 200)
        ++dark;
    if (background - dark < 32)
        return false;
    std::array<uchar, 256> map{};
    for (int v = 0; v < 256; ++v)
        map[v] = uchar(std::clamp((v - dark) * 255 / (background - dark), 0, 255));
    for (int y = 0; y < grey.height(); ++y) {
        uchar *row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            row[x] = map[row[x]];
    }
    return true;
}

} // namespace

Engine::Engine(const QString &dataPath, const QStringList &models)
    : m_api(std::make_unique<tesseract::TessBaseAPI>())
    , m_models(models)
{
    if (models.isEmpty()) {
        m_loadError = QStringLiteral("no recognition model is installed");
        return;
    }
    const QByteArray path = QFile::encodeName(dataPath);
    const QByteArray languages = models.join(QLatin1Char('+')).toLatin1();
    if (m_api->Init(path.isEmpty() ? nullptr : path.constData(), languages.constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        m_loadError = QStringLiteral("cannot load the models %1 from %2").arg(QString::fromLatin1(languages), dataPath);
        return;
    }
    // A dragged region is mostly one column; automatic layout analysis split lines of
    // large Chinese text into pieces where this mode keeps them whole.
    m_api->SetPageSegMode(tesseract::PSM_SINGLE_COLUMN);
}

Engine::~Engine()
{
    m_api->End();
}

QString Engine::dataPath()
{
    QStringList candidates;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        candidates << prefix << prefix + QStringLiteral("/tessdata");
    candidates << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") << QStringLiteral("/usr/share/tessdata")
               << QStringLiteral("/usr/local/share/tessdata");
    for (const QString &dir : candidates) {
        if (!installedModels(dir).isEmpty())
            return dir;
    }
    return {};
}

QStringList Engine::installedModels(const QString &dataPath)
{
    QStringList models;
    if (dataPath.isEmpty())
        return models;
    const QDir dir(dataPath);
    for (const QString &file : dir.entryList({QStringLiteral("*.traineddata")}, QDir::Files | QDir::Readable))
        models << QFileInfo(file).completeBaseName();
    return models;
}

QString Engine::modelFor(const QString &recognitionLanguage)
{
    for (const LanguageModel &m : languageModels) {
        if (recognitionLanguage == QLatin1String(m.language))
            return QLatin1String(m.model);
    }
    return {};
}

QStringList Engine::preferenceList()
{
    QStringList list;
    for (const LanguageModel &m : languageModels)
        list << QLatin1String(m.language);
    return list;
}

QStringList Engine::chooseModels(const QStringList &installed)
{
    // Every model Tesseract loads together is tried on every word it is unsure of, so
    // each one adds time. The first installed model of the preference list leads, and
    // English joins it: Chinese screens are full of English words, and the two together
    // cost little more than Chinese alone. Further models would each add as much again.
    QStringList chosen;
    for (const LanguageModel &m : languageModels) {
        if (installed.contains(QLatin1String(m.model))) {
            chosen << QLatin1String(m.model);
            break;
        }
    }
    if (installed.contains(QStringLiteral("eng")) && !chosen.contains(QStringLiteral("eng")))
        chosen << QStringLiteral("eng");
    return chosen;
}

Engine::Prepared Engine::prepare(const QImage &grey, const Preparation &preparation)
{
    QImage image = grey.convertToFormat(QImage::Format_Grayscale8);
    int paper = borderLevel(image);
    if (preparation.invertDark && paper < 128) {
        image.invertPixels();
        paper = 255 - paper;
    }
    if (preparation.stretchContrast && stretchContrast(image, paper))
        paper = 255;
    int scale = preparation.scale;
    if (scale <= 0) {
        // The models read lines of about 40 pixels best: screen text of 10 to 16 pixels
        // loses characters at its own size, text upscaled past 70 pixels loses them too.
        const int height = inkHeight(image, paper);
        scale = height > 0 ? std::clamp(int(std::lround(40.0 / height)), 1, 3) : 1;
        while (scale > 1 && qint64(image.width()) * image.height() * scale * scale > 24'000'000)
            --scale;
    }
    if (scale > 1)
        image = image.scaled(image.width() * scale, image.height() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int margin = 10 * scale;
    QImage padded(image.width() + 2 * margin, image.height() + 2 * margin, QImage::Format_Grayscale8);
    padded.fill(paper);
    QPainter painter(&padded);
    painter.drawImage(margin, margin, image);
    painter.end();
    return {padded, scale, margin};
}

QString Engine::tidyLine(const QString &text)
{
    const QList<uint> chars = text.trimmed().toUcs4();
    QString out;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars.at(i);
        if (QChar::isSpace(c)) {
            qsizetype j = i;
            while (j < chars.size() && QChar::isSpace(chars.at(j)))
                ++j;
            if (i > 0 && j < chars.size() && closedUp(chars.at(i - 1)) && closedUp(chars.at(j))) {
                i = j - 1;
                continue;
            }
            out += QLatin1Char(' ');
            i = j - 1;
            continue;
        }
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

std::variant<QList<RecognizerProtocol::Line>, QString> Engine::recognize(const QImage &image, int deadlineMs,
                                                                         const Preparation &preparation)
{
    if (!m_loadError.isEmpty())
        return m_loadError;
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return QStringLiteral("empty image");
    const Prepared prep = prepare(image, preparation);
    const QImage &prepared = prep.image;
    const int scale = prep.scale, margin = prep.margin;
    m_api->SetImage(prepared.constBits(), prepared.width(), prepared.height(), 1, int(prepared.bytesPerLine()));
    // Screens are about 96 dpi; upscaled, the image stands for a finer one.
    m_api->SetSourceResolution(96 * scale);
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(deadlineMs);
    if (m_api->Recognize(&monitor) != 0 || monitor.deadline_exceeded()) {
        m_api->Clear();
        return monitor.deadline_exceeded() ? QStringLiteral("recognition took longer than %1 ms").arg(deadlineMs)
                                           : QStringLiteral("recognition failed");
    }
    QList<RecognizerProtocol::Line> lines;
    std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
    const double w = image.width(), h = image.height();
    if (it) {
        do {
            std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!raw)
                continue;
            const QString text = tidyLine(QString::fromUtf8(raw.get()));
            if (text.isEmpty())
                continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
            const double x0 = unit((left - margin) / double(scale) / w), x1 = unit((right - margin) / double(scale) / w);
            const double y0 = unit((top - margin) / double(scale) / h), y1 = unit((bottom - margin) / double(scale) / h);
            lines.append({text, QRectF(x0, 1.0 - y1, x1 - x0, y1 - y0)});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    m_api->Clear();
    return lines;
}
