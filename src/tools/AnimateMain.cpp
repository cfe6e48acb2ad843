// velmora-animate SOURCE -quality N [-target S] [-max-bytes N] [-max-side P] [-strip] OUTPUT
// Re-encodes an animated WebP at the quality (1 to 100): every frame, with the source's canvas,
// durations, loop count and background. With a target score, at the lowest quality from N up
// whose every frame scores at least that; it says which beside the output. The reduce run starts it
// as a child in the place of the still-picture converter, with the same limits. It uses libwebp
// alone, so that it starts at once and runs within the children's address-space limit in every
// build. To fit, every frame is scaled down to the largest side (the whole canvas, so that the
// frames stay in place), and the quality is the highest from N up (or the look's, when that fits)
// whose saved file is at most so many bytes.
#include "reduce/WorkerProtocol.h"
#include "tools/GifMemory.h"
#include "tools/QualitySearch.h"
#include "tools/ToolFiles.h"
#include "webp/LookScore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {
int fail(const std::string& message)
{
    std::fprintf(stderr, "velmora-animate: %s\n", message.c_str());
    return 1;
}

void putLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void putChunk(std::vector<uint8_t>& out, const char* fourcc, const std::vector<uint8_t>& payload)
{
    out.insert(out.end(), fourcc, fourcc + 4);
    putLittleEndian(out, uint32_t(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2)
        out.push_back(0);
}

// libwebp writes an animation of one frame as a still picture, which has no loop count, no
// background and no duration. This puts the still's picture back into an animation of one
// frame over the whole canvas (an animation is returned as it is); an empty result when the
// still cannot be read.
std::vector<uint8_t> oneFrameAnimation(const WebPData& still, const WebPAnimInfo& info,
                                       int duration)
{
    std::vector<uint8_t> frame;
    bool alpha = false;
    for (size_t at = 12; at + 8 <= still.size;) {
        const uint8_t* chunk = still.bytes + at;
        const uint32_t size = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 |
                              uint32_t(chunk[6]) << 16 | uint32_t(chunk[7]) << 24;
        if (size > still.size - at - 8)
            return {};
        const std::string fourcc(reinterpret_cast<const char*>(chunk), 4);
        if (fourcc == "ANIM")
            return std::vector<uint8_t>(still.bytes, still.bytes + still.size);
        if (fourcc == "ALPH" || fourcc == "VP8 " || fourcc == "VP8L") {
            alpha =
                alpha || fourcc == "ALPH" || (fourcc == "VP8L" && size > 4 && (chunk[12] & 0x10));
            frame.insert(frame.end(), chunk, chunk + 8 + size + (size % 2));
        }
        at += 8 + size + (size % 2);
    }
    if (frame.empty())
        return {};
    const uint32_t width = info.canvas_width;
    const uint32_t height = info.canvas_height;
    std::vector<uint8_t> header;
    header.push_back(alpha ? 0x12 : 0x02); // animation, and alpha where the frame has it
    putLittleEndian(header, 0, 3);
    putLittleEndian(header, width - 1, 3);
    putLittleEndian(header, height - 1, 3);
    std::vector<uint8_t> animation;
    // The background is kept in the file's byte order: blue, green, red, alpha.
    putLittleEndian(animation, info.bgcolor, 4);
    putLittleEndian(animation, info.loop_count, 2);
    std::vector<uint8_t> anmf;
    putLittleEndian(anmf, 0, 3);
    putLittleEndian(anmf, 0, 3);
    putLittleEndian(anmf, width - 1, 3);
    putLittleEndian(anmf, height - 1, 3);
    putLittleEndian(anmf, uint32_t(duration), 3);
    anmf.push_back(0x02); // no blending, no disposal: the frame is the whole picture
    anmf.insert(anmf.end(), frame.begin(), frame.end());
    std::vector<uint8_t> file = {'W', 'E', 'B', 'P'};
    putChunk(file, "VP8X", header);
    putChunk(file, "ANIM", animation);
    putChunk(file, "ANMF", anmf);
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F'};
    putLittleEndian(riff, uint32_t(file.size()), 4);
    riff.insert(riff.end(), file.begin(), file.end());
    return riff;
}

struct DecoderDeleter
{
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct EncoderDeleter
{
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

// Every frame of an animation as the decoder shows it: the whole canvas, and when it ends.
struct Frames
{
    WebPAnimInfo info{};
    std::vector<std::vector<uint8_t>> canvases;
    std::vector<int> ends;
};

// The most bytes of whole canvases an animation may take: a GIF of thousands of frames is
// refused before it fills the memory.
constexpr uint64_t MostCanvasBytes = uint64_t(1) << 30;

// A GIF's loop block counts the repeats after the first showing (0: for ever); a WebP counts
// every showing.
uint32_t playsOf(const ExtensionBlock& loop)
{
    const uint32_t repeats = uint32_t(loop.Bytes[1] | loop.Bytes[2] << 8);
    return repeats == 0 ? 0 : repeats + 1;
}

// An animated GIF as a browser shows it: each frame drawn over what the one before left (as its
// disposal says), its delay (shorter than 20 ms shown for 100 ms), and its loop count (none:
// once).
std::string decodeGifFrames(const std::vector<uint8_t>& source, Frames& frames)
{
    GifMemory memory{source.data(), source.size(), 0};
    const GifFile gif = OpenGif(memory);
    if (!gif)
        return "the original animation cannot be decoded";
    const int width = gif->SWidth;
    const int height = gif->SHeight;
    if (width <= 0 || height <= 0 || width > 16383 || height > 16383)
        return "the animation is wider or higher than 16383 pixels";
    if (DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 1)
        return "the original animation cannot be decoded";
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (uint64_t(bytes) * uint64_t(gif->ImageCount) > MostCanvasBytes)
        return "the animation has more frames than the converter's memory holds (" +
               std::to_string(gif->ImageCount) + " frames of " + std::to_string(width) + "x" +
               std::to_string(height) + ")";
    frames.info = {};
    frames.info.canvas_width = uint32_t(width);
    frames.info.canvas_height = uint32_t(height);
    frames.info.frame_count = uint32_t(gif->ImageCount);
    frames.info.bgcolor = 0;
    frames.info.loop_count = 1;
    // The loop count's block stands among the first frame's extensions, or after the last frame.
    const auto loopsIn = [&](const ExtensionBlock* blocks, int count) {
        for (int i = 0; i + 1 < count; ++i) {
            if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 &&
                blocks[i + 1].ByteCount >= 3 && blocks[i + 1].Bytes[0] == 1)
                frames.info.loop_count = playsOf(blocks[i + 1]);
        }
    };
    loopsIn(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    for (int f = 0; f < gif->ImageCount; ++f)
        loopsIn(gif->SavedImages[f].ExtensionBlocks, gif->SavedImages[f].ExtensionBlockCount);
    std::vector<uint8_t> canvas(bytes, 0);
    int end = 0;
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& frame = gif->SavedImages[f];
        // What the frame leaves for the next one is known before it is drawn.
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif.get(), f, &control);
        const std::vector<uint8_t> before =
            control.DisposalMode == DISPOSE_PREVIOUS ? canvas : std::vector<uint8_t>();
        const bool drawn =
            DrawGifFrame(gif.get(), f, control, [&](int x, int y, const GifColorType* colour) {
                if (!colour)
                    return;
                uint8_t* pixel = canvas.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
                pixel[0] = colour->Red;
                pixel[1] = colour->Green;
                pixel[2] = colour->Blue;
                pixel[3] = 0xff;
            });
        if (!drawn)
            return "the original animation cannot be decoded";
        const GifImageDesc& place = frame.ImageDesc;
        frames.canvases.push_back(canvas);
        end += control.DelayTime < 2 ? 100 : control.DelayTime * 10;
        frames.ends.push_back(end);
        // What the next frame is drawn over.
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = std::max(0, place.Top); y < std::min(height, place.Top + place.Height);
                 ++y) {
                for (int x = std::max(0, place.Left); x < std::min(width, place.Left + place.Width);
                     ++x)
                    std::memset(canvas.data() + (size_t(y) * size_t(width) + size_t(x)) * 4, 0, 4);
            }
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    return {};
}

std::string decodeFrames(const std::vector<uint8_t>& source, Frames& frames)
{
    if (source.size() >= 6 && (std::memcmp(source.data(), "GIF87a", 6) == 0 ||
                               std::memcmp(source.data(), "GIF89a", 6) == 0))
        return decodeGifFrames(source, frames);
    WebPAnimDecoderOptions decodeOptions;
    if (!WebPAnimDecoderOptionsInit(&decodeOptions))
        return "libwebp does not match the version it was built with";
    decodeOptions.color_mode = MODE_RGBA;
    decodeOptions.use_threads = 0;
    const WebPData data{source.data(), source.size()};
    const std::unique_ptr<WebPAnimDecoder, DecoderDeleter> decoder(
        WebPAnimDecoderNew(&data, &decodeOptions));
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &frames.info))
        return "the animation cannot be decoded";
    const size_t bytes = size_t(frames.info.canvas_width) * frames.info.canvas_height * 4;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* canvas = nullptr;
        int frameEnd = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &frameEnd))
            return "the animation cannot be decoded";
        frames.canvases.emplace_back(canvas, canvas + bytes);
        frames.ends.push_back(frameEnd);
    }
    return {};
}

// The frames encoded at the quality, with the source's canvas, loop count and background.
std::string encodeFrames(const Frames& frames, int quality, std::vector<uint8_t>& out,
                         bool lossless = false)
{
    WebPAnimEncoderOptions encodeOptions;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&encodeOptions) || !WebPConfigInit(&config))
        return "libwebp does not match the version it was built with";
    const WebPAnimInfo& info = frames.info;
    encodeOptions.anim_params.loop_count = int(info.loop_count);
    encodeOptions.anim_params.bgcolor = info.bgcolor;
    // Lossless, the quality is the effort; libwebp's usual one.
    config.quality = lossless ? 75.0f : float(quality);
    config.lossless = lossless ? 1 : 0;
    const int width = int(info.canvas_width);
    const int height = int(info.canvas_height);
    const std::unique_ptr<WebPAnimEncoder, EncoderDeleter> encoder(
        WebPAnimEncoderNew(width, height, &encodeOptions));
    WebPPicture picture;
    if (!encoder || !WebPPictureInit(&picture))
        return "the animation encoder cannot start";
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;

    // Each frame is added at the time it starts; the decoder gives the time it ends.
    int start = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < frames.canvases.size(); ++i) {
        ok = WebPPictureImportRGBA(&picture, frames.canvases[i].data(), width * 4) &&
             WebPAnimEncoderAdd(encoder.get(), &picture, start, &config);
        start = frames.ends[i];
    }
    WebPPictureFree(&picture);
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!ok || !WebPAnimEncoderAdd(encoder.get(), nullptr, start, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &assembled)) {
        const char* reason = WebPAnimEncoderGetError(encoder.get());
        return std::string("the animation could not be encoded: ") +
               (reason && *reason ? reason : "a frame was refused");
    }
    if (info.frame_count == 1) {
        out = oneFrameAnimation(assembled, info, start);
        WebPDataClear(&assembled);
        return out.empty() ? "the animation of one frame could not be written" : "";
    }
    out.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return {};
}

bool transparent(const std::vector<std::vector<uint8_t>>& canvases)
{
    for (const std::vector<uint8_t>& canvas : canvases) {
        for (size_t i = 3; i < canvas.size(); i += 4) {
            if (canvas[i] != 0xff)
                return true;
        }
    }
    return false;
}

// The lowest score of any frame of the source against the frame of the encoding shown at the same
// moment, as the compare window measures it.
TrialResult scoreEncoding(const Frames& source, const std::vector<uint8_t>& encoded)
{
    TrialResult result;
    Frames reduced;
    if (!decodeFrames(encoded, reduced).empty() ||
        reduced.info.canvas_width != source.info.canvas_width ||
        reduced.info.canvas_height != source.info.canvas_height || reduced.canvases.empty())
        return result;
    const bool alpha = transparent(source.canvases) || transparent(reduced.canvases);
    const int width = int(source.info.canvas_width);
    const int height = int(source.info.canvas_height);
    result.score = 1.0;
    int start = 0;
    for (size_t i = 0; i < source.canvases.size(); ++i) {
        size_t shown = 0;
        while (shown + 1 < reduced.ends.size() && reduced.ends[shown] <= start)
            ++shown;
        const double score =
            LookScore(reinterpret_cast<const uint32_t*>(source.canvases[i].data()),
                      reinterpret_cast<const uint32_t*>(reduced.canvases[shown].data()), width,
                      height, size_t(width), PixelLayout::Rgba, alpha);
        result.score = std::min(result.score, score);
        start = source.ends[i];
    }
    result.bytes = double(encoded.size());
    result.ok = true;
    return result;
}
// Scales every canvas down to fit within `maxSide` x `maxSide`, by libwebp's area-averaging
// rescaler on premultiplied colours; false when it cannot.
bool scaleFrames(Frames& frames, int maxSide)
{
    const int width = int(frames.info.canvas_width);
    const int height = int(frames.info.canvas_height);
    const WorkerProtocol::Sides sides = WorkerProtocol::FittedSides(width, height, maxSide);
    if (sides.width == width && sides.height == height)
        return true;
    for (std::vector<uint8_t>& canvas : frames.canvases) {
        WebPPicture picture;
        if (!WebPPictureInit(&picture))
            return false;
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        bool ok = WebPPictureImportRGBA(&picture, canvas.data(), width * 4) &&
                  WebPPictureRescale(&picture, sides.width, sides.height);
        if (ok) {
            canvas.resize(size_t(sides.width) * size_t(sides.height) * 4);
            for (int y = 0; y < sides.height; ++y) {
                const uint32_t* row = picture.argb + size_t(y) * size_t(picture.argb_stride);
                uint8_t* out = canvas.data() + size_t(y) * size_t(sides.width) * 4;
                for (int x = 0; x < sides.width; ++x) {
                    out[4 * x] = uint8_t(row[x] >> 16);
                    out[4 * x + 1] = uint8_t(row[x] >> 8);
                    out[4 * x + 2] = uint8_t(row[x]);
                    out[4 * x + 3] = uint8_t(row[x] >> 24);
                }
            }
        }
        WebPPictureFree(&picture);
        if (!ok)
            return false;
    }
    frames.info.canvas_width = uint32_t(sides.width);
    frames.info.canvas_height = uint32_t(sides.height);
    return true;
}

// The bytes that the reduce run adds to the animation when it carries the source's metadata into
// it: each chunk with its head and padding.
double bytesAddedOnSaving(const std::vector<uint8_t>& source, bool stripCameraData)
{
    const WebPData data{source.data(), source.size()};
    WebPMux* mux = WebPMuxCreate(&data, 0);
    if (!mux)
        return 0;
    double added = 0;
    for (const char* tag : {"ICCP", "EXIF", "XMP "}) {
        if (stripCameraData && tag[0] != 'I')
            continue;
        WebPData chunk;
        if (WebPMuxGetChunk(mux, tag, &chunk) == WEBP_MUX_OK)
            added += double(8 + chunk.size + chunk.size % 2);
    }
    WebPMuxDelete(mux);
    return added;
}
} // namespace

int main(int argc, char** argv)
{
    const ToolArguments arguments = parseToolArguments(argc, argv);
    if (!arguments.error.empty())
        return fail(arguments.error);
    const int quality = arguments.quality;
    const double target = arguments.target;
    const char* output = arguments.output;
    std::vector<uint8_t> source;
    if (!readFile(arguments.source, source))
        return fail(std::string(arguments.source) + ": " + std::strerror(errno));
    Frames frames;
    if (!decodeFrames(source, frames).empty())
        return fail("the original animation cannot be decoded");
    const WorkerProtocol::Fit& fit = arguments.fit;
    const uint32_t sourceWidth = frames.info.canvas_width;
    const uint32_t sourceHeight = frames.info.canvas_height;
    if (fit.maxSide > 0 && !scaleFrames(frames, fit.maxSide))
        return fail("the animation could not be scaled");
    const bool scaled =
        frames.info.canvas_width != sourceWidth || frames.info.canvas_height != sourceHeight;
    const double added = fit.maxBytes > 0 ? bytesAddedOnSaving(source, fit.stripCameraData) : 0;
    // The source itself stands where it is what was asked for: the run keeps it (without its
    // camera data where that is to go).
    // A GIF is no WebP output: it never stands in.
    const bool gif = source.size() >= 3 && std::memcmp(source.data(), "GIF", 3) == 0;
    const bool sourceStands =
        !scaled && !gif &&
        (fit.maxBytes <= 0 ||
         double(source.size()) - bytesAddedOnSaving(source, false) + added <= double(fit.maxBytes));
    const auto fits = [&](const std::vector<uint8_t>& bytes) {
        return fit.maxBytes <= 0 || double(bytes.size()) + added <= double(fit.maxBytes);
    };

    std::vector<uint8_t> encoded;
    if (target <= 0 && fit.maxBytes > 0) {
        std::map<int, std::vector<uint8_t>> made;
        std::string error;
        const auto sizeAt = [&](int at) {
            error = encodeFrames(frames, at, encoded);
            if (!error.empty())
                return -1.0;
            made[at] = encoded;
            return double(encoded.size()) + added;
        };
        std::map<int, double> sizes;
        const int highest = std::max(quality, 99);
        const int chosen = HighestFitting(sizeAt, double(fit.maxBytes), quality, highest,
                                          std::clamp(75, quality, highest), sizes);
        if (!error.empty())
            return fail(error);
        if (chosen < quality && sourceStands) {
            if (!writeFile(output, source.data(), source.size()) ||
                !writeLook(output, ".look", 0, WorkerProtocol::NoScore))
                return fail(std::string(output) + ": " + std::strerror(errno));
            return 0;
        }
        if (chosen < quality) {
            std::fprintf(stderr, "%s\n",
                         DoesNotFit(fit.maxBytes, quality, int64_t(sizes[quality])).c_str());
            return 1;
        }
        if (!writeFile(output, made[chosen].data(), made[chosen].size()) ||
            !writeLook(output, ".look", chosen, WorkerProtocol::NoScore))
            return fail(std::string(output) + ": " + std::strerror(errno));
        return 0;
    }
    if (target <= 0) {
        const std::string error = encodeFrames(frames, quality, encoded);
        if (!error.empty())
            return fail(error);
        if (!writeFile(output, encoded.data(), encoded.size()))
            return fail(std::string(output) + ": " + std::strerror(errno));
        return 0;
    }

    // The lowest quality from the one given whose every frame scores at least the target; when
    // none below 100 does, the source itself, which a lossless copy could only make larger.
    constexpr int HighestLossy = 99;
    std::string error;
    std::map<int, TrialResult> tried;
    std::map<int, std::vector<uint8_t>> outputs;
    const auto trial = [&](int at) {
        error = encodeFrames(frames, at, encoded);
        if (!error.empty())
            return TrialResult{};
        const TrialResult result = scoreEncoding(frames, encoded);
        if (std::getenv("VELMORA_SEARCH_TRACE"))
            std::fprintf(stderr, "velmora-animate: tried quality %d: score %.6f, %.0f bytes\n", at,
                         result.score, result.bytes);
        if (!result.ok)
            error = "the encoded animation does not decode";
        outputs[at] = encoded;
        return result;
    };
    int chosen = LowestPassing(trial, target, quality, HighestLossy, std::max(75, quality), tried);
    if (!error.empty())
        return fail(error);
    // A GIF is a lossless picture: a lossless animation is tried too, and the smaller that looks
    // the same wins.
    constexpr int Lossless = HighestLossy + 2;
    if (gif) {
        error = encodeFrames(frames, 100, encoded, true);
        if (!error.empty())
            return fail(error);
        const TrialResult result = scoreEncoding(frames, encoded);
        if (!result.ok)
            return fail("the encoded animation does not decode");
        if (chosen > HighestLossy || encoded.size() < outputs[chosen].size()) {
            outputs[Lossless] = encoded;
            tried[Lossless] = result;
            chosen = Lossless;
        }
    }
    // The source itself does not do when it is to fit: the best lossy quality instead.
    if (chosen > HighestLossy && chosen != Lossless && !sourceStands) {
        chosen = HighestLossy;
        if (!tried.contains(chosen))
            tried[chosen] = trial(chosen);
        if (!error.empty())
            return fail(error);
    }
    // The look's quality stands when it fits; otherwise the highest below it that does.
    if ((chosen <= HighestLossy || chosen == Lossless) && !fits(outputs[chosen])) {
        std::map<int, double> sizes;
        for (const auto& [at, bytes] : outputs)
            sizes[at] = double(bytes.size()) + added;
        const int lowest = std::min(quality, chosen);
        const auto sizeAt = [&](int at) {
            const TrialResult result = trial(at);
            tried[at] = result;
            return result.ok ? result.bytes + added : -1.0;
        };
        const int below = std::max(lowest, std::min(chosen - 1, HighestLossy));
        const int fitting =
            HighestFitting(sizeAt, double(fit.maxBytes), lowest, below, below, sizes);
        if (!error.empty())
            return fail(error);
        if (fitting < lowest && !sourceStands) {
            std::fprintf(stderr, "%s\n",
                         DoesNotFit(fit.maxBytes, lowest, int64_t(sizes[lowest])).c_str());
            return 1;
        }
        chosen = fitting < lowest ? HighestLossy + 1 : fitting;
        if (chosen <= HighestLossy && !tried.contains(chosen))
            tried[chosen] = trial(chosen);
    }
    const bool made = chosen <= HighestLossy || chosen == Lossless;
    const std::vector<uint8_t>& chosenBytes = made ? outputs[chosen] : source;
    const double score = made ? tried[chosen].score : 1.0;
    if (!writeFile(output, chosenBytes.data(), chosenBytes.size()) ||
        !writeLook(output, ".look",
                   chosen == Lossless ? 100
                   : made             ? chosen
                                      : 0,
                   score))
        return fail(std::string(output) + ": " + std::strerror(errno));
    return 0;
}
