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

int HighestFitting(const SizeAt& sizeAt, double most, int lowest, int highest, int guess,
                   std::map<int, double>& sizes)
{
    // How much the logarithm of the size grows per quality, where two trials do not tell.
    constexpr double UsualGrowth = 0.03;
    int next = std::clamp(guess, lowest, highest);
    int lastMoved = 0;
    int sameSide = 0;
    for (;;) {
        if (!sizes.contains(next)) {
            const double size = sizeAt(next);
            sizes[next] = size;
            if (size < 0)
                return lowest - 1;
        }
        // The highest quality that fits, and the lowest above it that does not.
        int fits = lowest - 1;
        for (const auto& [quality, size] : sizes) {
            if (quality >= lowest && quality <= highest && size >= 0 && size <= most)
                fits = std::max(fits, quality);
        }
        int over = highest + 1;
        for (const auto& [quality, size] : sizes) {
            if (quality > fits && quality <= highest && size > most)
                over = std::min(over, quality);
        }
        if (fits == highest || over == fits + 1)
            return fits;
        const double logMost = std::log(most);
        // Which end of the bracket the last trial moved: an end that stays while the other
        // moves twice counts half as far from the answer, so that a curved size does not make
        // the trials creep towards the answer from one side.
        const int moved = sizes[next] <= most ? 1 : -1;
        sameSide = moved == lastMoved ? sameSide + 1 : 0;
        lastMoved = moved;
        if (fits >= lowest && over <= highest) {
            double low = std::log(sizes[fits]) - logMost;
            double high = std::log(sizes[over]) - logMost;
            if (sameSide > 0 && moved < 0)
                low /= 2;
            if (sameSide > 0 && moved > 0)
                high /= 2;
            const double at = fits + -low / std::max(high - low, 1e-9) * (over - fits);
            next = std::clamp(int(std::floor(at)), fits + 1, over - 1);
            continue;
        }
        // One side only: the growth from the two nearest trials on that side, or the usual one.
        const int from = fits >= lowest ? fits : over;
        double growth = UsualGrowth;
        for (const auto& [quality, size] : sizes) {
            if (quality != from && size > 0 && (fits >= lowest ? quality < from : quality > from) &&
                std::abs(quality - from) <= 30) {
                const double measured =
                    (std::log(sizes[from]) - std::log(size)) / double(from - quality);
                if (measured > 0.002)
                    growth = measured;
            }
        }
        const double steps = (logMost - std::log(sizes[from])) / growth;
        next = fits >= lowest
                   ? std::clamp(from + std::max(1, int(std::floor(steps))), fits + 1, over - 1)
                   : std::clamp(from + std::min(-1, int(std::floor(steps))), lowest, over - 1);
    }
}
