#pragma once

#include <QtGlobal>

// A small generator that takes seeds from the clock. A new seed is mixed into the state rather
// than replacing it, because several seedings can fall within one tick of the clock.
class RandomGenerator
{
public:
    void randomize(double seed);
    double next();

private:
    quint64 mState = 0x853c49e6748fea9bULL;
};
