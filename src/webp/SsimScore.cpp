#include "webp/SsimScore.h"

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
constexpr int Kernel = 3;
constexpr uint32_t Weight[2 * Kernel + 1] = {1, 2, 3, 4, 3, 2, 1};
// The weights of a window across: 16, and of a whole window.
constexpr uint32_t SideWeight = 16;
constexpr uint32_t WholeWindow = SideWeight * SideWeight;

// The weighted sums over one window.
struct Stats
{
    uint32_t w = 0;
    uint32_t xm = 0;
    uint32_t ym = 0;
    uint32_t xxm = 0;
    uint32_t xym = 0;
    uint32_t yym = 0;
};

// libwebp's formula, in its integers: a window too dark to tell counts as identical.
double fromStats(const Stats& stats, uint32_t n)
{
    const uint32_t w2 = n * n;
    const uint32_t c1 = 20 * w2;
    const uint32_t c2 = 60 * w2;
    const uint32_t c3 = 8 * 8 * w2;
    const uint64_t xmxm = uint64_t(stats.xm) * stats.xm;
    const uint64_t ymym = uint64_t(stats.ym) * stats.ym;
    if (xmxm + ymym < c3)
        return 1.0;
    const int64_t xmym = int64_t(stats.xm) * stats.ym;
    const int64_t sxy = int64_t(stats.xym) * n - xmym;
    const uint64_t sxx = uint64_t(stats.xxm) * n - xmxm;
    const uint64_t syy = uint64_t(stats.yym) * n - ymym;
    const uint64_t numS = (2 * uint64_t(sxy < 0 ? 0 : sxy) + c2) >> 8;
    const uint64_t denS = (sxx + syy + c2) >> 8;
    const uint64_t fnum = (2 * uint64_t(xmym) + c1) * numS;
    const uint64_t fden = (xmxm + ymym + c1) * denS;
    // Both stay below 2^63: as signed numbers they convert in one instruction.
    return double(int64_t(fnum)) / double(int64_t(fden));
}

// Down each column of a row's window: the sums of its seven rows, weighed, for every column.
VELMORA_VECTOR void columnSums(const uint8_t* const* a, const uint8_t* const* b, size_t w,
                               uint32_t* __restrict x1, uint32_t* __restrict y1,
                               uint32_t* __restrict xx, uint32_t* __restrict xy,
                               uint32_t* __restrict yy)
{
    const uint8_t* __restrict a0 = a[0];
    const uint8_t* __restrict a1 = a[1];
    const uint8_t* __restrict a2 = a[2];
    const uint8_t* __restrict a3 = a[3];
    const uint8_t* __restrict a4 = a[4];
    const uint8_t* __restrict a5 = a[5];
    const uint8_t* __restrict a6 = a[6];
    const uint8_t* __restrict b0 = b[0];
    const uint8_t* __restrict b1 = b[1];
    const uint8_t* __restrict b2 = b[2];
    const uint8_t* __restrict b3 = b[3];
    const uint8_t* __restrict b4 = b[4];
    const uint8_t* __restrict b5 = b[5];
    const uint8_t* __restrict b6 = b[6];
    for (size_t x = 0; x < w; ++x) {
        const uint32_t s1s[2 * Kernel + 1] = {a0[x], a1[x], a2[x], a3[x], a4[x], a5[x], a6[x]};
        const uint32_t s2s[2 * Kernel + 1] = {b0[x], b1[x], b2[x], b3[x], b4[x], b5[x], b6[x]};
        uint32_t sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        for (int k = 0; k <= 2 * Kernel; ++k) {
            const uint32_t weight = Weight[k];
            const uint32_t s1 = s1s[k];
            const uint32_t s2 = s2s[k];
            sx += weight * s1;
            sy += weight * s2;
            sxx += weight * s1 * s1;
            sxy += weight * s1 * s2;
            syy += weight * s2 * s2;
        }
        x1[x] = sx;
        y1[x] = sy;
        xx[x] = sxx;
        xy[x] = sxy;
        yy[x] = syy;
    }
}

// One channel of both pictures around one row: the rows of its window, from three above to three
// below (those outside the picture a row of zeros), each as a row of bytes.
struct Planes
{
    const uint8_t* a[2 * Kernel + 1];
    const uint8_t* b[2 * Kernel + 1];
    int width;
    int height;
};

// A pixel whose window the picture's edge cuts: the part inside counts, with its own weight.
double clipped(const Planes& p, int x0, int y0)
{
    Stats stats;
    const int yMin = std::max(y0 - Kernel, 0);
    const int yMax = std::min(y0 + Kernel, p.height - 1);
    const int xMin = std::max(x0 - Kernel, 0);
    const int xMax = std::min(x0 + Kernel, p.width - 1);
    for (int y = yMin; y <= yMax; ++y) {
        const uint8_t* a = p.a[Kernel + y - y0];
        const uint8_t* b = p.b[Kernel + y - y0];
        for (int x = xMin; x <= xMax; ++x) {
            const uint32_t w = Weight[Kernel + x - x0] * Weight[Kernel + y - y0];
            const uint32_t s1 = a[x];
            const uint32_t s2 = b[x];
            stats.w += w;
            stats.xm += w * s1;
            stats.ym += w * s2;
            stats.xxm += w * s1 * s1;
            stats.xym += w * s1 * s2;
            stats.yym += w * s2 * s2;
        }
    }
    return fromStats(stats, stats.w);
}

// The sums of one row of pixels. Where the whole window fits, the window is summed in two
// passes: down each column, then along the row.
class RowSums
{
public:
    explicit RowSums(int width)
        : mX(size_t(width)), mY(size_t(width)), mXX(size_t(width)), mXY(size_t(width)),
          mYY(size_t(width)), mR(size_t(width))
    {
    }

    double row(const Planes& p, int y)
    {
        const int w = p.width;
        if (w < 2 * Kernel + 1) {
            double sum = 0;
            for (int x = 0; x < w; ++x)
                sum += clipped(p, x, y);
            return sum;
        }
        // A window that the top or bottom edge cuts holds only the rows inside, with their own
        // weights: rows outside read as zeros, and the window weighs less.
        uint32_t rowsWeight = 0;
        for (int k = 0; k <= 2 * Kernel; ++k) {
            const int inside = y - Kernel + k;
            if (inside >= 0 && inside < p.height)
                rowsWeight += Weight[k];
        }
        columnSums(p.a, p.b, size_t(w), mX.data(), mY.data(), mXX.data(), mXY.data(), mYY.data());
        double sum = 0;
        for (int x = 0; x < Kernel; ++x)
            sum += clipped(p, x, y);
        sum += whole(size_t(w - 2 * Kernel), double(rowsWeight * SideWeight));
        for (int x = std::max(w - Kernel, Kernel); x < w; ++x)
            sum += clipped(p, x, y);
        return sum;
    }

private:
    // libwebp's formula over the pixels whose window spans its whole width, of weight `N`, in
    // doubles: every product of its integers is one that a double holds exactly, or rounds as
    // the integer's conversion would, and the shift by 8 is a floor. Each window's sums along
    // the row are taken from the column sums as they are needed, not stored first.
    VELMORA_VECTOR double whole(size_t n, double N)
    {
        const double C1 = 20 * N * N;
        const double C2 = 60 * N * N;
        const double C3 = 8 * 8 * N * N;
        const uint32_t* __restrict vx = mX.data();
        const uint32_t* __restrict vy = mY.data();
        const uint32_t* __restrict vxx = mXX.data();
        const uint32_t* __restrict vxy = mXY.data();
        const uint32_t* __restrict vyy = mYY.data();
        double* __restrict r = mR.data();
        const auto across = [](const uint32_t* f) {
            return (f[0] + f[6]) + 2 * (f[1] + f[5]) + 3 * (f[2] + f[4]) + 4 * f[3];
        };
        for (size_t x = 0; x < n; ++x) {
            const double xm = across(vx + x);
            const double ym = across(vy + x);
            const double xmxm = xm * xm;
            const double ymym = ym * ym;
            const double xmym = xm * ym;
            const double sxy = double(across(vxy + x)) * N - xmym;
            const double sxx = double(across(vxx + x)) * N - xmxm;
            const double syy = double(across(vyy + x)) * N - ymym;
            const double numS = std::floor((2 * std::max(sxy, 0.0) + C2) * (1.0 / 256));
            const double denS = std::floor((sxx + syy + C2) * (1.0 / 256));
            // Neither factor of the divisor is ever 0.
            const double ssim = ((2 * xmym + C1) * numS) / ((xmxm + ymym + C1) * denS);
            const double dark = xmxm + ymym < C3 ? 1.0 : 0.0;
            r[x] = dark + (1.0 - dark) * ssim;
        }
        // Eight sums side by side, each of every eighth pixel, added in a fixed order.
        double sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        size_t x = 0;
        for (; x + 8 <= n; x += 8) {
            for (int k = 0; k < 8; ++k)
                sums[k] += r[x + size_t(k)];
        }
        for (int k = 0; x < n; ++x, ++k)
            sums[k] += r[x];
        return ((sums[0] + sums[1]) + (sums[2] + sums[3])) +
               ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    }

    std::vector<uint32_t> mX, mY, mXX, mXY, mYY;
    std::vector<double> mR;
};
} // namespace

double SsimScore(const uint32_t* a, const uint32_t* b, int width, int height, size_t stride,
                 bool withAlpha, int threads)
{
    if (width <= 0 || height <= 0)
        return 1.0;
    const int channels = withAlpha ? 4 : 3;
    const size_t plane = size_t(width) * size_t(height);
    // Each row's sum on its own, added up in row order at the end, whoever computed it.
    std::vector<double> rows(size_t(channels) * size_t(height));
    // Each thread takes its rows apart into channels as it goes, into eight rows of its own
    // that it reuses: the window of a row reaches three rows either way.
    constexpr int Ring = 8;
    const auto measure = [&](int first, int last) {
        RowSums sums(width);
        const size_t w = size_t(width);
        std::vector<uint8_t> ring(2 * size_t(channels) * Ring * w);
        const std::vector<uint8_t> outside(w, 0);
        const auto at = [&](int picture, int c, int y) {
            return ring.data() + ((size_t(c) * 2 + size_t(picture)) * Ring + size_t(y % Ring)) * w;
        };
        const auto split = [&](int y) {
            const uint32_t* ra = a + size_t(y) * stride;
            const uint32_t* rb = b + size_t(y) * stride;
            for (int c = 0; c < channels; ++c) {
                uint8_t* oa = at(0, c, y);
                uint8_t* ob = at(1, c, y);
                for (size_t x = 0; x < w; ++x) {
                    oa[x] = uint8_t(ra[x] >> (8 * c));
                    ob[x] = uint8_t(rb[x] >> (8 * c));
                }
            }
        };
        int splitTo = std::max(first - Kernel, 0);
        for (int y = first; y < last; ++y) {
            for (; splitTo <= std::min(y + Kernel, height - 1); ++splitTo)
                split(splitTo);
            for (int c = 0; c < channels; ++c) {
                Planes p{{}, {}, width, height};
                for (int k = 0; k <= 2 * Kernel; ++k) {
                    const int row = y - Kernel + k;
                    const bool in = row >= 0 && row < height;
                    p.a[k] = in ? at(0, c, row) : outside.data();
                    p.b[k] = in ? at(1, c, row) : outside.data();
                }
                rows[size_t(c) * size_t(height) + size_t(y)] = sums.row(p, y);
            }
        }
    };
    const int parts = std::clamp(std::min(threads, height / 64), 1, 16);
    std::vector<std::thread> helpers;
    for (int i = 1; i < parts; ++i)
        helpers.emplace_back(measure, int(int64_t(height) * i / parts),
                             int(int64_t(height) * (i + 1) / parts));
    measure(0, int(int64_t(height) / parts));
    for (std::thread& helper : helpers)
        helper.join();
    double total = 0;
    for (int c = 0; c < channels; ++c) {
        double sum = 0;
        for (int y = 0; y < height; ++y)
            sum += rows[size_t(c) * size_t(height) + size_t(y)];
        total += sum / double(plane);
    }
    return total / channels;
}
