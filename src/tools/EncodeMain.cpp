// velmora-encode SOURCE -quality N OUTPUT
// Re-encodes a WebP still at the quality (1 to 100) into the same bytes as ImageMagick's
// "convert SOURCE -quality N OUTPUT". It uses libwebp alone, so that it starts at once and runs
// within the children's address-space limit in every build.
#include "StillEncoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
int fail(const std::string& message)
{
    std::fprintf(stderr, "velmora-encode: %s\n", message.c_str());
    return 1;
}

bool readFile(const char* path, std::vector<uint8_t>& bytes)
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

bool writeFile(const char* path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[2], "-quality") != 0)
        return fail("usage: velmora-encode SOURCE -quality N OUTPUT");
    char* end = nullptr;
    const long quality = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || quality < 1 || quality > 100)
        return fail("the quality must be a whole number from 1 to 100");
    std::vector<uint8_t> source;
    if (!readFile(argv[1], source))
        return fail(std::string(argv[1]) + ": " + std::strerror(errno));
    const StillEncoding encoding = EncodeStill(source.data(), source.size(), int(quality));
    if (!encoding.error.empty())
        return fail(encoding.error);
    if (!writeFile(argv[4], encoding.bytes))
        return fail(std::string(argv[4]) + ": " + std::strerror(errno));
    return 0;
}
