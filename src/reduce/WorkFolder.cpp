#include "reduce/WorkFolder.h"

#include "core/ErrorTrap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Prefix = QStringLiteral("velmora-");
const QString LockName = QStringLiteral(".lock");
constexpr time_t AbandonedAfterSeconds = 60;

// What a run's folder can hold: its lock, the converter's policy, files that begin with a working
// copy's name or ImageMagick's scratch prefix, and the converters' own folders (named after a
// working copy), which hold only a converter's input, output, error output and scratch files. A
// folder holding anything else, at any depth, is not one of ours, whatever its name, and is never
// removed.
bool holdsOnlyConverterFiles(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    return std::all_of(entries.cbegin(), entries.cend(), [](const QFileInfo& entry) {
        const QString name = entry.fileName();
        return (!entry.isDir() || entry.isSymLink()) &&
               (name.startsWith(QLatin1String("source")) ||
                name.startsWith(QLatin1String("output")) || name == QLatin1String("errors.txt") ||
                name.startsWith(QLatin1String("magick-")));
    });
}

bool holdsOnlyRunFiles(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    return std::all_of(entries.cbegin(), entries.cend(), [](const QFileInfo& entry) {
        const QString name = entry.fileName();
        if (entry.isDir() && !entry.isSymLink())
            return name.startsWith(QLatin1String("zelkor")) &&
                   holdsOnlyConverterFiles(entry.filePath());
        return name == LockName || name == QLatin1String("policy.xml") ||
               name.startsWith(QLatin1String("zelkor")) ||
               name.startsWith(QLatin1String("magick-"));
    });
}
} // namespace

QString TemporaryFolderFailure(const QString& folder, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("No space left on the temporary disk: ") + folder;
    return QStringLiteral("The temporary folder cannot be written: ") + folder +
           QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
}

std::shared_ptr<WorkFolder> WorkFolder::Create(const QString& tempRoot)
{
    const QString root = QDir(tempRoot).absolutePath();
    QByteArray pattern = QFile::encodeName(root + QLatin1Char('/') + Prefix) + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody else can have taken.
    if (!mkdtemp(pattern.data()))
        throw Failure(TemporaryFolderFailure(root, errno));
    const QString path = QFile::decodeName(pattern);
    // The lock is taken under a name that no clean-up looks at, and only then given its own
    // name: a start of the program that looks in between never sees a lock that nobody holds.
    const QByteArray lockPath = QFile::encodeName(path + QLatin1Char('/') + LockName);
    const QByteArray newLockPath = lockPath + "-new";
    const int fd = ::open(newLockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(newLockPath.constData(), lockPath.constData()) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        QDir(path).removeRecursively();
        throw Failure(TemporaryFolderFailure(root, error));
    }
    return std::shared_ptr<WorkFolder>(new WorkFolder(path, fd));
}

void WorkFolder::RemoveAbandoned(const QString& tempRoot)
{
    // Exactly the names that Create makes: the prefix and mkdtemp's six characters.
    static const QRegularExpression ours(QStringLiteral("^velmora-[A-Za-z0-9]{6}$"));
    const QDir root(QDir(tempRoot).absolutePath());
    const QFileInfoList candidates =
        root.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : candidates) {
        struct stat status
        {
        };
        if (!ours.match(folder.fileName()).hasMatch() ||
            ::lstat(QFile::encodeName(folder.filePath()).constData(), &status) != 0 ||
            !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
            (status.st_mode & 07777) != 0700)
            continue;
        const QByteArray lockPath =
            QFile::encodeName(folder.filePath() + QLatin1Char('/') + LockName);
        // Only a regular file is a lock: a named pipe would keep the start waiting for a writer.
        const int fd = ::open(lockPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A run that was killed while it removed its folder leaves it without a lock. A
            // folder being made has none for a moment, so only one older than a minute goes.
            if (errno == ENOENT && status.st_mtime < ::time(nullptr) - AbandonedAfterSeconds &&
                holdsOnlyRunFiles(folder.filePath()))
                QDir(folder.filePath()).removeRecursively();
            continue;
        }
        struct stat lock
        {
        };
        if (::fstat(fd, &lock) != 0 || !S_ISREG(lock.st_mode)) {
            ::close(fd);
            continue;
        }
        // The lock goes with the process that held it, however that process ended.
        const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (abandoned && holdsOnlyRunFiles(folder.filePath()))
            QDir(folder.filePath()).removeRecursively();
        ::close(fd);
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
