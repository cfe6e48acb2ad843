#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct WebpPicture;

// The structural similarity (SSIM) of two pictures of the same size in RGBA bytes, as libwebp
// measures it: 1 for identical pictures, lower the more they differ. The colour channels count
// alike; the alpha channel counts as a fourth only when `withAlpha` is true. Empty when the
// sizes differ or libwebp fails.
std::optional<double> Ssim(const QByteArray& a, const QByteArray& b, int width, int height,
                           bool withAlpha);

// The similarity of an original and its reduced copy: the lowest SSIM of any frame, each
// frame compared with the reduced frame shown at the same moment. Empty when the two cannot be
// compared (a picture did not decode, or the sizes differ).
std::optional<double> PictureSimilarity(const WebpPicture& original, const WebpPicture& reduced);

// What a score means to the eye, in plain words.
enum class SimilarityBand
{
    NoVisibleDifference,
    Slight,
    Visible
};

// No visible difference from 0.99 up, slight from 0.95 up, visible below.
inline constexpr double NoVisibleDifferenceFrom = 0.99;
inline constexpr double SlightFrom = 0.95;

SimilarityBand BandOf(double ssim);
// The band's words in English; the windows translate them in the context "Shown".
QString BandWords(SimilarityBand band);
// The score as shown: four decimals, rounded down so that only identical pictures show 1.0000.
QString ScoreText(double ssim);
