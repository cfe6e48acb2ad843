#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What libwebp says about one file: whether its container is whole and decodes, what it shows
// (canvas, frames and their timing, loop count, background) and its metadata chunks.
struct WebpFacts
{
    // The file begins as a WebP container ("RIFF", size, "WEBP").
    bool webp = false;
    // Why the file is not a whole WebP picture that decodes; empty when it is.
    QString damage;
    int width = 0;
    int height = 0;
    bool animated = false;
    int loopCount = 0;
    quint32 background = 0;
    // One entry per frame, in milliseconds; a still picture has one frame of 0.
    QList<int> durations;
    // Per frame, after a decode of every frame: its whole canvas equals the frame before it.
    QList<bool> sameAsPrevious;
    QByteArray icc;
    QByteArray exif;
    QByteArray xmp;

    bool whole() const { return webp && damage.isEmpty(); }
};

// How far ReadWebpFacts goes: the container and its chunks only, or a decode of every frame as
// well (which also tells which frames repeat the one before).
enum class WebpDepth
{
    Container,
    Frames
};

WebpFacts ReadWebpFacts(const QByteArray& bytes, WebpDepth depth);

// True when the first bytes of a file (21 are enough) announce an animated WebP.
bool LooksAnimated(const QByteArray& head);
// The canvas's sides and whether it has alpha, as the first bytes of a WebP file (30 are
// enough) give them; 0 x 0 when they give none.
struct CanvasHead
{
    qint64 width = 0;
    qint64 height = 0;
    bool alpha = false;
};
CanvasHead ReadCanvasHead(const QByteArray& head);
// The canvas's width times its height, as above; 0 when the first bytes give none.
qint64 CanvasPixels(const QByteArray& head);

// The picture size that a header gives; 0x0 when the header says none.
struct PictureSize
{
    int width = 0;
    int height = 0;
    qint64 pixels() const { return qint64(width) * height; }
};

// The picture size that a PNG, JPEG or GIF header gives, a JPEG turned as its EXIF orientation
// says; 0x0 when the header says none.
PictureSize ForeignPictureSize(const QByteArray& bytes);
// The orientation (1 to 8) that an EXIF block's TIFF data gives; 1 when it gives none.
int ExifOrientation(const QByteArray& tiff);
// True when the first bytes are those of a WebP, PNG, JPEG or GIF file.
bool LooksLikeAPicture(const QByteArray& head);

// Why an output does not show what its source shows, or an empty text when it does: the same
// canvas, loop count and background, and the same frames with the same durations, where
// consecutive frames that the source repeats may be merged with their durations summed. A source
// that is not WebP is held to its canvas size only. `source` needs frame decoding only when the
// output has fewer frames than it.
QString CompareWebp(const WebpFacts& source, const WebpFacts& output);

// The output with the source's ICC profile, EXIF and XMP chunks carried over byte for byte, and
// none that the source lacks. Empty when the output cannot be rebuilt.
QByteArray CarryMetadata(const QByteArray& output, const WebpFacts& source);

inline const QString DamagedOutput = QStringLiteral("The converter wrote a damaged WebP file.");
