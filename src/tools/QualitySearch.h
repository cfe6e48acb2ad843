#pragma once

// The search for the lowest quality whose output still scores at least a target, shared by the
// converters of our own. Plain C++: they link no Qt.
#include <functional>
#include <map>

// What one trial at a quality gave: its score and its size in bytes.
struct TrialResult
{
    double score = 0;
    double bytes = 0;
    bool ok = false;
};

// Finds the lowest quality from `lowest` to `highest` whose trial scores at least `target`,
// taking the score to rise with the quality: it starts at `guess`, brackets the answer and
// narrows the bracket by interpolating the score between the qualities tried, but always by at
// least a quarter of it. It stops once the bracket is one quality wide, or once `enough` says
// that the rest of the bracket cannot save enough bytes to be worth another trial. The answer is
// highest + 1 when no quality reaches the target; `tried` holds every trial made (and may hold
// trials made before, which are used, not repeated).
using Trial = std::function<TrialResult(int quality)>;
using Enough = std::function<bool(int passing, int failing)>;
// `slope`, when above 0, is how much the score is expected to rise per quality near the guess:
// the first step away from it goes as far as that says.
int LowestPassing(const Trial& trial, double target, int lowest, int highest, int guess,
                  std::map<int, TrialResult>& tried, const Enough& enough = {}, double slope = 0);

// Finds the highest quality from `lowest` to `highest` whose output is at most `most` bytes,
// taking the size to grow with the quality: it starts at `guess` and steps by how fast the size
// grows, interpolated on the logarithm of the size between the qualities tried. `sizeAt` gives
// an output's size in bytes, or a negative number when it could not be made (the search then
// stops). The answer is lowest - 1 when even the lowest does not fit; `sizes` holds every trial.
using SizeAt = std::function<double(int quality)>;
int HighestFitting(const SizeAt& sizeAt, double most, int lowest, int highest, int guess,
                   std::map<int, double>& sizes);
