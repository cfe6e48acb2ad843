#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <ctime>
#include <sys/stat.h>
#include <utility>

// A file as the system knows it, whatever path names it.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline size_t qHash(const FileIdentity& identity, size_t seed = 0)
{
    return qHashMulti(seed, quint64(identity.device), quint64(identity.inode));
}

inline bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a file was when the run read it.
struct FileStamp
{
    FileIdentity identity;
    qint64 size = -1;
    timespec modified{};
    // The status change time, which nobody can set back: an edit that puts the size and the
    // modification time back still moves it. A name of the file that a save replaced moves it
    // too, with the count of its names, so it counts only while that count is the same.
    timespec changed{};
    nlink_t links = 0;

    static FileStamp of(const struct stat& status)
    {
        return {FileIdentity::of(status), qint64(status.st_size), status.st_mtim, status.st_ctim,
                status.st_nlink};
    }
    bool known() const { return size >= 0; }
    // The same file with the same size, modification time and status change time.
    bool unchanged(const struct stat& now) const
    {
        return identity == FileIdentity::of(now) && size == qint64(now.st_size) &&
               sameTime(modified, now.st_mtim) &&
               (links != now.st_nlink || sameTime(changed, now.st_ctim));
    }
};

// The sources of one run, so that its saves never destroy a file the user still needs: which
// files are sources (by identity, so a link or another spelling of a path is no way around it),
// what each source was when its converter read it, and when the run began.
// Why a save is refused to protect a file: in words of its own, and with the files it concerns.
struct Refusal
{
    // The reason in a few words, with no path: "the destination changed since it was reduced".
    QString brief;
    // The reason with the files: what an error report or the batch program's line says.
    QString description;
    // The refused file changed while the run had it (rather than being another source).
    bool changed = false;

    explicit operator bool() const { return !description.isEmpty(); }
};

class RunSources
{
public:
    // The run begins now.
    RunSources();

    // A file that is a source of the run, named by `path`.
    void addSource(const QString& path, const struct stat& status);
    // What row `row`'s converter read, when it started; the file is a source of the run.
    void setReadAs(int row, const QString& path, const struct stat& status);
    // A file this program wrote after the run began, which a later save of the same results may
    // replace again.
    void noteSaved(const struct stat& status);

    // Why the result of row `row` (reduced from `source`) must not replace the file `existing`
    // found at `destination`; empty when it may. Another source of the run is never replaced, nor
    // the row's own source once it changed since its converter read it, nor a file that appeared
    // or changed after the run began.
    Refusal refusal(int row, const QString& source, const QString& destination,
                    const struct stat& existing) const;
    // Why a save must not follow the symbolic link `link` (its own status) found at
    // `destination`; empty when it may. Only a link that was there before the run began leads
    // a save elsewhere: one made or turned since could lead it anywhere.
    Refusal linkRefusal(const QString& destination, const struct stat& link) const;

private:
    // The file changed status after the run began, and not by a save of this program.
    bool newSinceStart(const struct stat& status) const;

    struct Saved
    {
        FileIdentity identity;
        qint64 changedSec;
        qint64 changedNsec;
        friend bool operator==(const Saved&, const Saved&) = default;
        friend size_t qHash(const Saved& saved, size_t seed = 0)
        {
            return qHashMulti(seed, saved.identity, saved.changedSec, saved.changedNsec);
        }
    };

    timespec mStarted{};
    // Each source with the first path that named it, and its status change time then: a file
    // that another process made later may get a number that a source had.
    struct Known
    {
        QString path;
        timespec changed{};
    };
    QHash<FileIdentity, Known> mSources;
    QList<FileStamp> mReadAs;
    QSet<Saved> mSaved;
};

// The words of a save that was refused because the file changed while the run had it.
inline const QString ChangedSinceReduced = QStringLiteral("changed since it was reduced");

// A save refused because its destination appeared or changed after the run began.
Refusal DestinationChangedRefusal(const QString& destination);
