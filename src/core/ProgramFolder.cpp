/*
 * Picks the program folder, preferring the installed data folder over the executable's own.
 */
#include "core/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

QString ProgramFolderFor(const QString& executableFolder, const QString& installedFromExecutable)
{
    if (!installedFromExecutable.isEmpty()) {
        // cleanPath folds the "..": "/usr/bin" with "../share/x" gives "/usr/share/x".
        const QString installed =
            QDir::cleanPath(QDir(executableFolder).filePath(installedFromExecutable));
        if (QFileInfo(installed).isDir())
            return installed;
    }
    return executableFolder;
}
