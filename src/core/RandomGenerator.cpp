/*
 * Mixes clock seeds into a 64-bit state and draws uniform fractions from it. Each seeding and each
 * draw advances the state through the same mixing step.
 */
#include "core/RandomGenerator.h"

#include <bit>
#include <ctime>

namespace {
quint64 splitMix(quint64& state)
{
    state += 0x9e3779b97f4a7c15ULL;
    quint64 z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
} // namespace

void RandomGenerator::randomize(double seed)
{
    mState ^= std::bit_cast<quint64>(seed);
    splitMix(mState);
}

double RandomGenerator::next()
{
    // The top 53 bits fill a double's mantissa: the largest value, 2^53-1, times 2^-53 stays below
    // 1.
    return static_cast<double>(splitMix(mState) >> 11) * 0x1.0p-53;
}

double LocalSecondsSinceMidnight()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // Nanoseconds are cut to whole milliseconds: 13:05:07 and 250,900,000 ns give 47107.25.
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec +
           (now.tv_nsec / 1000000) / 1000.0;
}
