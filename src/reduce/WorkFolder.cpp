#include "reduce/WorkFolder.h"

#include "core/ErrorTrap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Prefix = QStringLiteral("velmora-");
const QString LockName = QStringLiteral(".lock");

// A folder whose lock file is missing may be one that another program is making this moment;
// only one older than this is taken for abandoned.
constexpr qint64 UnlockedGraceSeconds = 60;
} // namespace

std::shared_ptr<WorkFolder> WorkFolder::Create(const QString& tempRoot)
{
    const QString root = QDir(tempRoot).absolutePath();
    QByteArray pattern = QFile::encodeName(root + QLatin1Char('/') + Prefix) + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody else can have taken.
    if (!mkdtemp(pattern.data()))
        throw Failure(QStringLiteral("Path/File access error: ") + root);
    const QString path = QFile::decodeName(pattern);
    const QByteArray lockPath = QFile::encodeName(path + QLatin1Char('/') + LockName);
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        QDir(path).removeRecursively();
        throw Failure(QStringLiteral("Path/File access error: ") + path);
    }
    return std::shared_ptr<WorkFolder>(new WorkFolder(path, fd));
}

void WorkFolder::RemoveAbandoned(const QString& tempRoot)
{
    const QDir root(QDir(tempRoot).absolutePath());
    const QFileInfoList candidates =
        root.entryInfoList({Prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& folder : candidates) {
        if (folder.ownerId() != ::getuid())
            continue;
        const QByteArray lockPath = QFile::encodeName(folder.filePath() + QLatin1Char('/') + LockName);
        const int fd = ::open(lockPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool abandoned = false;
        if (fd >= 0) {
            // The lock goes with the process that held it, however that process ended.
            abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
        } else {
            abandoned = folder.lastModified().secsTo(QDateTime::currentDateTime()) >
                        UnlockedGraceSeconds;
        }
        if (abandoned)
            QDir(folder.filePath()).removeRecursively();
    }
}

WorkFolder::~WorkFolder()
{
    remove();
}

void WorkFolder::remove()
{
    if (mLockFd < 0)
        return;
    QDir(mPath).removeRecursively();
    ::close(mLockFd);
    mLockFd = -1;
}
