#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a call from the event loop: the handler only writes a byte to a
// pipe, whose reading end the loop watches. While no event loop runs, the pipe's reading end can
// still be polled.
class SignalPipe : public QObject
{
public:
    explicit SignalPipe(std::function<void()> onSignal);
    ~SignalPipe() override;

    // The reading end, readable once a signal came.
    int readEnd() const;
    static bool signalled();

private:
    QSocketNotifier* mNotifier = nullptr;
    std::function<void()> mOnSignal;
};
