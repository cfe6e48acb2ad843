#include "results/Saving.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "reduce/RunSources.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

QString OutputFileName(const QString& inputPath, bool withSuffix)
{
    const QString name = FileNameFromPath(inputPath);
    const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
    if (lastDot < 0)
        throw Failure(QStringLiteral("Invalid procedure call or argument"));
    const QString stem = name.left(lastDot);
    // A JPEG, PNG or GIF becomes a WebP file.
    const QString extension =
        IsOtherPictureName(name) ? QStringLiteral("webp") : name.mid(lastDot + 1);
    return stem + (withSuffix ? QStringLiteral("-reduced.") : QStringLiteral(".")) + extension;
}

bool IsOtherPictureName(const QString& path)
{
    static const QStringList others{QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                    QStringLiteral("png"), QStringLiteral("gif")};
    const QString name = FileNameFromPath(path);
    const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
    return lastDot >= 0 && others.contains(name.mid(lastDot + 1).toLower());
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
// What the writer thread found, told in the words of the error report.
using WriteOutcome = SaveOutcome;

QString systemError(const QString& what, const QString& path, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("No space left on the destination disk: ") + path;
    return what + QStringLiteral(": ") + path + QStringLiteral(" (") +
           QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

QString userName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    struct group entry;
    struct group* found = nullptr;
    char buffer[1024];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// Gives the new file `fd` what the file it replaces has, so that it stays the same file to its
// owner: owner and group where the user may set them (root always may), extended attributes
// (an access list among them) and mode bits. What cannot be given is told in the notes; only a
// mode that cannot be set is a failure (false).
bool keepWhatItWas(int fd, const QByteArray& replacedPath, const struct stat& replaced,
                   SaveOutcome& outcome)
{
    QStringList& notes = outcome.notes;
    // Its other names keep their picture: one rename replaces one name.
    outcome.otherLinks = std::max(0, int(replaced.st_nlink) - 1);
    if (outcome.otherLinks > 0)
        notes.append(outcome.otherLinks == 1
                         ? QStringLiteral("1 other name of the file keeps the old picture")
                         : QStringLiteral("%1 other names of the file keep the old picture")
                               .arg(outcome.otherLinks));
    // Owner and group come first: a change of owner clears the set-id bits and capabilities.
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) [[maybe_unused]]
        const int grouped = ::fchown(fd, uid_t(-1), replaced.st_gid);
    struct stat given;
    if (::fstat(fd, &given) == 0) {
        if (given.st_uid != replaced.st_uid)
            notes.append(QStringLiteral("its owner %1 could not be kept: it now belongs to %2")
                             .arg(userName(replaced.st_uid), userName(given.st_uid)));
        if (given.st_gid != replaced.st_gid)
            notes.append(QStringLiteral("its group %1 could not be kept: its group is now %2")
                             .arg(groupName(replaced.st_gid), groupName(given.st_gid)));
    }
    const ssize_t listed = ::listxattr(replacedPath.constData(), nullptr, 0);
    if (listed > 0) {
        QByteArray names(listed, '\0');
        const ssize_t got = ::listxattr(replacedPath.constData(), names.data(), names.size());
        for (const QByteArray& name : names.left(std::max<ssize_t>(got, 0)).split('\0')) {
            if (name.isEmpty())
                continue;
            const ssize_t size = ::getxattr(replacedPath.constData(), name.constData(), nullptr, 0);
            QByteArray value(std::max<ssize_t>(size, 0), '\0');
            if (size < 0 ||
                ::getxattr(replacedPath.constData(), name.constData(), value.data(),
                           value.size()) != size ||
                ::fsetxattr(fd, name.constData(), value.constData(), value.size(), 0) != 0)
                notes.append(QStringLiteral("its extended attribute %1 could not be kept (%2)")
                                 .arg(QString::fromLocal8Bit(name),
                                      QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    // The mode is set last: after the group, which may clear the set-group bit, after the access
    // list, which sets the group bits, and after the umask that the new file was made under.
    return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

// Puts the finished file `from` in the destination's place in one rename, but only while the
// destination is still what was checked: the file `replaced`, or nothing. A destination that
// appeared or changed meanwhile is left as it is (DestinationChanged). Returns 0 once in place,
// or the error.
constexpr int DestinationChanged = -1;
int putInPlace(const QByteArray& from, const QByteArray& destination, const struct stat* replaced)
{
    struct stat now;
    const bool exists = ::stat(destination.constData(), &now) == 0;
    if (!replaced) {
        if (exists)
            return DestinationChanged;
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, destination.constData(),
                        RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EEXIST)
            return DestinationChanged;
        // File systems without the flag: the look above stands for it.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
    } else if (!exists || now.st_dev != replaced->st_dev || now.st_ino != replaced->st_ino ||
               now.st_size != replaced->st_size || now.st_mtim.tv_sec != replaced->st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != replaced->st_mtim.tv_nsec ||
               now.st_ctim.tv_sec != replaced->st_ctim.tv_sec ||
               now.st_ctim.tv_nsec != replaced->st_ctim.tv_nsec) {
        return DestinationChanged;
    }
    return ::rename(from.constData(), destination.constData()) == 0 ? 0 : errno;
}

SaveOutcome failedWith(const QString& failure)
{
    SaveOutcome failed;
    failed.failure = failure;
    return failed;
}

SaveOutcome placeFailure(const QByteArray& destination, int error)
{
    if (error != DestinationChanged)
        return failedWith(systemError(QStringLiteral("Path/File access error"),
                                      QFile::decodeName(destination), error));
    SaveOutcome failed;
    failed.refused = DestinationChangedRefusal(QFile::decodeName(destination));
    failed.failure = failed.refused.description;
    return failed;
}

class Fd
{
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    ~Fd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    int get() const { return mFd; }
    void reset(int fd)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    // Closes and tells whether the close found no error (a deferred write error shows here).
    bool close()
    {
        const int fd = std::exchange(mFd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int mFd;
};

// Writes the working copy into an unnamed file of the destination's folder, links it under a
// temporary name and renames that over the destination. An unnamed file vanishes with the
// program if it ends half-way; where the file system has none, a named one beside it is used.
WriteOutcome writeReplacing(const QByteArray& workCopy, const QByteArray& destination,
                            const struct stat& source, const struct stat* replaced)
{
    const QString shownDestination = QFile::decodeName(destination);
    const auto failure = [&](int error) {
        return failedWith(
            systemError(QStringLiteral("Path/File access error"), shownDestination, error));
    };
    Fd in(::open(workCopy.constData(), O_RDONLY | O_CLOEXEC));
    struct stat working;
    if (in.get() < 0 || ::fstat(in.get(), &working) != 0)
        return failure(errno);
    const int slash = destination.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : destination.left(slash);
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return failure(errno);
    // A short name of its own, not the destination's with more at its end: a destination's name
    // may already be as long as a name can be.
    const QByteArray temporaryName = folder + "/.velmora-XXXXXX";

    const mode_t mode = replaced ? (replaced->st_mode & 07777) : 0666;
    Fd out(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    QByteArray named;
    if (out.get() < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return failure(errno);
        named = temporaryName;
        out.reset(::mkostemp(named.data(), O_CLOEXEC));
        if (out.get() < 0)
            return failure(errno);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(out.get(), replaced ? mode : (0666 & ~mask));
    }
    const auto abandon = [&](int error) {
        if (!named.isEmpty())
            ::unlink(named.constData());
        return failure(error);
    };
    WriteOutcome outcome;

    // As large as the file, up to 4 MiB, and never cleared first: a small file costs a small
    // buffer.
    const size_t bufferBytes = size_t(std::clamp<off_t>(working.st_size, 1, 4 << 20));
    const std::unique_ptr<char[]> buffer(new char[bufferBytes]);
    off_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.get(), bufferBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return abandon(errno);
        if (got == 0)
            break;
        if (!writeAll(out.get(), buffer.get(), size_t(got)))
            return abandon(errno);
        copied += got;
    }
    if (copied != working.st_size)
        return abandon(EIO);
    if (replaced && !keepWhatItWas(out.get(), destination, *replaced, outcome))
        return abandon(errno);
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0)
        return abandon(errno);

    if (named.isEmpty()) {
        // Give the unnamed file a temporary name beside the destination.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(out.get());
        for (int attempt = 0; named.isEmpty(); ++attempt) {
            QByteArray candidate = temporaryName;
            const QByteArray letters = QByteArray::number(
                quint64(QRandomGenerator::global()->generate64()) % 2176782336ull, 36);
            candidate.replace(candidate.size() - 6, 6, letters.rightJustified(6, '0'));
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, candidate.constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                named = candidate;
            else if (errno != EEXIST || attempt > 100)
                return failure(errno);
        }
    }
    if (!out.close())
        return abandon(errno);
    if (const int error = putInPlace(named, destination, replaced); error != 0) {
        ::unlink(named.constData());
        return placeFailure(destination, error);
    }
    ::fsync(dir.get());
    return outcome;
}

// Whether a new file in the folder would get something a moved one lacks: a default access list
// or a security label of the folder's.
bool folderGivesMore(int dir)
{
    for (const char* attribute : {"system.posix_acl_default", "security.selinux"}) {
        if (::fgetxattr(dir, attribute, nullptr, 0) >= 0 || errno == ERANGE)
            return true;
    }
    return false;
}

// A save that moves its working copy into place, waiting for its sync.
struct MoveRequest
{
    QByteArray work;
    QByteArray destination;
    struct stat source;
    std::optional<struct stat> replaced;
    std::shared_ptr<QPromise<SaveOutcome>> promise;
};

// A working copy ready to take the destination's place: its mode, group and times are set.
struct ReadyMove
{
    MoveRequest* request;
    Fd work;
    dev_t device;
    QString failure;
    SaveOutcome saved;
    bool synced = false;
};

// Makes the working copy ready to become the destination itself: only within one file system,
// and only into a folder that would give a new file nothing more. Nothing is returned where it
// cannot be moved.
std::optional<ReadyMove> prepareMove(MoveRequest& request, WriteOutcome& outcome)
{
    const QString shownDestination = QFile::decodeName(request.destination);
    const auto failure = [&](int error) {
        outcome.failure =
            systemError(QStringLiteral("Path/File access error"), shownDestination, error);
        return std::nullopt;
    };
    const int slash = request.destination.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : request.destination.left(slash);
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd work(::open(request.work.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat working;
    struct stat target;
    if (dir.get() < 0 || work.get() < 0 || ::fstat(work.get(), &working) != 0 ||
        ::fstat(dir.get(), &target) != 0 || working.st_dev != target.st_dev ||
        !S_ISREG(working.st_mode) || working.st_nlink != 1 || folderGivesMore(dir.get()))
        return std::nullopt;
    SaveOutcome saved;
    if (request.replaced) {
        if (!keepWhatItWas(work.get(), request.destination, *request.replaced, saved))
            return failure(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(work.get(), 0666 & ~mask) != 0)
            return failure(errno);
    }
    const timespec times[2] = {request.source.st_atim, request.source.st_mtim};
    if (::futimens(work.get(), times) != 0)
        return failure(errno);
    return ReadyMove{&request, std::move(work), working.st_dev, {}, saved};
}

// Whether one sync of a whole file system may stand for its files' own syncs. It stops doing so
// for good once such a sync was slow: another program's writing on the same disk would make
// every later one wait for that writing too.
std::atomic<bool> gSyncWholeFileSystem{true};
constexpr qint64 SlowWholeSyncMs = 500;
// Fewer files than this are synced each on its own: the file system's sync also writes whatever
// else waits to be written there, which pays only when it stands for many files.
constexpr qsizetype WholeSyncFrom = 8;

// Makes the bytes of every ready working copy last. Where many share a file system, one sync of
// it (and one file's own sync, which flushes the disk's cache after it) stands for theirs; where
// that sync reports an error, each file's own sync tells whose it is.
void syncReady(std::vector<ReadyMove>& ready)
{
    std::vector<dev_t> tried;
    for (const ReadyMove& head : ready) {
        if (!head.failure.isEmpty() ||
            std::find(tried.begin(), tried.end(), head.device) != tried.end())
            continue;
        tried.push_back(head.device);
        const auto sharing = std::count_if(ready.begin(), ready.end(), [&](const ReadyMove& move) {
            return move.device == head.device;
        });
        if (sharing < WholeSyncFrom || !gSyncWholeFileSystem)
            continue;
        QElapsedTimer clock;
        clock.start();
        const bool whole = ::syncfs(head.work.get()) == 0 && ::fsync(head.work.get()) == 0;
        if (clock.elapsed() > SlowWholeSyncMs)
            gSyncWholeFileSystem = false;
        if (whole) {
            for (ReadyMove& move : ready)
                move.synced = move.synced || move.device == head.device;
        }
    }
    for (ReadyMove& move : ready) {
        if (!move.synced && move.failure.isEmpty() && ::fsync(move.work.get()) != 0)
            move.failure = systemError(QStringLiteral("Path/File access error"),
                                       QFile::decodeName(move.request->destination), errno);
    }
}

// Saves a batch of moves: each working copy is made ready, all are synced together, and each is
// then renamed over its destination. A working copy that cannot be moved is copied instead.
void moveBatch(std::vector<MoveRequest>& batch)
{
    const auto finish = [](MoveRequest& request, const SaveOutcome& outcome) {
        request.promise->addResult(outcome);
        request.promise->finish();
    };
    const auto fail = [&](MoveRequest& request, const QString& failure) {
        finish(request, failedWith(failure));
    };
    // A working copy that was copied goes afterwards, as a moved one has.
    const auto copy = [&](MoveRequest& request) {
        WriteOutcome outcome = writeReplacing(request.work, request.destination, request.source,
                                              request.replaced ? &*request.replaced : nullptr);
        if (outcome.failure.isEmpty())
            ::unlink(request.work.constData());
        finish(request, outcome);
    };
    std::vector<ReadyMove> ready;
    for (MoveRequest& request : batch) {
        WriteOutcome outcome;
        if (std::optional<ReadyMove> move = prepareMove(request, outcome))
            ready.push_back(std::move(*move));
        else if (!outcome.failure.isEmpty())
            fail(request, outcome.failure);
        else
            copy(request);
    }
    syncReady(ready);
    for (ReadyMove& move : ready) {
        MoveRequest& request = *move.request;
        if (!move.failure.isEmpty()) {
            fail(request, move.failure);
            continue;
        }
        const int error = putInPlace(request.work, request.destination,
                                     request.replaced ? &*request.replaced : nullptr);
        if (error == 0) {
            // The folder is synced by the caller, once for all its files.
            finish(request, move.saved);
        } else if (error == EXDEV) {
            move.work.close();
            copy(request);
        } else {
            finish(request, placeFailure(request.destination, error));
        }
    }
}

// The writers' threads, a few at a time, since each mostly waits for its disk.
QThreadPool& writers()
{
    struct Writers : QThreadPool
    {
        Writers() { setMaxThreadCount(4); }
    };
    static Writers pool;
    return pool;
}

// Moves wait here to be synced together: a fast run saves many small files a second, and one
// sync for all of them costs little more than one for each. A move waits at most LingerMs for
// company, and not at all once somebody waits for a save.
class MoveQueue
{
public:
    static MoveQueue& instance()
    {
        static MoveQueue queue;
        return queue;
    }

    void add(MoveRequest request)
    {
        const std::lock_guard lock(mMutex);
        if (mPending.empty())
            mFirstArrived = std::chrono::steady_clock::now();
        mPending.push_back(std::move(request));
        if (!mMoving) {
            mMoving = true;
            writers().start([this] { drain(); });
        } else if (mPending.size() >= MaxBatch) {
            mWake.notify_one();
        }
    }

    void hurry()
    {
        const std::lock_guard lock(mMutex);
        if (mPending.empty())
            return;
        mHurried = true;
        mWake.notify_one();
    }

private:
    void drain()
    {
        std::unique_lock lock(mMutex);
        for (;;) {
            mWake.wait_until(lock, mFirstArrived + std::chrono::milliseconds(LingerMs),
                             [this] { return mHurried || mPending.size() >= MaxBatch; });
            std::vector<MoveRequest> batch;
            batch.swap(mPending);
            lock.unlock();
            moveBatch(batch);
            lock.lock();
            if (mPending.empty()) {
                mHurried = false;
                mMoving = false;
                return;
            }
        }
    }

    static constexpr int LingerMs = 100;
    static constexpr size_t MaxBatch = 64;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::vector<MoveRequest> mPending;
    std::chrono::steady_clock::time_point mFirstArrived;
    bool mMoving = false;
    bool mHurried = false;
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

SaveRefused::SaveRefused(const Refusal& refusal) : Failure(refusal.description), mRefusal(refusal)
{
}

QFuture<SaveOutcome> StartSavingReducedFile(const QString& workCopy, const QString& source,
                                            const QString& destination, bool kept, SaveWay way,
                                            const RunSources* sources, int row)
{
    const QFileInfo working(workCopy);
    // Only a complete working copy may replace anything: a regular, non-empty file.
    if (!working.isFile() || working.size() <= 0)
        throw Failure(QStringLiteral("File not found: ") + workCopy);
    const QByteArray sourcePath = QFile::encodeName(source);
    QByteArray destinationPath = QFile::encodeName(QFileInfo(destination).absoluteFilePath());
    struct stat original;
    if (::stat(sourcePath.constData(), &original) != 0)
        throw Failure(QStringLiteral("File not found: ") + source);
    // A symbolic link stays a link: the file it leads to, found once here, is what is replaced.
    struct stat existing;
    if (::lstat(destinationPath.constData(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        // Every link on the way counts, not only the first: one made during the run at the end
        // of an old one would lead the save as far.
        if (sources) {
            QByteArray hop = destinationPath;
            struct stat link = existing;
            for (int hops = 0; hops < 40 && S_ISLNK(link.st_mode); ++hops) {
                if (const Refusal refused = sources->linkRefusal(destination, link))
                    throw SaveRefused(refused);
                char target[PATH_MAX];
                const ssize_t length = ::readlink(hop.constData(), target, sizeof target - 1);
                if (length < 0)
                    break;
                const QByteArray next(target, length);
                hop = next.startsWith('/') ? next : hop.left(hop.lastIndexOf('/') + 1) + next;
                if (::lstat(hop.constData(), &link) != 0)
                    break;
            }
        }
        char resolved[PATH_MAX];
        if (!::realpath(destinationPath.constData(), resolved))
            throw Failure(
                systemError(QStringLiteral("Path/File access error"), destination, errno));
        destinationPath = resolved;
    }
    const bool replacing = ::stat(destinationPath.constData(), &existing) == 0;
    // The mode bits, not the current user's access: root may write anywhere, but a file that
    // nobody may write is still one that the user marked read-only.
    if (replacing && (!S_ISREG(existing.st_mode) || !(existing.st_mode & 0222)))
        throw Failure(QStringLiteral("Permission denied: ") + destination);
    auto promise = std::make_shared<QPromise<SaveOutcome>>();
    QFuture<SaveOutcome> written = promise->future();
    promise->start();
    // The original itself is never rewritten with its own bytes.
    if (kept && replacing && sameFile(existing, original)) {
        if (way == SaveWay::MoveWorkCopy)
            ::unlink(QFile::encodeName(workCopy).constData());
        promise->addResult(SaveOutcome{});
        promise->finish();
        return written;
    }
    if (replacing && sources) {
        if (const Refusal refused = sources->refusal(row, source, destination, existing))
            throw SaveRefused(refused);
    }
    const QByteArray work = QFile::encodeName(workCopy);
    const std::optional<struct stat> before =
        replacing ? std::optional<struct stat>(existing) : std::nullopt;
    if (way == SaveWay::MoveWorkCopy) {
        MoveQueue::instance().add({work, destinationPath, original, before, promise});
        return written;
    }
    writers().start([=] {
        promise->addResult(
            writeReplacing(work, destinationPath, original, before ? &*before : nullptr));
        promise->finish();
    });
    return written;
}

SaveOutcome SaveReducedFile(const QString& workCopy, const QString& source,
                            const QString& destination, bool kept, SaveWay way,
                            const RunSources* sources, int row)
{
    // The window is served while the bytes go to the disk. A close that ends the program
    // half-way leaves the destination as it was.
    SaveOutcome outcome =
        AwaitSave(StartSavingReducedFile(workCopy, source, destination, kept, way, sources, row));
    if (outcome.refused)
        throw SaveRefused(outcome.refused);
    if (!outcome.failure.isEmpty())
        throw Failure(outcome.failure);
    return outcome;
}

SaveOutcome AwaitSave(const QFuture<SaveOutcome>& saved)
{
    if (!saved.isFinished()) {
        MoveQueue::instance().hurry();
        QEventLoop loop;
        QFutureWatcher<SaveOutcome> watcher;
        QObject::connect(&watcher, &QFutureWatcher<SaveOutcome>::finished, &loop,
                         &QEventLoop::quit);
        watcher.setFuture(saved);
        if (!saved.isFinished())
            loop.exec();
    }
    return saved.result();
}

void SyncFolder(const QString& folder)
{
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    ::fsync(dir);
    ::close(dir);
}
