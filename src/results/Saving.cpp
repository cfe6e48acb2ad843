#include "results/Saving.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStandardPaths>

QString OutputFileName(const QString& inputPath, bool withSuffix)
{
    const QString name = FileNameFromPath(inputPath);
    const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
    if (lastDot < 0)
        throw Failure(QStringLiteral("Invalid procedure call or argument"));
    const QString stem = name.left(lastDot);
    const QString extension = name.mid(lastDot + 1);
    return stem + (withSuffix ? QStringLiteral("-reduced.") : QStringLiteral(".")) + extension;
}

QString DesktopFolder()
{
    // Many Linux desktops have no desktop folder; the first save must still find a folder that
    // exists, so the pictures folder and then the home folder stand in for it.
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::PicturesLocation,
                                QStandardPaths::HomeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    }
    throw Failure(QStringLiteral("The desktop folder could not be found"));
}

namespace {
constexpr qint64 CopyChunkBytes = 4 << 20;

// Copies in chunks and lets the window be served between them, so a working copy of gigabytes
// never freezes it. True when every byte arrived.
bool copyChunks(QFile& in, QFileDevice& out, qint64 expected)
{
    qint64 copied = 0;
    QByteArray chunk;
    while (!(chunk = in.read(CopyChunkBytes)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            return false;
        copied += chunk.size();
        YieldToEventLoop();
    }
    return in.error() == QFileDevice::NoError && copied == expected;
}
} // namespace

void CopyFileReplacing(const QString& source, const QString& destination)
{
    QFile in(source);
    const QFileInfo working(source);
    // Only a complete working copy may replace anything: a regular, non-empty file.
    if (!working.isFile() || working.size() <= 0 || !in.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("File not found: ") + source);
    const qint64 expected = working.size();
    const QFileInfo target(destination);
    // The mode bits, not the current user's access: root may write anywhere, but a file that
    // nobody may write is still one that the user marked read-only.
    constexpr auto anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (target.exists() && (target.isDir() || !(target.permissions() & anyWrite)))
        throw Failure(QStringLiteral("Permission denied: ") + destination);
    // The copy is written beside the destination and renamed over it at the end, so a copy
    // that fails half-way never leaves a damaged file in place of a good one.
    QSaveFile out(destination);
    out.setDirectWriteFallback(false);
    if (out.open(QIODevice::WriteOnly)) {
        if (!copyChunks(in, out, expected) || !out.commit())
            throw Failure(QStringLiteral("Path/File access error: ") + destination);
        return;
    }
    // A folder that takes no new file but holds a writable destination: the file is replaced
    // in place, only with a working copy checked above and only when the whole of it fits.
    const QStorageInfo volume(target.absolutePath());
    if (!target.isFile() || !target.isWritable() ||
        (volume.isValid() && volume.bytesAvailable() + target.size() < expected))
        throw Failure(QStringLiteral("Path/File access error: ") + destination);
    QFile inPlace(destination);
    if (!inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !copyChunks(in, inPlace, expected) || !inPlace.flush())
        throw Failure(QStringLiteral("Path/File access error: ") + destination);
}

// Temporary stand-in until the real save lands.
void SaveReducedFile(const QString& workCopy, const QString& source, const QString& destination,
                     bool kept)
{
    if (kept && QFileInfo(destination).canonicalFilePath() == QFileInfo(source).canonicalFilePath())
        return;
    const QDateTime modified = QFileInfo(source).lastModified();
    CopyFileReplacing(workCopy, destination);
    QFile out(destination);
    if (out.open(QIODevice::ReadWrite))
        out.setFileTime(modified, QFileDevice::FileModificationTime);
}
