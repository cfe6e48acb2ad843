#pragma once

#include <QString>
#include <QStringList>

#include <optional>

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
};

// The installed converter: VELMORA_CONVERT when set, otherwise ImageMagick's "magick" or
// "convert" on PATH. Empty when none is there.
QString FindConverter(Platform& platform);

// Starts a child and waits for its end while the event loop keeps running. With a display, every
// poll (100 ms) counts, and after five seconds the display tells how long the wait has lasted.
class ConverterRunner
{
public:
    static constexpr int PollIntervalMs = 100;
    static constexpr int StartFailureBase = -2147221504;

    virtual ~ConverterRunner() = default;

    // The child's exit status, or StartFailureBase plus an error number when it could not start.
    virtual int run(const ChildCommand& command, std::optional<int> windowStyle = {},
                    ProgressSink* display = nullptr, const QString& caption = {},
                    int startValue = 0, int count = 1);

    // Show states 0 to 6 are kept; anything else becomes 6 (minimized without focus).
    static int SettleWindowStyle(std::optional<int> windowStyle);
    // What the display shows after the given poll of a wait.
    static void ShowPoll(ProgressSink& display, const QString& caption, int poll, int startValue,
                         int count);
};

// Rounds an exact half to the even neighbour, as the progress arithmetic does.
int RoundHalfEven(double value);
