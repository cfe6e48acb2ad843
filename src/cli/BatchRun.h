#pragma once

#include "cli/BatchReport.h"
#include "cli/CliOptions.h"
#include "filelist/FolderScan.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"
#include "reduce/RunSources.h"
#include "results/Saving.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

class CliPlatform;
class TerminalProgress;

// The sources that the inputs name, in order: files as they are, folders searched with their
// sub-folders for *.webp as "Add All WebP File(s) In Folder" searches them, and for "-" the
// NUL-separated paths that readStandardInput returns. Relative paths count from the current
// folder. Folder paths are limited by the system, not by the window's 260 characters; a folder
// that cannot be listed and a name that cannot be passed on are given to `skipped`; the folder
// `outputFolder` (where results go) is never searched. With `allPictures` folders are searched
// for JPEG, PNG and GIF files as well.
QStringList CollectSources(Platform& platform, const QStringList& inputs,
                           const std::function<QByteArray()>& readStandardInput,
                           const FolderScan::SkipReceiver& skipped = {},
                           const QString& outputFolder = {}, bool allPictures = false);

// One batch run: the same reduce run as the window's, with this object in the place of the main
// window, its results window and its progress bar. Each file is saved and reported as soon as
// its row is decided.
class BatchRun : private ReduceHost, private ResultsSink, private ProgressSink
{
public:
    BatchRun(CliPlatform& platform, const CliOptions& options, BatchReport& report,
             TerminalProgress& progress);
    ~BatchRun() override;

    // Reduces, saves and reports every source; returns the exit status.
    int run(const QStringList& sources);
    // Ctrl-C or SIGTERM: no converter starts any more and the running ones are killed. The
    // files already converted are still saved, each whole or not at all; then the private
    // folder goes and run() returns 130.
    void interrupt();
    // True from the moment run() is called: a signal then ends the run rather than the program.
    bool hasStarted() const { return mStarted; }
    // Something the search of the folders passed over, with why: reported at once, counted in
    // the summary, and the run ends with 1.
    void noteSkipped(const QString& path, const QString& why);

private:
    struct Planned
    {
        QString source;
        QString destination;
    };
    struct Row
    {
        qint64 bytesBefore = -1;
        QString after;
        QString detail;
        bool decided = false;
        bool kept = false;
        // The quality the converter was given or chose, and the score it reached when it chose.
        int quality = 0;
        std::optional<double> score;
        // What was done to make the output fit.
        QString fitNote;
    };

    // Where each source goes; a source whose destination is taken fails at once.
    void plan(const QStringList& sources);
    void settle(int row);
    void reportSettled(int pending);
    void report(const FileOutcome& outcome);
    void drawProgress(bool force = false);

    // ReduceHost
    int sliderValue() const override { return mOptions.quality; }
    double lookTarget() const override { return mOptions.target; }
    WorkerProtocol::Fit fit() const override { return mOptions.fit; }
    StillConverter stillConverter() const override { return mOptions.converter; }
    ProgressSink& progressDisplay() override { return *this; }
    void setMousePointer(MousePointer) override {}
    void hideWindow() override {}
    ResultsSink& resultsWindow() override { return *this; }

    // ResultsSink
    void clearRows() override { mRows.clear(); }
    void newColFiles() override { mColFiles.clear(); }
    int addRow(const QString& text) override;
    void setSubItem(int row, int column, const QString& text) override;
    void setFailureDetail(int row, const QString& detail) override;
    void setKept(int row, const QString& detail) override;
    void setQuality(int row, int quality) override;
    void setLook(int row, int quality, double score) override;
    void setFitted(int row, const QString& note, int width, int height) override;
    void appendColFile(const QString& path) override { mColFiles.append(path); }
    void setSourceRead(int row, const QString& source, const struct stat& read) override
    {
        mSources.setReadAs(row, source, read);
    }
    void adoptWorkFolder(std::shared_ptr<WorkFolder> folder) override;
    void showModeless() override {}

    // ProgressSink
    QString text() const override { return mProgressText; }
    void setText(const QString& text) override { mProgressText = text; }
    int value() const override { return mProgressValue; }
    void setValue(int value) override;

    CliPlatform& mPlatform;
    const CliOptions& mOptions;
    BatchReport& mReport;
    TerminalProgress& mProgress;
    QString mOutputFolder;
    // The folders that received saved files, synced once at the end.
    QSet<QString> mSavedFolders;
    // Settled files in list order, each with its save under way or done.
    struct Settling
    {
        FileOutcome outcome; // as it stands when the save succeeds
        QFuture<SaveOutcome> saved;
        QString work;
        QString folder;
    };
    QList<Settling> mSettling;
    // Saves under way at once: each mostly waits for the disk, and moves wait for each other to
    // be synced together.
    static constexpr int MaxSaving = 128;

    QList<Planned> mPlanned;
    // Every source named, by identity: no save may replace one but its own.
    RunSources mSources;
    QList<Row> mRows;
    QStringList mColFiles;
    std::shared_ptr<WorkFolder> mWorkFolder;
    int mSettled = 0;
    ReduceRun* mRun = nullptr;
    bool mInterrupted = false;
    bool mStarted = false;

    BatchSummary mSummary;
    int mTotal = 0;
    QString mProgressText;
    int mProgressValue = 0;
    QElapsedTimer mClock;
};
