#pragma once

#include <QString>

// True when the path names an existing folder; false for anything else, never a failure.
bool IsFolder(const QString& path);
