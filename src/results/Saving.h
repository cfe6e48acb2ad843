#pragma once

#include <QFuture>
#include <QString>

// The name a reduced file is saved under: "a.webp" gives "a-reduced.webp" with the suffix and
// "a.webp" without it. A name without a dot has no output name and is a failure.
QString OutputFileName(const QString& inputPath, bool withSuffix);

// The user's desktop folder with a trailing separator, or when it does not exist the pictures
// folder, or else the home folder; a failure when none of them exists.
QString DesktopFolder();

// Writes a row's working copy to the destination, whole or not at all: every byte is written,
// checked and synced into a new file beside the destination, which then takes the
// destination's place in one rename. The file carries the source's modification time; one that
// replaces a file keeps that file's mode bits and, where the user may set it, its group. A kept
// row whose destination is its source itself leaves the source alone. A missing or empty
// working copy, a read-only destination, a folder that takes no new file, a full disk or any
// other error is a failure that leaves the destination as it was. The window is served while
// the bytes go to the disk.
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
void SaveReducedFile(const QString& workCopy, const QString& source, const QString& destination,
                     bool kept, SaveWay way = SaveWay::CopyWorkCopy);

// The same, started off the calling thread: the checks that need no writing are made at once
// (a failure among them is thrown), and the future gives the failure's text, empty once saved.
QFuture<QString> StartSavingReducedFile(const QString& workCopy, const QString& source,
                                        const QString& destination, bool kept, SaveWay way);

// The failure's text of a save started as above, empty once saved; the calling thread's events are
// served meanwhile.
QString AwaitSave(const QFuture<QString>& saved);

// Makes what happened to the names in a folder last: its entries go to the disk.
void SyncFolder(const QString& folder);
