// Draws the program folder's pointer and icon files.
#include "app/Artwork.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora_artwork PROGRAM_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool ok =
        writeFile(folder.filePath(QStringLiteral("HAND-M.CUR")),
                  CurFileBytes(DrawHandCursor(), HandCursorHotSpot())) &&
        writeFile(folder.filePath(QStringLiteral("drag.ico")), IcoFileBytes({DrawDragIcon()}));
    return ok ? 0 : 1;
}
