#pragma once

// What the reduce run and a converter worker say to each other. The worker finds a socket of
// sequenced packets as its descriptor 3; each request is one packet, with the source's open
// descriptor passed alongside, and the worker answers it with one packet once the file is done.
// The worker ends when the run closes its end. Plain C++, for the converters link no Qt.
#include <cstdint>

namespace WorkerProtocol {
// The argument that starts a converter as a worker.
inline constexpr const char* Argument = "--worker";
inline constexpr int SocketFd = 3;

// A converter given a target score or a number of bytes to fit writes, beside its output, a file
// of the same name with this ending: one line of the quality it chose and the score the output
// reached, as "QUALITY SCORE" (NoScore when it measured none). Quality 0 means that no quality
// below 100 looks the same and the output is the source itself.
inline constexpr const char* LookSuffix = ".look";

// The most decoded pixels, in bytes, that a worker keeps between requests.
inline constexpr uint64_t KeepSourceUpToBytes = uint64_t(256) << 20;

// What an output must fit, besides its quality; 0 leaves a limit out.
struct Fit
{
    // At most so many bytes, counted on the file as it is saved.
    int64_t maxBytes = 0;
    // A picture wider or higher than this is scaled down to fit within it, keeping its aspect.
    int32_t maxSide = 0;
    // 1: the output carries no EXIF and no XMP; the ICC profile stays.
    int32_t stripCameraData = 0;

    bool any() const { return maxBytes > 0 || maxSide > 0 || stripCameraData != 0; }
};

// The most bytes and the sides that a fit may ask for.
inline constexpr int64_t LeastMaxBytes = 64;
inline constexpr int32_t LeastMaxSide = 16;
inline constexpr int32_t MostMaxSide = 16383;

// The sides of a picture of `width` x `height` within `maxSide` x `maxSide`, keeping its aspect
// to the nearest pixel and never enlarging it.
struct Sides
{
    int width = 0;
    int height = 0;
};
inline Sides FittedSides(int width, int height, int maxSide)
{
    if (maxSide <= 0 || (width <= maxSide && height <= maxSide))
        return {width, height};
    const auto scaled = [&](int side, int longest) {
        const int64_t rounded = (int64_t(side) * maxSide * 2 + longest) / (int64_t(longest) * 2);
        return int(rounded < 1 ? 1 : rounded);
    };
    return width >= height ? Sides{maxSide, scaled(height, width)}
                           : Sides{scaled(width, height), maxSide};
}

// A quality in the file beside an output when the converter measured no score: the output was
// chosen to fit, not to look the same.
inline constexpr double NoScore = -1;

struct Request
{
    int32_t quality = 0;
    // Above 0: the lowest quality, from `quality` up, whose output scores at least this.
    double target = 0;
    // How many cores (one or two) this one file may take: its decode, and a lossy encode, then
    // use a second one, to the same bytes.
    int32_t threads = 1;
    // 1: the same source is likely to come again next, and the worker keeps its decoded pixels
    // until a request with other source bytes comes. Only the very same bytes reuse them.
    int32_t keepSource = 0;
    Fit fit;
    // Where the output goes, from the worker's folder; ends with a 0 byte. Empty: the worker
    // writes nothing, and only decodes the source to keep it for the next request.
    char output[244] = {};
};

struct Answer
{
    // 0: the output is written; otherwise the worker's error output says why not.
    int32_t status = 1;
};
} // namespace WorkerProtocol
