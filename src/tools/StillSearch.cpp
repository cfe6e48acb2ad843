#include "tools/StillSearch.h"

#include "tools/QualitySearch.h"
#include "webp/SsimScore.h"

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

// Encodes pixels with the settings, decodes the result and scores it against the pixels as the
// compare window does: the alpha counts where either picture has any transparency.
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
    result.score = SsimScore(pixels.argb, decoded.data(), pixels.width, pixels.height,
                             size_t(pixels.width), alpha);
    result.bytes = double(bitstream.size());
    result.ok = true;
    return result;
}
} // namespace

SearchedStill SearchStill(const uint8_t* data, size_t size, double target, int lowest)
{
    SearchedStill found;
    DecodedStill still;
    found.encoding.error = DecodeStill(data, size, still);
    if (!found.encoding.error.empty())
        return found;
    Pixels whole;
    whole.argb = still.argb.get();
    whole.width = still.width;
    whole.height = still.height;
    const bool sourceTransparent =
        transparent(whole.argb, size_t(still.width) * size_t(still.height));
    std::string error;
    std::vector<uint8_t> bitstream;
    const auto lossy = [&](const Pixels& pixels, int quality) {
        WebPConfig config;
        if (!ImageMagickConfig(config, quality)) {
            error = "libwebp does not match the version it was built with";
            return TrialResult{};
        }
        ++found.encodes;
        const TrialResult result = tryEncoding(pixels, config, sourceTransparent, bitstream, error);
        if (std::getenv("VELMORA_SEARCH_TRACE"))
            std::fprintf(stderr, "velmora-encode: tried quality %d: score %.6f, %.0f bytes\n",
                         quality, result.score, result.bytes);
        return result;
    };

    // The search starts where most photos end, or at the lowest quality allowed when that is
    // higher, and ends once the bracket is one quality wide or its lower end would save under
    // 1 % of the bytes.
    constexpr int HighestLossy = 99;
    constexpr int Guess = 75;
    std::map<int, TrialResult> tried;
    std::map<int, std::vector<uint8_t>> encoded;
    const auto trial = [&](int quality) {
        const TrialResult result = lossy(whole, quality);
        if (result.ok)
            encoded[quality] = bitstream;
        return result;
    };
    const auto enough = [&](int passing, int failing) {
        const auto lower = tried.find(failing);
        return lower != tried.end() && lower->second.bytes >= 0.99 * tried[passing].bytes;
    };
    const int quality = LowestPassing(trial, target, lowest, HighestLossy,
                                      std::max(Guess, lowest), tried, enough);
    if (!error.empty()) {
        found.encoding.error = error;
        return found;
    }

    // A lossless source may be smallest as lossless again, at a high effort, every pixel kept.
    std::vector<uint8_t> losslessStream;
    double losslessBytes = -1;
    if (still.lossless) {
        WebPConfig config;
        if (!ImageMagickConfig(config, 100)) {
            found.encoding.error = "libwebp does not match the version it was built with";
            return found;
        }
        config.exact = 1;
        ++found.encodes;
        error = EncodePixels(whole.argb, whole.width, whole.height, config, losslessStream);
        if (!error.empty()) {
            found.encoding.error = error;
            return found;
        }
        losslessBytes = double(losslessStream.size());
    }
    const bool lossyFound = quality <= HighestLossy;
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
