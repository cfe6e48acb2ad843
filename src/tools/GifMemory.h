#pragma once

// A GIF read by giflib from bytes in memory, for the converters of our own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <gif_lib.h>
#include <memory>

struct GifMemory
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

struct GifCloser
{
    void operator()(GifFileType* gif) const
    {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// Opens the GIF in `memory`, which must stay while the file is read; null when it is no GIF.
inline GifFile OpenGif(GifMemory& memory)
{
    const auto read = [](GifFileType* gif, GifByteType* out, int length) {
        auto* source = static_cast<GifMemory*>(gif->UserData);
        const size_t given = std::min(size_t(length), source->size - source->at);
        std::memcpy(out, source->data + source->at, given);
        source->at += given;
        return int(given);
    };
    int error = 0;
    return GifFile(DGifOpen(&memory, read, &error));
}
