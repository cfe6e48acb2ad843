#pragma once

#include "reduce/ReduceRun.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <sys/stat.h>

class ConverterChild;
class ConverterRunner;
class ConverterWorker;
struct ChildCommand;
struct Conversion;
struct Platform;
struct WebpPicture;

// A new copy's pictures, decoded while it is checked.
using MadePicture = QFuture<std::shared_ptr<const WebpPicture>>;

// What one file made again at another quality came to.
struct ReduceAgainResult
{
    // A checked copy now lies at the request's working copy; otherwise the working copy is as it
    // was.
    bool reduced = false;
    // That copy is the original's bytes, since the reduced file was not smaller.
    bool kept = false;
    qint64 workSize = 0;
    // Why it failed, or why the original was kept.
    QString detail;
    int quality = 0;
    // For a target: the quality the converter chose (0: nothing smaller looked the same, and
    // the copy is the original) and the score its output reached; -1 otherwise.
    int chosenQuality = -1;
    double score = 0;
    // The target asked for; 0 for a quality of the user's.
    double target = 0;
    // What was done to make the copy fit (FitNote), and its sides; empty and 0 without a fit.
    QString fitNote;
    int width = 0;
    int height = 0;
    // The copy decoded, when the request asked for it and the copy is the converter's (not kept).
    MadePicture picture;
    // The source as the converter read it, when it was read.
    bool sourceRead = false;
    struct stat read
    {
    };
};

// Makes one file's working copy again, at a quality the user chose after the run, in the
// background: with the converter the run would choose, the same check (verified output, metadata
// carried, never bigger, kept when not smaller), and the same reasons for a failure. The copy
// replaces the working copy only once it passed. A newer request gives up the one under way: its
// converter is killed, and it is never reported.
class ReduceAgain : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString source;
        // The working copy that a passed copy replaces.
        QString work;
        int quality = 0;
        // Above 0: the lowest quality, from `quality` up, whose copy scores at least this.
        double target = 0;
        // What the copy must fit besides its quality, as the run's copies did.
        WorkerProtocol::Fit fit{};
        // The copy is shown as soon as it is made: it is decoded while it is checked.
        bool decode = false;
    };
    using Done = std::function<void(const ReduceAgainResult&)>;

    // The converters work in a folder of their own inside the run's folder.
    ReduceAgain(Platform& platform, ConverterRunner& runner, StillConverter stills,
                QString runFolder);
    ~ReduceAgain() override;

    // `done` runs from the event loop once the copy is decided, unless a newer request or a
    // cancel came first.
    void start(const Request& request, Done done);
    // Gives up the request under way, if any.
    void cancel();
    // Gives up the request under way and ends the converter, with the original it kept decoded.
    void release();
    // Has the converter decode an original that is likely to be made again next (a row that the
    // compare window shows) and keep it, while nothing else is being made: only a WebP still
    // that our own converter takes. A request that comes meanwhile waits for that, and the
    // converter then has the original at hand.
    void prepare(const QString& source);
    bool busy() const { return mPending != nullptr || mWaiting != nullptr; }

private:
    struct Pending;
    struct Waiting
    {
        Request request;
        Done done;
    };

    bool makeFolder(int& error);
    void clearFolder();
    void converterEnded(const std::shared_ptr<Pending>& pending);
    void decodeAlongside(Pending& pending);
    void decide(const std::shared_ptr<Pending>& pending);
    void report(const std::shared_ptr<Pending>& pending, ReduceAgainResult result);
    ChildCommand workerCommand(const QString& program) const;
    void dropWorker();
    void prepared();

    Platform& mPlatform;
    ConverterRunner& mRunner;
    StillConverter mStills;
    QString mRunFolder;
    QString mFolder;
    int mErrorFd = -1;
    std::shared_ptr<ConverterWorker> mWorker;
    // The original last handed to the worker, which it may hold decoded.
    QString mWorkerSource;
    // The worker decoding an original ahead, and the request that waits for it.
    std::shared_ptr<ConverterChild> mPreparing;
    std::unique_ptr<Waiting> mWaiting;
    std::shared_ptr<Pending> mPending;
    // Counts the requests, so that each gets names of its own: a check given up may still be
    // reading its copy.
    int mCount = 0;
};
