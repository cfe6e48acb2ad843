#pragma once

// Decoding of the pictures that are not WebP (JPEG, PNG and still GIF) into the pixels our
// converters encode, with what they carry over: the ICC profile, and the EXIF and XMP. A JPEG's
// EXIF orientation is applied to the pixels, and the EXIF carried says 1. Plain C++ on libjpeg,
// libpng and giflib: the converters link no Qt.
#include "tools/StillEncoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The format that a file's first bytes announce.
enum class PictureFormat
{
    Unknown,
    Webp,
    Jpeg,
    Png,
    Gif
};
PictureFormat FormatOf(const uint8_t* data, size_t size);

// The sides a JPEG, PNG or GIF header gives (after a JPEG's orientation), read before anything is
// decoded; false when the header gives none.
bool ForeignSides(const uint8_t* data, size_t size, int& width, int& height);

// Decodes a JPEG, PNG or the first frame of a GIF into `still`, whose source (`data`) must stay
// where it is while the still is used; why not, or empty. A file cut short or damaged fails
// ("damaged"): no picture is made up for what is missing.
std::string DecodeForeign(const uint8_t* data, size_t size, DecodedStill& still);
// What DecodeForeign says of a damaged picture, in the words the reduce run uses for one.
inline const char* const ForeignDamaged = "The original file is damaged: it does not decode whole.";

// The orientation (1 to 8) that an EXIF block (with or without its "Exif\0\0" start) gives; 1
// when it gives none. With `setToOne`, the block says 1 afterwards.
int ExifOrientation(std::vector<uint8_t>& exif, bool setToOne = false);
