#pragma once

#include "reduce/ConverterRunner.h"
#include "reduce/WorkerProtocol.h"

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

// The still-picture converter of our own: VELMORA_ENCODE when set, otherwise "velmora-encode"
// beside the program or in the installed program's private folder. Empty when none is there.
QString FindStillConverter(Platform& platform);
// A converter of our own: the program the variable names when it is set, otherwise `name`
// beside the program or at `installed`, relative to the program's folder. Empty when none is
// there.
QString FindOwnConverter(Platform& platform, const QString& variable, const QString& name,
                         const QString& installed);

// What a worker may be given, read from a WebP's header before any work: each side at most the
// format's 16383, and no more pixels than its address-space limit holds, nor than 128 million.
// Empty when the picture fits; otherwise why it does not, with the picture's numbers and the
// limit's. A search for the quality that looks the same takes more.
QString WorkerRefusal(int width, int height, bool alpha, int quality, bool search = false);

// The format's limit a side, and how many pixels ImageMagick and the animation converter are
// given: as many as a converter's memory holds with room to spare (about 16 bytes each).
constexpr int MaxPictureSide = 16383;
constexpr qint64 MaxPicturePixels = 128'000'000;
// Why a picture of this size is too large for a converter whose memory holds `budget` pixels,
// with the picture's numbers and the limit's; empty when it fits.
QString PictureTooLarge(qint64 width, qint64 height, qint64 budget);

// A converter that takes one file after another in one converter folder: it is started once and
// kept, instead of a process per file. Each file is handed over with its source as an open
// descriptor, its quality and its output's name; the worker answers when the file is done. It
// runs under the limits, process group and watchdog of every child, with its processor time
// limited file by file. A worker that crashes, exceeds a limit or is killed fails only the file it
// held, with the reason, and the next file starts a new one.
class ConverterWorker
{
public:
    // The worker's program, folder, environment and error output; the rest is added here.
    ConverterWorker(ConverterRunner& runner, const ChildCommand& command);
    ConverterWorker(const ConverterWorker&) = delete;
    ConverterWorker& operator=(const ConverterWorker&) = delete;
    ~ConverterWorker();

    // Hands one file to the worker, starting one when none runs, without waiting for it. The
    // child returned stands for this file: it finishes with 0 once the output is written, and
    // a kill of it kills the worker. onFinished runs (from the event loop) when it finishes.
    // With a target above 0 the worker chooses the quality, from `quality` up, for that score,
    // and says which beside the output. With an empty output it writes nothing: it only decodes
    // the source, to keep it for the next file. The output is made to `fit` as well.
    std::shared_ptr<ConverterChild> convert(int source, int quality, const QString& output,
                                            std::function<void()> onFinished = {},
                                            double target = 0, const WorkerProtocol::Fit& fit = {});
    bool busy() const;

    // The processor time a file may take, in seconds.
    int cpuSecondsPerFile = ChildLimits::CpuSeconds;
    // For one file at a time: how many cores a file may take, and whether the worker keeps a
    // source decoded for a next request with the very same bytes.
    int threadsPerFile = 1;
    bool keepSource = false;

private:
    bool start(int& error);
    int handOver(int source, const WorkerProtocol::Request& request);
    void stop();
    void readAnswer();
    void ended();
    void finishFile(int status, const QString& detail);

    ConverterRunner& mRunner;
    ChildCommand mCommand;
    std::shared_ptr<ConverterChild> mProcess;
    int mSocket = -1;
    std::unique_ptr<QSocketNotifier> mAnswers;
    // The file the worker holds.
    std::weak_ptr<ConverterChild> mFile;
};
