#pragma once

#include <QElapsedTimer>
#include <QtGlobal>
#include <cstdio>

// One line on a terminal that updates in place: files done of all, percent, bytes saved so far
// and the time left. It draws nothing when switched off.
class TerminalProgress
{
public:
    TerminalProgress(std::FILE* stream, bool enabled);

    void update(int done, int total, qint64 savedBytes, bool force = false);
    // Wipes the line, so that other output starts at the beginning of an empty one.
    void clear();

    // "1:05" for 65 seconds; "--:--" when nothing is known yet.
    static QString TimeText(double seconds);

private:
    std::FILE* mStream;
    bool mEnabled;
    bool mShown = false;
    QElapsedTimer mSinceStart;
    qint64 mLastDrawNs = -1;
};
