#include "webp/Similarity.h"

#include "webp/WebpPicture.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>
#include <webp/encode.h>

namespace {
[[maybe_unused]] const char* const Words[] = {
    QT_TRANSLATE_NOOP("Shown", "no visible difference"),
    QT_TRANSLATE_NOOP("Shown", "slight difference"),
    QT_TRANSLATE_NOOP("Shown", "visible difference"),
};

// A picture that reads the bytes where they are. libwebp's ARGB words are read from RGBA bytes,
// which swaps red and blue; both pictures are read alike and every channel is weighed alike,
// so the score is the same.
bool wrap(WebPPicture& picture, const QByteArray& pixels, int width, int height)
{
    if (!WebPPictureInit(&picture))
        return false;
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    picture.argb_stride = width;
    picture.argb = reinterpret_cast<uint32_t*>(const_cast<char*>(pixels.constData()));
    return true;
}

// Bands shorter than this are not worth a thread of their own.
constexpr int MinimumBandRows = 256;

// libwebp gives SSIM as -10 log10(1 - SSIM) dB, and 99 dB for identical planes.
double fromDecibels(float decibels)
{
    return decibels >= 99.0f ? 1.0 : 1.0 - std::pow(10.0, -decibels / 10.0);
}

} // namespace

std::optional<double> Ssim(const QByteArray& a, const QByteArray& b, int width, int height,
                           bool withAlpha)
{
    const qsizetype bytes = qsizetype(width) * height * 4;
    if (width <= 0 || height <= 0 || a.size() != bytes || b.size() != bytes)
        return std::nullopt;
    WebPPicture first;
    WebPPicture second;
    if (!wrap(first, a, width, height) || !wrap(second, b, width, height))
        return std::nullopt;
    // A large picture is measured in horizontal bands, one per core, side by side. Only the
    // few rows at each seam see a smaller neighbourhood than they would in one piece.
    const int bands =
        std::clamp(std::min(QThread::idealThreadCount(), height / MinimumBandRows), 1, 8);
    struct Band
    {
        int top = 0;
        int rows = 0;
        float decibels[5] = {};
        bool ok = false;
    };
    std::vector<Band> parts(bands);
    std::vector<std::thread> workers;
    for (int i = 0; i < bands; ++i) {
        parts[i].top = int(qint64(height) * i / bands);
        parts[i].rows = int(qint64(height) * (i + 1) / bands) - parts[i].top;
    }
    const auto measure = [&](Band& band) {
        WebPPicture one;
        WebPPicture other;
        band.ok = WebPPictureView(&first, 0, band.top, width, band.rows, &one) &&
                  WebPPictureView(&second, 0, band.top, width, band.rows, &other) &&
                  WebPPictureDistortion(&one, &other, 1, band.decibels);
    };
    for (int i = 1; i < bands; ++i)
        workers.emplace_back(measure, std::ref(parts[i]));
    measure(parts[0]);
    for (std::thread& worker : workers)
        worker.join();

    // The order is B, G, R, A; the fourth counts only where the pictures have transparency.
    const int channels = withAlpha ? 4 : 3;
    double sum = 0;
    for (const Band& band : parts) {
        if (!band.ok)
            return std::nullopt;
        for (int c = 0; c < channels; ++c)
            sum += fromDecibels(band.decibels[c]) * band.rows;
    }
    return sum / (double(channels) * height);
}

std::optional<double> PictureSimilarity(const WebpPicture& original, const WebpPicture& reduced)
{
    if (!original.valid() || !reduced.valid() || original.width != reduced.width ||
        original.height != reduced.height)
        return std::nullopt;
    const bool withAlpha = original.hasTransparency() || reduced.hasTransparency();
    std::optional<double> lowest;
    qint64 moment = 0;
    for (int i = 0; i < original.frames.size(); ++i) {
        const int other = FrameAt(reduced, moment);
        const std::optional<double> score = Ssim(original.frames[i], reduced.frames[other],
                                                 original.width, original.height, withAlpha);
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
