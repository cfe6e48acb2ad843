#pragma once

#include <cstddef>
#include <cstdint>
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
StillEncoding EncodeStill(const uint8_t* data, size_t size, int quality);
