#pragma once

// The structural similarity (SSIM) that libwebp measures, computed here in plain C++ so that the
// converters of our own, which link no Qt, and the compare window give the very same number. Per
// channel it is the mean over every pixel of the SSIM of the 7x7 window around it, weighed
// 1-2-3-4-3-2-1 each way and clipped at the picture's edges, with libwebp's constants; the score
// is the mean of the channels. The sums are those of libwebp, taken in an order that is cheaper
// and the same for any number of threads.
#include <cstddef>
#include <cstdint>

// The score of two pictures of the same size in packed 32-bit pixels (`stride` pixels a row):
// 1 for identical pictures, lower the more they differ. The three colour bytes of a pixel count
// alike; the fourth, the alpha, counts only when `withAlpha` is true. Up to `threads` threads
// share the work; the result does not depend on how many.
double SsimScore(const uint32_t* a, const uint32_t* b, int width, int height, size_t stride,
                 bool withAlpha, int threads = 1);
