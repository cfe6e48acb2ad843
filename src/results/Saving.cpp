#include "results/Saving.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

void CopyFileReplacing(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("File not found: ") + source);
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
    if (!out.open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("Path/File access error: ") + destination);
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            break;
    }
    if (in.error() != QFileDevice::NoError || !out.commit())
        throw Failure(QStringLiteral("Path/File access error: ") + destination);
}
