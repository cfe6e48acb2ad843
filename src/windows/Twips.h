#pragma once

#include <QRect>

#include <cmath>

// The windows are laid out in twips; a pixel is 15 twips.
inline int Twips(int twips)
{
    return static_cast<int>(std::lround(twips / 15.0));
}

inline QRect TwipsRect(int left, int top, int width, int height)
{
    return {Twips(left), Twips(top), Twips(width), Twips(height)};
}
