#include "StillEncoder.h"

#include "reduce/WorkerProtocol.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {
uint64_t littleEndian32(const uint8_t* bytes)
{
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 |
           uint64_t(bytes[3]) << 24;
}

const char* decodeError(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "the picture does not fit in memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "the picture uses a feature that libwebp does not support";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the picture ends before its data does";
    default:
        return "the picture is damaged";
    }
}

const char* encodeError(WebPEncodingError error)
{
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "the encoder ran out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "the picture's size cannot be encoded";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        return "the picture's first partition overflows (512 KiB)";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "a partition of the picture overflows (16 MiB)";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "the encoded file would exceed 4 GiB";
    default:
        return "the encoder failed";
    }
}

struct MuxDeleter
{
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using Mux = std::unique_ptr<WebPMux, MuxDeleter>;

// The metadata chunk that ImageMagick takes from a source: only one that the extended header
// announces, and only when it is not empty.
WebPData announcedChunk(WebPMux* mux, uint32_t flags, uint32_t flag, const char* tag)
{
    WebPData chunk{nullptr, 0};
    if (!(flags & flag) || WebPMuxGetChunk(mux, tag, &chunk) != WEBP_MUX_OK || chunk.size == 0)
        return {nullptr, 0};
    return chunk;
}

// ImageMagick's passage of an EXIF block from a WebP to its output. On reading, it takes the
// resolution, its unit and the orientation from the first directory, but only where it finds an
// "Exif\0\0" start; a WebP gives none of them otherwise. Before writing, it writes what it has
// back over those tags of the first directory, in place: the resolution rounded to a whole
// number over 1, a unit it does not know as 1, nothing taken as 0.
class ExifLikeImageMagick
{
public:
    explicit ExifLikeImageMagick(std::vector<uint8_t>& exif) : mExif(exif) {}

    void sync()
    {
        const size_t marker = find("Exif\0\0");
        if (marker != NoTiff)
            readFirstDirectory(marker + 6);
        const bool tiffFirst = mExif.size() >= 2 && ((mExif[0] == 'I' && mExif[1] == 'I') ||
                                                     (mExif[0] == 'M' && mExif[1] == 'M'));
        const size_t tiff = tiffFirst ? 0 : marker == NoTiff ? NoTiff : marker + 6;
        if (tiff != NoTiff)
            writeFirstDirectory(tiff);
    }

private:
    static constexpr size_t NoTiff = size_t(-1);

    // One entry of a directory: its tag and where its value lies, with the value's size.
    struct Entry
    {
        int tag = 0;
        int format = 0;
        size_t value = 0;
        uint64_t bytes = 0;
    };

    size_t find(const char* marker) const
    {
        for (size_t at = 0; at + 6 <= mExif.size(); ++at) {
            if (std::memcmp(mExif.data() + at, marker, 6) == 0)
                return at;
        }
        return NoTiff;
    }

    uint32_t read32(size_t at) const
    {
        const uint8_t* p = mExif.data() + at;
        return mBig ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                    : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    uint16_t read16(size_t at) const
    {
        const uint8_t* p = mExif.data() + at;
        return mBig ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    // A value of `size` bytes at `at`, as far as the block reaches.
    void write(size_t at, uint32_t value, int size)
    {
        for (int i = 0; i < size && at + size_t(i) < mExif.size(); ++i)
            mExif[at + size_t(i)] = uint8_t(value >> (mBig ? 8 * (size - 1 - i) : 8 * i));
    }

    // Visits the entries of the first directory of the TIFF block at `tiff` as ImageMagick walks
    // them: it stops at the first entry that cannot be one and passes over a value that lies
    // outside the block. The visit may write, and what it wrote is read by the entries after.
    template <typename Visit> void walkFirstDirectory(size_t tiff, const Visit& visit)
    {
        static constexpr int FormatBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
        const size_t length = mExif.size() - tiff;
        if (length < 16)
            return;
        const uint16_t order = uint16_t(mExif[tiff] | mExif[tiff + 1] << 8);
        if (order != 0x4949 && order != 0x4d4d)
            return;
        mBig = order == 0x4d4d;
        if (read16(tiff + 2) != 0x2a)
            return;
        const int64_t first = int32_t(read32(tiff + 4));
        if (first < 0 || uint64_t(first) + 2 > length)
            return;
        const uint64_t count = uint64_t(int64_t(int16_t(read16(tiff + size_t(first)))));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t q = uint64_t(first) + 2 + 12 * i;
            if (q + 12 > length)
                break;
            Entry entry;
            entry.tag = read16(tiff + q);
            entry.format = int16_t(read16(tiff + q + 2));
            if (entry.format < 0 || entry.format > 12)
                break;
            const int64_t components = int32_t(read32(tiff + q + 4));
            if (components < 0)
                break;
            entry.bytes = uint64_t(components) * uint64_t(FormatBytes[entry.format]);
            // An entry of no format that claims values ends the walk.
            if (entry.bytes < uint64_t(components))
                break;
            entry.value = tiff + q + 8;
            if (entry.bytes > 4) {
                const int64_t offset = int32_t(read32(tiff + q + 8));
                if (offset < 0 || uint64_t(offset) + entry.bytes > length)
                    continue;
                entry.value = tiff + size_t(offset);
            }
            visit(entry);
        }
    }

    void readFirstDirectory(size_t tiff)
    {
        bool resolution[2] = {false, false};
        bool orientation = false;
        bool unit = false;
        walkFirstDirectory(tiff, [&](const Entry& entry) {
            if (entry.bytes == 0)
                return;
            // A resolution counts only as a fraction, signed or not; the orientation and the
            // unit as a whole number, or as a fraction's numerator.
            const bool fraction = (entry.format == 5 || entry.format == 10) && entry.bytes >= 8;
            const bool whole = entry.format == 3 || entry.format == 4 || fraction;
            const uint32_t number = entry.format == 3 ? read16(entry.value)
                                    : whole           ? read32(entry.value)
                                                      : 0;
            const int axis = entry.tag == 0x011a ? 0 : entry.tag == 0x011b ? 1 : -1;
            if (axis >= 0 && fraction && !resolution[axis]) {
                resolution[axis] = true;
                const uint32_t over = read32(entry.value + 4);
                if (over != 0)
                    mResolution[axis] = entry.format == 10
                                            ? double(int32_t(number)) / double(int32_t(over))
                                            : double(number) / double(over);
            } else if (entry.tag == 0x0112 && whole && !orientation) {
                orientation = true;
                mOrientation = number;
            } else if (entry.tag == 0x0128 && whole && !unit) {
                unit = true;
                mUnit = number >= 1 && number <= 3 ? number : 1;
            }
        });
    }

    void writeFirstDirectory(size_t tiff)
    {
        walkFirstDirectory(tiff, [&](const Entry& entry) {
            if (entry.tag == 0x011a || entry.tag == 0x011b) {
                const double value = mResolution[entry.tag == 0x011a ? 0 : 1];
                write(entry.value, value > 0 ? uint32_t(uint64_t(value + 0.5)) : 0, 4);
                if (entry.bytes == 8)
                    write(entry.value + 4, 1, 4);
            } else if (entry.tag == 0x0112 || entry.tag == 0x0128) {
                write(entry.value, entry.tag == 0x0112 ? mOrientation : mUnit,
                      entry.bytes == 4 ? 4 : 2);
            }
        });
    }

    std::vector<uint8_t>& mExif;
    bool mBig = false;
    double mResolution[2] = {0, 0};
    uint32_t mOrientation = 0;
    uint32_t mUnit = 1;
};
// The picture encoded, as a bare WebP picture; why not, or empty.
std::string encodePicture(WebPPicture& picture, const WebPConfig& config,
                          std::vector<uint8_t>& bitstream)
{
    if (!WebPValidateConfig(&config))
        return "the encoder's settings are not valid";
    WebPMemoryWriter written;
    WebPMemoryWriterInit(&written);
    const std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> writer(
        &written, WebPMemoryWriterClear);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &written;
    if (!WebPEncode(&config, &picture))
        return encodeError(picture.error_code);
    bitstream.assign(written.mem, written.mem + written.size);
    return {};
}

// An opaque picture's colours as a lossy encoding takes them, converted by libwebp on its two
// halves at once. libwebp converts the rows two by two, each pair on its own when it is opaque,
// so halves split on an even row come out as the rows of the whole, and the encoder then gets
// what it would have made itself.
std::string convertInHalves(const DecodedStill& still, LossyInput& input)
{
    LossyInput made;
    made.picture.reset(new WebPPicture{});
    WebPPicture& picture = *made.picture;
    if (!WebPPictureInit(&picture))
        return "libwebp does not match the version it was built with";
    picture.width = still.width;
    picture.height = still.height;
    picture.use_argb = 0;
    picture.colorspace = WEBP_YUV420;
    if (!WebPPictureAlloc(&picture))
        return encodeError(VP8_ENC_ERROR_OUT_OF_MEMORY);
    const int split = (still.height / 2) & ~1;
    const size_t width = size_t(still.width);
    const size_t chromaWidth = (width + 1) / 2;
    bool converted[2] = {false, false};
    const auto convertRows = [&](int part) {
        const int top = part == 0 ? 0 : split;
        const int rows = part == 0 ? split : still.height - split;
        WebPPicture half;
        if (!WebPPictureInit(&half))
            return;
        half.width = still.width;
        half.height = rows;
        half.use_argb = 1;
        half.argb = still.argb.get() + size_t(top) * width;
        half.argb_stride = still.width;
        if (WebPPictureARGBToYUVA(&half, WEBP_YUV420) && half.a == nullptr) {
            for (int y = 0; y < rows; ++y)
                std::memcpy(picture.y + size_t(top + y) * size_t(picture.y_stride),
                            half.y + size_t(y) * size_t(half.y_stride), width);
            for (int y = 0; y < (rows + 1) / 2; ++y) {
                const size_t to = size_t(top / 2 + y) * size_t(picture.uv_stride);
                const size_t from = size_t(y) * size_t(half.uv_stride);
                std::memcpy(picture.u + to, half.u + from, chromaWidth);
                std::memcpy(picture.v + to, half.v + from, chromaWidth);
            }
            converted[part] = true;
        }
        half.argb = nullptr;
        WebPPictureFree(&half);
    };
    std::thread other;
    try {
        other = std::thread(convertRows, 1);
    } catch (const std::system_error&) {
        convertRows(1);
    }
    convertRows(0);
    if (other.joinable())
        other.join();
    if (!converted[0] || !converted[1])
        return encodeError(VP8_ENC_ERROR_OUT_OF_MEMORY);
    input.picture = std::move(made.picture);
    return {};
}

// An opaque picture encoded lossily from its colours converted in halves, taken from `input` or
// left there.
std::string encodeOpaqueInHalves(const DecodedStill& still, const WebPConfig& config,
                                 std::vector<uint8_t>& bitstream, LossyInput* input)
{
    LossyInput converting;
    LossyInput& colours = input ? *input : converting;
    if (!colours.picture) {
        if (const std::string error = convertInHalves(still, colours); !error.empty())
            return error;
    }
    // libwebp reads the colours of an opaque picture given as YUV (no alpha plane, nothing
    // shown back into it) and leaves them as they are.
    return encodePicture(*colours.picture, config, bitstream);
}
} // namespace

void LossyInput::Free::operator()(WebPPicture* picture) const
{
    WebPPictureFree(picture);
    delete picture;
}

std::string PrepareLossyInput(const DecodedStill& still, int threads, LossyInput& input)
{
    if (threads > 1 && !still.alpha && still.height >= 4 && !input.picture)
        return convertInHalves(still, input);
    return {};
}

StillHeader ReadStillHeader(const uint8_t* data, size_t size)
{
    StillHeader header;
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
        header.error = "the file is not a WebP picture";
        return header;
    }
    header.webp = true;
    // The container's size field says how much is read; bytes after it are not the picture's.
    const uint64_t length = littleEndian32(data + 4) + 8;
    if (length > size) {
        header.error = "the file ends before its container does";
        return header;
    }
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size_t(length), &features);
    if (status != VP8_STATUS_OK) {
        header.error = decodeError(status);
        return header;
    }
    header.animated = features.has_animation != 0;
    header.width = features.width;
    header.height = features.height;
    return header;
}

std::string DecodeStill(const uint8_t* data, size_t size, DecodedStill& still, int threads)
{
    const StillHeader header = ReadStillHeader(data, size);
    if (!header.error.empty())
        return header.error;
    if (header.animated)
        return "the picture is an animation";
    const size_t length = size_t(littleEndian32(data + 4) + 8);

    // ImageMagick keeps the decoded RGBA at 16 bits a sample, which gives back the same 8, and
    // hands libwebp ARGB words: the picture is decoded straight into such words (BGRA bytes, on
    // this byte order), one buffer of the picture's size. A picture that says it has no alpha is
    // opaque whatever the decoder gave for it.
    static_assert(std::endian::native == std::endian::little, "BGRA bytes are ARGB words");
    const int width = header.width;
    const int height = header.height;
    // Left as it comes: the decoder writes every word.
    const size_t pixels = size_t(width) * size_t(height);
    still.argb.reset(new (std::nothrow) uint32_t[pixels]);
    if (!still.argb)
        return decodeError(VP8_STATUS_OUT_OF_MEMORY);
    WebPDecoderConfig decoding;
    if (!WebPInitDecoderConfig(&decoding))
        return "libwebp does not match the version it was built with";
    decoding.output.colorspace = MODE_BGRA;
    decoding.output.is_external_memory = 1;
    decoding.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(still.argb.get());
    decoding.output.u.RGBA.stride = width * 4;
    decoding.output.u.RGBA.size = pixels * 4;
    decoding.options.use_threads = threads > 1 ? 1 : 0;
    const VP8StatusCode decoded = WebPDecode(data, length, &decoding);
    WebPFreeDecBuffer(&decoding.output);
    if (decoded != VP8_STATUS_OK)
        return decodeError(decoded);
    still.alpha = decoding.input.has_alpha != 0;
    still.lossless = decoding.input.format == 2;
    // A lossy picture without alpha decodes opaque already; a lossless one may carry alpha in
    // its pixels whatever its header says.
    if (!still.alpha && still.lossless) {
        for (size_t i = 0; i < pixels; ++i)
            still.argb[i] |= 0xff000000u;
    }
    still.width = width;
    still.height = height;
    still.data = data;
    still.length = length;
    return {};
}

std::string EncodePixels(const uint32_t* argb, int width, int height, const WebPConfig& config,
                         std::vector<uint8_t>& bitstream)
{
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return "libwebp does not match the version it was built with";
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    picture.argb = const_cast<uint32_t*>(argb);
    picture.argb_stride = width;
    const std::string error = encodePicture(picture, config, bitstream);
    picture.argb = nullptr;
    WebPPictureFree(&picture);
    return error;
}

bool ImageMagickConfig(WebPConfig& config, int quality)
{
    // libwebp's defaults, with the quality; 100 means lossless.
    if (!WebPConfigInit(&config))
        return false;
    config.quality = float(quality);
    config.lossless = quality >= 100 ? 1 : 0;
    return true;
}

namespace {
// The picture in a container with the chunks given (a chunk of no bytes is left out), as
// ImageMagick assembles it; the bare picture when there is none.
StillEncoding carryChunks(const WebPData& icc, const WebPData& exif, const WebPData& xmp,
                          const std::vector<uint8_t>& bitstream)
{
    StillEncoding result;
    if (icc.bytes == nullptr && exif.bytes == nullptr && xmp.bytes == nullptr) {
        result.bytes = bitstream;
        return result;
    }
    const Mux assembled(WebPMuxNew());
    // Whether the container is rebuilt hangs on the last chunk set: an EXIF of nothing but
    // its start, set last, leaves the picture bare.
    size_t lastSet = 0;
    WebPMuxError set = assembled ? WEBP_MUX_OK : WEBP_MUX_MEMORY_ERROR;
    for (const auto& [chunk, tag] : {std::pair{icc, "ICCP"}, {exif, "EXIF"}, {xmp, "XMP "}}) {
        if (chunk.bytes == nullptr || set != WEBP_MUX_OK)
            continue;
        set = WebPMuxSetChunk(assembled.get(), tag, &chunk, 0);
        lastSet = chunk.size;
    }
    if (set != WEBP_MUX_OK) {
        result.error = "the metadata could not be carried";
        return result;
    }
    if (lastSet == 0) {
        result.bytes = bitstream;
        return result;
    }
    const WebPData image{bitstream.data(), bitstream.size()};
    WebPData out;
    WebPDataInit(&out);
    if (WebPMuxSetImage(assembled.get(), &image, 1) != WEBP_MUX_OK ||
        WebPMuxAssemble(assembled.get(), &out) != WEBP_MUX_OK) {
        WebPDataClear(&out);
        result.error = "the metadata could not be carried";
        return result;
    }
    result.bytes.assign(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    return result;
}
} // namespace

StillEncoding CarryMetadata(const DecodedStill& still, const std::vector<uint8_t>& bitstream)
{
    if (still.foreign) {
        const auto given = [](const std::vector<uint8_t>& bytes) {
            return bytes.empty() ? WebPData{nullptr, 0} : WebPData{bytes.data(), bytes.size()};
        };
        const WebPData none{nullptr, 0};
        return carryChunks(given(still.icc), still.keepCameraData ? given(still.exif) : none,
                           still.keepCameraData ? given(still.xmp) : none, bitstream);
    }
    const uint8_t* data = still.data;
    const size_t length = still.length;
    // The source's ICC profile and EXIF go into a container of their own around the encoded
    // picture. Debian 12's ImageMagick 6 checks an XMP read from a WebP as an empty text, which
    // never passes, so it writes none. An EXIF has its first directory brought in line and
    // loses an "Exif\0\0" start.
    const WebPData source{data, length};
    const Mux read(WebPMuxCreate(&source, 0));
    uint32_t flags = 0;
    if (!read || WebPMuxGetFeatures(read.get(), &flags) != WEBP_MUX_OK)
        flags = 0;
    const WebPData icc = announcedChunk(read.get(), flags, ICCP_FLAG, "ICCP");
    const WebPData exifChunk = still.keepCameraData
                                   ? announcedChunk(read.get(), flags, EXIF_FLAG, "EXIF")
                                   : WebPData{nullptr, 0};
    const WebPData xmp{nullptr, 0};
    std::vector<uint8_t> exifBytes(exifChunk.bytes, exifChunk.bytes + exifChunk.size);
    ExifLikeImageMagick(exifBytes).sync();
    WebPData exif{exifBytes.data(), exifBytes.size()};
    if (exif.size >= 6 && std::memcmp(exif.bytes, "Exif\0\0", 6) == 0) {
        exif.bytes += 6;
        exif.size -= 6;
    }
    if (exifChunk.bytes == nullptr)
        exif = {nullptr, 0};
    return carryChunks(icc, exif, xmp, bitstream);
}

std::string ScaleStill(const DecodedStill& still, int maxSide, DecodedStill& scaled)
{
    const WorkerProtocol::Sides sides =
        WorkerProtocol::FittedSides(still.width, still.height, maxSide);
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return "libwebp does not match the version it was built with";
    // A copy of the pixels: the rescaler premultiplies its input in place.
    picture.use_argb = 1;
    picture.width = still.width;
    picture.height = still.height;
    if (!WebPPictureAlloc(&picture))
        return decodeError(VP8_STATUS_OUT_OF_MEMORY);
    for (int y = 0; y < still.height; ++y)
        std::memcpy(picture.argb + size_t(y) * size_t(picture.argb_stride),
                    still.argb.get() + size_t(y) * size_t(still.width), size_t(still.width) * 4);
    if (!WebPPictureRescale(&picture, sides.width, sides.height)) {
        WebPPictureFree(&picture);
        return "the picture could not be scaled";
    }
    const size_t pixels = size_t(sides.width) * size_t(sides.height);
    scaled.argb.reset(new (std::nothrow) uint32_t[pixels]);
    if (!scaled.argb) {
        WebPPictureFree(&picture);
        return decodeError(VP8_STATUS_OUT_OF_MEMORY);
    }
    for (int y = 0; y < sides.height; ++y)
        std::memcpy(scaled.argb.get() + size_t(y) * size_t(sides.width),
                    picture.argb + size_t(y) * size_t(picture.argb_stride),
                    size_t(sides.width) * 4);
    WebPPictureFree(&picture);
    scaled.width = sides.width;
    scaled.height = sides.height;
    scaled.alpha = still.alpha;
    scaled.lossless = still.lossless;
    scaled.data = still.data;
    scaled.length = still.length;
    scaled.keepCameraData = still.keepCameraData;
    scaled.foreign = still.foreign;
    scaled.icc = still.icc;
    scaled.exif = still.exif;
    scaled.xmp = still.xmp;
    return {};
}

size_t BytesAddedOnSaving(const DecodedStill& still)
{
    // A foreign picture's metadata is all in the encoding already.
    if (still.foreign)
        return 0;
    const WebPData source{still.data, still.length};
    const Mux read(WebPMuxCreate(&source, 0));
    uint32_t flags = 0;
    if (!read || WebPMuxGetFeatures(read.get(), &flags) != WEBP_MUX_OK)
        return 0;
    const auto chunk = [](size_t bytes) { return 8 + bytes + bytes % 2; };
    // The run carries the source's chunks byte for byte: its XMP, which the encoding lacks, and
    // an EXIF as the source has it, where the encoding's lost its "Exif\0\0" start.
    constexpr size_t ContainerHead = 18;
    size_t added = 0;
    if (still.keepCameraData) {
        const WebPData xmp = announcedChunk(read.get(), flags, XMP_FLAG, "XMP ");
        if (xmp.bytes != nullptr)
            added += chunk(xmp.size) + ContainerHead;
        const WebPData exif = announcedChunk(read.get(), flags, EXIF_FLAG, "EXIF");
        if (exif.bytes != nullptr && exif.size >= 6 && std::memcmp(exif.bytes, "Exif\0\0", 6) == 0)
            added += chunk(exif.size) - chunk(exif.size - 6);
    }
    return added;
}

size_t SourceBytesAsSaved(const DecodedStill& still)
{
    if (still.keepCameraData)
        return still.length;
    const WebPData source{still.data, still.length};
    const Mux read(WebPMuxCreate(&source, 0));
    uint32_t flags = 0;
    if (!read || WebPMuxGetFeatures(read.get(), &flags) != WEBP_MUX_OK)
        return still.length;
    size_t bytes = still.length;
    for (const auto& [flag, tag] : {std::pair{EXIF_FLAG, "EXIF"}, {XMP_FLAG, "XMP "}}) {
        const WebPData chunk = announcedChunk(read.get(), flags, flag, tag);
        if (chunk.bytes != nullptr)
            bytes -= std::min(bytes, 8 + chunk.size + chunk.size % 2);
    }
    return bytes;
}

StillEncoding EncodeStill(const DecodedStill& still, int quality, int threads, LossyInput* input,
                          float fraction)
{
    StillEncoding result;
    WebPConfig config;
    if (!ImageMagickConfig(config, quality)) {
        result.error = "libwebp does not match the version it was built with";
        return result;
    }
    if (!config.lossless)
        config.quality += fraction;
    // A lossy encoding analyses the picture in two halves at once and writes the same bytes. A
    // lossless one tries its settings two at a time and keeps the smallest, which could choose
    // otherwise between two of the same size: it stays on one thread.
    if (threads > 1 && !config.lossless)
        config.thread_level = 1;
    std::vector<uint8_t> bitstream;
    result.error =
        threads > 1 && !config.lossless && !still.alpha && still.height >= 4
            ? encodeOpaqueInHalves(still, config, bitstream, input)
            : EncodePixels(still.argb.get(), still.width, still.height, config, bitstream);
    if (!result.error.empty())
        return result;
    return CarryMetadata(still, bitstream);
}
