#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

// Measures the longest stretch in which the event loop served nothing: a 1 ms timer notes how
// long it has been since it last fired.
class StallProbe
{
public:
    StallProbe()
    {
        mTimer.setTimerType(Qt::PreciseTimer);
        mTimer.setInterval(1);
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            const qint64 now = mClock.nsecsElapsed();
            mLongestNs = std::max(mLongestNs, now - mLastNs);
            mLastNs = now;
        });
    }
    void start()
    {
        mLongestNs = 0;
        mClock.start();
        mLastNs = 0;
        mStolenMs = stolenMs();
        mTimer.start();
    }
    // The longest gap in milliseconds, counting the stretch up to this call.
    double stop()
    {
        mLongestNs = std::max(mLongestNs, mClock.nsecsElapsed() - mLastNs);
        mTimer.stop();
        // A virtual machine's host can take its processors away for a while; such a stretch
        // stops everything, the event loop included, and shows here.
        std::fprintf(stderr, "  (the host took %.0f ms of processor time during the round)\n",
                     stolenMs() - mStolenMs);
        return static_cast<double>(mLongestNs) / 1e6;
    }

private:
    // The time the host ran something else while this machine's processors were ready, summed
    // over them (the "steal" column of /proc/stat, in hundredths of a second).
    static double stolenMs()
    {
        QFile stat(QStringLiteral("/proc/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
        return fields.size() > 8 ? fields[8].toDouble() * 10 : 0;
    }

    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastNs = 0;
    qint64 mLongestNs = 0;
    double mStolenMs = 0;
};
