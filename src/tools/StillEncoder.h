#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A WebP still re-encoded at a quality from 1 to 100, as ImageMagick 6's "convert SOURCE
// -quality N OUT.webp" does it, byte for byte: the same decode, the same pixels handed to
// libwebp, the same encoder settings and the same container around its metadata.
struct StillEncoding
{
    std::vector<uint8_t> bytes;
    // Empty on success; otherwise why nothing was written.
    std::string error;
};

// What a source's header tells before it is decoded.
struct StillHeader
{
    bool webp = false;     // a RIFF container of a WebP picture, whole as far as its size says
    bool animated = false; // an animation, which this encoder does not take
    int width = 0;
    int height = 0;
    std::string error; // why the header is not one to decode
};

// The widest and highest picture the format can hold.
constexpr int MaxStillSide = 16383;

StillHeader ReadStillHeader(const uint8_t* data, size_t size);

// A WebP still decoded as ImageMagick decodes it, with the source it came from (which must stay
// where it is while this is used).
struct DecodedStill
{
    std::unique_ptr<uint32_t[]> argb;
    int width = 0;
    int height = 0;
    bool alpha = false;    // the source says it has an alpha channel
    bool lossless = false; // the source is a lossless picture
    const uint8_t* data = nullptr;
    size_t length = 0; // the container's, as its size field says
    // False: an encoding carries the source's ICC profile but not its EXIF.
    bool keepCameraData = true;
    // A JPEG, PNG or GIF: its metadata is here, not in a WebP container at `data`, and is
    // carried whole (the XMP too).
    bool foreign = false;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    std::vector<uint8_t> xmp;
};

// A copy of the still scaled down to fit within `maxSide` x `maxSide` (see FittedSides), by
// libwebp's area-averaging rescaler on premultiplied colours; its source stays the same. Why not,
// or empty.
std::string ScaleStill(const DecodedStill& still, int maxSide, DecodedStill& scaled);
// The bytes that the saved file adds to an encoding of the still: the source's XMP, which the
// reduce run carries into the output after the converter (with a container head of its own).
size_t BytesAddedOnSaving(const DecodedStill& still);
// The size of the WebP source itself as the run would keep it: without its EXIF and XMP chunks
// where the camera data is to go.
size_t SourceBytesAsSaved(const DecodedStill& still);

struct WebPConfig;
struct WebPPicture;

// A still's colours as a lossy encoding takes them, converted once for every lossy encoding of
// the same still that follows: the conversion does not depend on the quality.
struct LossyInput
{
    struct Free
    {
        void operator()(WebPPicture* picture) const;
    };
    std::unique_ptr<WebPPicture, Free> picture;
};

// Decodes a WebP still, on a second thread as well when `threads` is above 1 (the same pixels);
// why not, or empty.
std::string DecodeStill(const uint8_t* data, size_t size, DecodedStill& still, int threads = 1);
// The decoded still at the quality, on up to `threads` threads (the same bytes on any number).
// With `input`, an opaque still encoded lossily on more than one thread takes its colours from
// there, or leaves them there for the next encoding of the same still. A lossy quality may be
// given a fraction (from 0 to 1) on top, which libwebp takes as it is; ImageMagick gives none.
StillEncoding EncodeStill(const DecodedStill& still, int quality, int threads = 1,
                          LossyInput* input = nullptr, float fraction = 0);
// Converts the colours that EncodeStill would take from `input` for the same still and threads,
// ahead of any encoding; why not, or empty.
std::string PrepareLossyInput(const DecodedStill& still, int threads, LossyInput& input);
// The encoder's settings that ImageMagick uses at the quality; false when libwebp does not match.
bool ImageMagickConfig(WebPConfig& config, int quality);
// ARGB words encoded into a bare WebP picture; why not, or empty.
std::string EncodePixels(const uint32_t* argb, int width, int height, const WebPConfig& config,
                         std::vector<uint8_t>& bitstream);
// An encoded picture of the still, in the container that ImageMagick writes around the source's
// metadata.
StillEncoding CarryMetadata(const DecodedStill& still, const std::vector<uint8_t>& bitstream);
