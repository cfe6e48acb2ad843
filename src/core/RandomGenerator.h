#pragma once

#include <QtGlobal>

// A small generator that takes seeds from the clock. A new seed is mixed into the state rather
// than replacing it, because several seedings can fall within one tick of the clock.
// The local time of day in seconds, to the millisecond. The time zone is read once: a run seeds
// the generator many times for every file, and each of Qt's clock readings looks at the time
// zone's file again.
double LocalSecondsSinceMidnight();

class RandomGenerator
{
public:
    void randomize(double seed);
    double next();

private:
    quint64 mState = 0x853c49e6748fea9bULL;
};
