/*
 * Decodes WebP bytes with libwebp into whole-canvas premultiplied RGBA frames with per-frame
 * durations, scales those frames with libwebp's rescaler, and maps times to frames. A still file
 * goes through WebPGetFeatures and a single WebPDecode into a preallocated buffer, while an
 * animated one goes through the animation decoder, which composes each frame onto the full canvas.
 * Scaling turns each premultiplied frame back into straight ARGB for the rescaler and
 * premultiplies the result again, so scaled and decoded frames share one pixel format. FrameAt and
 * FrameStart both add up the durations from the first frame onward.
 */
#include "webp/WebpPicture.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <memory>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

namespace {
// The texts are marked in the context of every text that the windows show, and translated there.
[[maybe_unused]] const char* const Texts[] = {
    QT_TRANSLATE_NOOP("Shown", "The file cannot be read."),
    QT_TRANSLATE_NOOP("Shown", "The file is not a WebP picture that can be decoded."),
    QT_TRANSLATE_NOOP("Shown", "The picture cannot be scaled."),
};

// Every decoding failure reports this one text, which matches the entry marked for translation
// above.
QString notDecodable()
{
    return QStringLiteral("The file is not a WebP picture that can be decoded.");
}

// Composes every frame of an animated file onto the full canvas; on any failure the result carries
// the error and no frames, so valid() is false.
WebpPicture decodeAnimation(const QByteArray& bytes)
{
    WebpPicture picture;
    WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()),
                  static_cast<size_t>(bytes.size())};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        picture.error = notDecodable();
        return picture;
    }
    // Premultiplied RGBA, the same layout that still pictures are decoded to.
    options.color_mode = MODE_rgbA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(
        WebPAnimDecoderNew(&data, &options), &WebPAnimDecoderDelete);
    WebPAnimInfo info;
    // A zero side would make every frame zero bytes long, so it counts as undecodable.
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width == 0 ||
        info.canvas_height == 0) {
        picture.error = notDecodable();
        return picture;
    }
    picture.width = static_cast<int>(info.canvas_width);
    picture.height = static_cast<int>(info.canvas_height);
    // Each canvas the decoder returns is width * height * 4 bytes; a 100 x 50 canvas gives 20000.
    const qsizetype frameBytes = qsizetype(picture.width) * picture.height * 4;
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
            picture.error = notDecodable();
            picture.frames.clear();
            picture.durations.clear();
            return picture;
        }
        // The canvas buffer belongs to the decoder, so its bytes are copied before the next
        // GetNext call.
        picture.frames.append(QByteArray(reinterpret_cast<const char*>(canvas), frameBytes));
        // The decoder gives each frame's end time: its duration is what passed since the last.
        picture.durations.append(timestamp - previous);
        // Timestamps of 100 and 250 give durations of 100 and 150.
        previous = timestamp;
    }
    // An animation container that yields no frames gives no picture.
    if (picture.frames.isEmpty())
        picture.error = notDecodable();
    return picture;
}
} // namespace

// Checks the alpha byte of each pixel (every fourth byte from offset 3) in every frame, and stops
// at the first one below 255.
bool WebpPicture::hasTransparency() const
{
    for (const QByteArray& frame : frames) {
        const char* pixels = frame.constData();
        for (qsizetype i = 3; i < frame.size(); i += 4) {
            if (static_cast<unsigned char>(pixels[i]) != 0xff)
                return true;
        }
    }
    return false;
}

WebpPicture DecodeWebpPicture(const QByteArray& bytes)
{
    // Reads only the headers, which give the size and whether the file is animated, before any
    // pixels are decoded.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.constData()),
                        static_cast<size_t>(bytes.size()), &features) != VP8_STATUS_OK) {
        WebpPicture picture;
        picture.error = notDecodable();
        return picture;
    }
    if (features.has_animation)
        return decodeAnimation(bytes);

    WebpPicture picture;
    picture.width = features.width;
    picture.height = features.height;
    // Four bytes per pixel; rows are packed, so the stride is also the row length.
    const int stride = picture.width * 4;
    // Left uninitialized because a successful WebPDecode writes every byte of it.
    QByteArray pixels(qsizetype(stride) * picture.height, Qt::Uninitialized);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        picture.error = notDecodable();
        return picture;
    }
    // A lossy picture's filtering then runs in a second thread beside its parsing.
    config.options.use_threads = 1;
    config.output.colorspace = MODE_rgbA;
    // The decoder writes into `pixels`, whose address, stride and size are set next, so the frame
    // is moved into the picture without a copy.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(pixels.data());
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = static_cast<size_t>(pixels.size());
    if (WebPDecode(reinterpret_cast<const uint8_t*>(bytes.constData()),
                   static_cast<size_t>(bytes.size()), &config) != VP8_STATUS_OK) {
        picture.error = notDecodable();
        return picture;
    }
    picture.frames.append(std::move(pixels));
    // A still picture has one frame of duration 0, which FrameAt maps every moment to.
    picture.durations.append(0);
    return picture;
}

// Reads the whole file into memory before decoding; a file that cannot be opened gives the read
// error, not the decode error.
WebpPicture DecodeWebpFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        WebpPicture picture;
        picture.error = QStringLiteral("The file cannot be read.");
        return picture;
    }
    return DecodeWebpPicture(file.readAll());
}

namespace {
// libwebp's own premultiplication, as its decoder gives premultiplied colours: a copy scaled and
// decoded by libwebp and an original scaled here then agree to the bit where they are opaque.
uint8_t premultiply(uint32_t colour, uint32_t alpha)
{
    // 32897 / 2^23 is close to 1/255, so this computes colour * alpha / 255 with a multiply and a
    // shift; colour 255 at alpha 128 gives 128.
    return uint8_t((colour * (alpha * 32897u)) >> 23);
}

// The inverse, rounded to nearest and capped at 255: colour 64 at alpha 128 gives (16320 + 64) /
// 128 = 128. Callers pass only a nonzero alpha.
uint8_t unpremultiply(uint32_t colour, uint32_t alpha)
{
    return uint8_t(std::min<uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

// One frame of premultiplied RGBA bytes scaled, or empty when it cannot be.
QByteArray scaledFrame(const QByteArray& frame, int width, int height, int toWidth, int toHeight)
{
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return {};
    // The rescaler takes straight colours, which it premultiplies in place before it averages.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    // Allocates the ARGB buffer at the source size; a failure returns empty, which ScaledPicture
    // treats as not scalable.
    if (!WebPPictureAlloc(&picture))
        return {};
    const auto* in = reinterpret_cast<const uint8_t*>(frame.constData());
    for (int y = 0; y < height; ++y) {
        uint32_t* row = picture.argb + size_t(y) * size_t(picture.argb_stride);
        // Input rows are packed at width * 4 bytes, while the ARGB rows use the picture's own
        // stride.
        const uint8_t* pixels = in + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = pixels + size_t(x) * 4;
            const uint32_t a = p[3];
            uint32_t r = p[0];
            uint32_t g = p[1];
            uint32_t b = p[2];
            // Fully transparent pixels get black colour; partly transparent ones are
            // unpremultiplied; opaque ones are already straight.
            if (a == 0) {
                r = g = b = 0;
            } else if (a != 0xff) {
                r = unpremultiply(r, a);
                g = unpremultiply(g, a);
                b = unpremultiply(b, a);
            }
            // Packed as 0xAARRGGBB words, the rescaler's ARGB layout.
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    QByteArray out;
    // If the rescale fails, `out` stays empty.
    if (WebPPictureRescale(&picture, toWidth, toHeight)) {
        out = QByteArray(qsizetype(toWidth) * toHeight * 4, Qt::Uninitialized);
        auto* bytes = reinterpret_cast<uint8_t*>(out.data());
        for (int y = 0; y < toHeight; ++y) {
            const uint32_t* row = picture.argb + size_t(y) * size_t(picture.argb_stride);
            uint8_t* pixels = bytes + size_t(y) * size_t(toWidth) * 4;
            for (int x = 0; x < toWidth; ++x) {
                const uint32_t v = row[x];
                const uint32_t a = v >> 24;
                uint8_t* p = pixels + size_t(x) * 4;
                p[0] = uint8_t(v >> 16);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v);
                p[3] = uint8_t(a);
                // Opaque pixels skip premultiplication and pass through unchanged.
                if (a != 0xff)
                    for (int c = 0; c < 3; ++c)
                        p[c] = premultiply(p[c], a);
            }
        }
    }
    // Frees the ARGB buffer on both the success and the failure path.
    WebPPictureFree(&picture);
    return out;
}
} // namespace

WebpPicture ScaledPicture(const WebpPicture& picture, int width, int height)
{
    WebpPicture scaled;
    // The error is set first so that every early return reports it; it is cleared only once all
    // frames are scaled.
    scaled.error = QStringLiteral("The picture cannot be scaled.");
    const qsizetype frameBytes = qsizetype(picture.width) * picture.height * 4;
    if (!picture.valid() || width <= 0 || height <= 0)
        return scaled;
    for (const QByteArray& frame : picture.frames) {
        // A frame whose size is not width * height * 4 fails the whole scaling rather than being
        // read past its end.
        QByteArray made = frame.size() == frameBytes
                              ? scaledFrame(frame, picture.width, picture.height, width, height)
                              : QByteArray();
        if (made.isEmpty()) {
            // Drops the frames already scaled, so a failed result holds no partial picture.
            scaled.frames.clear();
            return scaled;
        }
        scaled.frames.append(std::move(made));
    }
    scaled.width = width;
    scaled.height = height;
    // The durations are copied as they are, so the timing matches the source.
    scaled.durations = picture.durations;
    scaled.error.clear();
    return scaled;
}

// With durations {100, 50}, moment 120 passes the first end at 100 and falls before 150, giving
// frame 1; moment 200 falls through to the last index; a still picture's {0} also falls through,
// to 0.
int FrameAt(const WebpPicture& picture, qint64 moment)
{
    qint64 end = 0;
    for (int i = 0; i < picture.durations.size(); ++i) {
        end += picture.durations[i];
        if (moment < end)
            return i;
    }
    return std::max(0, static_cast<int>(picture.frames.size()) - 1);
}

// Sums the durations of the frames before `frame`, so frame 0 starts at 0; with {100, 50}, frame 1
// starts at 100, and any index past the list gets the sum of all durations.
qint64 FrameStart(const WebpPicture& picture, int frame)
{
    qint64 start = 0;
    for (int i = 0; i < frame && i < picture.durations.size(); ++i)
        start += picture.durations[i];
    return start;
}
