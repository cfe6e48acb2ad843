#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QDeadlineTimer;
class QSocketNotifier;
struct Platform;

// The runner's line to its watchdog, shared with its children: the ends of process groups are
// told in batches, since every message wakes the watchdog.
struct WatchdogLine
{
    int socket = -1;
    QList<int> endedGroups;
    static constexpr int Batch = 32;
    void tellEnded(int group);
    void flush();
};

// The display that tells the user that a long conversion is still under way.
struct ProgressSink
{
    virtual ~ProgressSink() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual int value() const = 0;
    virtual void setValue(int value) = 0;
};

// A child to start: the command line as the user would read it, and the program with its
// arguments as they are handed over. Nothing ever splits the command line again.
struct ChildCommand
{
    QString commandLine;
    QString program;
    QStringList arguments;
    QString workingDirectory;
    // Variables set for the child on top of the program's own environment, as NAME=value.
    QStringList environment;
    // The file that receives the child's error output; empty: it goes nowhere.
    QString errorFile;
    // An open file that receives the child's error output instead, when not -1.
    int errorFd = -1;
    // An open file the child finds as its descriptor 3, when not -1.
    int inputFd = -1;
    // A worker, which converts one file after another: its processor time is limited file by
    // file (ConverterWorker), so only the soft limit is set at its start.
    bool worker = false;
};

// The limits of every child: far above what a real photo needs, far below what a decompression
// bomb would take.
struct ChildLimits
{
    static constexpr quint64 AddressSpaceBytes = 2ull << 30;
    static constexpr quint64 FileSizeBytes = 4ull << 30;
    static constexpr quint64 CpuSeconds = 600;
};

// The installed converter: VELMORA_CONVERT when set, otherwise ImageMagick's "magick" or
// "convert" on PATH. Empty when none is there.
QString FindConverter(Platform& platform);

// What ImageMagick may do in a child: read and write image formats only (no text, drawing,
// script, vector or network formats, no external programs, no list files), within bounded
// scratch space. Written into a run's folder, which the child is pointed at.
QByteArray ConverterPolicy();

// One started child.
class ConverterChild
{
public:
    ConverterChild(const ConverterChild&) = delete;
    ConverterChild& operator=(const ConverterChild&) = delete;
    ~ConverterChild();
    bool isFinished() const { return mFinished; }
    // The exit status once finished: a crash or a kill counts as a failure (-1); a start that
    // failed is ConverterRunner::StartFailureBase plus an error number.
    int status() const { return mStatus; }
    // Kills the child with everything it started, and waits a moment for it to be gone.
    void kill();
    // The signal that ended it, or 0.
    int signal() const { return mSignal; }
    // Why it failed where its own error output cannot say: a file whose worker ended under it.
    const QString& detail() const { return mDetail; }
    // Above 0 when it was ended because it made no progress: it used no processor time for
    // this many seconds while it was waited for.
    int stalledSeconds() const { return mStalledSeconds; }

private:
    friend class ConverterRunner;
    friend class ConverterWorker;
    ConverterChild() = default;
    bool started() const { return mPidFd >= 0; }
    void signalKill();
    // True when the child is gone before the deadline.
    bool waitGone(const QDeadlineTimer& deadline);
    // Collects the child once it has ended: kills what it left in its process group, tells the
    // watchdog, notes the status and runs the callbacks, which may let go of the child. False
    // while it still runs.
    bool collect();
    // Notes the end and runs the callbacks, which may let go of the child.
    void finish(int status);

    int mPid = -1;
    // The child's process file descriptor: readable once it has ended.
    int mPidFd = -1;
    std::shared_ptr<WatchdogLine> mWatchdog;
    bool mFinished = false;
    int mStatus = 0;
    int mSignal = 0;
    int mStalledSeconds = 0;
    QString mDetail;
    // For a file on a worker, which has no process of its own: the worker's process, which a
    // kill of the file kills.
    std::weak_ptr<ConverterChild> mCarrier;
    std::function<void()> mOnFinished;
    // Wakes a wait for this child.
    std::function<void()> mWaiter;
};

// The fields of a process's /proc/PID/stat after its name (which may hold blanks itself): the
// state is the first, the process group the third, the user and system times the 12th and 13th,
// those of the children it waited for the 14th and 15th. Empty when it cannot be read.
QList<QByteArray> ProcessStatFields(int pid);

// Starts children and waits for their end while the event loop keeps running. With a display,
// every poll (100 ms) of a wait counts, and after five seconds the display tells how long the
// wait has lasted.
class ConverterRunner
{
public:
    static constexpr int PollIntervalMs = 100;
    static constexpr int StartFailureBase = -2147221504;
    // How long a kill waits for its children to be gone: closing never waits longer.
    static constexpr int KillWaitMs = 1000;

    ConverterRunner();
    ConverterRunner(const ConverterRunner&) = delete;
    ConverterRunner& operator=(const ConverterRunner&) = delete;
    virtual ~ConverterRunner();

    // Starts the child with the limits above; onFinished runs (from the event loop) when it ends.
    virtual std::shared_ptr<ConverterChild> start(const ChildCommand& command,
                                                  std::function<void()> onFinished = {});
    // Waits for the child's end; returns its status. A child that never started returns at once
    // and leaves the display alone.
    int wait(ConverterChild& child, ProgressSink* display = nullptr, const QString& caption = {},
             int startValue = 0, int count = 1);
    // Starts and waits: the child's exit status, or StartFailureBase plus an error number. The
    // window style, a show state, has no meaning for a child without windows.
    int run(const ChildCommand& command, std::optional<int> windowStyle = {},
            ProgressSink* display = nullptr, const QString& caption = {}, int startValue = 0,
            int count = 1);
    // Kills every child that is still running and waits for each to be gone, together no
    // longer than KillWaitMs.
    void killAll();
    int running() const;
    // A child waited for whose processes use no processor time for this long is ended as
    // stalled: stopped, or blocked on a pipe or a dead network mount, it would hold the wait for
    // ever. 0 turns this off.
    static constexpr int DefaultStallMs = 60000;
    void setStallLimit(int milliseconds) { mStallMs = milliseconds; }

    // What the display shows after the given poll of a wait.
    static void ShowPoll(ProgressSink& display, const QString& caption, int poll, int startValue,
                         int count);

private:
    void startWatchdog();
    void watchEnd(int pidFd);
    void serveEnd();
    // The program's own environment without the variables given, then those.
    QList<QByteArray> environmentWith(const QStringList& variables);
    QList<QByteArray> composeEnvironment(const QStringList& variables);

    int mStallMs = DefaultStallMs;
    QList<std::weak_ptr<ConverterChild>> mChildren;
    // The program's own environment, read once: reading it anew costs every child a few
    // hundred allocations.
    QByteArrayList mBaseEnvironment;
    bool mBaseEnvironmentRead = false;
    // The last environments made, with the variables they were made with.
    QList<std::pair<QStringList, QList<QByteArray>>> mEnvironments;
    // Where a child runs from its start to its program: it shares the program's memory until
    // then, so only one starts at a time.
    std::unique_ptr<char[]> mChildStack;
    int mNullDevice = -1;
    // The ends of the running children, watched together.
    int mEnds = -1;
    std::unique_ptr<QSocketNotifier> mEndsNotifier;
    // The process that kills the converters' process groups when the program has gone.
    qint64 mWatchdog = -1;
    int mWatchdogSocket = -1;
    std::shared_ptr<WatchdogLine> mWatchdogLine = std::make_shared<WatchdogLine>();
};

// A descriptor that a child's streams cannot replace: the one given when it is above the three
// standard ones, otherwise a copy above them (the one given is closed). -1 stays -1.
int AboveStandardStreams(int fd);

// Rounds an exact half to the even neighbour, as the progress arithmetic does.
int RoundHalfEven(double value);
