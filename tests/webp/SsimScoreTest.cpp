// Our score is libwebp's SSIM: the same number as WebPPictureDistortion gives, for any size
// (windows cut by every edge included) and however many threads share the work.
#include "webp/SsimScore.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <webp/encode.h>

namespace {
struct Size
{
    int width;
    int height;
};

// libwebp's own measure, channel by channel, from its decibels back to a score.
double libwebpScore(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
                    int height, bool withAlpha)
{
    // Both pictures borrow the vectors' pixels as ARGB words, one word per pixel with a stride of
    // width, so no copy is made.
    WebPPicture first;
    WebPPicture second;
    WebPPictureInit(&first);
    WebPPictureInit(&second);
    for (auto [picture, pixels] : {std::pair{&first, &a}, {&second, &b}}) {
        picture->use_argb = 1;
        picture->width = width;
        picture->height = height;
        // const_cast is needed because the argb field takes a non-const pointer.
        picture->argb = const_cast<uint32_t*>(pixels->data());
        picture->argb_stride = width;
    }
    float decibels[5] = {};
    // Measure type 1 asks for SSIM; the readings come back in decibels, one per channel.
    EXPECT_TRUE(WebPPictureDistortion(&first, &second, 1, decibels));
    const int channels = withAlpha ? 4 : 3;
    double sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += decibels[c] >= 99.0f ? 1.0 : 1.0 - std::pow(10.0, -decibels[c] / 10.0);
    return sum / channels;
}

// A picture with smooth parts, edges, dark parts and noise, and a copy of it changed a little.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> pair(int width, int height)
{
    // Seeded from the size, so each size gets the same pair on every run and a failure repeats.
    std::mt19937 random(uint32_t(width * 131 + height));
    std::vector<uint32_t> a(size_t(width) * size_t(height));
    std::vector<uint32_t> b(a.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // max(1, width - 1) keeps a 1-pixel-wide picture from dividing by zero; otherwise red
            // rises from 0 at the left edge to 255 at the right.
            const uint32_t red = uint32_t((x * 255) / std::max(1, width - 1));
            // Green alternates between 200 and 20 in blocks 5 wide and 3 high, giving hard edges.
            const uint32_t green = (x / 5 + y / 3) % 2 ? 200u : 20u;
            // Blue is nearly black in the top third and noise below; alpha is opaque on the left
            // half and random on the right, so the score with alpha differs from the colour-only
            // one.
            const uint32_t blue = y < height / 3 ? 3u : random() % 256;
            const uint32_t alpha = x < width / 2 ? 255u : uint32_t(random() % 256);
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            a[at] = alpha << 24 | red << 16 | green << 8 | blue;
            const auto nudge = [&](uint32_t v) {
                // Moves a channel by -15 to +15, clamped to 0..255.
                return uint32_t(std::clamp(int(v) + int(random() % 31) - 15, 0, 255));
            };
            b[at] = nudge(alpha) << 24 | nudge(red) << 16 | nudge(green) << 8 | nudge(blue);
        }
    }
    return {a, b};
}

class SsimScoreTest : public ::testing::TestWithParam<Size>
{
};

TEST_P(SsimScoreTest, IsLibwebpsScoreWhateverTheSizeAndTheThreads)
{
    const auto [width, height] = GetParam();
    const auto [a, b] = pair(width, height);
    for (const bool alpha : {false, true}) {
        const double ours = SsimScore(a.data(), b.data(), width, height, size_t(width), alpha);
        // 2e-7 allows for libwebp's readings being single-precision decibels.
        EXPECT_NEAR(ours, libwebpScore(a, b, width, height, alpha), 2e-7)
            << width << "x" << height << (alpha ? " with alpha" : "");
        // Splitting the work over 4 threads must give exactly the same number, not just a close
        // one, and comparing a picture with itself must give exactly 1.0.
        EXPECT_EQ(SsimScore(a.data(), b.data(), width, height, size_t(width), alpha, 4), ours);
        EXPECT_EQ(SsimScore(a.data(), a.data(), width, height, size_t(width), alpha), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SsimScoreTest,
                         ::testing::Values(Size{1, 1}, Size{5, 3}, Size{7, 7}, Size{8, 9},
                                           Size{13, 5}, Size{64, 48}, Size{301, 257}),
                         [](const ::testing::TestParamInfo<Size>& size) {
                             return std::to_string(size.param.width) + "x" +
                                    std::to_string(size.param.height);
                         });
} // namespace
