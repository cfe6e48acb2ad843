#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
struct Platform;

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
    ~ConverterChild();
    bool isFinished() const { return mFinished; }
    // The exit status once finished: a crash or a kill counts as a failure (-1); a start that
    // failed is ConverterRunner::StartFailureBase plus an error number.
    int status() const { return mStatus; }
    // Kills the child with everything it started, and waits until it is gone.
    void kill();

private:
    friend class ConverterRunner;
    ConverterChild() = default;

    std::unique_ptr<QProcess> mProcess;
    bool mFinished = false;
    int mStatus = 0;
    std::function<void()> mOnFinished;
};

// Starts children and waits for their end while the event loop keeps running. With a display,
// every poll (100 ms) of a wait counts, and after five seconds the display tells how long the
// wait has lasted.
class ConverterRunner
{
public:
    static constexpr int PollIntervalMs = 100;
    static constexpr int StartFailureBase = -2147221504;

    virtual ~ConverterRunner();

    // Starts the child with the limits above; onFinished runs (from the event loop) when it ends.
    virtual std::shared_ptr<ConverterChild> start(const ChildCommand& command,
                                                  std::function<void()> onFinished = {});
    // Waits for the child's end; returns its status. A child that never started returns at once
    // and leaves the display alone.
    int wait(ConverterChild& child, ProgressSink* display = nullptr, const QString& caption = {},
             int startValue = 0, int count = 1);
    // Starts and waits: the child's exit status, or StartFailureBase plus an error number.
    int run(const ChildCommand& command, std::optional<int> windowStyle = {},
            ProgressSink* display = nullptr, const QString& caption = {}, int startValue = 0,
            int count = 1);
    // Kills every child that is still running and waits for each to be gone.
    void killAll();
    int running() const;

    // Show states 0 to 6 are kept; anything else becomes 6 (minimized without focus).
    static int SettleWindowStyle(std::optional<int> windowStyle);
    // What the display shows after the given poll of a wait.
    static void ShowPoll(ProgressSink& display, const QString& caption, int poll, int startValue,
                         int count);

private:
    QList<std::weak_ptr<ConverterChild>> mChildren;
};

// Rounds an exact half to the even neighbour, as the progress arithmetic does.
int RoundHalfEven(double value);
