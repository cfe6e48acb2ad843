#pragma once

#include "reduce/WorkerProtocol.h"
#include "webp/WebpFacts.h"

#include <QString>

struct Platform;

// What became of one converted file.
struct OutputVerdict
{
    enum class Kind
    {
        Reduced,
        Kept,
        Failed
    };
    Kind kind = Kind::Failed;
    // The row's tool tip: why it failed, or why the original was kept.
    QString detail;
    // The sides of what is kept as the reduced file.
    int width = 0;
    int height = 0;
};

// Decides a converter's output before it counts, and makes it what saving may write:
// - the source must decode whole (a WebP source is read with libwebp; for other sources the
//   converter's warnings about corrupt input count as failure);
// - the output must be a whole WebP that decodes and shows what the source shows;
// - the source's ICC profile, EXIF and XMP are carried into it byte for byte;
// - an output that is not smaller than its source is replaced by a copy of the source.
// With a fit, the output shows the source scaled down to the largest side, carries no EXIF and
// no XMP where they are to go, and is at most the number of bytes (a failure otherwise, which
// names both sizes); the source is kept in its place only where it fits as asked itself.
// A converter that failed has its source checked only, so that a damaged source is named as such.
// Runs off the window's thread: it only reads and writes the files it is given.
// The converter's error output is given as its text.
OutputVerdict CheckOutput(const QString& source, const QString& output,
                          const QByteArray& converterErrors, bool converterSucceeded,
                          const WorkerProtocol::Fit& fit = {});
// The same with the source open already, read from its start.
OutputVerdict CheckOutput(int source, const QString& output, const QByteArray& converterErrors,
                          bool converterSucceeded, const WorkerProtocol::Fit& fit = {});

// The animation converter: VELMORA_ANIMATE when set, otherwise "velmora-animate" beside the
// program or in the installed program's private folder. Empty when none is there.
QString FindAnimationConverter(Platform& platform);

// What an open regular file's first bytes, read from its start, tell before it is converted.
struct SourceHead
{
    bool animated = false;
    // The canvas's width times its height; 0 when the file does not begin as a WebP.
    qint64 pixels = 0;
    // The picture's size as its header gives it (a WebP's canvas, or a PNG's, JPEG's or GIF's
    // size); 0x0 when the header gives none.
    PictureSize size;
    // The first bytes are those of a picture format a converter reads.
    bool picture = false;
    // Whether the WebP canvas has alpha, as its header says.
    bool alpha = false;
    // A GIF of more than one frame.
    bool animatedGif = false;
    // A JPEG, which may be turned by its EXIF orientation.
    bool jpeg = false;
};
SourceHead ReadSourceHead(int fd);

// Why a JPEG, PNG or GIF gives no WebP: the WebP would not be smaller, and the original is kept
// as it is, where it is.
inline const QString WouldNotBeSmaller = QStringLiteral("a WebP would not be smaller");
inline const QString DamagedSource =
    QStringLiteral("The original file is damaged: it does not decode whole.");
