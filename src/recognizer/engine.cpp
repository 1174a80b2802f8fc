#include "engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sched.h>
#include <thread>
#include <optional>
#include <vector>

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

/// Union-find over pixel indices, with path halving.
int findRoot(std::vector<int> &parent, int p)
{
    while (parent[size_t(p)] != p) {
        parent[size_t(p)] = parent[size_t(parent[size_t(p)])];
        p = parent[size_t(p)];
    }
    return p;
}

void join(std::vector<int> &parent, int a, int b)
{
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a != b)
        parent[size_t(std::max(a, b))] = std::min(a, b);
}

/// Screens put text on flat backgrounds: the page, a selection highlight, a button, a bar.
/// Each is found as a region of nearly equal neighbouring pixels that is big, thick (a
/// square of `thick` pixels fits inside) and holds small pieces of contrasting ink that
/// touch no other big region: the glyphs. Every pixel then takes the levels of its nearest
/// such background, and is mapped so that this background becomes white and its ink
/// black, whichever of the two was lighter. False when no background was found (nothing
/// is changed then).
bool normaliseBackgrounds(QImage &grey)
{
    constexpr int tolerance = 6; // neighbours this close belong to one flat region
    constexpr int bigArea = 100;
    constexpr int thick = 4;
    constexpr int strong = 48; // ink differs from its background by at least this
    const int w = grey.width(), h = grey.height();
    const int n = w * h;
    // Up to a 4K screen: the analysis holds about 16 bytes per pixel while it runs.
    if (w < thick || h < thick || qint64(w) * h > 8'500'000)
        return false;

    // Flat regions.
    std::vector<int> region(static_cast<size_t>(n));
    for (int y = 0; y < h; ++y) {
        const uchar *row = grey.constScanLine(y);
        const uchar *above = y > 0 ? grey.constScanLine(y - 1) : nullptr;
        for (int x = 0; x < w; ++x) {
            const int p = y * w + x;
            region[size_t(p)] = p;
            if (x > 0 && std::abs(row[x] - row[x - 1]) <= tolerance)
                join(region, p, p - 1);
            if (above && std::abs(row[x] - above[x]) <= tolerance)
                join(region, p, p - w);
        }
    }
    struct Region {
        int area = 0;
        bool thick = false;
        int histogram = -1; // index of its glyph histogram
        int solid = 0; // pixels of solid pieces it holds
        int level = 0; // of its first pixel
    };
    std::vector<Region> regions;
    // Numbered in the order of their roots, which come before their members.
    for (int p = 0; p < n; ++p)
        region[size_t(p)] = findRoot(region, p);
    for (int p = 0; p < n; ++p) {
        if (region[size_t(p)] == p) {
            region[size_t(p)] = -1 - int(regions.size());
            regions.emplace_back();
            regions.back().level = grey.constScanLine(p / w)[p % w];
        } else {
            region[size_t(p)] = region[size_t(region[size_t(p)])];
        }
    }
    for (int p = 0; p < n; ++p) {
        region[size_t(p)] = -1 - region[size_t(p)];
        Region &r = regions[size_t(region[size_t(p)])];
        ++r.area;
    }
    const auto big = [&](int p) { return regions[size_t(region[size_t(p)])].area >= bigArea; };

    // Thick: a square of `thick` pixels of the region fits somewhere.
    {
        std::vector<int> across(static_cast<size_t>(w)), down(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int p = y * w + x;
                const int id = region[size_t(p)];
                const bool same = x > 0 && region[size_t(p - 1)] == id;
                const int a = same ? across[size_t(x - 1)] + 1 : 1;
                // down[x] still holds the count of the row above.
                const bool upSame = y > 0 && region[size_t(p - w)] == id && down[size_t(x)] > 0;
                const int d = a >= thick ? (upSame ? down[size_t(x)] + 1 : 1) : 0;
                across[size_t(x)] = a;
                down[size_t(x)] = d;
                if (d >= thick)
                    regions[size_t(id)].thick = true;
            }
        }
    }

    // Glyphs: the pieces between big regions, each told which big regions it touches.
    std::vector<int> piece(size_t(n), -1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int p = y * w + x;
            if (big(p))
                continue;
            piece[size_t(p)] = p;
            for (const auto &[dx, dy] : {std::pair{-1, 0}, {-1, -1}, {0, -1}, {1, -1}}) {
                const int qx = x + dx, qy = y + dy;
                if (qx >= 0 && qx < w && qy >= 0 && piece[size_t(qy * w + qx)] >= 0)
                    join(piece, p, qy * w + qx);
            }
        }
    }
    constexpr int none = -1, several = -2;
    std::vector<int> touches(size_t(n), none); // per piece root: the one big region it touches
    std::vector<quint16> size(static_cast<size_t>(n)); // per piece root: its pixels, up to 65535
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int p = y * w + x;
            if (piece[size_t(p)] < 0)
                continue;
            const int root = findRoot(piece, p);
            piece[size_t(p)] = root;
            size[size_t(root)] = quint16(std::min(size[size_t(root)] + 1, 65535));
            int &t = touches[size_t(root)];
            for (const int q : {x > 0 ? p - 1 : -1, x + 1 < w ? p + 1 : -1, y > 0 ? p - w : -1, y + 1 < h ? p + w : -1}) {
                if (q < 0 || !big(q))
                    continue;
                const int id = region[size_t(q)];
                t = t == none ? id : t == id ? t : several;
            }
        }
    }
    // Glyphs are drawn with thin strokes; a piece that is mostly flat inside is rather a
    // hole in a big bold character, whose strokes then look like a dark background.
    std::vector<quint16> cores(static_cast<size_t>(n)); // per piece root: pixels flat all round
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            const int p = y * w + x;
            if (piece[size_t(p)] < 0)
                continue;
            const int v = grey.constScanLine(y)[x];
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; ++dy) {
                const uchar *row = grey.constScanLine(y + dy);
                for (int dx = -1; dx <= 1 && flat; ++dx)
                    flat = piece[size_t(p + dy * w + dx)] == piece[size_t(p)] && std::abs(row[x + dx] - v) <= tolerance;
            }
            if (flat)
                cores[size_t(piece[size_t(p)])] = quint16(std::min(cores[size_t(piece[size_t(p)])] + 1, 65535));
        }
    }
    std::vector<std::array<int, 256>> histograms;
    for (int p = 0; p < n; ++p) {
        if (piece[size_t(p)] < 0)
            continue;
        const int t = touches[size_t(piece[size_t(p)])];
        if (t < 0 || !regions[size_t(t)].thick)
            continue;
        Region &r = regions[size_t(t)];
        const int root = piece[size_t(p)];
        if (cores[size_t(root)] * 4 >= size[size_t(root)]) {
            ++r.solid;
            continue;
        }
        if (r.histogram < 0) {
            r.histogram = int(histograms.size());
            histograms.push_back({});
        }
        ++histograms[size_t(r.histogram)][grey.constScanLine(p / w)[p % w]];
    }
    cores.clear();
    cores.shrink_to_fit();
    // A background's own level is the one most of it has.
    std::vector<std::array<int, 256>> levels(histograms.size());
    for (int p = 0; p < n; ++p) {
        const int index = regions[size_t(region[size_t(p)])].histogram;
        if (index >= 0)
            ++levels[size_t(index)][grey.constScanLine(p / w)[p % w]];
    }
    touches.clear();
    touches.shrink_to_fit();

    // Each background's levels: its own, and its ink's on the side where most of it lies,
    // taken where the darkest (or lightest) fiftieth of that ink begins.
    std::vector<std::array<uchar, 256>> maps;
    std::vector<int> mapLevel; // each map's background level
    std::vector<int> mapOf(regions.size(), -1);
    int page = -1; // the biggest background
    for (size_t id = 0; id < regions.size(); ++id) {
        if (regions[id].histogram >= 0 && (page < 0 || regions[id].area > regions[size_t(page)].area))
            page = int(id);
    }
    struct Levels {
        int background = 255;
        int ink = 0;
    };
    const auto levelsOf = [&](size_t id) -> std::optional<Levels> {
        const Region &r = regions[id];
        if (r.histogram < 0 || r.area < bigArea)
            return std::nullopt;
        const std::array<int, 256> &hist = histograms[size_t(r.histogram)];
        const std::array<int, 256> &own = levels[size_t(r.histogram)];
        const int background = int(std::max_element(own.begin(), own.end()) - own.begin());
        int darker = 0, lighter = 0;
        for (int v = 0; v < 256; ++v) {
            if (v <= background - strong)
                darker += hist[size_t(v)];
            else if (v >= background + strong)
                lighter += hist[size_t(v)];
        }
        const int count = std::max(darker, lighter);
        if (count < 12 || r.solid > darker + lighter)
            return std::nullopt;
        int ink = background;
        int seen = 0;
        if (darker >= lighter) {
            for (ink = 0; ink < background && (seen += hist[size_t(ink)]) < count / 50; ++ink) {
            }
        } else {
            for (ink = 255; ink > background && (seen += hist[size_t(ink)]) < count / 50; --ink) {
            }
        }
        if (std::abs(background - ink) < strong)
            return std::nullopt;
        return Levels{background, ink};
    };
    const std::optional<Levels> pageLevels = page >= 0 ? levelsOf(size_t(page)) : std::nullopt;
    for (size_t id = 0; id < regions.size(); ++id) {
        const std::optional<Levels> levels = levelsOf(id);
        if (!levels)
            continue;
        const int background = levels->background, ink = levels->ink;
        // A region of the page's ink colour holding bits of the page's own colour is a
        // stroke of big text around its holes, not a background.
        if (int(id) != page && pageLevels && std::abs(background - pageLevels->ink) <= 16
            && std::abs(ink - pageLevels->background) <= 16)
            continue;
        std::array<uchar, 256> map{};
        for (int v = 0; v < 256; ++v)
            map[size_t(v)] = uchar(std::clamp((v - ink) * 255 / (background - ink), 0, 255));
        // A highlight's or button's own shades are all background, its smoothed edge
        // too; on the page the faintest shades are kept, small text needs them.
        if (int(id) != page) {
            for (int v = std::max(0, background - tolerance); v <= std::min(255, background + tolerance); ++v)
                map[size_t(v)] = 255;
        }
        mapOf[id] = int(maps.size());
        maps.push_back(map);
        mapLevel.push_back(background);
    }
    if (maps.empty())
        return false;

    // A big flat region without text of a background's level is more of that background
    // (the page above a bar across it, say): white, whatever is nearest.
    const auto emptyBackground = [&](int id) {
        const Region &r = regions[size_t(id)];
        if (r.area < bigArea || mapOf[size_t(id)] >= 0)
            return false;
        return std::any_of(mapLevel.cbegin(), mapLevel.cend(), [&r](int level) { return std::abs(level - r.level) <= 2 * tolerance; });
    };
    std::vector<uchar> empty(regions.size());
    for (size_t id = 0; id < regions.size(); ++id)
        empty[id] = emptyBackground(int(id));

    // Every pixel takes the map of its nearest background (city-block distance, two passes).
    std::vector<int> nearest(static_cast<size_t>(n));
    std::vector<quint16> distance(static_cast<size_t>(n));
    constexpr quint16 far = 0xffff;
    for (int p = 0; p < n; ++p) {
        const int m = mapOf[size_t(region[size_t(p)])];
        nearest[size_t(p)] = m;
        distance[size_t(p)] = m >= 0 ? 0 : far;
    }
    const auto relax = [&](int p, int q) {
        if (distance[size_t(q)] != far && distance[size_t(q)] + 1 < distance[size_t(p)]) {
            distance[size_t(p)] = quint16(distance[size_t(q)] + 1);
            nearest[size_t(p)] = nearest[size_t(q)];
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int p = y * w + x;
            if (x > 0)
                relax(p, p - 1);
            if (y > 0)
                relax(p, p - w);
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            const int p = y * w + x;
            if (x + 1 < w)
                relax(p, p + 1);
            if (y + 1 < h)
                relax(p, p + w);
        }
    }
    // A speck of a few pixels between two backgrounds, at a level between theirs, is the
    // smoothed corner of a button or highlight, not ink: it becomes background.
    const auto corner = [&](int x, int y, int v) {
        const int p = y * w + x;
        if (piece[size_t(p)] < 0 || size[size_t(piece[size_t(p)])] > 12)
            return false;
        int first = -1;
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                const int qx = x + dx, qy = y + dy;
                if (qx < 0 || qx >= w || qy < 0 || qy >= h)
                    continue;
                const int m = mapOf[size_t(region[size_t(qy * w + qx)])];
                if (m < 0 || m == first)
                    continue;
                if (first < 0) {
                    first = m;
                    continue;
                }
                const int low = std::min(mapLevel[size_t(first)], mapLevel[size_t(m)]);
                const int high = std::max(mapLevel[size_t(first)], mapLevel[size_t(m)]);
                if (v >= low - tolerance && v <= high + tolerance)
                    return true;
            }
        }
        return false;
    };
    for (int y = 0; y < h; ++y) {
        uchar *row = grey.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int m = nearest[size_t(y * w + x)];
            if (m < 0)
                continue;
            row[x] = empty[size_t(region[size_t(y * w + x)])] || corner(x, y, row[x]) ? 255 : maps[size_t(m)][row[x]];
        }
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
    m_dataPath = path;
    m_languages = languages;
}

Engine::~Engine()
{
    m_api->End();
    if (m_helper)
        m_helper->End();
}

int Engine::splitRow(const QImage &prepared)
{
    // Rows with ink, in runs; the blank band in the middle of them, if there are enough.
    QList<std::pair<int, int>> runs;
    int start = -1;
    for (int y = 0; y < prepared.height(); ++y) {
        const uchar *row = prepared.constScanLine(y);
        bool ink = false;
        for (int x = 0; x < prepared.width() && !ink; ++x)
            ink = row[x] < 160;
        if (ink && start < 0)
            start = y;
        if (!ink && start >= 0) {
            runs.append({start, y});
            start = -1;
        }
    }
    if (start >= 0)
        runs.append({start, prepared.height()});
    if (runs.size() < 6)
        return -1;
    const qsizetype middle = runs.size() / 2;
    return (runs.at(middle - 1).second + runs.at(middle).first) / 2;
}

bool Engine::twoCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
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
    int paper = 255;
    if (!preparation.eachBackground || !normaliseBackgrounds(image)) {
        paper = borderLevel(image);
        if (preparation.invertDark && paper < 128) {
            image.invertPixels();
            paper = 255 - paper;
        }
        if (preparation.stretchContrast && stretchContrast(image, paper))
            paper = 255;
    }
    int scale = preparation.scale;
    if (scale <= 0) {
        // Text of 12 pixels and more reads as well at its own size as upscaled, with a
        // third less time on a page of it, and Chinese of 23 to 24 pixels upscaled twice
        // gained characters that are not there. Smaller text loses characters unless
        // upscaled (Chinese of 10 pixels all of them).
        const int height = inkHeight(image, paper);
        scale = height > 0 && height < 12 ? 3 : 1;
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

namespace {

using Word = Engine::Word;
using ReadLine = Engine::ReadLine;

QList<ReadLine> readLines(tesseract::TessBaseAPI &api)
{
    QList<ReadLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return lines;
    do {
        if (it->Empty(tesseract::RIL_WORD))
            continue;
        if (lines.isEmpty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
            lines.append({{}, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))});
        }
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
        if (raw)
            lines.last().words.append(
                {QString::fromUtf8(raw.get()), it->Confidence(tesseract::RIL_WORD), QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))});
    } while (it->Next(tesseract::RIL_WORD));
    return lines;
}

/// A word of one Chinese or Japanese character, or of one mark, read with little
/// confidence: where the models invent something, it is one of these.
bool doubtful(const Word &word)
{
    const QList<uint> chars = word.text.toUcs4();
    if (chars.size() != 1 || word.confidence >= 80)
        return false;
    const char32_t c = chars.first();
    return closedUp(c) || (!QChar::isLetterOrNumber(c) && !QChar::isSpace(c));
}

/// Which characters of `a` are kept in a longest common subsequence with `b`.
QList<bool> matched(const QList<uint> &a, const QList<uint> &b)
{
    const qsizetype n = a.size(), m = b.size();
    std::vector<int> table(size_t((n + 1) * (m + 1)));
    const auto cell = [&](qsizetype i, qsizetype j) -> int & { return table[size_t(i * (m + 1) + j)]; };
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            cell(i, j) = a.at(i) == b.at(j) ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
    QList<bool> kept(n, false);
    qsizetype i = 0, j = 0;
    while (i < n && j < m) {
        if (a.at(i) == b.at(j)) {
            kept[i++] = true;
            ++j;
        } else if (cell(i + 1, j) >= cell(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return kept;
}

QList<uint> withoutSpaces(const QString &text)
{
    QList<uint> out = text.toUcs4();
    out.removeIf([](uint c) { return QChar::isSpace(char32_t(c)); });
    return out;
}

QList<uint> characters(const QList<Word> &words)
{
    QList<uint> out;
    for (const Word &word : words)
        out << withoutSpaces(word.text);
    return out;
}

/// The words' confidence, each counted once per character.
double confidence(const QList<Word> &words)
{
    double sum = 0;
    qsizetype count = 0;
    for (const Word &word : words) {
        const qsizetype n = withoutSpaces(word.text).size();
        sum += double(word.confidence) * double(n);
        count += n;
    }
    return count > 0 ? sum / double(count) : 0;
}

} // namespace

QList<Engine::Word> Engine::reread(const QImage &prepared, const QRect &box, int scale, int deadlineMs)
{
    // The same line at another size: what the models invented at one size they rarely
    // invent at the other, while what is there they read at both.
    const int pad = std::max(4, box.height() / 2);
    const QRect area = box.adjusted(-pad, -pad, pad, pad).intersected(prepared.rect());
    if (area.isEmpty())
        return {};
    const double factor = box.height() >= 30 ? 0.75 : 1.5;
    const QImage line = prepared.copy(area).scaled(qRound(area.width() * factor), qRound(area.height() * factor), Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation);
    m_api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    m_api->SetImage(line.constBits(), line.width(), line.height(), 1, int(line.bytesPerLine()));
    m_api->SetSourceResolution(qRound(96 * scale * factor));
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(deadlineMs);
    QList<Word> words;
    if (m_api->Recognize(&monitor) == 0 && !monitor.deadline_exceeded()) {
        for (const ReadLine &read : readLines(*m_api))
            words << read.words;
    }
    m_api->Clear();
    m_api->SetPageSegMode(tesseract::PSM_SINGLE_COLUMN);
    return words;
}

std::variant<QList<RecognizerProtocol::Line>, QString> Engine::recognize(const QImage &image, int deadlineMs,
                                                                         const Preparation &preparation)
{
    if (!m_loadError.isEmpty())
        return m_loadError;
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return QStringLiteral("empty image");
    const QDeadlineTimer deadline(deadlineMs);
    const Prepared prep = prepare(image, preparation);
    const QImage &prepared = prep.image;
    const int scale = prep.scale, margin = prep.margin;
    // A page of many lines is read in two halves at once, by a second loaded set of the
    // same models, where the process has two cores: the models read one line at a time.
    const int split = preparation.twoHalves && twoCores() ? splitRow(prepared) : -1;
    if (split > 0 && !m_helper) {
        auto helper = std::make_unique<tesseract::TessBaseAPI>();
        if (helper->Init(m_dataPath.isEmpty() ? nullptr : m_dataPath.constData(), m_languages.constData(), tesseract::OEM_LSTM_ONLY) == 0) {
            helper->SetPageSegMode(tesseract::PSM_SINGLE_COLUMN);
            m_helper = std::move(helper);
        }
    }
    const auto run = [&](tesseract::TessBaseAPI &api, const QImage &picture, QList<ReadLine> &lines) -> QString {
        api.SetImage(picture.constBits(), picture.width(), picture.height(), 1, int(picture.bytesPerLine()));
        // Screens are about 96 dpi; upscaled, the image stands for a finer one.
        api.SetSourceResolution(96 * scale);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(deadlineMs);
        QString failure;
        if (api.Recognize(&monitor) != 0 || monitor.deadline_exceeded())
            failure = monitor.deadline_exceeded() ? QStringLiteral("recognition took longer than %1 ms").arg(deadlineMs)
                                                  : QStringLiteral("recognition failed");
        else
            lines = readLines(api);
        api.Clear();
        return failure;
    };
    QList<ReadLine> read;
    QString failure;
    if (split > 0 && m_helper) {
        // Each half with the margin of the whole, so that no line touches its edge.
        QImage upper(prepared.width(), split + margin, QImage::Format_Grayscale8);
        QImage lower(prepared.width(), prepared.height() - split + margin, QImage::Format_Grayscale8);
        upper.fill(255);
        lower.fill(255);
        for (int y = 0; y < split; ++y)
            memcpy(upper.scanLine(y), prepared.constScanLine(y), size_t(prepared.width()));
        for (int y = split; y < prepared.height(); ++y)
            memcpy(lower.scanLine(y - split + margin), prepared.constScanLine(y), size_t(prepared.width()));
        QList<ReadLine> below;
        QString belowFailure;
        std::thread second([&] { belowFailure = run(*m_helper, lower, below); });
        failure = run(*m_api, upper, read);
        second.join();
        for (ReadLine &line : below) {
            line.box.translate(0, split - margin);
            for (Word &word : line.words)
                word.box.translate(0, split - margin);
        }
        read << below;
        if (failure.isEmpty())
            failure = belowFailure;
    } else {
        failure = run(*m_api, prepared, read);
    }
    if (!failure.isEmpty())
        return failure;

    for (ReadLine &line : read) {
        if (!preparation.checkDoubtful || deadline.remainingTime() < 1)
            break;
        // A line read with little confidence throughout (Chinese taken for English words,
        // at some sizes) is read again at another size; the surer reading is kept.
        if (characters(line.words).isEmpty())
            continue;
        if (confidence(line.words) < 60) {
            const QList<Word> again = reread(prepared, line.box, scale, int(deadline.remainingTime()));
            if (confidence(again) > confidence(line.words) + 10)
                line.words = again;
            continue;
        }
        // A doubtful character that a second reading of it and its neighbours does not
        // have is dropped: a character missing does less harm than one that is not there.
        // The second reading counts only where it agrees with the neighbours.
        QList<bool> drop(line.words.size(), false);
        for (qsizetype k = 0; k < line.words.size(); ++k) {
            if (!doubtful(line.words.at(k)) || deadline.remainingTime() < 1)
                continue;
            const qsizetype from = std::max<qsizetype>(0, k - 2), to = std::min(line.words.size(), k + 3);
            const QList<Word> window = line.words.mid(from, to - from);
            QRect box;
            for (const Word &word : window)
                box = box.united(word.box);
            box = QRect(box.left(), line.box.top(), box.width(), line.box.height());
            const QList<bool> kept = matched(characters(window), characters(reread(prepared, box, scale, int(deadline.remainingTime()))));
            qsizetype sure = 0, agreed = 0, at = 0;
            bool found = false;
            for (qsizetype i = 0; i < window.size(); ++i) {
                const qsizetype length = withoutSpaces(window.at(i).text).size();
                for (qsizetype c = at; c < at + length; ++c) {
                    if (from + i == k)
                        found = found || kept.at(c);
                    else if (!doubtful(window.at(i)))
                        agreed += kept.at(c);
                }
                if (from + i != k && !doubtful(window.at(i)))
                    sure += length;
                at += length;
            }
            drop[k] = !found && agreed * 10 >= sure * 8;
        }
        QList<Word> words;
        for (qsizetype k = 0; k < line.words.size(); ++k) {
            if (!drop.at(k))
                words.append(line.words.at(k));
        }
        line.words = words;
    }

    QList<RecognizerProtocol::Line> lines;
    const double w = image.width(), h = image.height();
    const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    for (const ReadLine &line : std::as_const(read)) {
        QStringList words;
        for (const Word &word : line.words)
            words << word.text;
        const QString text = tidyLine(words.join(QLatin1Char(' ')));
        if (text.isEmpty())
            continue;
        const QRect &b = line.box;
        const double x0 = unit((b.left() - margin) / double(scale) / w), x1 = unit((b.right() + 1 - margin) / double(scale) / w);
        const double y0 = unit((b.top() - margin) / double(scale) / h), y1 = unit((b.bottom() + 1 - margin) / double(scale) / h);
        lines.append({text, QRectF(x0, 1.0 - y1, x1 - x0, y1 - y0)});
    }
    return lines;
}
