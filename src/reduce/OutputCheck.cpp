#include "reduce/OutputCheck.h"

#include "core/Platform.h"
#include "reduce/ConverterWorker.h"
#include "reduce/FileSize.h"
#include "webp/WebpFacts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool readAll(int fd, QByteArray& bytes);

bool readAll(const QString& path, QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = readAll(fd, bytes);
    ::close(fd);
    return read;
}

// Reads an open regular file from its start.
bool readAll(int fd, QByteArray& bytes)
{
    struct stat status
    {
    };
    bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (read) {
        bytes.resize(static_cast<qsizetype>(status.st_size));
        qsizetype at = 0;
        // A file that grows meanwhile is read as far as its size said.
        while (at < bytes.size()) {
            const ssize_t got = ::pread(fd, bytes.data() + at, size_t(bytes.size() - at), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                read = got == 0;
                break;
            }
            at += got;
        }
        bytes.truncate(at);
    }
    return read;
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

// ImageMagick exits with 0 after reading a cut-off JPEG or PNG and fills the rest with grey; it
// says so only in a warning.
bool warnsOfCorruptInput(const QByteArray& converterErrors)
{
    if (converterErrors.isEmpty())
        return false;
    static const QRegularExpression corrupt(
        QStringLiteral("premature end|corrupt|truncat|insufficient image data|damaged|"
                       "improper image header|unexpected end"),
        QRegularExpression::CaseInsensitiveOption);
    return corrupt.match(QString::fromLocal8Bit(converterErrors)).hasMatch();
}

OutputVerdict failed(const QString& detail)
{
    return {OutputVerdict::Kind::Failed, detail};
}
} // namespace

OutputVerdict CheckOutput(const QString& source, const QString& output,
                          const QByteArray& converterErrors, bool converterSucceeded,
                          const WorkerProtocol::Fit& fit)
{
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const OutputVerdict verdict = CheckOutput(fd, output, converterErrors, converterSucceeded, fit);
    if (fd >= 0)
        ::close(fd);
    return verdict;
}

OutputVerdict CheckOutput(int source, const QString& output, const QByteArray& converterErrors,
                          bool converterSucceeded, const WorkerProtocol::Fit& fit)
{
    QByteArray original;
    QByteArray reduced;
    // A source that is no WebP is judged by its first bytes while nothing else needs it: a
    // huge file that no converter could read is never held.
    char first[32];
    const ssize_t got = source < 0 ? -1 : ::pread(source, first, sizeof first, 0);
    if (got < 0)
        return failed(QStringLiteral("The original file could not be read."));
    const QByteArray head = QByteArray::fromRawData(first, got);
    const bool webp = head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
    if (!webp && LooksLikeAPicture(head) && warnsOfCorruptInput(converterErrors))
        return failed(DamagedSource);
    // A converter that failed has said why itself.
    if (!webp && !converterSucceeded)
        return failed({});
    if (!readAll(source, original))
        return failed(QStringLiteral("The original file could not be read."));
    WebpFacts sourceFacts = ReadWebpFacts(original, WebpDepth::Container);
    if (sourceFacts.webp && !sourceFacts.whole())
        return failed(DamagedSource);
    if (!converterSucceeded)
        return failed({});
    if (!readAll(output, reduced))
        return failed(QStringLiteral("The converter's output could not be read."));
    if (!sourceFacts.webp) {
        const PictureSize size = ForeignPictureSize(original);
        sourceFacts.width = size.width;
        sourceFacts.height = size.height;
    }
    const WebpFacts outputFacts = ReadWebpFacts(reduced, WebpDepth::Frames);
    // A header that gives no size leaves the canvas unchecked.
    if (!sourceFacts.webp && sourceFacts.width == 0) {
        sourceFacts.width = outputFacts.width;
        sourceFacts.height = outputFacts.height;
    }
    // Only merged frames need the source's own frames to be decoded and compared.
    if (outputFacts.whole() && sourceFacts.animated &&
        outputFacts.durations.size() < sourceFacts.durations.size()) {
        sourceFacts = ReadWebpFacts(original, WebpDepth::Frames);
        if (!sourceFacts.whole())
            return failed(DamagedSource);
    }
    // The source as it is to be shown: within the largest side, and without its camera data.
    const WorkerProtocol::Sides sides =
        WorkerProtocol::FittedSides(sourceFacts.width, sourceFacts.height, fit.maxSide);
    const bool scaled = sides.width != sourceFacts.width || sides.height != sourceFacts.height;
    const bool cameraData = !sourceFacts.exif.isEmpty() || !sourceFacts.xmp.isEmpty();
    sourceFacts.width = sides.width;
    sourceFacts.height = sides.height;
    if (fit.stripCameraData) {
        sourceFacts.exif.clear();
        sourceFacts.xmp.clear();
    }
    if (const QString mismatch = CompareWebp(sourceFacts, outputFacts); !mismatch.isEmpty())
        return failed(mismatch);

    // The source in its place only where it is what was asked for itself.
    const bool sourceFits = !scaled && !(fit.stripCameraData && cameraData) &&
                            (fit.maxBytes <= 0 || original.size() <= fit.maxBytes);
    const bool metadata = !sourceFacts.icc.isEmpty() || !sourceFacts.exif.isEmpty() ||
                          !sourceFacts.xmp.isEmpty() || !outputFacts.icc.isEmpty() ||
                          !outputFacts.exif.isEmpty() || !outputFacts.xmp.isEmpty();
    if (metadata && sourceFacts.webp) {
        reduced = CarryMetadata(reduced, sourceFacts);
        if (reduced.isEmpty() || !ReadWebpFacts(reduced, WebpDepth::Container).whole())
            return failed(DamagedOutput);
        // Written wherever it may be what is saved: a source that cannot stay never stands in.
        if ((reduced.size() < original.size() || !sourceFits) && !writeAll(output, reduced))
            return failed(QStringLiteral("The reduced file could not be written."));
    }
    // Without its camera data the source's own picture may be the smaller: it is that, whole,
    // with its colour profile.
    if (fit.stripCameraData && cameraData && !scaled && sourceFacts.webp) {
        const QByteArray stripped = CarryMetadata(original, sourceFacts);
        if (!stripped.isEmpty() && stripped.size() <= reduced.size() &&
            ReadWebpFacts(stripped, WebpDepth::Container).whole()) {
            if (!writeAll(output, stripped))
                return failed(QStringLiteral("The reduced file could not be written."));
            reduced = stripped;
        }
    }
    // A JPEG, PNG or GIF is never kept in the place of its WebP.
    if (!sourceFacts.webp && LooksLikeAPicture(head) && reduced.size() >= original.size())
        return failed(WouldNotBeSmaller);
    if (fit.maxBytes > 0 && reduced.size() > fit.maxBytes && !sourceFits)
        return failed(QStringLiteral("Does not fit in %1: %2.")
                          .arg(BytesText(fit.maxBytes), BytesText(reduced.size())));
    OutputVerdict verdict{OutputVerdict::Kind::Reduced, {}, outputFacts.width, outputFacts.height};
    if (reduced.size() >= original.size() && sourceFits) {
        if (!writeAll(output, original))
            return failed(QStringLiteral("The reduced file could not be written."));
        const auto larger =
            std::lround(double(reduced.size() - original.size()) * 100.0 / double(original.size()));
        verdict.kind = OutputVerdict::Kind::Kept;
        verdict.detail =
            larger > 0
                ? QStringLiteral("Kept the original: the reduced file was %1 % larger.").arg(larger)
                : QStringLiteral("Kept the original: the reduced file was no smaller.");
    }
    return verdict;
}

QString FindAnimationConverter(Platform& platform)
{
    return FindOwnConverter(platform, QStringLiteral("VELMORA_ANIMATE"),
                            QStringLiteral("velmora-animate"),
                            QStringLiteral(VELMORA_ANIMATE_FROM_BIN));
}

namespace {
// Whether an open GIF holds a second frame: its blocks are walked by their lengths, reading a few
// bytes at a time, for a bounded number of blocks.
bool severalGifFrames(int fd)
{
    uint8_t head[13];
    if (::pread(fd, head, sizeof head, 0) != qint64(sizeof head))
        return false;
    off_t at = 13 + ((head[10] & 0x80) ? 3 * (2 << (head[10] & 7)) : 0);
    int frames = 0;
    const auto subBlocks = [&] {
        for (int blocks = 0; blocks < 1 << 20; ++blocks) {
            uint8_t length = 0;
            if (::pread(fd, &length, 1, at) != 1)
                return false;
            at += 1 + length;
            if (length == 0)
                return true;
        }
        return false;
    };
    for (int blocks = 0; blocks < 4096; ++blocks) {
        uint8_t kind[10];
        if (::pread(fd, kind, 1, at) != 1 || kind[0] == 0x3b)
            return false;
        if (kind[0] == 0x21) {
            at += 2;
            if (!subBlocks())
                return false;
        } else if (kind[0] == 0x2c) {
            if (++frames > 1)
                return true;
            if (::pread(fd, kind, 10, at) != 10)
                return false;
            at += 10 + ((kind[9] & 0x80) ? 3 * (2 << (kind[9] & 7)) : 0) + 1;
            if (!subBlocks())
                return false;
        } else {
            return false;
        }
    }
    return false;
}
} // namespace

SourceHead ReadSourceHead(int fd)
{
    char bytes[32];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    if (got <= 0)
        return {};
    const QByteArray head = QByteArray::fromRawData(bytes, got);
    const CanvasHead canvas = ReadCanvasHead(head);
    SourceHead read{LooksAnimated(head), canvas.width * canvas.height,
                    PictureSize{int(canvas.width), int(canvas.height)}, LooksLikeAPicture(head),
                    canvas.alpha};
    // A JPEG's size may stand behind its metadata: a little more is read for other formats.
    if (read.picture && read.pixels == 0) {
        QByteArray more(64 << 10, Qt::Uninitialized);
        const ssize_t ahead = ::pread(fd, more.data(), size_t(more.size()), 0);
        more.truncate(std::max<ssize_t>(ahead, 0));
        read.size = ForeignPictureSize(more);
        read.animatedGif = more.startsWith("GIF8") && severalGifFrames(fd);
        read.jpeg = more.startsWith("\xff\xd8\xff");
    }
    return read;
}
