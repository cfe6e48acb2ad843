#include "core/FileHelpers.h"

#include "core/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

void YieldToEventLoop()
{
    QCoreApplication::processEvents();
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    // A link whose target has gone names nothing that could be read: it counts as missing.
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

bool IsExistingNormalFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString FileNameFromPath(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString PathInFolder(const QString& folder, const QString& name)
{
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + name;
}

void RemoveFile(const QString& path)
{
    YieldToEventLoop();
    // Removing a name needs only the folder's permission, so a read-only file goes at the first
    // attempt: no forced second one is needed.
    QFile::remove(path);
}

QString TempFolder(Platform& platform)
{
    const QString temp = platform.environment(QStringLiteral("TEMP"));
    // Made absolute here: children run in other folders, where a relative path would point
    // somewhere else, for instance into the user's picture folders.
    return QDir(temp.isEmpty() ? QDir::tempPath() : temp).absolutePath();
}
