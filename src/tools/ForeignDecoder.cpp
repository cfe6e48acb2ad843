/*
 * Turns a JPEG, PNG or still GIF held in memory into 32-bit pixels in a DecodedStill, along with
 * the ICC profile, EXIF and XMP that the file carries. DecodeForeign picks a decoder from the
 * first bytes, using FormatOf. Each decoder keeps its library state on the heap so that setjmp and
 * longjmp can unwind to it, and it turns any library error or warning into the damaged message.
 * For a JPEG, the EXIF orientation is read and set to 1 by ExifOrientation, and orient then turns
 * the pixels to match. ForeignSides reads the sides from the header alone, without decoding
 * anything.
 */
#include "tools/ForeignDecoder.h"

#include "tools/GifMemory.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <new>
#include <png.h>

namespace {
// Kept as a std::string so that the decoders can return it directly as their reason.
const std::string Damaged = ForeignDamaged;

uint32_t readBig16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

uint32_t readBig32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A picture's pixels turned upright as its EXIF orientation says.
bool orient(DecodedStill& still, int orientation)
{
    // Orientation 1 is already upright, and values outside 1 to 8 are left alone rather than
    // treated as a failure.
    if (orientation <= 1 || orientation > 8)
        return true;
    const int width = still.width;
    const int height = still.height;
    // Orientations 5 to 8 swap rows and columns, so the sides trade places. For example, 6 on a
    // 4x3 picture gives 3x4: output (0,0) reads source (0,2), its bottom-left pixel, which is a
    // quarter turn clockwise.
    const bool turned = orientation >= 5;
    const int outWidth = turned ? height : width;
    const int outHeight = turned ? width : height;
    // The pixel count is the same whichever way the picture is turned, so width times height sizes
    // the new buffer.
    std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!out)
        return false;
    const uint32_t* in = still.argb.get();
    for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2:
                sx = width - 1 - x;
                break;
            case 3:
                sx = width - 1 - x;
                sy = height - 1 - y;
                break;
            case 4:
                sy = height - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = height - 1 - x;
                break;
            case 7:
                sx = width - 1 - y;
                sy = height - 1 - x;
                break;
            case 8:
                sx = width - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            out[size_t(y) * size_t(outWidth) + size_t(x)] =
                in[size_t(sy) * size_t(width) + size_t(sx)];
        }
    }
    // The old pixel buffer is freed here, and the still takes the sides that match the new one.
    still.argb = std::move(out);
    still.width = outWidth;
    still.height = outHeight;
    return true;
}

// libjpeg's errors end the decode where it was begun; its warnings (data cut short, corrupt
// data) make the picture damaged.
struct JpegErrors
{
    // This must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer, and
    // jpegExit and jpegMessage cast it back to JpegErrors.
    jpeg_error_mgr manager;
    std::jmp_buf back;
    int warnings = 0;
};

// libjpeg requires that error_exit does not return, so the longjmp goes back to the setjmp in
// decodeJpeg. The message is printed only when the trace environment variable is set.
void jpegExit(j_common_ptr info)
{
    if (std::getenv("VELMORA_DECODE_TRACE")) {
        char text[JMSG_LENGTH_MAX];
        info->err->format_message(info, text);
        std::fprintf(stderr, "libjpeg: %s\n", text);
    }
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1);
}

// Negative levels are warnings and are counted. Non-negative levels are trace messages and are
// dropped.
void jpegMessage(j_common_ptr info, int level)
{
    if (level < 0) {
        ++reinterpret_cast<JpegErrors*>(info->err)->warnings;
        if (std::getenv("VELMORA_DECODE_TRACE")) {
            char text[JMSG_LENGTH_MAX];
            info->err->format_message(info, text);
            std::fprintf(stderr, "libjpeg: %s\n", text);
        }
    }
}

// Lives on the heap so that the decoder state and its row buffer are unaffected by the longjmp
// back into decodeJpeg's frame.
struct JpegState
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    std::vector<uint8_t> row;
};

std::string decodeJpeg(const uint8_t* data, size_t size, DecodedStill& still)
{
    // Heap state: nothing of this function's own frame changes between setjmp and longjmp.
    const auto state = std::make_unique<JpegState>();
    jpeg_decompress_struct& info = state->info;
    info.err = jpeg_std_error(&state->errors.manager);
    state->errors.manager.error_exit = jpegExit;
    state->errors.manager.emit_message = jpegMessage;
    // setjmp returns 0 when first called and non-zero when jpegExit jumps back. After the jump,
    // destroying the decompressor frees everything libjpeg allocated.
    if (setjmp(state->errors.back)) {
        jpeg_destroy_decompress(&info);
        return Damaged;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    // Markers are kept only if they are asked for before jpeg_read_header. APP1 holds EXIF and
    // XMP, APP2 holds the ICC chunks that jpeg_read_icc_profile joins, and APP14 holds the Adobe
    // flag used below.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 14, 0xffff);
    jpeg_read_header(&info, TRUE);
    // The saved markers go with the picture's memory when the decode finishes.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        const uint8_t* bytes = marker->data;
        const size_t length = marker->data_length;
        if (marker->marker == JPEG_APP0 + 1 && length >= 6 &&
            std::memcmp(bytes, "Exif\0\0", 6) == 0)
            still.exif.assign(bytes + 6, bytes + length);
        // sizeof counts the string's terminating zero, so the match includes the zero byte after
        // the namespace, and the copy starts just past it.
        static const char xmpStart[] = "http://ns.adobe.com/xap/1.0/";
        if (marker->marker == JPEG_APP0 + 1 && length > sizeof xmpStart &&
            std::memcmp(bytes, xmpStart, sizeof xmpStart) == 0)
            still.xmp.assign(bytes + sizeof xmpStart, bytes + length);
    }
    // This is checked after the header is read but before any pixel memory is allocated.
    if (info.image_width > MaxStillSide || info.image_height > MaxStillSide) {
        jpeg_destroy_decompress(&info);
        return "the picture is wider or higher than 16383 pixels";
    }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    // jpeg_read_icc_profile returns memory from malloc, which the caller frees once it has copied
    // the bytes.
    if (jpeg_read_icc_profile(&info, &icc, &iccLength) && icc) {
        still.icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK itself. Every other colour space is written as blue, green,
    // red and 0xff bytes, straight into the pixel buffer.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    still.argb.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!still.argb) {
        jpeg_destroy_decompress(&info);
        return "the picture does not fit in the converter's memory";
    }
    // Only the CMYK path uses this buffer, which holds four bytes of ink for each pixel of one
    // row.
    state->row.resize(size_t(width) * 4);
    // Adobe's CMYK is stored inverted: 255 is no ink.
    bool inverted = false;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 14 && marker->data_length >= 5 &&
            std::memcmp(marker->data, "Adobe", 5) == 0)
            inverted = true;
    }
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        uint8_t* target = cmyk ? state->row.data()
                               : reinterpret_cast<uint8_t*>(still.argb.get() + size_t(y) * width);
        JSAMPROW rows[1] = {target};
        jpeg_read_scanlines(&info, rows, 1);
        if (cmyk) {
            uint32_t* out = still.argb.get() + size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x) {
                const uint8_t* ink = target + 4 * x;
                uint32_t c = ink[0], m = ink[1], yl = ink[2], k = ink[3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yl = 255 - yl;
                    k = 255 - k;
                }
                // Each channel is the complement of its ink times the complement of black, rounded
                // to the nearest value. For example, stored c=128 and k=255 in an Adobe file give
                // r=(32640+127)/255=128.
                const uint32_t r = (c * k + 127) / 255;
                const uint32_t g = (m * k + 127) / 255;
                const uint32_t b = (yl * k + 127) / 255;
                out[x] = 0xff000000u | r << 16 | g << 8 | b;
            }
        }
    }
    // Warnings can arrive up to the end of the decode, so they are read only after
    // jpeg_finish_decompress. Any warning makes the whole picture damaged, even though pixels were
    // written.
    jpeg_finish_decompress(&info);
    const int warnings = state->errors.warnings;
    jpeg_destroy_decompress(&info);
    if (warnings > 0)
        return Damaged;
    still.width = width;
    still.height = height;
    still.alpha = false;
    still.lossless = false;
    // ExifOrientation with setToOne rewrites the EXIF copy to say 1 before the pixels are turned,
    // so the EXIF that is carried matches the upright pixels.
    if (!still.exif.empty() && !orient(still, ExifOrientation(still.exif, true)))
        return "the picture does not fit in the converter's memory";
    return {};
}

struct PngSource
{
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Serves libpng's reads from the in-memory source. A read past the end calls png_error, which
// longjmps to the setjmp in decodePng.
void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // at never passes size, so the subtraction cannot wrap.
    if (source->size - source->at < length)
        png_error(png, "cut short");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

// Warnings are silenced. Errors keep libpng's default handler, which longjmps to png_jmpbuf.
void pngQuiet(png_structp, png_const_charp) {}

struct PngState
{
    PngSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
};

std::string decodePng(const uint8_t* data, size_t size, DecodedStill& still)
{
    const auto state = std::make_unique<PngState>();
    state->source = {data, size, 0};
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngQuiet);
    if (!state->png)
        return "the picture does not fit in the converter's memory";
    state->info = png_create_info_struct(state->png);
    // If no info struct was made, this path destroys the read struct without jumping. A later
    // png_error lands here too.
    if (!state->info || setjmp(png_jmpbuf(state->png))) {
        png_destroy_read_struct(&state->png, &state->info, nullptr);
        return Damaged;
    }
    png_set_read_fn(state->png, &state->source, pngRead);
    // Larger sides make png_read_info fail, which ends in the damaged message.
    png_set_user_limits(state->png, MaxStillSide, MaxStillSide);
    png_read_info(state->png, state->info);
    const int width = int(png_get_image_width(state->png, state->info));
    const int height = int(png_get_image_height(state->png, state->info));
    const int type = png_get_color_type(state->png, state->info);
    // This is taken from the original colour type before the transforms, because after them every
    // picture has an alpha byte.
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0;
    // Eight bits a sample, rounded; every kind as blue, green, red and alpha.
    png_set_scale_16(state->png);
    png_set_palette_to_rgb(state->png);
    png_set_expand_gray_1_2_4_to_8(state->png);
    png_set_tRNS_to_alpha(state->png);
    png_set_gray_to_rgb(state->png);
    png_set_bgr(state->png);
    png_set_filler(state->png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(state->png);
    // Makes libpng apply the transforms set above. png_set_interlace_handling must come first for
    // png_read_image to de-interlace.
    png_read_update_info(state->png, state->info);
    still.argb.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!still.argb) {
        png_destroy_read_struct(&state->png, &state->info, nullptr);
        return "the picture does not fit in the converter's memory";
    }
    state->rows.resize(size_t(height));
    // Each row pointer aims into the pixel buffer, so libpng writes four bytes per pixel straight
    // into place without a copy.
    for (int y = 0; y < height; ++y)
        state->rows[size_t(y)] = reinterpret_cast<png_bytep>(still.argb.get() + size_t(y) * width);
    png_read_image(state->png, state->rows.data());
    // Reads the chunks after the image data, so an iCCP or eXIf stored late is still found.
    png_read_end(state->png, state->info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(state->png, state->info, &name, &compression, &profile, &profileLength) &&
        profile)
        still.icc.assign(profile, profile + profileLength);
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(state->png, state->info, &exifLength, &exif) && exif)
        still.exif.assign(exif, exif + exifLength);
    png_destroy_read_struct(&state->png, &state->info, nullptr);
    still.width = width;
    still.height = height;
    still.alpha = alpha;
    still.lossless = true;
    return {};
}

std::string decodeGif(const uint8_t* data, size_t size, DecodedStill& still)
{
    // The decoder reads through memory, so the bytes must stay in place until OpenGif's file is
    // closed when it goes out of scope.
    GifMemory memory{data, size, 0};
    const GifFile opened = OpenGif(memory);
    GifFileType* gif = opened.get();
    if (!gif)
        return Damaged;
    // Sides that are zero or negative are rejected here as well, and they get the same size
    // message.
    if (gif->SWidth > MaxStillSide || gif->SHeight > MaxStillSide || gif->SWidth <= 0 ||
        gif->SHeight <= 0)
        return "the picture is wider or higher than 16383 pixels";
    // The first frame is read: a still GIF has no other.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1)
        return Damaged;
    const int width = gif->SWidth;
    const int height = gif->SHeight;
    // The () zero-fills the buffer, so any pixel the frame does not draw stays fully transparent
    // black.
    still.argb.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]());
    if (!still.argb)
        return "the picture does not fit in the converter's memory";
    const GifImageDesc& place = gif->SavedImages[0].ImageDesc;
    // A frame that does not cover the whole canvas leaves transparent pixels, so the still needs
    // alpha.
    bool transparent = place.Left > 0 || place.Top > 0 || place.Left + place.Width < width ||
                       place.Top + place.Height < height;
    GraphicsControlBlock control;
    // A null colour marks a transparent index or one outside the palette. That pixel keeps its
    // zero and makes the still need alpha.
    const bool drawn = DrawGifFrame(gif, 0, control, [&](int x, int y, const GifColorType* c) {
        if (!c) {
            transparent = true;
            return;
        }
        still.argb[size_t(y) * size_t(width) + size_t(x)] =
            0xff000000u | uint32_t(c->Red) << 16 | uint32_t(c->Green) << 8 | c->Blue;
    });
    // DrawGifFrame fails only when neither the frame nor the screen has a colour map.
    if (!drawn)
        return Damaged;
    still.width = width;
    still.height = height;
    still.alpha = transparent;
    still.lossless = true;
    return {};
}
} // namespace

// A WebP file is recognised here, but DecodeForeign has no case for it, so it gets the
// not-a-picture reason.
PictureFormat FormatOf(const uint8_t* data, size_t size)
{
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return PictureFormat::Webp;
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        return PictureFormat::Jpeg;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return PictureFormat::Png;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return PictureFormat::Gif;
    return PictureFormat::Unknown;
}

int ExifOrientation(std::vector<uint8_t>& exif, bool setToOne)
{
    size_t start = 0;
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        start = 6;
    // Eight bytes are needed for the byte-order mark, the TIFF magic number and the offset of the
    // first directory.
    if (exif.size() < start + 8)
        return 1;
    uint8_t* tiff = exif.data() + start;
    const size_t length = exif.size() - start;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I'))
        return 1;
    const auto read16 = [&](size_t at) {
        return big ? readBig16(tiff + at) : uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8;
    };
    const auto read32 = [&](size_t at) {
        return big ? readBig32(tiff + at)
                   : uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 |
                         uint32_t(tiff[at + 2]) << 16 | uint32_t(tiff[at + 3]) << 24;
    };
    const size_t directory = read32(4);
    // The offset is counted from the TIFF header. The directory's two-byte entry count must lie
    // inside the block.
    if (directory + 2 > length)
        return 1;
    const size_t entries = read16(directory);
    for (size_t i = 0; i < entries; ++i) {
        // Each directory entry is 12 bytes: a tag, a type, a count and a four-byte value field.
        // The loop stops at the first entry that runs past the end.
        const size_t entry = directory + 2 + 12 * i;
        if (entry + 12 > length)
            break;
        // Tag 0x0112 is the TIFF orientation, and type 3 is an unsigned short. A short value sits
        // in the first two bytes of the value field.
        if (read16(entry) != 0x0112 || read16(entry + 2) != 3)
            continue;
        const int orientation = int(read16(entry + 8));
        if (setToOne) {
            // Writes 1 in the block's own byte order: 00 01 for "MM" and 01 00 for "II".
            tiff[entry + 8] = big ? 0 : 1;
            tiff[entry + 9] = big ? 1 : 0;
        }
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
    return 1;
}

bool ForeignSides(const uint8_t* data, size_t size, int& width, int& height)
{
    switch (FormatOf(data, size)) {
    case PictureFormat::Png:
        if (size < 24)
            return false;
        // The PNG signature (8 bytes), the IHDR length (4) and its type (4) come first, so the
        // width is at byte 16 and the height at byte 20, both big-endian.
        width = int(readBig32(data + 16));
        height = int(readBig32(data + 20));
        return true;
    case PictureFormat::Gif:
        if (size < 10)
            return false;
        // The GIF logical screen size follows the 6-byte signature and is stored little-endian.
        width = data[6] | data[7] << 8;
        height = data[8] | data[9] << 8;
        return true;
    case PictureFormat::Jpeg: {
        int orientation = 1;
        // at + 9 < size keeps every byte up to the width at at + 8 readable. A stray non-0xff byte
        // or a fill byte is skipped one byte at a time.
        for (size_t at = 2; at + 9 < size;) {
            if (data[at] != 0xff) {
                ++at;
                continue;
            }
            const uint8_t marker = data[at + 1];
            if (marker == 0xff) {
                ++at;
                continue;
            }
            // The segment length counts its own two bytes, so the payload runs from at + 4 to at +
            // 2 + length.
            const size_t length = readBig16(data + at + 2);
            if (marker == 0xe1 && length >= 8 && at + 2 + length <= size &&
                std::memcmp(data + at + 4, "Exif\0\0", 6) == 0) {
                std::vector<uint8_t> exif(data + at + 4, data + at + 2 + length);
                orientation = ExifOrientation(exif);
            }
            // C0 to CF are the start-of-frame markers, except C4, C8 and CC. In the frame header,
            // precision comes before height and width, which are at at + 5 and at + 7.
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                marker != 0xcc) {
                height = int(readBig16(data + at + 5));
                width = int(readBig16(data + at + 7));
                // Orientations 5 to 8 swap the sides, as orient does when it decodes.
                if (orientation >= 5)
                    std::swap(width, height);
                return true;
            }
            // An EXIF segment that comes after the frame header is never seen, so the orientation
            // is read only from segments before it.
            at += 2 + length;
        }
        return false;
    }
    default:
        return false;
    }
}

std::string DecodeForeign(const uint8_t* data, size_t size, DecodedStill& still)
{
    // The source is recorded before decoding, so these fields are set even when the decode fails.
    still.foreign = true;
    still.data = data;
    still.length = size;
    switch (FormatOf(data, size)) {
    case PictureFormat::Jpeg:
        return decodeJpeg(data, size, still);
    case PictureFormat::Png:
        return decodePng(data, size, still);
    case PictureFormat::Gif:
        return decodeGif(data, size, still);
    default:
        return "the file is not a picture that this converter reads";
    }
}
