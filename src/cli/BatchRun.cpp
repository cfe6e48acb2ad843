#include "cli/BatchRun.h"

#include "cli/CliPlatform.h"
#include "cli/TerminalProgress.h"
#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "filelist/FolderScan.h"
#include "filelist/InputList.h"
#include "reduce/WorkFolder.h"
#include "results/Saving.h"
#include "webp/WebpFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace {
const QString NoOutputName =
    QStringLiteral("the name has no extension, so it has no name to save under");
const QString DestinationTaken =
    QStringLiteral("another file of this run is saved at the same destination");
const QString DestinationExists =
    QStringLiteral("the destination exists (--overwrite replaces it)");

QString absolutePath(const QString& path)
{
    // Put after the current folder as given and not cleaned: "link/.." need not be ".".
    return QFileInfo(path).isRelative() ? QDir::currentPath() + QLatin1Char('/') + path : path;
}

qint64 sizeOf(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

// The sides of a WebP file as its first bytes give them.
PictureSize sidesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const CanvasHead head = ReadCanvasHead(file.read(32));
    return {int(head.width), int(head.height)};
}
} // namespace

QStringList CollectSources(Platform& platform, const QStringList& inputs,
                           const std::function<QByteArray()>& readStandardInput,
                           const FolderScan::SkipReceiver& skipped, const QString& outputFolder,
                           bool allPictures)
{
    const QString excluded = outputFolder.isEmpty()
                                 ? QString()
                                 : QFileInfo(absolutePath(outputFolder)).canonicalFilePath();
    InputList list;
    for (const QString& input : inputs) {
        if (input == QStringLiteral("-")) {
            const QList<QByteArray> names = readStandardInput().split('\0');
            QStringList paths;
            for (const QByteArray& name : names) {
                if (!name.isEmpty())
                    paths.append(absolutePath(QFile::decodeName(name)));
            }
            list.add(paths);
            continue;
        }
        const QString path = absolutePath(input);
        const int attributes = FileAttributes(path);
        if (attributes >= 0 && (attributes & Attribute::Folder)) {
            ErrorTrap trap(platform, ScanLocation);
            FolderScan scan(platform, list);
            scan.setPathLimit(PATH_MAX);
            scan.reportSkipsTo(skipped);
            scan.exclude(excluded);
            scan.AddFolderTree(path, allPictures ? AllPicturesPattern : QStringLiteral("*.webp"),
                               &trap);
        } else {
            list.add(path);
        }
    }
    QStringList sources;
    sources.reserve(list.count());
    for (int position = 1; position <= list.count(); ++position)
        sources.append(list.textAt(position));
    return sources;
}

BatchRun::BatchRun(CliPlatform& platform, const CliOptions& options, BatchReport& report,
                   TerminalProgress& progress)
    : mPlatform(platform), mOptions(options), mReport(report), mProgress(progress)
{
}

BatchRun::~BatchRun() = default;

void BatchRun::interrupt()
{
    const bool again = std::exchange(mInterrupted, true);
    if (!mRun)
        return;
    // The converters end at once, but every file already converted, in whatever order they
    // finished, is still checked, saved and reported; the others fail as stopped. A second
    // interrupt ends the run without waiting for those checks.
    if (mRun->isReducing() && !again)
        mRun->stop();
    else
        mRun->abort();
}

void BatchRun::noteSkipped(const QString& path, const QString& why)
{
    ++mSummary.skipped;
    mProgress.clear();
    mReport.skipped(path, why);
}

void BatchRun::report(const FileOutcome& outcome)
{
    ++mSummary.files;
    switch (outcome.status) {
    case FileStatus::Reduced:
        ++mSummary.reduced;
        mSummary.bytesSaved += outcome.bytesBefore - outcome.bytesAfter;
        break;
    case FileStatus::Kept:
        ++mSummary.kept;
        break;
    case FileStatus::Failed:
        ++mSummary.failed;
        break;
    }
    mProgress.clear();
    mReport.file(outcome);
    drawProgress(true);
}

void BatchRun::drawProgress(bool force)
{
    mProgress.update(mSummary.files, mTotal, mSummary.bytesSaved, force);
}

void BatchRun::plan(const QStringList& sources)
{
    // Every source is known before the first save, whatever its fate: none may be replaced by
    // another's result.
    QList<std::optional<FileIdentity>> identities;
    identities.reserve(sources.size());
    for (const QString& source : sources) {
        struct stat status;
        if (::stat(QFile::encodeName(source).constData(), &status) == 0) {
            mSources.addSource(source, status);
            identities.append(FileIdentity::of(status));
        } else {
            identities.append(std::nullopt);
        }
    }
    // A destination that exists is known by identity, so another spelling of its path or a
    // link to it is no second destination.
    QSet<QString> destinations;
    QSet<FileIdentity> existingDestinations;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString& source = sources[i];
        FileOutcome refused;
        refused.source = source;
        refused.quality = mOptions.quality;
        QString destination;
        if (mOptions.mode == OutputMode::Folder) {
            try {
                destination =
                    PathInFolder(mOutputFolder, OutputFileName(source, !mOptions.sameName));
            } catch (const Failure&) {
                refused.reason = NoOutputName;
            }
        } else if (mOptions.mode == OutputMode::Replace) {
            // A picture of another format is never replaced: its WebP goes beside it.
            destination = source;
            if (IsOtherPictureName(source)) {
                destination = PathInFolder(QFileInfo(source).path(), OutputFileName(source, false));
            }
        }
        refused.destination = destination;
        if (refused.reason.isEmpty() && !destination.isEmpty()) {
            const QString key = QDir::cleanPath(destination);
            struct stat existing;
            const bool exists = ::stat(QFile::encodeName(destination).constData(), &existing) == 0;
            const FileIdentity identity = exists ? FileIdentity::of(existing) : FileIdentity{};
            if (destinations.contains(key) || (exists && existingDestinations.contains(identity)))
                refused.reason = DestinationTaken;
            else if (!mOptions.overwrite && exists && identities[i] != identity)
                refused.reason = DestinationExists;
            destinations.insert(key);
            if (exists)
                existingDestinations.insert(identity);
        }
        if (refused.reason.isEmpty()) {
            mPlanned.append({source, destination});
        } else {
            refused.bytesBefore = sizeOf(source);
            report(refused);
        }
    }
}

int BatchRun::run(const QStringList& sources)
{
    mStarted = true;
    mClock.start();
    mTotal = static_cast<int>(sources.size());
    mSummary.dryRun = mOptions.dryRun;
    if (mOptions.mode == OutputMode::Folder) {
        mOutputFolder = QDir::cleanPath(absolutePath(mOptions.outputFolder));
        if (!mOptions.dryRun && !QDir().mkpath(mOutputFolder)) {
            mPlatform.messageBox(QStringLiteral("the output folder cannot be made: ") +
                                     mOutputFolder,
                                 MessageButtons::Ok, MessageIcon::None, CliName);
            mReport.summary(mSummary);
            return 1;
        }
    }
    plan(sources);
    if (!mPlanned.isEmpty() && !mInterrupted) {
        InputList list;
        QStringList paths;
        paths.reserve(mPlanned.size());
        for (const Planned& planned : std::as_const(mPlanned))
            paths.append(planned.source);
        list.add(paths);
        ConverterRunner runner;
        ReduceRun reduce(mPlatform, *this, list, runner, CliName);
        mRun = &reduce;
        reduce.PushButton2_Click();
        mRun = nullptr;
        // Rows the run left undecided (it could not start) fail with what it said.
        while (!mInterrupted && mSettled < mPlanned.size()) {
            if (mSettled < mRows.size() && mRows[mSettled].decided) {
                settle(mSettled++);
                continue;
            }
            FileOutcome outcome;
            outcome.source = mPlanned[mSettled].source;
            outcome.destination = mPlanned[mSettled].destination;
            outcome.bytesBefore = sizeOf(outcome.source);
            outcome.reason =
                mPlatform.lastMessage().isEmpty() ? FailToReduce : mPlatform.lastMessage();
            outcome.quality = mOptions.quality;
            ++mSettled;
            mSettling.append({outcome, {}, {}, {}});
        }
        // After an interrupt, a row already converted and checked is saved all the same.
        while (mInterrupted && mSettled < mRows.size() && mRows[mSettled].decided)
            settle(mSettled++);
    }
    // Saves under way end, also after Ctrl+C: what is written is whole.
    reportSettled(0);
    // The names of the saved files last before the program says it is done.
    for (const QString& folder : std::as_const(mSavedFolders))
        SyncFolder(folder);
    if (mWorkFolder)
        mWorkFolder->remove();
    mWorkFolder.reset();
    mProgress.clear();
    mSummary.seconds = mClock.nsecsElapsed() / 1e9;
    mSummary.interrupted = mInterrupted;
    mReport.summary(mSummary);
    if (mInterrupted)
        return 130;
    return mSummary.failed > 0 || mSummary.skipped > 0 ? 1 : 0;
}

// A row is decided when its size after is set; its failure detail or its kept mark follow at
// once, so it is settled when the next row begins or the run ends.
void BatchRun::settle(int row)
{
    const Planned& planned = mPlanned[row];
    const Row& decided = mRows[row];
    Settling settling;
    FileOutcome& outcome = settling.outcome;
    outcome.source = planned.source;
    outcome.destination = planned.destination;
    outcome.bytesBefore = decided.bytesBefore;
    outcome.quality = decided.quality > 0 ? decided.quality : mOptions.quality;
    outcome.score = decided.score;
    outcome.target = mOptions.target;
    if (!decided.fitNote.isEmpty())
        outcome.notes.append(decided.fitNote);
    settling.work = row < mColFiles.size() ? mColFiles[row] : QString();
    if (decided.after == FailToReduce) {
        outcome.reason = decided.detail.isEmpty() ? FailToReduce : decided.detail;
    } else {
        const qint64 after = sizeOf(settling.work);
        outcome.status = decided.kept ? FileStatus::Kept : FileStatus::Reduced;
        outcome.bytesAfter = decided.kept ? decided.bytesBefore : after;
        outcome.reason = decided.detail;
        const PictureSize sides = sidesOf(settling.work);
        outcome.width = sides.width;
        outcome.height = sides.height;
        try {
            if (!mOptions.dryRun && !planned.destination.isEmpty()) {
                settling.saved =
                    StartSavingReducedFile(settling.work, planned.source, planned.destination,
                                           decided.kept, SaveWay::MoveWorkCopy, &mSources, row);
                settling.folder = QFileInfo(planned.destination).absolutePath();
            }
        } catch (const Failure& failure) {
            outcome.status = FileStatus::Failed;
            outcome.bytesAfter = -1;
            outcome.reason = failure.description();
        }
    }
    // The row's texts are not held any longer.
    if (row < mColFiles.size())
        mColFiles[row] = QString();
    mRows[row] = Row{decided.bytesBefore, {}, {}, true, false, 0, {}, {}};
    mSettling.append(settling);
    reportSettled(MaxSaving);
}

// Reports the settled files in list order as their saves end, waiting (and serving events)
// while more than `pending` saves are under way. Each working copy goes once its file is done,
// so a long run never holds more than the converters and saves ahead of it.
void BatchRun::reportSettled(int pending)
{
    while (!mSettling.isEmpty()) {
        if (mSettling.first().saved.isValid() && !mSettling.first().saved.isFinished()) {
            if (mSettling.size() <= pending)
                return;
            AwaitSave(mSettling.first().saved);
            continue;
        }
        Settling settled = mSettling.takeFirst();
        if (settled.saved.isValid()) {
            if (const SaveOutcome saved = settled.saved.result(); !saved.failure.isEmpty()) {
                settled.outcome.status = FileStatus::Failed;
                settled.outcome.bytesAfter = -1;
                settled.outcome.reason = saved.failure;
            } else {
                settled.outcome.notes += saved.notes;
                settled.outcome.otherLinks = saved.otherLinks;
                mSavedFolders.insert(settled.folder);
                ++mSummary.saved;
            }
        }
        // A saved working copy has gone with its save.
        const bool saved = settled.saved.isValid() && settled.outcome.status != FileStatus::Failed;
        if (!settled.work.isEmpty() && !saved)
            RemoveFile(settled.work);
        report(settled.outcome);
    }
}

int BatchRun::addRow(const QString& text)
{
    while (!mInterrupted && mSettled < mRows.size() && mRows[mSettled].decided)
        settle(mSettled++);
    Row row;
    row.bytesBefore = sizeOf(text);
    mRows.append(row);
    return static_cast<int>(mRows.size()) - 1;
}

void BatchRun::setSubItem(int row, int column, const QString& text)
{
    if (column != 2 || row < 0 || row >= mRows.size())
        return;
    mRows[row].after = text;
    mRows[row].decided = true;
}

void BatchRun::setFailureDetail(int row, const QString& detail)
{
    if (row >= 0 && row < mRows.size())
        mRows[row].detail = detail;
}

void BatchRun::setKept(int row, const QString& detail)
{
    if (row >= 0 && row < mRows.size()) {
        mRows[row].kept = true;
        mRows[row].detail = detail;
    }
}

void BatchRun::setQuality(int row, int quality)
{
    if (row >= 0 && row < mRows.size())
        mRows[row].quality = quality;
}

void BatchRun::setLook(int row, int quality, double score)
{
    if (row >= 0 && row < mRows.size()) {
        // Quality 0: nothing below 100 looked the same, and the original is kept as it is.
        mRows[row].quality = quality > 0 ? quality : 100;
        mRows[row].score = score;
    }
}

void BatchRun::setFitted(int row, const QString& note, int /*width*/, int /*height*/)
{
    if (row >= 0 && row < mRows.size())
        mRows[row].fitNote = note;
}

void BatchRun::adoptWorkFolder(std::shared_ptr<WorkFolder> folder)
{
    if (mWorkFolder && mWorkFolder != folder)
        mWorkFolder->remove();
    mWorkFolder = std::move(folder);
}

void BatchRun::setValue(int value)
{
    mProgressValue = value;
    drawProgress();
}
