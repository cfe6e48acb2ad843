// velmora-animate SOURCE -quality N OUTPUT
// Re-encodes an animated WebP at the quality (1 to 100): every frame, with the source's canvas,
// durations, loop count and background. The reduce run starts it as a child in the place of the
// still-picture converter, with the same limits. It uses libwebp alone, so that it starts at once
// and runs within the children's address-space limit in every build.
#include "tools/ToolFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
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
            alpha = alpha || fourcc == "ALPH" || (fourcc == "VP8L" && size > 4 && (chunk[12] & 0x10));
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
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[2], "-quality") != 0)
        return fail("usage: velmora-animate SOURCE -quality N OUTPUT");
    const int quality = parseQuality(argv[3]);
    if (quality == 0)
        return fail("the quality must be a whole number from 1 to 100");
    std::vector<uint8_t> source;
    if (!readFile(argv[1], source))
        return fail(std::string(argv[1]) + ": " + std::strerror(errno));

    WebPAnimDecoderOptions decodeOptions;
    if (!WebPAnimDecoderOptionsInit(&decodeOptions))
        return fail("libwebp does not match the version it was built with");
    decodeOptions.color_mode = MODE_RGBA;
    decodeOptions.use_threads = 0;
    const WebPData data{source.data(), source.size()};
    const std::unique_ptr<WebPAnimDecoder, DecoderDeleter> decoder(
        WebPAnimDecoderNew(&data, &decodeOptions));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
        return fail("the original animation cannot be decoded");

    WebPAnimEncoderOptions encodeOptions;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&encodeOptions) || !WebPConfigInit(&config))
        return fail("libwebp does not match the version it was built with");
    encodeOptions.anim_params.loop_count = int(info.loop_count);
    encodeOptions.anim_params.bgcolor = info.bgcolor;
    config.quality = float(quality);
    config.lossless = 0;
    const int width = int(info.canvas_width);
    const int height = int(info.canvas_height);
    const std::unique_ptr<WebPAnimEncoder, EncoderDeleter> encoder(
        WebPAnimEncoderNew(width, height, &encodeOptions));
    WebPPicture picture;
    if (!encoder || !WebPPictureInit(&picture))
        return fail("the animation encoder cannot start");
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;

    // Each frame is added at the time it starts; the decoder gives the time it ends.
    int start = 0;
    bool ok = true;
    while (ok && WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* canvas = nullptr;
        int frameEnd = 0;
        ok = WebPAnimDecoderGetNext(decoder.get(), &canvas, &frameEnd) &&
             WebPPictureImportRGBA(&picture, canvas, width * 4) &&
             WebPAnimEncoderAdd(encoder.get(), &picture, start, &config);
        start = frameEnd;
    }
    WebPPictureFree(&picture);
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!ok || !WebPAnimEncoderAdd(encoder.get(), nullptr, start, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &assembled)) {
        const char* reason = WebPAnimEncoderGetError(encoder.get());
        return fail(std::string("the animation could not be encoded: ") +
                    (reason && *reason ? reason : "a frame was refused"));
    }
    std::vector<uint8_t> single;
    if (info.frame_count == 1) {
        single = oneFrameAnimation(assembled, info, start);
        if (single.empty())
            return fail("the animation of one frame could not be written");
    }
    const bool written = single.empty()
                             ? writeFile(argv[4], assembled.bytes, assembled.size)
                             : writeFile(argv[4], single.data(), single.size());
    WebPDataClear(&assembled);
    if (!written)
        return fail(std::string(argv[4]) + ": " + std::strerror(errno));
    return 0;
}
