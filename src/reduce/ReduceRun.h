#pragma once

#include "reduce/WorkerProtocol.h"

#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <sys/stat.h>

class ConverterChild;
class ErrorTrap;
class ConverterRunner;
class InputList;
class WorkFolder;
struct Platform;
struct ProgressSink;

enum class MousePointer
{
    Default = 0,
    Arrow = 1,
    Hourglass = 11,
    Custom = 99
};

// What a run writes into the results window: rows of its list and the working copies in
// `mColFiles`, entry k belonging to row k.
struct ResultsSink
{
    virtual ~ResultsSink() = default;
    virtual void clearRows() = 0;
    virtual void newColFiles() = 0;
    // Adds a row and returns its index.
    virtual int addRow(const QString& text) = 0;
    virtual void setSubItem(int row, int column, const QString& text) = 0;
    // The bytes that a size column's text stands for (1 before, 2 after), for sorting by size.
    virtual void setSizeBytes(int /*row*/, int /*column*/, qint64 /*bytes*/) {}
    // What the converter said about a row that failed, shown over its "Fail to reduce".
    virtual void setFailureDetail(int row, const QString& detail) = 0;
    // A row whose working copy is the original's bytes, since the reduced file was not smaller;
    // the detail says so over its size.
    virtual void setKept(int row, const QString& detail) = 0;
    virtual void appendColFile(const QString& path) = 0;
    // The quality that the row's converter was given.
    virtual void setQuality(int /*row*/, int /*quality*/) {}
    // The quality that the row's converter chose for the same look, and the score its output
    // reached; quality 0 when no quality below 100 looked the same and the original was kept.
    virtual void setLook(int /*row*/, int /*quality*/, double /*score*/) {}
    // What the row's output was asked to fit, whether or not it came out: a copy made again
    // after the run fits the same.
    virtual void setFit(int /*row*/, const WorkerProtocol::Fit& /*fit*/) {}
    // What was done to the row's output to make it fit (FitNote), and its sides.
    virtual void setFitted(int /*row*/, const QString& /*note*/, int /*width*/, int /*height*/) {}
    // The file that the row's converter reads, as it was when the converter started: its saves
    // must not replace it once it has changed, nor may another row's.
    virtual void setSourceRead(int /*row*/, const QString& /*source*/, const struct stat& /*read*/)
    {
    }
    // A file that is a source of the run, known from the run's start: however the run ends, no
    // save of another file's result replaces it.
    virtual void addSource(const QString& /*source*/, const struct stat& /*status*/) {}
    // The run's private folder, which holds the working copies: the results window keeps it
    // until the working copies go, and a folder it held before is removed.
    virtual void adoptWorkFolder(std::shared_ptr<WorkFolder> folder) = 0;
    virtual void showModeless() = 0;
};

// Which converter takes the WebP stills: our own (velmora-encode, the same bytes as ImageMagick
// without its start-up, one worker per converter folder), or ImageMagick, as every picture that
// is not WebP is. The setting's key and the batch program's option name them by these words.
enum class StillConverter
{
    Builtin,
    ImageMagick
};
inline const QString StillConverterKey = QStringLiteral("Converter");
inline const QString BuiltinName = QStringLiteral("builtin");
inline const QString ImageMagickName = QStringLiteral("imagemagick");
// The converter of WebP stills that the setting names; a value it does not know leaves our own.
inline StillConverter ChosenStillConverter(const QString& setting)
{
    return setting == ImageMagickName ? StillConverter::ImageMagick : StillConverter::Builtin;
}

// The setting that keeps the main window's "Smallest file that looks the same": "1" checked.
inline const QString SameLookKey = QStringLiteral("SameLook");
// The target of "the smallest file that looks the same": no visible difference.
inline constexpr double SameLookTarget = 0.99;
// Why a row chosen for the look kept its original: nothing smaller reached the target.
inline const QString NothingSmallerLooksTheSame =
    QStringLiteral("Kept the original: no smaller file looks the same.");
// What a row chosen for the look says of its quality.
inline const QString ChosenForTheLook =
    QStringLiteral("Quality used: %1, chosen for the same look");

// What a run needs of the main window.
struct ReduceHost
{
    virtual ~ReduceHost() = default;
    virtual StillConverter stillConverter() const { return StillConverter::Builtin; }
    virtual int sliderValue() const = 0;
    // Above 0: every file gets the lowest quality, from sliderValue() up, whose output scores at
    // least this against its original.
    virtual double lookTarget() const { return 0; }
    // What every file's output must fit besides its quality.
    virtual WorkerProtocol::Fit fit() const { return {}; }
    virtual ProgressSink& progressDisplay() = 0;
    virtual void setMousePointer(MousePointer pointer) = 0;
    virtual void hideWindow() = 0;
    // The results window, created (and loaded) on first use.
    virtual ResultsSink& resultsWindow() = 0;
};

inline const QString FailToReduce = QStringLiteral("Fail to reduce");
inline const QString NoFilesAdded = QStringLiteral("No files added.");
inline const QString ProgressBarIdleText = QStringLiteral("Progress Bar");
inline const QString NotAFileToReduce = QStringLiteral("Not a file that can be reduced.");
inline const QString StoppedBeforeReduced = QStringLiteral("Stopped before this file was reduced.");
// Why a name that the file system holds in bytes that are not UTF-8 cannot be reduced.
inline const QString UndecodableName = QStringLiteral(
    "\nIts name is not valid UTF-8: the name shown is not the file's own name, and no other "
    "file may be read in its place. Rename the file and add it again.");
inline const QString ConverterMissing =
    QStringLiteral("ImageMagick was not found. Install the imagemagick package.");

// Why a source that cannot be opened as a regular file is refused, from the error of its look
// (status null) or what the look found.
QString SourceRefusal(int error, const struct stat* status);

// How many converters a run keeps going at once: VELMORA_JOBS when it is a whole number of at
// least 1, up to four per core; otherwise one per core, but no more than one per 512 MiB of
// available memory (a 24-megapixel WebP takes about 380 MB in one converter), and at least one.
int ConverterJobs(Platform& platform);
// The same from the setting's text, the number of cores and the available memory in bytes
// (0 or less when unknown).
int ConverterJobsFor(const QString& chosen, int cores, qint64 availableBytes);
// The most converters a run keeps going at once: four per core.
int MaxConverterJobs(int cores);
// What to tell the user when VELMORA_JOBS is set but not a whole number from 1 to
// MaxConverterJobs: the value given and how many converters run instead. Empty when it is unset
// or fine.
QString ConverterJobsWarning(Platform& platform);

// "Start Reducing": converts every listed file into a fresh working copy in a private folder
// inside the temporary folder and hands the sizes before and after to the results window.
// Up to ConverterJobs() converters run at once; everything the user sees keeps list order.
class ReduceRun
{
public:
    ReduceRun(Platform& platform, ReduceHost& host, const InputList& list, ConverterRunner& runner,
              QString applicationTitle);
    ~ReduceRun();

    void PushButton2_Click();
    bool isReducing() const { return mReducing; }
    // Ends a run under way at once: every converter is killed and no further one starts. The
    // working copies made so far stay for whoever holds the run's folder, to save or remove.
    void abort();
    // Stops a run under way at the user's word: no further converter starts, the running ones
    // are killed, and every row not finished fails with StoppedBeforeReduced and loses its
    // working copy. The run then ends as any run does, with its results.
    void stop();

    // The working copy's extension: the text after the last "." of the file name, or nothing.
    static QString SourceExtension(const QString& source);

private:
    struct Job;
    struct Slot;

    void startNext(ErrorTrap& trap);
    int takeSlot();
    void clearSlots();
    bool prepareInput(Job& job);
    void releaseSlot(Job& job);
    void collectOutput(Job& job);
    void fillAhead(ErrorTrap& trap);
    bool finishJob(Job& job, QString& detail, bool& kept);
    void checkFinished(const std::shared_ptr<Job>& job);
    bool nameTaken(const Job& job) const;
    QString temporaryFailure(int error) const;
    qint64 sourceSize(int position, const QString& source) const;

    Platform& mPlatform;
    ReduceHost& mHost;
    const InputList& mList;
    ConverterRunner& mRunner;
    QString mApplicationTitle;
    bool mReducing = false;
    bool mAborted = false;
    bool mStopped = false;
    // A row is being named: no other row may start meanwhile.
    bool mNaming = false;

    // The state of the run under way.
    QString mConverter;
    QString mAnimationConverter;
    // Our own converter of WebP stills; empty when ImageMagick takes them.
    QString mStillConverter;
    QString mQuotedConverter;
    std::shared_ptr<WorkFolder> mFolder;
    QList<std::shared_ptr<Job>> mJobs;
    QList<Slot> mSlots;
    // The names ("zelkor" and eight digits) given in this run: a converter ahead of its row has
    // not written its files yet, and every file of a row begins with its name.
    QSet<QString> mTakenNames;
    int mTotal = 0;
    // Rows decided so far: converters run at most this many rows ahead of them, so that a run
    // over a huge list holds only a few rows' converters and working copies at a time, however
    // much faster the converters are than the rows' turns.
    int mDecided = 0;
    static constexpr int RowsAheadPerConverter = 4;
    int mMaxJobs = 1;
    int mThreadsPerJob = 1;
    // The converters' allocator settings: the user's own, if any, after ours. They ask for huge
    // pages, which pay only where a converter's buffers span many of them; a small picture's
    // converter would only clear more memory than it uses.
    QString mMallocTunables;
    static constexpr qint64 HugePagesFromPixels = 1'000'000;
};
