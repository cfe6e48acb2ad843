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

// Draws frame `index` of a slurped GIF onto a canvas of the GIF's size: `put(x, y, colour)` for
// each pixel of the frame that lies on the canvas, with a null colour where the frame is
// transparent. `control` gets the frame's delay, disposal and transparent colour. False when the
// frame has no colours to draw with.
template <typename Put>
bool DrawGifFrame(GifFileType* gif, int index, GraphicsControlBlock& control, Put&& put)
{
    const SavedImage& frame = gif->SavedImages[index];
    const ColorMapObject* colours =
        frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    control = {};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, index, &control);
    if (!colours)
        return false;
    const GifImageDesc& place = frame.ImageDesc;
    for (int y = 0; y < place.Height; ++y) {
        for (int x = 0; x < place.Width; ++x) {
            const int cx = place.Left + x;
            const int cy = place.Top + y;
            if (cx < 0 || cy < 0 || cx >= gif->SWidth || cy >= gif->SHeight)
                continue;
            const int colour = frame.RasterBits[size_t(y) * size_t(place.Width) + size_t(x)];
            put(cx, cy,
                colour == control.TransparentColor || colour >= colours->ColorCount
                    ? nullptr
                    : &colours->Colors[colour]);
        }
    }
    return true;
}
