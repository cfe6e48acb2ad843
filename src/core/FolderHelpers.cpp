/*
 * Tells folders apart from every other path without failing.
 */
#include "core/FolderHelpers.h"

#include <QFileInfo>

bool IsFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}
