// Draws the program folder's pointer and icon files, and the application icon at the sizes of
// the desktop's icon theme.
#include "windows/Artwork.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {
// A short write counts as failure, as does a failed open.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // Both folder arguments are required; the exit code is 2 for bad usage, 1 for any failed write
    // and 0 on success.
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmora_artwork PROGRAM_FOLDER ICON_THEME_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Each later step is joined to ok with &&, so after the first failure no further files are
    // written.
    bool ok = writeFile(folder.filePath(QStringLiteral("HAND-M.CUR")),
                        CurFileBytes(DrawHandCursor(), HandCursorHotSpot())) &&
              writeFile(folder.filePath(QStringLiteral("drag.ico")), IcoFileBytes({DrawDragIcon()}));
    const QDir theme(QString::fromLocal8Bit(argv[2]));
    for (int size : {32, 48, 128, 256}) {
        // Gives theme paths such as 48x48/apps/velmora.png, and mkpath creates the missing folders
        // first.
        const QString apps = QStringLiteral("%1x%1/apps").arg(size);
        ok = ok && theme.mkpath(apps) &&
             DrawAppIcon(size).save(theme.filePath(apps + QStringLiteral("/velmora.png")), "PNG");
    }
    return ok ? 0 : 1;
}
