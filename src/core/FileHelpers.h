#pragma once

#include <QString>

struct Platform;

// Lets the windows repaint and handle input while long work runs on the user-interface thread.
void YieldToEventLoop();

// True for any existing entry, folders included, links followed: a link whose target has gone
// counts as missing.
bool FileExists(const QString& path);
// True only for an existing regular file.
bool IsExistingNormalFile(const QString& path);
// The text after the last separator; the whole path if it has none.
QString FileNameFromPath(const QString& path);
// The path of `name` in `folder`, with one separator between them however the folder ends.
QString PathInFolder(const QString& folder, const QString& name);
// Removes a file, read-only or not. Never fails: a file that cannot go stays, silently.
void RemoveFile(const QString& path);

// The environment variable TEMP when set and not empty, otherwise the system's temporary folder;
// always an absolute path.
QString TempFolder(Platform& platform);
