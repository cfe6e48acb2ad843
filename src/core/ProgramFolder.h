#pragma once

#include <QString>

// The folder that holds the program's own files (samples, skin, pointer images, translations).
// In the build tree they lie beside the executable. An installed program keeps them in the
// architecture-independent data folder, which lies at `installedFromExecutable` relative to the
// executable's folder (for example "../share/velmora" from "/usr/bin"); when that folder exists
// it is the program folder, otherwise the executable's folder is.
QString ProgramFolderFor(const QString& executableFolder, const QString& installedFromExecutable);
