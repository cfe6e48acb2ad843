#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A WebP file decoded to pixels: every frame as the whole canvas in RGBA bytes premultiplied by
// alpha (as a screen shows them over black), rows of width * 4 bytes, with how long it shows.
struct WebpPicture
{
    int width = 0;
    int height = 0;
    QList<QByteArray> frames;
    // Milliseconds per frame; a still picture has one frame of 0.
    QList<int> durations;
    // Why the file could not be decoded; empty when it was.
    QString error;

    bool valid() const { return error.isEmpty() && !frames.isEmpty(); }
    bool animated() const { return frames.size() > 1; }
    // True when some pixel of some frame is not fully opaque.
    bool hasTransparency() const;
};

// Decodes a still or animated WebP. A still picture is decoded straight into its one buffer,
// so a 12-megapixel file takes its 48 MB and no more.
WebpPicture DecodeWebpPicture(const QByteArray& bytes);
WebpPicture DecodeWebpFile(const QString& path);

// The picture scaled to `width` x `height` as the converters scale a picture to fit: by
// libwebp's rescaler, which averages the colours (premultiplied by alpha) of the pixels each new
// pixel covers. Every frame is the whole canvas scaled; the timing stays. Not valid, with the
// reason, when it cannot be scaled.
WebpPicture ScaledPicture(const WebpPicture& picture, int width, int height);

// The frame that shows at a moment, in milliseconds from the start of the first frame; past the
// end, the last frame.
int FrameAt(const WebpPicture& picture, qint64 moment);
// When a frame begins, in milliseconds from the start of the first.
qint64 FrameStart(const WebpPicture& picture, int frame);
