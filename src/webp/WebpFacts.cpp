/*
 * Reads what a WebP file holds and checks that it is whole, sniffs the sides of WebP, PNG, GIF and
 * JPEG headers, compares the facts of a source and its output, and copies the source's metadata
 * into the output. ReadWebpFacts checks the RIFF framing itself before libwebp's demuxer parses
 * the chunks, then reads the canvas, frames and metadata chunks, and fully decodes only at
 * WebpDepth::Frames. CompareWebp works on two such sets of facts, and its timing check needs the
 * source's sameAsPrevious, which only that full decode fills.
 */
#include "webp/WebpFacts.h"

#include <cstring>
#include <memory>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/mux.h>

namespace {
quint32 le32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    // The top byte is widened to quint32 before its shift by 24 so that int promotion cannot reach
    // the sign bit; be32 does the same.
    return u[0] | (u[1] << 8) | (u[2] << 16) | (quint32(u[3]) << 24);
}

quint32 be32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
}

int le16(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return u[0] | (u[1] << 8);
}

// The RIFF container: its size field matches the file's length and every chunk fits in it.
QString containerDamage(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    // The size field counts everything after itself, so the file is 8 bytes longer; read as
    // unsigned into qint64, it cannot overflow. The caller has checked that at least 12 bytes
    // exist.
    const qint64 declared = qint64(le32(data + 4)) + 8;
    if (declared != bytes.size())
        return QStringLiteral("the container says %1 bytes, the file has %2")
            .arg(declared)
            .arg(bytes.size());
    qint64 at = 12;
    while (at < declared) {
        if (declared - at < 8)
            return QStringLiteral("a chunk header is cut off");
        const qint64 size = le32(data + at + 4);
        // Each chunk has an 8-byte header and a payload padded to an even length: a 5-byte chunk
        // at 12 ends at 12 + 8 + 5 + 1 = 26.
        const qint64 end = at + 8 + size + (size & 1);
        if (end > declared)
            return QStringLiteral("a chunk runs past the end of the file");
        at = end;
    }
    return {};
}

struct DemuxDeleter
{
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter
{
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct MuxDeleter
{
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

QByteArray chunk(const WebPDemuxer* demux, const char fourcc[4])
{
    WebPChunkIterator iterator;
    // Chunk number 1 is the first chunk with this fourcc.
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &iterator))
        return {};
    // The bytes are copied before the iterator is released.
    QByteArray bytes(reinterpret_cast<const char*>(iterator.chunk.bytes),
                     qsizetype(iterator.chunk.size));
    WebPDemuxReleaseChunkIterator(&iterator);
    return bytes;
}

// Decodes a still picture the cheapest way that still reads every byte of its bitstream.
bool decodesStill(const QByteArray& bytes)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (WebPGetFeatures(data, size_t(bytes.size()), &config.input) != VP8_STATUS_OK)
        return false;
    // YUV output and the two options below avoid colour conversion, filtering and upsampling work.
    config.output.colorspace = config.input.has_alpha ? MODE_YUVA : MODE_YUV;
    config.options.bypass_filtering = 1;
    config.options.no_fancy_upsampling = 1;
    // Only the last row or two are given out: the decoder still reads every macroblock (and
    // every row of the alpha plane) to get there, but writes no picture that nobody looks at.
    // The crop begins on an even row, where the decoder would move it for a YUV picture.
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    // For a height of 7 the crop starts at row 6 and is 1 row high; for 8 it starts at 6 and is 2
    // rows; a one-row picture starts at 0.
    config.options.crop_top = (config.input.height - 1) & ~1;
    config.options.crop_width = config.input.width;
    config.options.crop_height = config.input.height - config.options.crop_top;
    const bool decoded = WebPDecode(data, size_t(bytes.size()), &config) == VP8_STATUS_OK;
    // Freed whether or not the decode succeeded.
    WebPFreeDecBuffer(&config.output);
    return decoded;
}

// Decodes every frame of an animation; fills in which frames repeat the one before.
bool decodesFrames(const QByteArray& bytes, QList<bool>& sameAsPrevious)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return false;
    // Frames come out as full RGBA canvases of canvasBytes each, so two frames compare byte for
    // byte.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
        WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
        return false;
    const size_t canvasBytes = size_t(info.canvas_width) * info.canvas_height * 4;
    QByteArray previous;
    sameAsPrevious.clear();
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
            return false;
        // The first frame never counts as a repeat, since previous is still empty.
        sameAsPrevious.append(!previous.isEmpty() &&
                              std::memcmp(previous.constData(), canvas, canvasBytes) == 0);
        // The canvas belongs to the decoder and changes on the next call, so a copy is kept.
        previous = QByteArray(reinterpret_cast<const char*>(canvas), qsizetype(canvasBytes));
    }
    // A stream that stops early, or yields a different count, counts as not decoding.
    return sameAsPrevious.size() == int(info.frame_count);
}
} // namespace

bool LooksAnimated(const QByteArray& head)
{
    // 21 bytes reach the VP8X flags byte at offset 20, whose bit 0x02 marks an animation.
    return head.size() >= 21 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP" &&
           head.mid(12, 4) == "VP8X" && (uchar(head.at(20)) & 0x02);
}

CanvasHead ReadCanvasHead(const QByteArray& head)
{
    // 30 bytes reach the last side byte read below; anything else gives a default CanvasHead.
    if (head.size() < 30 || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP")
        return {};
    const auto byte = [&](int at) { return qint64(uchar(head.at(at))); };
    const QByteArray chunk = head.mid(12, 4);
    // An extended file's canvas, each side less one, in 24 bits; its flags say whether any
    // part has alpha.
    if (chunk == "VP8X")
        return {1 + (byte(24) | byte(25) << 8 | byte(26) << 16),
                1 + (byte(27) | byte(28) << 8 | byte(29) << 16), (byte(20) & 0x10) != 0};
    // A lossy frame's sides follow its start code, in 14 bits each.
    if (chunk == "VP8 " && byte(23) == 0x9d && byte(24) == 0x01 && byte(25) == 0x2a)
        return {(byte(26) | byte(27) << 8) & 0x3fff, (byte(28) | byte(29) << 8) & 0x3fff, false};
    // A lossless picture's sides follow its signature, less one, in 14 bits each, and then
    // whether it uses alpha.
    if (chunk == "VP8L" && byte(20) == 0x2f) {
        const qint64 bits = byte(21) | byte(22) << 8 | byte(23) << 16 | byte(24) << 24;
        // Example: if the low 14 bits are 99, the width is 100.
        return {1 + (bits & 0x3fff), 1 + (bits >> 14 & 0x3fff), (bits >> 28 & 1) != 0};
    }
    return {};
}

qint64 CanvasPixels(const QByteArray& head)
{
    const CanvasHead canvas = ReadCanvasHead(head);
    return canvas.width * canvas.height;
}

bool LooksLikeAPicture(const QByteArray& head)
{
    // Only the first bytes are matched; for a head shorter than 12 bytes, mid returns fewer bytes
    // and the WebP test fails.
    return (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") ||
           head.startsWith("\x89PNG\r\n\x1a\n") || head.startsWith("GIF87a") ||
           head.startsWith("GIF89a") || head.startsWith("\xFF\xD8\xFF");
}

WebpFacts ReadWebpFacts(const QByteArray& bytes, WebpDepth depth)
{
    WebpFacts facts;
    // Every early return below leaves damage set and the later fields as constructed.
    facts.webp = bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
    if (!facts.webp) {
        facts.damage = QStringLiteral("not a WebP file");
        return facts;
    }
    facts.damage = containerDamage(bytes);
    if (!facts.damage.isEmpty())
        return facts;
    const WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) {
        facts.damage = QStringLiteral("libwebp cannot read its chunks");
        return facts;
    }
    facts.width = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    facts.height = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const quint32 flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    facts.animated = flags & ANIMATION_FLAG;
    facts.loopCount = int(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
    facts.background = WebPDemuxGetI(demux.get(), WEBP_FF_BACKGROUND_COLOR);
    const int frames = int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    // The demuxer numbers frames from 1; a still picture is one frame, with duration 0.
    for (int i = 1; i <= frames; ++i) {
        WebPIterator frame;
        if (!WebPDemuxGetFrame(demux.get(), i, &frame)) {
            facts.damage = QStringLiteral("frame %1 cannot be read").arg(i);
            return facts;
        }
        facts.durations.append(facts.animated ? frame.duration : 0);
        WebPDemuxReleaseIterator(&frame);
    }
    // Checked after the loop, which does not run when there are no frames.
    if (frames < 1) {
        facts.damage = QStringLiteral("it holds no picture");
        return facts;
    }
    // Each metadata chunk is read only when the canvas flags announce it.
    if (flags & ICCP_FLAG)
        facts.icc = chunk(demux.get(), "ICCP");
    if (flags & EXIF_FLAG)
        facts.exif = chunk(demux.get(), "EXIF");
    if (flags & XMP_FLAG)
        facts.xmp = chunk(demux.get(), "XMP ");
    if (depth == WebpDepth::Frames) {
        const bool decoded =
            facts.animated ? decodesFrames(bytes, facts.sameAsPrevious) : decodesStill(bytes);
        if (!decoded)
            facts.damage = QStringLiteral("its picture does not decode");
    }
    return facts;
}

int ExifOrientation(const QByteArray& tiff)
{
    // The TIFF header is 8 bytes: the byte order, "II" little-endian or "MM" big-endian, then at
    // offset 4 the offset of the first directory; any unreadable case gives orientation 1.
    if (tiff.size() < 8)
        return 1;
    const auto* t = reinterpret_cast<const uchar*>(tiff.constData());
    const bool big = tiff.startsWith("MM");
    if (!big && !tiff.startsWith("II"))
        return 1;
    const auto read16 = [&](qsizetype at) {
        return big ? (t[at] << 8 | t[at + 1]) : (t[at] | t[at + 1] << 8);
    };
    const auto read32 = [&](qsizetype at) {
        return big ? quint32(t[at]) << 24 | quint32(t[at + 1]) << 16 | quint32(t[at + 2]) << 8 |
                         t[at + 3]
                   : quint32(t[at]) | quint32(t[at + 1]) << 8 | quint32(t[at + 2]) << 16 |
                         quint32(t[at + 3]) << 24;
    };
    const quint32 directory = read32(4);
    if (directory + 2 > quint32(tiff.size()))
        return 1;
    const int entries = read16(directory);
    // Each entry is 12 bytes: tag, type, count and value; the scan stops at the data's end even if
    // the count says more.
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = qsizetype(directory) + 2 + 12 * i;
        if (entry + 12 > tiff.size())
            break;
        // Tag 0x0112 with type 3, a 16-bit value, stored in the first two bytes of the value field
        // in either byte order.
        if (read16(entry) == 0x0112 && read16(entry + 2) == 3) {
            const int orientation = read16(entry + 8);
            return orientation >= 1 && orientation <= 8 ? orientation : 1;
        }
    }
    return 1;
}

PictureSize ForeignPictureSize(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    const qsizetype n = bytes.size();
    // PNG's IHDR holds the width at 16 and the height at 20, big-endian; GIF's screen sides are
    // little-endian at 6 and 8.
    if (n >= 24 && bytes.startsWith("\x89PNG\r\n\x1a\n") && bytes.mid(12, 4) == "IHDR")
        return {int(be32(p + 16)), int(be32(p + 20))};
    if (n >= 10 && (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")))
        return {le16(p + 6), le16(p + 8)};
    if (n >= 4 && uchar(p[0]) == 0xFF && uchar(p[1]) == 0xD8) {
        // A JPEG is shown turned as its EXIF orientation says: 5 to 8 swap the sides.
        bool turned = false;
        qsizetype at = 2;
        // at + 9 < n keeps every byte a frame header reads, up to at + 8, inside the data.
        while (at + 9 < n) {
            if (uchar(p[at]) != 0xFF) {
                ++at;
                continue;
            }
            const uchar marker = uchar(p[at + 1]);
            // A run of 0xFF bytes is fill before the marker.
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            // The length counts its own two bytes but not the marker.
            const int length = (uchar(p[at + 2]) << 8) | uchar(p[at + 3]);
            // Start-of-frame markers are 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC, which are other
            // segments.
            const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                     marker != 0xC8 && marker != 0xCC;
            // The TIFF data starts after the marker, the length and "Exif\0\0", so it is length -
            // 8 bytes long. Only an EXIF segment before the frame header can turn the sides;
            // orientation 6, for example, swaps them.
            if (marker == 0xE1 && at + 2 + length <= n &&
                bytes.mid(at + 4, 6) == QByteArray("Exif\0\0", 6))
                turned = ExifOrientation(bytes.mid(at + 10, length - 8)) >= 5;
            if (frameHeader) {
                // The frame header gives precision at at + 4, then the height before the width.
                const int height = (uchar(p[at + 5]) << 8) | uchar(p[at + 6]);
                const int width = (uchar(p[at + 7]) << 8) | uchar(p[at + 8]);
                return turned ? PictureSize{height, width} : PictureSize{width, height};
            }
            at += 2 + length;
        }
    }
    return {};
}

QString CompareWebp(const WebpFacts& source, const WebpFacts& output)
{
    if (!output.whole())
        return DamagedOutput;
    if (source.width != output.width || source.height != output.height)
        return QStringLiteral("The reduced picture is %1x%2 pixels, the original %3x%4.")
            .arg(output.width)
            .arg(output.height)
            .arg(source.width)
            .arg(source.height);
    // A source in another format is checked for its sides only.
    if (!source.webp)
        return {};
    if (source.animated != output.animated)
        return source.animated ? QStringLiteral("The reduced file lost the animation.")
                               : QStringLiteral("The reduced file is an animation.");
    if (!source.animated)
        return {};
    if (source.loopCount != output.loopCount)
        return QStringLiteral("The reduced animation loops %1 times, the original %2 (0: always).")
            .arg(output.loopCount)
            .arg(source.loopCount);
    if (source.background != output.background)
        return QStringLiteral("The reduced animation has another background colour.");
    // Every frame boundary of the output must be one of the source's, and a boundary of the
    // source that the output leaves out must lie between two identical frames.
    const QString timing = QStringLiteral("The reduced animation's frames or durations differ.");
    qsizetype o = 0;
    qint64 sourceTime = 0;
    qint64 outputTime = 0;
    // Source 100, 100, 100 whose second frame repeats the first, output 200, 100: at 100 no output
    // boundary falls, but the next frame repeats, so it passes; 200 and 300 then match the
    // output's boundaries.
    for (qsizetype s = 0; s < source.durations.size(); ++s) {
        sourceTime += source.durations.at(s);
        if (o < output.durations.size() && outputTime + output.durations.at(o) == sourceTime) {
            outputTime += output.durations.at(o++);
            continue;
        }
        // sameAsPrevious is empty unless the source was read at WebpDepth::Frames, and then any
        // boundary the output leaves out fails.
        const bool nextRepeats = s + 1 < source.durations.size() &&
                                 s + 1 < source.sameAsPrevious.size() &&
                                 source.sameAsPrevious.at(s + 1);
        if (!nextRepeats)
            return timing;
    }
    // The output must also have used all its frames and end at the same time.
    if (o != output.durations.size() || outputTime != sourceTime)
        return timing;
    return {};
}

QByteArray CarryMetadata(const QByteArray& output, const WebpFacts& source)
{
    const WebPData data{reinterpret_cast<const uint8_t*>(output.constData()),
                        size_t(output.size())};
    // With copy_data 0 the mux reads output's bytes in place; output outlives it here.
    const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&data, 0));
    if (!mux)
        return {};
    const struct
    {
        const char* fourcc;
        const QByteArray& bytes;
    } chunks[] = {{"ICCP", source.icc}, {"EXIF", source.exif}, {"XMP ", source.xmp}};
    for (const auto& [fourcc, bytes] : chunks) {
        // A chunk the source lacks is removed from the output; its absence is not an error.
        if (bytes.isEmpty()) {
            const WebPMuxError removed = WebPMuxDeleteChunk(mux.get(), fourcc);
            if (removed != WEBP_MUX_OK && removed != WEBP_MUX_NOT_FOUND)
                return {};
            continue;
        }
        const WebPData carried{reinterpret_cast<const uint8_t*>(bytes.constData()),
                               size_t(bytes.size())};
        // copy_data 1 makes the mux own its copy of the chunk.
        if (WebPMuxSetChunk(mux.get(), fourcc, &carried, 1) != WEBP_MUX_OK)
            return {};
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        return {};
    // libwebp's buffer is copied, then freed; every failure above returns an empty array.
    QByteArray result(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size));
    WebPDataClear(&assembled);
    return result;
}
