#pragma once

#include "tools/StillEncoder.h"

// The smallest re-encoding of a WebP still that scores at least `target` against the source
// (the score of webp/LookScore.h), at a quality no lower than `lowest`: ImageMagick's encoding
// at the lowest quality that reaches it, or, for a lossless source, a lossless encoding that keeps
// every pixel when that is smaller. When nothing reaches it below 100 and the source is lossy,
// the source itself, unchanged (`quality` 0): a lossless copy of it would only be larger.
struct SearchedStill
{
    StillEncoding encoding;
    int quality = 0;
    double score = 0;
    // How many encodings of the whole picture the search made, and of strips of it.
    int encodes = 0;
    int stripEncodes = 0;
};

SearchedStill SearchStill(const DecodedStill& still, double target, int lowest);

// The score of an encoding of the still (a whole file or a bare picture) against it, as the search
// measures it; negative when the encoding does not decode.
double ScoreEncoding(const DecodedStill& still, const std::vector<uint8_t>& encoded);
