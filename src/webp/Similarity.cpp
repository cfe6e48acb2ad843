/*
 * Scores how alike an original and its reduced copy look, using LookScore. PictureSimilarity
 * scales the original to a scaled-down copy's size, scores each original frame against the reduced
 * frame shown at its start, and keeps the worst; BandOf, BandWords and ScoreText turn the score
 * into what the windows show.
 */
#include "webp/Similarity.h"

#include "webp/LookScore.h"
#include "webp/WebpPicture.h"

#include <QCoreApplication>
#include <QThread>
#include <cmath>

namespace {
// Never read: QT_TRANSLATE_NOOP only marks these so Qt's translation tools collect them in the
// context "Shown", so they must match BandWords' strings exactly.
[[maybe_unused]] const char* const Words[] = {
    QT_TRANSLATE_NOOP("Shown", "no visible difference"),
    QT_TRANSLATE_NOOP("Shown", "slight difference"),
    QT_TRANSLATE_NOOP("Shown", "visible difference"),
};

} // namespace

std::optional<double> LookAlike(const QByteArray& a, const QByteArray& b, int width, int height,
                                bool transparent)
{
    // Computed in qsizetype so large sides cannot overflow int; the rows have no padding, so the
    // stride passed on is the width.
    const qsizetype bytes = qsizetype(width) * height * 4;
    if (width <= 0 || height <= 0 || a.size() != bytes || b.size() != bytes)
        return std::nullopt;
    return LookScore(reinterpret_cast<const uint32_t*>(a.constData()),
                     reinterpret_cast<const uint32_t*>(b.constData()), width, height, size_t(width),
                     PixelLayout::PremultipliedRgba, transparent, QThread::idealThreadCount());
}

bool IsScaledDown(int width, int height, int copyWidth, int copyHeight)
{
    // Example: 1000x600 to 500x301 gives cross products 1000 apart, within the limit of 1000;
    // 500x302 gives 2000 and is refused.
    if (copyWidth <= 0 || copyHeight <= 0 || copyWidth > width || copyHeight > height ||
        (copyWidth == width && copyHeight == height))
        return false;
    // Rounded to the pixel, the shorter side is off its exact share by half a pixel at most.
    return std::abs(qint64(width) * copyHeight - qint64(height) * copyWidth) <=
           std::max(width, height);
}

std::optional<double> PictureSimilarity(const WebpPicture& given, const WebpPicture& reduced)
{
    if (!given.valid() || !reduced.valid())
        return std::nullopt;
    WebpPicture scaled;
    if (given.width != reduced.width || given.height != reduced.height) {
        if (!IsScaledDown(given.width, given.height, reduced.width, reduced.height))
            return std::nullopt;
        scaled = ScaledPicture(given, reduced.width, reduced.height);
        if (!scaled.valid())
            return std::nullopt;
    }
    // scaled holds a picture only when the sizes differed; otherwise the given picture is
    // compared.
    const WebpPicture& original = scaled.valid() ? scaled : given;
    const bool transparent = original.hasTransparency() || reduced.hasTransparency();
    std::optional<double> lowest;
    qint64 moment = 0;
    for (int i = 0; i < original.frames.size(); ++i) {
        // moment is the start time of original frame i; QList::value gives 0 past the list's end.
        const int other = FrameAt(reduced, moment);
        const std::optional<double> score = LookAlike(original.frames[i], reduced.frames[other],
                                                      original.width, original.height, transparent);
        // One frame that cannot be scored empties the whole result.
        if (!score)
            return std::nullopt;
        if (!lowest || *score < *lowest)
            lowest = score;
        moment += original.durations.value(i);
    }
    return lowest;
}

SimilarityBand BandOf(double ssim)
{
    if (ssim >= NoVisibleDifferenceFrom)
        return SimilarityBand::NoVisibleDifference;
    if (ssim >= SlightFrom)
        return SimilarityBand::Slight;
    return SimilarityBand::Visible;
}

QString BandWords(SimilarityBand band)
{
    switch (band) {
    case SimilarityBand::NoVisibleDifference:
        return QStringLiteral("no visible difference");
    case SimilarityBand::Slight:
        return QStringLiteral("slight difference");
    case SimilarityBand::Visible:
        break;
    }
    return QStringLiteral("visible difference");
}

QString ScoreText(double ssim)
{
    return QString::number(std::floor(ssim * 10000.0) / 10000.0, 'f', 4);
}
