#pragma once

// What the converters of our own share, which link libwebp alone: their quality argument and
// whole-file reading and writing.
#include "reduce/WorkerProtocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The quality of "-quality N", a whole number from 1 to 100; 0 when the text is not one.
inline int parseQuality(const char* text)
{
    char* end = nullptr;
    const long quality = std::strtol(text, &end, 10);
    return end == text || *end != '\0' || quality < 1 || quality > 100 ? 0 : int(quality);
}

// The target score of "-target S": from 0.5 to 1; 0 when the text is not one.
inline double parseTarget(const char* text)
{
    char* end = nullptr;
    const double target = std::strtod(text, &end);
    return end == text || *end != '\0' || !(target >= 0.5 && target <= 1.0) ? 0 : target;
}

inline bool readFile(const char* path, std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    uint8_t block[1 << 16];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

inline bool writeFile(const char* path, const uint8_t* bytes, size_t size)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The command line "SOURCE -quality N [-target S] [-max-bytes N] [-max-side P] [-strip]
// OUTPUT" of a converter of our own.
struct ToolArguments
{
    const char* source = nullptr;
    int quality = 0;
    double target = 0; // 0 without -target
    WorkerProtocol::Fit fit;
    const char* output = nullptr;
    // Why the command line is not one; empty when it is.
    std::string error;
};

inline ToolArguments parseToolArguments(int argc, char** argv)
{
    ToolArguments parsed;
    const char* usage =
        "usage: SOURCE -quality N [-target S] [-max-bytes N] [-max-side P] [-strip] OUTPUT";
    if (argc < 5 || std::string(argv[2]) != "-quality") {
        parsed.error = usage;
        return parsed;
    }
    parsed.source = argv[1];
    parsed.output = argv[argc - 1];
    parsed.quality = parseQuality(argv[3]);
    if (parsed.quality == 0) {
        parsed.error = "the quality must be a whole number from 1 to 100";
        return parsed;
    }
    for (int i = 4; i < argc - 1; ++i) {
        const std::string option = argv[i];
        const bool valued = i + 1 < argc - 1;
        char* end = nullptr;
        if (option == "-target" && valued) {
            parsed.target = parseTarget(argv[++i]);
            if (parsed.target == 0)
                parsed.error = "the target must be a score from 0.5 to 1";
        } else if (option == "-max-bytes" && valued) {
            const long long bytes = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || bytes < WorkerProtocol::LeastMaxBytes)
                parsed.error = "the most bytes must be a whole number of at least 64";
            parsed.fit.maxBytes = bytes;
        } else if (option == "-max-side" && valued) {
            const long side = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || side < WorkerProtocol::LeastMaxSide ||
                side > WorkerProtocol::MostMaxSide)
                parsed.error = "the largest side must be a whole number from 16 to 16383";
            parsed.fit.maxSide = int32_t(side);
        } else if (option == "-strip") {
            parsed.fit.stripCameraData = 1;
        } else {
            parsed.error = usage;
        }
        if (!parsed.error.empty())
            break;
    }
    return parsed;
}

// The words of a file that cannot fit in its number of bytes, in the units the number is given
// in: "does not fit in 100 KB at quality 20 or above: 143 KB".
inline std::string DoesNotFit(int64_t maxBytes, int quality, int64_t smallest)
{
    const int64_t unit = maxBytes % (1 << 20) == 0 ? (1 << 20) : maxBytes % 1024 == 0 ? 1024 : 1;
    const char* name = unit == (1 << 20) ? "MB" : unit == 1024 ? "KB" : "bytes";
    char line[160];
    std::snprintf(line, sizeof line, "does not fit in %lld %s at quality %d or above: %lld %s",
                  static_cast<long long>(maxBytes / unit), name, quality,
                  static_cast<long long>((smallest + unit - 1) / unit), name);
    return line;
}

// Beside an output chosen for a target: the quality chosen and the score reached.
inline bool writeLook(const char* output, const char* suffix, int quality, double score)
{
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%d %.6f\n", quality, score);
    std::string path = std::string(output) + suffix;
    return length > 0 &&
           writeFile(path.c_str(), reinterpret_cast<const uint8_t*>(line), size_t(length));
}
