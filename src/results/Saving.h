#pragma once

#include <QString>

// The name a reduced file is saved under: "a.webp" gives "a-reduced.webp" with the suffix and
// "a.webp" without it. A name without a dot has no output name and is a failure.
QString OutputFileName(const QString& inputPath, bool withSuffix);

// The user's desktop folder with a trailing separator, or when it does not exist the pictures
// folder, or else the home folder; a failure when none of them exists.
QString DesktopFolder();

// Copies a file over the destination, replacing an existing file. A missing source, or a
// destination that is read-only, is a failure that leaves the destination as it was.
void CopyFileReplacing(const QString& source, const QString& destination);

// Writes the working copy over/at destination whole or not at all (checked writes, fsync, rename),
// with the source's modification time; replacing keeps the old file's mode bits and group. Does
// nothing when `kept` and destination is the source itself. Throws Failure (core/ErrorTrap.h) with
// a description on any error; the destination is then as it was.
void SaveReducedFile(const QString& workCopy, const QString& source, const QString& destination,
                     bool kept);
