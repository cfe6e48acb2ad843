#include "tools/StillSearch.h"

#include "tools/QualitySearch.h"
#include "webp/LookScore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <webp/decode.h>
#include <webp/encode.h>

namespace {
// The source's pixels.
struct Pixels
{
    const uint32_t* argb = nullptr;
    int width = 0;
    int height = 0;
};

bool transparent(const uint32_t* argb, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if ((argb[i] >> 24) != 0xff)
            return true;
    }
    return false;
}

// Four strips across the whole width, spread evenly down the picture, each a few rows of
// macroblocks high; none for a picture too small to gain from them.
std::vector<Pixels> stripsOf(const Pixels& whole)
{
    constexpr int Strips = 4;
    constexpr int StripRows = 48;
    std::vector<Pixels> strips;
    if (whole.height < 2 * Strips * StripRows ||
        static_cast<long long>(whole.width) * whole.height < 250'000)
        return strips;
    for (int i = 0; i < Strips; ++i) {
        // Whole macroblock rows from the top, as the whole picture has them.
        const int top =
            int(static_cast<long long>(whole.height - StripRows) * (2 * i + 1) / (2 * Strips)) &
            ~15;
        Pixels strip;
        strip.argb = whole.argb + size_t(top) * size_t(whole.width);
        strip.width = whole.width;
        strip.height = StripRows;
        strips.push_back(strip);
    }
    return strips;
}

// Encodes pixels with the settings, decodes the result and scores it against the pixels as the
// compare window does: as shown over black and over white where either has any transparency.
TrialResult tryEncoding(const Pixels& pixels, const WebPConfig& config, bool sourceTransparent,
                        std::vector<uint8_t>& bitstream, std::string& error)
{
    TrialResult result;
    error = EncodePixels(pixels.argb, pixels.width, pixels.height, config, bitstream);
    if (!error.empty())
        return result;
    const size_t count = size_t(pixels.width) * size_t(pixels.height);
    std::vector<uint32_t> decoded(count);
    if (!WebPDecodeBGRAInto(bitstream.data(), bitstream.size(),
                            reinterpret_cast<uint8_t*>(decoded.data()), count * 4,
                            pixels.width * 4)) {
        error = "the encoder's output does not decode";
        return result;
    }
    const bool alpha = sourceTransparent || transparent(decoded.data(), count);
    result.score = LookScore(pixels.argb, decoded.data(), pixels.width, pixels.height,
                             size_t(pixels.width), PixelLayout::Argb, alpha);
    result.bytes = double(bitstream.size());
    result.ok = true;
    return result;
}
} // namespace

SearchedStill SearchStill(const DecodedStill& still, double target, int lowest)
{
    SearchedStill found;
    Pixels whole;
    whole.argb = still.argb.get();
    whole.width = still.width;
    whole.height = still.height;
    const bool sourceTransparent =
        transparent(whole.argb, size_t(still.width) * size_t(still.height));
    std::string error;
    std::vector<uint8_t> bitstream;
    const auto lossy = [&](const Pixels& pixels, int quality, int& count) {
        WebPConfig config;
        if (!ImageMagickConfig(config, quality)) {
            error = "libwebp does not match the version it was built with";
            return TrialResult{};
        }
        ++count;
        const TrialResult result = tryEncoding(pixels, config, sourceTransparent, bitstream, error);
        if (std::getenv("VELMORA_SEARCH_TRACE"))
            std::fprintf(stderr, "velmora-encode: tried quality %d: score %.6f, %.0f bytes\n",
                         quality, result.score, result.bytes);
        return result;
    };

    // The search starts where most photos reach the target (higher for a higher target), or at
    // the lowest quality allowed when that is higher. A large picture is first searched on a few
    // strips of it, each encoded as a picture of its own: they cost a fraction of the whole and
    // score within a few thousandths of it. The whole is then tried where the strips say, and
    // only as far below as they say could still look the same and save bytes. A small picture is
    // searched whole, to the quality.
    constexpr int HighestLossy = 99;
    const int guess = std::clamp(int(std::lround(75 + (target - 0.95) * 500)), 30, 97);
    // How much the score rises per quality near where most photos reach "no visible
    // difference": the first step from the guess goes as far as that says.
    constexpr double TopSlope = 0.0008;
    // How far the strips' score may stray from the whole's.
    constexpr double Stray = 0.003;
    std::map<int, TrialResult> tried;
    std::map<int, std::vector<uint8_t>> encoded;
    // A quality that falls short with an output no smaller than the source ends the search: the
    // qualities that could pass give larger outputs still, and the source would be kept.
    bool largerThanSource = false;
    const auto shortAndLarge = [&](TrialResult& result, double wholeBytes) {
        if (result.ok && result.score < target && wholeBytes >= double(still.length)) {
            largerThanSource = true;
            result.ok = false;
        }
    };
    const auto trial = [&](int quality) {
        TrialResult result = lossy(whole, quality, found.encodes);
        if (result.ok)
            encoded[quality] = bitstream;
        shortAndLarge(result, result.bytes);
        return result;
    };
    const auto saves = [](const TrialResult& lower, const TrialResult& higher) {
        return lower.bytes < 0.99 * higher.bytes;
    };
    const std::vector<Pixels> strips = stripsOf(whole);
    int quality = HighestLossy + 1;
    if (lowest > HighestLossy) {
        // Only lossless is allowed.
    } else if (strips.empty()) {
        const auto enough = [&](int passing, int failing) {
            const auto lower = tried.find(failing);
            return lower != tried.end() && !saves(lower->second, tried[passing]);
        };
        quality = LowestPassing(trial, target, lowest, HighestLossy, std::max(guess, lowest), tried,
                                enough, TopSlope);
    } else {
        std::map<int, TrialResult> stripTried;
        const auto stripTrial = [&](int at) {
            // The strips' differences pooled as the score pools the tiles of one picture.
            TrialResult sum;
            double pooled = 0;
            int rows = 0;
            for (const Pixels& strip : strips) {
                const TrialResult one = lossy(strip, at, found.stripEncodes);
                if (!one.ok)
                    return one;
                pooled += std::pow(1 - one.score, LookPoolingPower) * strip.height;
                sum.bytes += one.bytes;
                rows += strip.height;
            }
            sum.score = 1 - std::pow(pooled / rows, 1 / LookPoolingPower);
            sum.ok = true;
            // The strips' bytes, scaled to the whole, are an estimate: only well over counts.
            shortAndLarge(sum, sum.bytes * whole.height / rows / 1.25);
            return sum;
        };
        // The strips' bytes are an estimate: a step that would save under 2 % of them ends it.
        const auto stripsEnough = [&](int passing, int failing) {
            const auto lower = stripTried.find(failing);
            return lower != stripTried.end() &&
                   lower->second.bytes >= 0.98 * stripTried[passing].bytes;
        };
        const int stripQuality = LowestPassing(stripTrial, target, lowest, HighestLossy,
                                               std::max(guess, lowest), stripTried, stripsEnough);
        // Where even the highest quality falls short on the strips by more than they stray,
        // it falls short on the whole.
        const auto top = stripTried.find(HighestLossy);
        const bool hopeless =
            largerThanSource || (stripQuality > HighestLossy && top != stripTried.end() &&
                                 top->second.score < target - Stray);
        int at = std::min(stripQuality, HighestLossy);
        while (error.empty() && !hopeless && !largerThanSource) {
            const TrialResult result = trial(at);
            if (!result.ok)
                break;
            tried[at] = result;
            const auto strip = stripTried.find(at);
            const double shift = strip == stripTried.end() ? 0 : result.score - strip->second.score;
            if (result.score >= target) {
                quality = at;
                // One lower, where the strips say that it could pass and would save bytes.
                const auto below = stripTried.find(at - 1);
                if (at - 1 < lowest || tried.count(at - 1) || strip == stripTried.end() ||
                    below == stripTried.end() || below->second.score + shift < target - Stray / 3 ||
                    !saves(below->second, strip->second))
                    break;
                at -= 1;
                continue;
            }
            if (quality <= HighestLossy || at >= HighestLossy)
                break;
            // Up to the lowest quality that the strips, moved by this difference, say passes.
            int next = at + 2;
            for (const auto& [q, seen] : stripTried) {
                if (q > at && seen.score + shift >= target) {
                    next = q;
                    break;
                }
            }
            at = std::min(next, HighestLossy);
        }
    }
    if (!error.empty()) {
        found.encoding.error = error;
        return found;
    }

    // A lossless source may be smallest as lossless again, at a high effort, every shown pixel
    // kept; with 100 as the lowest quality allowed, that is the only choice. Lossless again comes
    // out near the source's own size, so it is not tried when the lossy choice is well below that.
    std::vector<uint8_t> losslessStream;
    double losslessBytes = -1;
    const bool lossyFound = quality <= HighestLossy;
    // What lossless must beat: the lossy choice, or else the source, which is kept otherwise.
    const double toBeat = lossyFound ? double(encoded[quality].size()) : double(still.length);
    WebPConfig losslessConfig;
    if (!ImageMagickConfig(losslessConfig, 100)) {
        found.encoding.error = "libwebp does not match the version it was built with";
        return found;
    }
    // The colour under fully transparent pixels is never shown, and the score does not count it:
    // libwebp may drop it, which often saves most of the bytes.
    losslessConfig.exact = 0;
    // With transparency, it may come out far smaller: the colour under transparent pixels goes.
    bool tryLossless =
        lowest > HighestLossy ||
        (still.lossless && (sourceTransparent || toBeat > 0.8 * double(still.length)));
    // libwebp clears the colour under the transparent pixels of a picture that it encodes
    // losslessly, in place: it gets a copy, and the source stays as it was decoded.
    std::vector<uint32_t> clearable;
    const uint32_t* losslessPixels = whole.argb;
    if (tryLossless && sourceTransparent) {
        clearable.assign(whole.argb, whole.argb + size_t(whole.width) * size_t(whole.height));
        losslessPixels = clearable.data();
    }
    // On a large picture the strips say first whether lossless would save 3 % or more: it is
    // the costliest encoding there is.
    if (tryLossless && lowest <= HighestLossy && !strips.empty()) {
        double stripBytes = 0;
        int rows = 0;
        for (const Pixels& strip : strips) {
            ++found.stripEncodes;
            error = EncodePixels(losslessPixels + (strip.argb - whole.argb), strip.width,
                                 strip.height, losslessConfig, bitstream);
            stripBytes += double(bitstream.size());
            rows += strip.height;
        }
        tryLossless = error.empty() && stripBytes * whole.height / rows < 0.97 * toBeat;
        error.clear();
    } else if (tryLossless && lowest <= HighestLossy) {
        // On a small one a quick lossless encoding (an eighth of the time, at most about 15 %
        // larger) is made first. Where it wins, it is kept; the thorough one is made as well only
        // where the quick one wins by more than 3 %, as the thorough one could win by more still.
        WebPConfig quick = losslessConfig;
        quick.quality = 25;
        quick.method = 1;
        ++found.encodes;
        error = EncodePixels(losslessPixels, whole.width, whole.height, quick, losslessStream);
        if (!error.empty()) {
            found.encoding.error = error;
            return found;
        }
        if (double(losslessStream.size()) < toBeat)
            losslessBytes = double(losslessStream.size());
        else
            losslessStream.clear();
        tryLossless =
            double(losslessStream.size()) > 0 && double(losslessStream.size()) < 0.97 * toBeat;
    }
    if (tryLossless) {
        ++found.encodes;
        error = EncodePixels(losslessPixels, whole.width, whole.height, losslessConfig, bitstream);
        if (!error.empty()) {
            found.encoding.error = error;
            return found;
        }
        if (losslessBytes < 0 || double(bitstream.size()) < losslessBytes) {
            losslessStream = bitstream;
            losslessBytes = double(losslessStream.size());
        }
    }
    if (losslessBytes >= 0 && (!lossyFound || losslessBytes <= double(encoded[quality].size()))) {
        found.quality = 100;
        found.score = 1.0;
        found.encoding = CarryMetadata(still, losslessStream);
        return found;
    }
    if (!lossyFound) {
        found.quality = 0;
        found.score = 1.0;
        found.encoding.bytes.assign(still.data, still.data + still.length);
        return found;
    }
    found.quality = quality;
    found.score = tried[quality].score;
    found.encoding = CarryMetadata(still, encoded[quality]);
    return found;
}

double ScoreEncoding(const DecodedStill& still, const std::vector<uint8_t>& encoded)
{
    const size_t count = size_t(still.width) * size_t(still.height);
    std::vector<uint32_t> decoded(count);
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(encoded.data(), encoded.size(), &width, &height) || width != still.width ||
        height != still.height ||
        !WebPDecodeBGRAInto(encoded.data(), encoded.size(),
                            reinterpret_cast<uint8_t*>(decoded.data()), count * 4, width * 4))
        return -1;
    const bool alpha = transparent(still.argb.get(), count) || transparent(decoded.data(), count);
    return LookScore(still.argb.get(), decoded.data(), still.width, still.height,
                     size_t(still.width), PixelLayout::Argb, alpha);
}
