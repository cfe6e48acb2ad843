#pragma once

#include <QElapsedTimer>
#include <QTimer>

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
        mTimer.start();
    }
    // The longest gap in milliseconds, counting the stretch up to this call.
    double stop()
    {
        mLongestNs = std::max(mLongestNs, mClock.nsecsElapsed() - mLastNs);
        mTimer.stop();
        return static_cast<double>(mLongestNs) / 1e6;
    }

private:
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastNs = 0;
    qint64 mLongestNs = 0;
};
