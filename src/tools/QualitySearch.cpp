#include "tools/QualitySearch.h"

#include <algorithm>
#include <cmath>

int LowestPassing(const Trial& trial, double target, int lowest, int highest, int guess,
                  std::map<int, TrialResult>& tried, const Enough& enough, double slope)
{
    // Every quality below `low` fails; `high` passes (or is highest + 1, not known to).
    int low = lowest;
    int high = highest + 1;
    for (const auto& [quality, result] : tried) {
        if (quality < lowest || quality > highest || !result.ok)
            continue;
        if (result.score >= target)
            high = std::min(high, quality);
        else
            low = std::max(low, quality + 1);
    }
    int next = std::clamp(guess, low, std::max(low, high - 1));
    // Until both sides are known, steps away from the guess that grow each time.
    int step = 0;
    int previous = -1;
    while (low < high) {
        if (high <= highest && enough && enough(high, low - 1))
            break;
        auto found = tried.find(next);
        if (found == tried.end())
            found = tried.emplace(next, trial(next)).first;
        if (!found->second.ok)
            return highest + 1;
        if (found->second.score >= target)
            high = next;
        else
            low = next + 1;
        if (low >= high)
            break;
        const auto below = tried.find(low - 1);
        const auto above = tried.find(high);
        if (below == tried.end() || above == tried.end()) {
            // One side only: along the line through the last two qualities tried, or a step of
            // eight; a step at least twice the last one, and no more than 32.
            const bool up = above == tried.end();
            const auto last = tried.find(next);
            const auto before = tried.find(previous);
            double move = 8;
            if (before == tried.end() && slope > 0) {
                move = std::abs(target - last->second.score) / slope;
            } else if (before != tried.end() && last->second.score != before->second.score) {
                const double rise =
                    (last->second.score - before->second.score) / (last->first - before->first);
                if (rise > 0)
                    move = std::abs(target - last->second.score) / rise;
            }
            step = int(std::min(std::max(std::ceil(move), double(2 * step)), 32.0));
            previous = next;
            next = up ? std::min(highest, next + step) : std::max(low, next - step);
            continue;
        }
        previous = next;
        // Where the score would reach the target between the two sides, but always taking at
        // least a quarter of the bracket away.
        double aim = (low + high - 1) / 2.0;
        if (above->second.score > below->second.score)
            aim = below->first + (target - below->second.score) /
                                     (above->second.score - below->second.score) *
                                     (above->first - below->first);
        const int width = high - low;
        const int margin = width / 4;
        next = std::clamp(int(std::ceil(aim - 1e-9)), low + margin, high - 1 - margin);
    }
    return high;
}
