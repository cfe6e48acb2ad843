#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct WebpPicture;

// How alike two pictures of the same size in premultiplied RGBA bytes look (the score of
// webp/LookScore.h): 1 for identical pictures, lower the more they differ to the eye. With
// `transparent` each is judged as shown over black and over white. Empty when the sizes differ.
std::optional<double> LookAlike(const QByteArray& a, const QByteArray& b, int width, int height,
                                bool transparent);

// Whether a copy of `copyWidth` x `copyHeight` is the original scaled down to fit within a
// square: no side larger, one smaller, the aspect kept to the pixel.
bool IsScaledDown(int width, int height, int copyWidth, int copyHeight);

// The similarity of an original and its reduced copy: the lowest score of any frame, each
// frame compared with the reduced frame shown at the same moment. A copy scaled down to fit is
// compared with the original scaled down to its size as the converters scale (ScaledPicture),
// so that the score is the encoding's loss, not the resize's. Empty when the two cannot be
// compared (a picture did not decode, or the sizes differ otherwise).
std::optional<double> PictureSimilarity(const WebpPicture& original, const WebpPicture& reduced);

// What a score means to the eye, in plain words.
enum class SimilarityBand
{
    NoVisibleDifference,
    Slight,
    Visible
};

// No visible difference from 0.99 up (Butteraugli's largest difference about 1 or less),
// slight from 0.97 up (about 2.5 or less), visible below.
inline constexpr double NoVisibleDifferenceFrom = 0.99;
inline constexpr double SlightFrom = 0.97;

SimilarityBand BandOf(double ssim);
// The band's words in English; the windows translate them in the context "Shown".
QString BandWords(SimilarityBand band);
// The score as shown: four decimals, rounded down so that only identical pictures show 1.0000.
QString ScoreText(double ssim);
