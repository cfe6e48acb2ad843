#pragma once

#include <QString>
#include <QtGlobal>

// The size of a file in bytes, or 0 when it cannot be opened for reading.
qint64 FileSize2(const QString& path);
// The display text of a size: "1,023 Bytes", "2 KB", "1.5 MB", "2. GB"; empty for 1 byte or less.
QString FormatFileSize(qint64 size);
// A number of bytes as a limit names it: "100 KB", "10 MB", or "1500 bytes" when it is not a
// whole number of either.
QString BytesText(qint64 bytes);
