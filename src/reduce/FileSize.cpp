#include "reduce/FileSize.h"

#include <QFile>
#include <QLocale>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

qint64 FileSize2(const QString& path)
{
    // Only a regular file is opened: a FIFO or a device in the list is never touched, so it can
    // neither block the window nor notice that someone looked. The open does not wait either,
    // in case a FIFO took the file's place a moment ago.
    const QByteArray native = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular ? static_cast<qint64>(status.st_size) : 0;
}

namespace {
constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * KB;
constexpr qint64 GB = 1024 * MB;

// Whole digits grouped in thousands; an empty text for 0, as the "#,###" pattern writes it.
QString groupedWhole(quint64 whole)
{
    if (whole == 0)
        return {};
    const QString group = QLocale().groupSeparator();
    QString digits = QString::number(whole);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, group);
    return digits;
}

// "#,###": rounded to a whole number, an exact half away from zero.
QString wholePattern(double value)
{
    return groupedWhole(static_cast<quint64>(std::round(value)));
}

// "#,###.##": the decimal separator is always written, the fraction keeps no trailing zeros.
QString twoDecimalPattern(double value)
{
    const auto hundredths = static_cast<quint64>(std::round(value * 100.0));
    QString text = groupedWhole(hundredths / 100) + QLocale().decimalPoint();
    const quint64 fraction = hundredths % 100;
    if (fraction != 0) {
        text += QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
        if (text.endsWith(QLatin1Char('0')))
            text.chop(1);
    }
    return text;
}
} // namespace

QString FormatFileSize(qint64 size)
{
    const auto x = static_cast<double>(size);
    if (size > 1 && size < KB)
        return wholePattern(x) + QStringLiteral(" Bytes");
    if (size >= KB && size < MB)
        return wholePattern(x / KB) + QStringLiteral(" KB");
    if (size >= MB && size < GB)
        return twoDecimalPattern(x / MB) + QStringLiteral(" MB");
    if (size >= GB)
        return twoDecimalPattern(x / GB) + QStringLiteral(" GB");
    return {};
}

QString BytesText(qint64 bytes)
{
    if (bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MB").arg(bytes >> 20);
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}
