#pragma once

// What the converters of our own share, which link libwebp alone: their quality argument and
// whole-file reading and writing.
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

// The command line "SOURCE -quality N [-target S] OUTPUT" of a converter of our own.
struct ToolArguments
{
    const char* source = nullptr;
    int quality = 0;
    double target = 0; // 0 without -target
    const char* output = nullptr;
    // Why the command line is not one; empty when it is.
    std::string error;
};

inline ToolArguments parseToolArguments(int argc, char** argv)
{
    ToolArguments parsed;
    const bool targeted = argc == 7 && std::string(argv[4]) == "-target";
    if ((argc != 5 && !targeted) || std::string(argv[2]) != "-quality") {
        parsed.error = "usage: SOURCE -quality N [-target S] OUTPUT";
        return parsed;
    }
    parsed.source = argv[1];
    parsed.quality = parseQuality(argv[3]);
    parsed.target = targeted ? parseTarget(argv[5]) : 0;
    parsed.output = argv[argc - 1];
    if (parsed.quality == 0)
        parsed.error = "the quality must be a whole number from 1 to 100";
    else if (targeted && parsed.target == 0)
        parsed.error = "the target must be a score from 0.5 to 1";
    return parsed;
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
