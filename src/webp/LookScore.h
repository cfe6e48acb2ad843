#pragma once

// How alike two pictures look to a person, in plain C++ so that the converters of our own, which
// link no Qt, and the compare window give the same number (the very same for opaque pictures;
// where alpha is partial, the window's premultiplied pixels round a little otherwise).
//
// Each picture is compared as a viewer shows it: composited over black and over white when it
// has transparency (the worse of the two counts), so that colour under transparent pixels never
// counts. Its colours are taken to CIE L*a*b*, where equal steps look about equally large, dark
// or light. Around every other pixel each way, a window of 7x7 pixels (weighed 1-2-3-4-3-2-1
// each way) measures how far the lightness and the two colour axes moved on average, and how much
// of the detail changed, which counts less where the original is busy (detail hides detail). The
// windows are pooled over tiles of 32x32 pixels and the tiles by a power mean that leans on the
// worst, so that one spoilt corner counts. The score is 1 for pictures that look identical and
// falls by about 0.01 for each just-noticeable difference: "no visible difference" from 0.99.
#include <cstddef>
#include <cstdint>

// The power of the mean by which the tiles' differences are pooled: the parts of one picture,
// scored apart, pool alike.
inline constexpr double LookPoolingPower = 5;

// How the 32-bit pixels are laid out in memory.
enum class PixelLayout
{
    // libwebp's ARGB words: blue in the lowest byte, alpha in the highest; not premultiplied.
    Argb,
    // The bytes red, green, blue, alpha; not premultiplied.
    Rgba,
    // The bytes red, green, blue, alpha, each colour already multiplied by its alpha.
    PremultipliedRgba,
};

// The score of two pictures of the same size (`stride` pixels a row): 1 for identical pictures,
// lower the more they differ to the eye, never below 0. With `transparent` false the alpha is
// not read and every pixel counts as opaque. Up to `threads` threads share the work; the result
// does not depend on how many.
double LookScore(const uint32_t* a, const uint32_t* b, int width, int height, size_t stride,
                 PixelLayout layout, bool transparent, int threads = 1);
