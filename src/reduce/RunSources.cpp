/*
 * Decides whether a row's result may be saved over a file that already exists. The run's start
 * time, its sources keyed by file identity with their status change times, the stamp of what each
 * row's converter read, and the files the run itself saved are all kept here. Sources and read
 * stamps must be recorded before refusal() is asked, and noteSaved() after each save, so that the
 * run's own saves never count as new.
 */
#include "reduce/RunSources.h"

// Files whose status change time is later than this instant count as made or changed during the
// run.
RunSources::RunSources()
{
    ::clock_gettime(CLOCK_REALTIME, &mStarted);
}

void RunSources::addSource(const QString& path, const struct stat& status)
{
    mSources.insert(FileIdentity::of(status), {path, status.st_ctim});
}

void RunSources::setReadAs(int row, const QString& path, const struct stat& status)
{
    if (row < 0)
        return;
    // Rows skipped in between get a default stamp, so they are treated the same as rows never
    // recorded.
    if (row >= mReadAs.size())
        mReadAs.resize(row + 1);
    mReadAs[row] = FileStamp::of(status);
    addSource(path, status);
}

void RunSources::noteSaved(const struct stat& status)
{
    // Keyed on the change time as well, so a later change to a saved file makes it count as new
    // again.
    mSaved.insert({FileIdentity::of(status), status.st_ctim.tv_sec, status.st_ctim.tv_nsec});
}

Refusal DestinationChangedRefusal(const QString& destination)
{
    const QString brief = QStringLiteral("the destination ") + ChangedSinceReduced;
    return {brief, brief + QStringLiteral(": ") + destination, true};
}

Refusal RunSources::refusal(int row, const QString& source, const QString& destination,
                            const struct stat& existing) const
{
    const FileIdentity found = FileIdentity::of(existing);
    const FileStamp readAs = row >= 0 && row < mReadAs.size() ? mReadAs[row] : FileStamp{};
    auto named = mSources.constFind(found);
    // The same number, but a file made since: not the source that had it.
    if (named != mSources.constEnd() && !sameTime(named->changed, existing.st_ctim))
        named = mSources.constEnd();
    // With a read stamp, only the file identity decides whether the destination is the row's own
    // source; without one, a recorded source at this identity must also have the same path.
    if (readAs.known() ? readAs.identity == found
                       : named != mSources.constEnd() && named->path == source) {
        if (readAs.known() && !readAs.unchanged(existing)) {
            const QString brief = QStringLiteral("the source ") + ChangedSinceReduced;
            return {brief, brief + QStringLiteral(": ") + source, true};
        }
        return {};
    }
    if (named != mSources.constEnd())
        return {QStringLiteral("it would replace another source of this run"),
                source + QStringLiteral(" would replace ") + named->path +
                    QStringLiteral(", another source of this run; both are left as they are"),
                false};
    // A destination that is no source of the run is refused only if it appeared or changed since
    // the start.
    if (newSinceStart(existing))
        return DestinationChangedRefusal(destination);
    return {};
}

Refusal RunSources::linkRefusal(const QString& destination, const struct stat& link) const
{
    if (newSinceStart(link))
        return DestinationChangedRefusal(destination);
    return {};
}

bool RunSources::newSinceStart(const struct stat& status) const
{
    // The status change time, not the modification time: a file moved or copied into place with
    // its old date is still new here, and a link's own is when it was made.
    const bool newer =
        status.st_ctim.tv_sec > mStarted.tv_sec ||
        (status.st_ctim.tv_sec == mStarted.tv_sec && status.st_ctim.tv_nsec > mStarted.tv_nsec);
    return newer && !mSaved.contains(
                        {FileIdentity::of(status), status.st_ctim.tv_sec, status.st_ctim.tv_nsec});
}
