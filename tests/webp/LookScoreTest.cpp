// The look score judges what a person sees: pairs that a plain average of SSIM over the bytes
// judged wrongly, the same value for any number of threads and any pixel layout, and encodings of
// several pictures ordered as Butteraugli orders them.
#include "webp/LookScore.h"

#include "support/TempTree.h"
#include "webp/Similarity.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <webp/decode.h>
#include <webp/encode.h>

namespace {
// Every picture built here is 256 by 256, and score() passes Width as the row stride, so rows are
// packed with no padding between them.
constexpr int Width = 256;
constexpr int Height = 256;

// A picture in RGBA bytes, one 32-bit word a pixel, red in the lowest byte.
using Picture = std::vector<uint32_t>;

// Each channel is clamped into 0..255 before packing, so callers can add offsets freely: rgba(300,
// -5, 10) packs red 255, green 0, blue 10 and alpha 255 as 0xff0a00ff.
uint32_t rgba(int r, int g, int b, int a = 255)
{
    const auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return c(a) << 24 | c(b) << 16 | c(g) << 8 | c(r);
}

// Smooth colours with a mild texture, as a photo has.
Picture photo(uint32_t seed = 5)
{
    // The generator is seeded, so each call with the same seed gives the same pixels;
    // ItselfIsIdentical relies on two calls to photo() being equal.
    std::mt19937 random(seed);
    Picture p(size_t(Width) * Height);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // random() % 9 lies in 0..8, so the texture is -4..4, added equally to all three
            // channels; at x 100, y 60 with texture 0 the pixel is rgba(110, 110, 135).
            const int texture = int(random() % 9) - 4;
            p[size_t(y) * Width + size_t(x)] =
                rgba(60 + x / 2 + texture, 90 + y / 3 + texture, 160 - x / 4 + texture);
        }
    }
    return p;
}

struct Pair
{
    Picture original;
    Picture changed;
    // Passed to LookScore along with the pixels; pairs that set it skip the layout comparisons in
    // JudgesAsTheEyeDoes.
    bool transparent = false;
};

struct LookCase
{
    const char* name;
    std::function<Pair()> make;
    // The band that BandOf must give for this pair's score.
    SimilarityBand band;
    // Only pictures that are the same as shown score exactly 1.
    bool identical = false;
};

void PrintTo(const LookCase& c, std::ostream* out)
{
    *out << c.name;
}

// LookScore is always given the fixed size and a stride of Width; layout and thread count are what
// the test varies.
double score(const Pair& pair, PixelLayout layout = PixelLayout::Rgba, int threads = 1)
{
    return LookScore(pair.original.data(), pair.changed.data(), Width, Height, Width, layout,
                     pair.transparent, threads);
}

// Each case builds its pair afresh when the test runs, through make.
const LookCase Cases[] = {
    {"ItselfIsIdentical",
     [] {
         return Pair{photo(), photo()};
     },
     SimilarityBand::NoVisibleDifference, true},
    // Noise, and other noise, where nothing shows: no viewer ever sees it.
    {"ColourUnderTransparencyIsNotSeen",
     [] {
         // Only the left half of each row changes: the 0x00ffffff mask clears the alpha byte, so
         // those pixels are fully transparent, and original and changed get different random
         // colours there yet must still score exactly 1.
         Pair pair{photo(), photo(), true};
         std::mt19937 random(3);
         for (size_t i = 0; i < pair.original.size(); ++i) {
             if ((i % Width) < Width / 2) {
                 pair.original[i] = random() & 0x00ffffffu;
                 pair.changed[i] = random() & 0x00ffffffu;
             }
         }
         return pair;
     },
     SimilarityBand::NoVisibleDifference, true},
    // A smooth ramp in the dark, from black to 24 of 255, and the same ramp in steps of 4.
    {"BandsInADarkGradientShow",
     [] {
         // v = x * 24 / Width runs from 0 to 23; the changed ramp clears the low two bits, so x
         // 200 gives v 18 in the original and 16 in the changed picture.
         Pair pair{Picture(size_t(Width) * Height), Picture(size_t(Width) * Height)};
         for (int y = 0; y < Height; ++y) {
             for (int x = 0; x < Width; ++x) {
                 const int v = x * 24 / Width;
                 pair.original[size_t(y) * Width + size_t(x)] = rgba(v, v, v);
                 pair.changed[size_t(y) * Width + size_t(x)] = rgba(v & ~3, v & ~3, v & ~3);
             }
         }
         return pair;
     },
     SimilarityBand::Visible},
    // A patch of 2 % of the picture ruined, the rest untouched.
    {"OneRuinedPatchShows",
     [] {
         Pair pair{photo(), photo()};
         std::mt19937 random(9);
         // A 36 by 36 patch is 1296 of 65536 pixels, about 2 %, filled with random red and no
         // green or blue.
         for (int y = 100; y < 136; ++y) {
             for (int x = 150; x < 186; ++x)
                 pair.changed[size_t(y) * Width + size_t(x)] = rgba(int(random() % 256), 0, 0);
         }
         return pair;
     },
     SimilarityBand::Visible},
    // The same lightness, another hue: grey against a reddish grey.
    {"AShiftOfColourAloneShows",
     [] {
         // Both pictures are flat: grey 120 against 132, 116, 120.
         Pair pair{Picture(size_t(Width) * Height, rgba(120, 120, 120)),
                   Picture(size_t(Width) * Height, rgba(132, 116, 120))};
         return pair;
     },
     SimilarityBand::Visible},
    // Every byte one step off at random: nobody can tell.
    {"FaintNoiseIsNotSeen",
     [] {
         Pair pair{photo(), photo()};
         std::mt19937 random(11);
         for (uint32_t& pixel : pair.changed) {
             // The step is -1, 0 or 1, the same on all three channels; rgba clamps at 0 and 255
             // and keeps alpha at 255.
             const int step = int(random() % 3) - 1;
             pixel = rgba(int(pixel & 0xff) + step, int((pixel >> 8) & 0xff) + step,
                          int((pixel >> 16) & 0xff) + step);
         }
         return pair;
     },
     SimilarityBand::NoVisibleDifference},
};

class LookScoreTest : public ::testing::TestWithParam<LookCase>
{
};

TEST_P(LookScoreTest, JudgesAsTheEyeDoes)
{
    const Pair pair = GetParam().make();
    const double value = score(pair);
    EXPECT_EQ(BandOf(value), GetParam().band) << value;
    // Identical cases must score exactly 1.0, and every other case strictly less.
    if (GetParam().identical)
        EXPECT_EQ(value, 1.0);
    else
        EXPECT_LT(value, 1.0);
    // One value for any number of threads, and for any layout of the same pixels.
    EXPECT_EQ(score(pair, PixelLayout::Rgba, 4), value);
    if (!pair.transparent) {
        // Swapping the red and blue bytes, while keeping green and alpha, gives a word with alpha
        // highest, then red, green and blue, which is scored as Argb.
        Pair swapped = pair;
        for (Picture* p : {&swapped.original, &swapped.changed}) {
            for (uint32_t& pixel : *p)
                pixel = (pixel & 0xff00ff00u) | (pixel & 0xff) << 16 | (pixel >> 16 & 0xff);
        }
        EXPECT_EQ(score(swapped, PixelLayout::Argb), value);
        // Every non-transparent case has alpha 255 in each pixel, so the same bytes are also valid
        // premultiplied pixels and must score the same.
        EXPECT_EQ(score(pair, PixelLayout::PremultipliedRgba), value);
    }
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(, LookScoreTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<LookCase>& c) {
                             return std::string(c.param.name);
                         });

// Premultiplied pixels, as the compare window holds them, score as the same pixels unmultiplied.
TEST(LookScore, PremultipliedAlphaIsShownAsStraightAlpha)
{
    Pair pair{photo(1), photo(2), true};
    Pair multiplied = pair;
    for (size_t i = 0; i < pair.original.size(); ++i) {
        // With rows 256 wide, alpha equals the column: 0 at the left edge, 255 at the right.
        const int alpha = int(i % 256);
        for (auto [straight, premultiplied] :
             {std::pair{&pair.original[i], &multiplied.original[i]},
              {&pair.changed[i], &multiplied.changed[i]}}) {
            // The colour is read before the straight pixel is overwritten, so times() multiplies
            // the original channels.
            const uint32_t p = *straight;
            *straight = (p & 0x00ffffffu) | uint32_t(alpha) << 24;
            const auto times = [&](int shift) {
                // A rounded multiply: channel 200 at alpha 128 gives (25600 + 127) / 255 = 100;
                // alpha 0 makes every channel 0.
                return (int(p >> shift & 0xff) * alpha + 127) / 255;
            };
            *premultiplied = rgba(times(0), times(8), times(16), alpha);
        }
    }
    // The tolerance allows for the precision lost in rounding during premultiplication.
    EXPECT_NEAR(score(multiplied, PixelLayout::PremultipliedRgba), score(pair), 0.002);
}

// Three pictures, each encoded at three qualities: wherever Butteraugli finds one encoding
// clearly worse than another (by half again), the score finds it worse too.
TEST(LookScore, OrdersEncodingsAsButteraugliDoes)
{
    TempTree tree;
    struct Judged
    {
        QString name;
        double ours;
        double butteraugli;
    };
    std::vector<Judged> judged;
    // There are three pictures, a blurred plasma, a darker blurred plasma scaled by 0.2, and flat
    // shapes on white, each made with seed 4.
    const QStringList recipes[] = {
        {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("plasma:fractal"),
         QStringLiteral("-blur"), QStringLiteral("0x1")},
        {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("plasma:fractal"),
         QStringLiteral("-blur"), QStringLiteral("0x2"), QStringLiteral("-evaluate"),
         QStringLiteral("multiply"), QStringLiteral("0.2")},
        {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("xc:white"),
         QStringLiteral("-fill"), QStringLiteral("navy"), QStringLiteral("-draw"),
         QStringLiteral("rectangle 20,20 100,90"), QStringLiteral("-fill"),
         QStringLiteral("orange"), QStringLiteral("-draw"), QStringLiteral("circle 120,60 120,95")},
    };
    int made = 0;
    for (const QStringList& recipe : recipes) {
        const QString png = tree.file(QStringLiteral("p%1.png").arg(made++));
        // With alpha off and PNG24 the picture has no alpha channel, matching the opaque scoring
        // below.
        ASSERT_TRUE(RunConvert(QStringList{QStringLiteral("-seed"), QStringLiteral("4")} + recipe
                               << QStringLiteral("-alpha") << QStringLiteral("off")
                               << QStringLiteral("PNG24:") + png));
        // Butteraugli compares PPM files: the original's and that of each encoding decoded back by
        // dwebp.
        const QString original = png + QStringLiteral(".ppm");
        ASSERT_TRUE(RunConvert({png, original}));
        for (const int quality : {10, 50, 90}) {
            const QString encoded = png + QStringLiteral("-%1.webp").arg(quality);
            const QString decoded = encoded + QStringLiteral(".ppm");
            ASSERT_TRUE(RunTool(QStringLiteral("cwebp"),
                                {QStringLiteral("-quiet"), QStringLiteral("-q"),
                                 QString::number(quality), png, QStringLiteral("-o"), encoded}));
            ASSERT_TRUE(RunTool(QStringLiteral("dwebp"),
                                {QStringLiteral("-quiet"), encoded, QStringLiteral("-ppm"),
                                 QStringLiteral("-o"), decoded}));
            const double threeNorm = JudgeByButteraugli(original, decoded).threeNorm;
            // A three-norm of -1 means the tool did not answer, so the test stops rather than
            // comparing against it.
            ASSERT_GE(threeNorm, 0) << "butteraugli_main (libjxl-devtools) did not answer";

            QFile second(encoded);
            ASSERT_TRUE(second.open(QIODevice::ReadOnly));
            const QByteArray encodedBytes = second.readAll();
            // The reference for LookScore is a lossless WebP of the same PNG, so both sides go
            // through WebPDecodeRGBA; it is remade at each quality at the same path.
            QFile source(png + QStringLiteral(".webp"));
            ASSERT_TRUE(RunTool(QStringLiteral("cwebp"),
                                {QStringLiteral("-quiet"), QStringLiteral("-lossless"), png,
                                 QStringLiteral("-o"), source.fileName()}));
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            const QByteArray sourceBytes = source.readAll();
            int width = 0;
            int height = 0;
            // Both decodes write width and height; the second overwrites the first, and the two
            // agree because both come from the same PNG.
            uint8_t* a = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(sourceBytes.constData()),
                                        size_t(sourceBytes.size()), &width, &height);
            uint8_t* b = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(encodedBytes.constData()),
                                        size_t(encodedBytes.size()), &width, &height);
            ASSERT_TRUE(a && b);
            // Decoded rows are packed, so the stride is the width in pixels.
            const double ours = LookScore(reinterpret_cast<const uint32_t*>(a),
                                          reinterpret_cast<const uint32_t*>(b), width, height,
                                          size_t(width), PixelLayout::Rgba, false);
            // The buffers were allocated by libwebp, so they are released with WebPFree.
            WebPFree(a);
            WebPFree(b);
            judged.push_back({encoded, ours, threeNorm});
        }
    }
    // Every ordered pair is checked, each encoding against itself included, which never meets the
    // condition; Butteraugli 3.0 against 1.8 exceeds 2.7, so the first must score lower, while
    // pairs within half again of each other are not checked.
    for (const Judged& one : judged) {
        for (const Judged& other : judged) {
            if (one.butteraugli > 1.5 * other.butteraugli) {
                EXPECT_LT(one.ours, other.ours)
                    << qPrintable(one.name) << " against " << qPrintable(other.name)
                    << ": Butteraugli " << one.butteraugli << " and " << other.butteraugli;
            }
        }
    }
}
} // namespace
