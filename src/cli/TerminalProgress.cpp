/*
 * Draws the progress line with a carriage return and an erase-to-end escape, limited in rate by a
 * timer started at construction.
 */
#include "cli/TerminalProgress.h"

#include "cli/BatchReport.h"

#include <QString>
#include <cmath>

namespace {
// A line redrawn more often than this only costs time; nobody reads it faster.
constexpr qint64 RedrawIntervalNs = 100'000'000;
} // namespace

TerminalProgress::TerminalProgress(std::FILE* stream, bool enabled)
    : mStream(stream), mEnabled(enabled)
{
    mSinceStart.start();
}

QString TerminalProgress::TimeText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("--:--");
    const qint64 whole = std::llround(seconds);
    // 3725 seconds give "1:02:05"; below an hour only minutes and seconds show.
    if (whole >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void TerminalProgress::update(int done, int total, qint64 savedBytes, bool force)
{
    if (!mEnabled)
        return;
    const qint64 now = mSinceStart.nsecsElapsed();
    // mLastDrawNs starts at -1, so the first call always draws; force skips the rate limit.
    if (!force && mLastDrawNs >= 0 && now - mLastDrawNs < RedrawIntervalNs)
        return;
    mLastDrawNs = now;
    const double elapsed = now / 1e9;
    // Time left scales the mean time per file: with 4 of 10 done after 10 s, it gives 15 s. With
    // nothing done it is -1, shown as "--:--".
    const double left = done > 0 ? elapsed / done * (total - done) : -1;
    // Multiplying in 64 bits avoids overflow; with no files the line shows 100%.
    const int percent = total > 0 ? static_cast<int>(100ll * done / total) : 100;
    const QString line = QStringLiteral("\r%1/%2  %3%  %4 saved  %5 left\x1b[K")
                             .arg(done)
                             .arg(total)
                             .arg(percent)
                             .arg(ReadableSize(savedBytes))
                             .arg(TimeText(left));
    std::fputs(line.toLocal8Bit().constData(), mStream);
    std::fflush(mStream);
    mShown = true;
}

void TerminalProgress::clear()
{
    if (!mShown)
        return;
    std::fputs("\r\x1b[K", mStream);
    std::fflush(mStream);
    mShown = false;
}
