#pragma once

#include "core/ErrorTrap.h"
#include "reduce/RunSources.h"

#include <QFuture>
#include <QString>
#include <QStringList>

// The name a reduced file is saved under: "a.webp" gives "a-reduced.webp" with the suffix and
// "a.webp" without it. A name without a dot has no output name and is a failure.
// A JPEG, PNG or GIF ("photo.jpg") gives a WebP name ("photo-reduced.webp", "photo.webp").
QString OutputFileName(const QString& inputPath, bool withSuffix);
// The name ends in .jpg, .jpeg, .png or .gif, in any letter case: its result is a WebP file of
// another name, and the original is never replaced.
bool IsOtherPictureName(const QString& path);

// The user's desktop folder with a trailing separator, or when it does not exist the pictures
// folder, or else the home folder; a failure when none of them exists.
QString DesktopFolder();

// Writes a row's working copy to the destination, whole or not at all: every byte is written,
// checked and synced into a new file beside the destination, which then takes the
// destination's place in one rename. The file carries the source's modification time; one that
// replaces a file stays the same file to its owner: it keeps that file's owner and group where
// the user may set them, its mode bits and its extended attributes (its access list among them);
// what cannot be kept is told in the outcome's notes. A destination that is a symbolic link is
// resolved once, and the file it leads to is replaced; the link stays. A kept row whose
// destination is its source itself leaves the source alone. A missing or empty working copy, a
// read-only destination, a folder that takes no new file, a full disk or any other error is a
// failure that leaves the destination as it was. With the run's sources, a destination that is
// another source of the run, or that changed since the run read it (RunSources::refusal), is a
// failure too, and a destination that appears or changes while the file is written is never
// replaced. The window is served while the bytes go to the disk.
// With MoveWorkCopy, a working copy that is not needed afterwards becomes the destination
// itself where it can (the same file system, a folder that would give a new file no access list
// or label of its own), synced before its rename; otherwise it is copied as above. Either way
// the working copy is gone once the save succeeds. Moves started close together are synced
// together, so one may wait a moment for others unless somebody waits for it (AwaitSave). A
// moved file is whole under its name at once; the caller makes the name itself last with
// SyncFolder once its files are saved.
enum class SaveWay
{
    CopyWorkCopy,
    MoveWorkCopy,
};

// What became of one save.
struct SaveOutcome
{
    // Why nothing was saved; empty once saved.
    QString failure;
    // What the user should know of a save that succeeded: what the file could not keep of the
    // one it replaced, and other names that still show the old picture.
    QStringList notes;
    // The replaced file's other hard links, which keep the old picture.
    int otherLinks = 0;
    // Set when the save was refused to protect a file (failure has its description): nothing
    // went wrong.
    Refusal refused;
};

// A save refused to protect a file: its description is the failure, and nothing was written.
class SaveRefused : public Failure
{
public:
    explicit SaveRefused(const Refusal& refusal);
    const Refusal& refusal() const { return mRefusal; }

private:
    Refusal mRefusal;
};

// Saves row `row` of a run whose sources are `sources` (none: no file is protected as a source).
// A failure is thrown; the notes of a save that succeeded are returned.
SaveOutcome SaveReducedFile(const QString& workCopy, const QString& source,
                            const QString& destination, bool kept,
                            SaveWay way = SaveWay::CopyWorkCopy,
                            const RunSources* sources = nullptr, int row = -1);

// The same, started off the calling thread: the checks that need no writing are made at once
// (a failure among them is thrown), and the future gives the outcome.
QFuture<SaveOutcome> StartSavingReducedFile(const QString& workCopy, const QString& source,
                                            const QString& destination, bool kept, SaveWay way,
                                            const RunSources* sources = nullptr, int row = -1);

// The outcome of a save started as above; the calling thread's events are served meanwhile.
SaveOutcome AwaitSave(const QFuture<SaveOutcome>& saved);

// Makes what happened to the names in a folder last: its entries go to the disk.
void SyncFolder(const QString& folder);
