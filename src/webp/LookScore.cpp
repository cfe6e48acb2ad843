#include "webp/LookScore.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

// The loops that take most of the time are built three times, for AVX-512, for AVX2 and for any
// x86-64, and the processor picks at start.
#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_VECTOR __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VELMORA_VECTOR
#endif

namespace {
// What a window's differences weigh, fitted against Butteraugli over pictures of many kinds at
// qualities from 5 to 100. Lightness and colour are in L*a*b* units.
struct LookWeights
{
    // A shift of a window's mean lightness by this much, in L*, is one unit of difference; a
    // shift of a colour axis counts `colourMean` as much, squared. Fine colour is left out: the
    // eye resolves little of it, and counting it made the agreement worse.
    float meanStep = 0.25f;
    float colourMean = 0.05f;
    // A change of the detail (the variance of the lightness's difference) counts against this
    // floor, squared, raised where the original is busy by `masking` times its standard
    // deviation: detail hides detail.
    float detailStep = 0.94f;
    float masking = 0.2f;
    // The power mean of the tiles' differences, and the pooled difference that is just
    // noticeable, where Butteraugli's largest difference is about 1.
    double power = LookPoolingPower;
    double noticeable = 0.7;
};

constexpr int Kernel = 3;
constexpr float WholeWindow = 256;
// A window every other pixel each way, and a tile of 16x16 windows: 32x32 pixels.
constexpr int Step = 2;
constexpr int TileWindows = 16;
constexpr int TilePixels = TileWindows * Step;

// sRGB to linear light, and the cube root of L*a*b* on a grid fine enough to be read at its
// nearest point (a step moves L* by at most 0.013).
struct Tables
{
    static constexpr int Steps = 65535;
    float linear[256];
    float lab[Steps + 1];

    Tables()
    {
        for (int v = 0; v < 256; ++v) {
            const double c = v / 255.0;
            linear[v] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        for (int i = 0; i <= Steps; ++i) {
            const double t = double(i) / Steps;
            lab[i] = float(t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116);
        }
    }
};

const Tables& tables()
{
    static const Tables made;
    return made;
}

inline float labCurve(const float* __restrict lab, float t)
{
    return lab[int(std::clamp(t, 0.0f, 1.0f) * float(Tables::Steps) + 0.5f)];
}

// The colours of one row as shown over a background (0 black, 255 white, -1 as they are,
// opaque), as linear light.
struct Shown
{
    PixelLayout layout;
    int background;

    void operator()(const uint32_t* row, int width, float* r, float* g, float* b) const
    {
        const float* linear = tables().linear;
        const int red = layout == PixelLayout::Argb ? 16 : 0;
        const int blue = 16 - red;
        if (background < 0) {
            for (int x = 0; x < width; ++x) {
                r[x] = linear[(row[x] >> red) & 0xff];
                g[x] = linear[(row[x] >> 8) & 0xff];
                b[x] = linear[(row[x] >> blue) & 0xff];
            }
        } else if (layout == PixelLayout::PremultipliedRgba) {
            const uint32_t white = background ? 0xff : 0;
            for (int x = 0; x < width; ++x) {
                const uint32_t add = white & (0xff - (row[x] >> 24));
                r[x] = linear[std::min(((row[x] >> red) & 0xff) + add, 0xffu)];
                g[x] = linear[std::min(((row[x] >> 8) & 0xff) + add, 0xffu)];
                b[x] = linear[std::min(((row[x] >> blue) & 0xff) + add, 0xffu)];
            }
        } else {
            const uint32_t under = uint32_t(background);
            for (int x = 0; x < width; ++x) {
                const uint32_t a = row[x] >> 24;
                const uint32_t rest = under * (0xff - a) + 127;
                r[x] = linear[(((row[x] >> red) & 0xff) * a + rest) / 255];
                g[x] = linear[(((row[x] >> 8) & 0xff) * a + rest) / 255];
                b[x] = linear[(((row[x] >> blue) & 0xff) * a + rest) / 255];
            }
        }
    }
};

// One row of linear light, in place, to L*, a* and b*.
VELMORA_VECTOR void toLab(int width, float* __restrict r, float* __restrict g, float* __restrict b)
{
    const float* __restrict lab = tables().lab;
    constexpr float Xn = 1 / 0.95047f;
    constexpr float Zn = 1 / 1.08883f;
    for (int x = 0; x < width; ++x) {
        const float lr = r[x];
        const float lg = g[x];
        const float lb = b[x];
        const float fx = labCurve(lab, (0.4124f * lr + 0.3576f * lg + 0.1805f * lb) * Xn);
        const float fy = labCurve(lab, 0.2126f * lr + 0.7152f * lg + 0.0722f * lb);
        const float fz = labCurve(lab, (0.0193f * lr + 0.1192f * lg + 0.9505f * lb) * Zn);
        r[x] = 116 * fy - 16;
        g[x] = 500 * (fx - fy);
        b[x] = 200 * (fy - fz);
    }
}

// The weighted sums of a window: of the original's lightness and its square, of the lightness's
// difference and its square, and of the colour axes' differences.
enum Sum
{
    L,
    LL,
    DL,
    DDL,
    DA,
    DB,
    Sums
};

// The planes a window reads: the original's lightness, and each channel's difference.
enum Plane
{
    Lightness,
    LightnessDifference,
    RedGreenDifference,
    BlueYellowDifference,
    Planes
};

// Down each column: the sums of the seven rows around one row, for every column.
VELMORA_VECTOR void columnSums(const float* const (&rows)[Planes][2 * Kernel + 1], int width,
                               float* const* out)
{
    float* __restrict sl = out[L];
    float* __restrict sll = out[LL];
    float* __restrict sdl = out[DL];
    float* __restrict sddl = out[DDL];
    float* __restrict sda = out[DA];
    float* __restrict sdb = out[DB];
    const float* const* l = rows[Lightness];
    const float* const* dl = rows[LightnessDifference];
    const float* const* da = rows[RedGreenDifference];
    const float* const* db = rows[BlueYellowDifference];
    // The weights are 1-2-3-4-3-2-1: the rows are paired about the middle one.
    const auto down = [](const float* const* r, int x) {
        return (r[0][x] + r[6][x]) + 2 * (r[1][x] + r[5][x]) + 3 * (r[2][x] + r[4][x]) +
               4 * r[3][x];
    };
    const auto squares = [](const float* const* r, int x) {
        const auto sq = [&](int k) { return r[k][x] * r[k][x]; };
        return (sq(0) + sq(6)) + 2 * (sq(1) + sq(5)) + 3 * (sq(2) + sq(4)) + 4 * sq(3);
    };
    for (int x = 0; x < width; ++x) {
        sl[x] = down(l, x);
        sll[x] = squares(l, x);
        sdl[x] = down(dl, x);
        sddl[x] = squares(dl, x);
        sda[x] = down(da, x);
        sdb[x] = down(db, x);
    }
}

// Along the row: each window's difference, every other column, from the column sums (which
// repeat the edge column three times either side).
VELMORA_VECTOR void windowDifferences(const float* const* sums, int windows, const LookWeights& lw,
                                      float* __restrict out)
{
    const float* __restrict sl = sums[L];
    const float* __restrict sll = sums[LL];
    const float* __restrict sdl = sums[DL];
    const float* __restrict sddl = sums[DDL];
    const float* __restrict sda = sums[DA];
    const float* __restrict sdb = sums[DB];
    const float inv = 1 / WholeWindow;
    const float meanScale = 1 / (lw.meanStep * lw.meanStep);
    const float detailFloor = lw.detailStep * lw.detailStep;
    const auto across = [](const float* f, int at) {
        f += at;
        return (f[0] + f[6]) + 2 * (f[1] + f[5]) + 3 * (f[2] + f[4]) + 4 * f[3];
    };
    for (int w = 0; w < windows; ++w) {
        const int at = w * Step;
        const float ml = across(sl, at) * inv;
        const float vl = std::max(across(sll, at) * inv - ml * ml, 0.0f);
        const float dl = across(sdl, at) * inv;
        const float da = across(sda, at) * inv;
        const float db = across(sdb, at) * inv;
        const float vdl = std::max(across(sddl, at) * inv - dl * dl, 0.0f);
        const float mean = (dl * dl + lw.colourMean * (da * da + db * db)) * meanScale;
        const float detail = vdl / (detailFloor + lw.masking * std::sqrt(vl));
        out[w] = mean + detail;
    }
}

// The sum of the windows' differences in every tile, tile rows `first` to `last`, for pictures
// shown over one background.
struct Measure
{
    const uint32_t* a;
    const uint32_t* b;
    int width;
    int height;
    size_t stride;
    Shown shown;
    const LookWeights& weights;
    int tilesAcross;
    double* tiles;

    void operator()(int first, int last) const
    {
        const size_t w = size_t(width);
        const int windowsAcross = (width + Step - 1) / Step;
        const int rowsHeld = TilePixels + 2 * Kernel;
        // The planes of one tile row and three rows either side.
        std::vector<float> planes(Planes * size_t(rowsHeld) * w);
        const auto plane = [&](int which, int row) {
            return planes.data() + (size_t(which) * size_t(rowsHeld) + size_t(row)) * w;
        };
        std::vector<float> colours(6 * w);
        float* const first3[3] = {colours.data(), colours.data() + w, colours.data() + 2 * w};
        float* const second3[3] = {colours.data() + 3 * w, colours.data() + 4 * w,
                                   colours.data() + 5 * w};
        const size_t padded = w + 2 * Kernel;
        std::vector<float> sumStore(Sums * padded);
        float* sums[Sums];
        for (int s = 0; s < Sums; ++s)
            sums[s] = sumStore.data() + size_t(s) * padded;
        std::vector<float> differences(static_cast<size_t>(windowsAcross));
        int heldTop = 0;
        int heldBottom = -1;
        for (int tileRow = first; tileRow < last; ++tileRow) {
            const int top = std::max(tileRow * TilePixels - Kernel, 0);
            const int bottom = std::min(tileRow * TilePixels + TilePixels - 1 + Kernel, height - 1);
            // The rows that the tile row above held already move up instead of being made again.
            int y = top;
            for (; y <= heldBottom; ++y) {
                for (int p = 0; p < Planes; ++p)
                    std::copy_n(plane(p, y - heldTop), w, plane(p, y - top));
            }
            heldTop = top;
            heldBottom = bottom;
            for (; y <= bottom; ++y) {
                shown(a + size_t(y) * stride, width, first3[0], first3[1], first3[2]);
                toLab(width, first3[0], first3[1], first3[2]);
                shown(b + size_t(y) * stride, width, second3[0], second3[1], second3[2]);
                toLab(width, second3[0], second3[1], second3[2]);
                std::copy(first3[0], first3[0] + w, plane(Lightness, y - top));
                for (int c = 0; c < 3; ++c) {
                    float* __restrict out = plane(LightnessDifference + c, y - top);
                    for (size_t x = 0; x < w; ++x)
                        out[x] = first3[c][x] - second3[c][x];
                }
            }
            double* tileSums = tiles + size_t(tileRow) * size_t(tilesAcross);
            const int lastRow = std::min(tileRow * TilePixels + TilePixels, height);
            for (int centre = tileRow * TilePixels; centre < lastRow; centre += Step) {
                const float* rows[Planes][2 * Kernel + 1];
                for (int k = 0; k <= 2 * Kernel; ++k) {
                    const int row = std::clamp(centre - Kernel + k, 0, height - 1) - top;
                    for (int p = 0; p < Planes; ++p)
                        rows[p][k] = plane(p, row);
                }
                float* inner[Sums];
                for (int s = 0; s < Sums; ++s)
                    inner[s] = sums[s] + Kernel;
                columnSums(rows, width, inner);
                for (int s = 0; s < Sums; ++s) {
                    for (int k = 1; k <= Kernel; ++k) {
                        sums[s][Kernel - k] = inner[s][0];
                        inner[s][width - 1 + k] = inner[s][width - 1];
                    }
                }
                windowDifferences(sums, windowsAcross, weights, differences.data());
                for (int t = 0; t < tilesAcross; ++t) {
                    const int from = t * TileWindows;
                    const int to = std::min(from + TileWindows, windowsAcross);
                    float sum = 0;
                    for (int i = from; i < to; ++i)
                        sum += differences[size_t(i)];
                    tileSums[t] += sum;
                }
            }
        }
    }
};

// The tiles' mean differences of two pictures over one background, row by row of tiles.
std::vector<double> tileDifferences(const uint32_t* a, const uint32_t* b, int width, int height,
                                    size_t stride, Shown shown, const LookWeights& weights,
                                    int threads)
{
    const int tilesAcross = (width + TilePixels - 1) / TilePixels;
    const int tilesDown = (height + TilePixels - 1) / TilePixels;
    std::vector<double> tiles(size_t(tilesAcross) * size_t(tilesDown), 0.0);
    const Measure measure{a, b, width, height, stride, shown, weights, tilesAcross, tiles.data()};
    const int parts = std::clamp(std::min(threads, tilesDown / 2), 1, 16);
    std::vector<std::thread> helpers;
    for (int i = 1; i < parts; ++i)
        helpers.emplace_back(measure, int(int64_t(tilesDown) * i / parts),
                             int(int64_t(tilesDown) * (i + 1) / parts));
    measure(0, int(int64_t(tilesDown) / parts));
    for (std::thread& helper : helpers)
        helper.join();
    const int windowsAcross = (width + Step - 1) / Step;
    const int windowsDown = (height + Step - 1) / Step;
    for (int ty = 0; ty < tilesDown; ++ty) {
        const int down = std::min(TileWindows, windowsDown - ty * TileWindows);
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const int across = std::min(TileWindows, windowsAcross - tx * TileWindows);
            tiles[size_t(ty) * size_t(tilesAcross) + size_t(tx)] /= double(down * across);
        }
    }
    return tiles;
}

// The tiles' differences pooled: a power mean of their square roots, which leans on the worst.
double pooled(const std::vector<double>& tiles, double power)
{
    double sum = 0;
    for (double tile : tiles)
        sum += std::pow(std::sqrt(tile), power);
    return std::pow(sum / double(tiles.size()), 1 / power);
}

double lookScore(const uint32_t* a, const uint32_t* b, int width, int height, size_t stride,
                 PixelLayout layout, bool transparent, int threads, const LookWeights& weights)
{
    if (width <= 0 || height <= 0)
        return 1.0;
    double worst = 0;
    const int backgrounds[2] = {transparent ? 0 : -1, 255};
    for (int i = 0; i < (transparent ? 2 : 1); ++i) {
        const std::vector<double> tiles = tileDifferences(
            a, b, width, height, stride, Shown{layout, backgrounds[i]}, weights, threads);
        worst = std::max(worst, pooled(tiles, weights.power));
    }
    // A hundredth for each just-noticeable difference: the score falls about as Butteraugli's
    // largest difference grows.
    return std::max(0.0, 1.0 - 0.01 * worst / weights.noticeable);
}
} // namespace

double LookScore(const uint32_t* a, const uint32_t* b, int width, int height, size_t stride,
                 PixelLayout layout, bool transparent, int threads)
{
    static const LookWeights weights;
    return lookScore(a, b, width, height, stride, layout, transparent, threads, weights);
}
