#include "reduce/ReduceRun.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "filelist/InputList.h"
#include "reduce/Conversion.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ConverterWorker.h"
#include "reduce/FileSize.h"
#include "reduce/OutputCheck.h"
#include "reduce/RunSources.h"
#include "reduce/WorkFolder.h"
#include "reduce/WorkerProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Location = QStringLiteral("in Ostrevan2021/08/31.Form1.PushButton2_Click ");

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

qint64 availableMemoryBytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = meminfo.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
} // namespace

QString SourceRefusal(int error, const struct stat* status)
{
    QString why;
    if (status && S_ISDIR(status->st_mode))
        why = QStringLiteral("it is a folder");
    else if (status && !S_ISREG(status->st_mode))
        why = QStringLiteral("it is not a regular file but a FIFO, a device or a socket");
    else if (error == ENOENT || error == ENOTDIR)
        why = QStringLiteral("it was not found");
    else if (error == EACCES || error == EPERM)
        why = QStringLiteral("permission to read it was denied");
    else if (error == ELOOP)
        why = QStringLiteral("its path is a loop of symbolic links");
    else if (error == ENAMETOOLONG)
        why = QStringLiteral("its path is too long");
    else
        why = QString::fromLocal8Bit(std::strerror(error));
    return NotAFileToReduce.chopped(1) + QStringLiteral(": ") + why + QLatin1Char('.');
}

int ConverterJobs(Platform& platform)
{
    return ConverterJobsFor(platform.environment(QStringLiteral("VELMORA_JOBS")),
                            QThread::idealThreadCount(), availableMemoryBytes());
}

int MaxConverterJobs(int cores)
{
    // More converters than four per core only wait for each other, each with its memory.
    return std::max(1, cores) * 4;
}

QString ConverterJobsWarning(Platform& platform)
{
    const QString chosen = platform.environment(QStringLiteral("VELMORA_JOBS"));
    const int cores = QThread::idealThreadCount();
    bool ok = false;
    const int asked = chosen.trimmed().toInt(&ok);
    if (chosen.isEmpty() || (ok && asked >= 1 && asked <= MaxConverterJobs(cores)))
        return {};
    const int used = ConverterJobsFor(chosen, cores, availableMemoryBytes());
    return QStringLiteral("VELMORA_JOBS=%1 is not a whole number from 1 to %2; %3 %4 at once "
                          "instead")
        .arg(chosen, QString::number(MaxConverterJobs(cores)), QString::number(used),
             used == 1 ? QStringLiteral("converter runs") : QStringLiteral("converters run"));
}

int ConverterJobsFor(const QString& chosen, int cores, qint64 availableBytes)
{
    cores = std::max(1, cores);
    bool ok = false;
    const int asked = chosen.trimmed().toInt(&ok);
    if (ok && asked >= 1)
        return std::min(asked, MaxConverterJobs(cores));
    int jobs = cores;
    if (availableBytes > 0)
        jobs = static_cast<int>(std::clamp<qint64>(availableBytes / (512ll << 20), 1, jobs));
    return jobs;
}

// One row of the run and its converter.
struct ReduceRun::Job : Conversion
{
    int position = 0;
    QString name; // "zelkor" and eight digits
    QString extension;
    QString input;  // what the converter reads, in its folder: the source as its descriptor 3
    QString output; // what the converter writes there, moved to the working copy when it ends
    int slot = -1;  // the converter's folder while it runs
};

// A folder in which one converter at a time runs, kept for the whole run. Its inputs are links to
// the converter's descriptor 3, made once.
struct ReduceRun::Slot
{
    QString folder;
    QSet<QString> inputs;
    int errorFd = -1;
    int uses = 0;
    bool busy = false;
    // The worker that converts the folder's WebP stills, kept from file to file.
    std::shared_ptr<ConverterWorker> worker;
};

ReduceRun::ReduceRun(Platform& platform, ReduceHost& host, const InputList& list,
                     ConverterRunner& runner, QString applicationTitle)
    : mPlatform(platform), mHost(host), mList(list), mRunner(runner),
      mApplicationTitle(std::move(applicationTitle))
{
}

ReduceRun::~ReduceRun() = default;

QString ReduceRun::SourceExtension(const QString& source)
{
    const QString name = FileNameFromPath(source);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

void ReduceRun::abort()
{
    mAborted = true;
    mRunner.killAll();
}

void ReduceRun::stop()
{
    if (!mReducing || mAborted || mStopped)
        return;
    mStopped = true;
    // Decided rows have let go of their jobs.
    for (const std::shared_ptr<Job>& job : std::as_const(mJobs)) {
        if (job && job->child && !job->child->isFinished())
            job->stopped = true;
    }
    mRunner.killAll();
}

// A converter ahead of its row has not written its working copy yet, so the run's own names
// count as taken as well.
bool ReduceRun::nameTaken(const Job& job) const
{
    return mTakenNames.contains(job.name);
}

// Names row `position`'s working copy and starts its converter. Rows are always started in list
// order, so names and command lines are made in list order too.
void ReduceRun::startNext(ErrorTrap& trap)
{
    // A report while this row is named serves the event loop; a converter that ends meanwhile
    // must not start the rows after it, or their working copies would be listed before its own.
    const QScopedValueRollback<bool> naming(mNaming, true);
    auto job = std::make_shared<Job>();
    job->position = static_cast<int>(mJobs.size()) + 1;
    mJobs.append(job);
    try {
        job->source = mList.textAt(job->position);
    } catch (const Failure&) {
        return;
    }
    trap.step(134, [&] { job->extension = SourceExtension(job->source); });
    do {
        trap.step(138, [&] { job->name = QStringLiteral("zelkor"); });
        for (int digit = 0; digit < 8; ++digit) {
            trap.step(142, [&] { mPlatform.randomize(mPlatform.secondsSinceMidnight()); });
            double r = 0;
            trap.step(144, [&] { r = mPlatform.rnd(); });
            trap.step(146, [&] {
                job->name += QChar(u'1' + std::clamp(static_cast<int>(std::floor(r * 9)), 0, 8));
            });
        }
        trap.step(150, [&] {
            // Without a folder of its own the run names the working copies in the temporary
            // folder itself, for the rows that then fail.
            job->work =
                (mFolder ? mFolder->path() : TempFolder(mPlatform)) + QLatin1Char('/') + job->name;
            if (!job->extension.isEmpty())
                job->work += QLatin1Char('.') + job->extension;
        });
        // The run's own folder was made empty for this run and only ever holds names the run gave:
        // it is not searched for one.
    } while (
        !trap.test(152, [&] { return !nameTaken(*job) && (mFolder || !FileExists(job->work)); }));
    mTakenNames.insert(job->name);
    trap.step(154, [&] { mHost.resultsWindow().appendColFile(job->work); });
    if (mStopped) {
        job->stopped = true;
        return;
    }

    ChildCommand command;
    trap.step(156, [&] {
        job->quality = mHost.sliderValue();
        job->target = mHost.lookTarget();
        job->fit = mHost.fit();
        const QString quality = QString::number(job->quality);
        command.commandLine = mQuotedConverter + QLatin1Char(' ') + quoted(job->source) +
                              QStringLiteral(" -quality ") + quality + QLatin1Char(' ') +
                              quoted(job->work);
        // The converter reads and writes names of our own, plain names in its folder or the
        // run's. It writes the working copy itself when the copy's name is such a name too.
        const bool plain = IsPlainExtension(job->extension);
        const QString suffix = plain ? QLatin1Char('.') + job->extension : QString();
        job->input = QStringLiteral("source") + suffix;
        job->output = plain || job->extension.isEmpty()
                          ? QStringLiteral("../") + FileNameFromPath(job->work)
                          : QStringLiteral("output");
        command.program = mConverter;
        command.arguments = {job->input, QStringLiteral("-quality"), quality, job->output};
    });
    if (!mFolder)
        return;
    // Only a regular file is handed over, opened once: the converter and the check read what
    // was opened.
    struct stat status
    {
    };
    if (!OpenConversionSource(*job, status))
        return;
    mHost.resultsWindow().setSourceRead(job->position - 1, job->source, status);
    const ConverterChoice choice =
        ChooseConverter(*job, {mConverter, mAnimationConverter, mStillConverter,
                               mHost.stillConverter() == StillConverter::Builtin});
    if (job->refused)
        return;
    command.program = choice.program;
    command.arguments = ConverterArguments(*job, choice, job->input, job->output);
    const bool still = choice.still;
    // Each running converter has a folder of its own inside the run's: its input, its output
    // and its scratch files are there, and whatever it leaves goes when it ends.
    job->slot = takeSlot();
    if (job->slot < 0) {
        job->refused = true;
        job->refusal = temporaryFailure(errno);
        return;
    }
    const Slot& slot = mSlots[job->slot];
    command.workingDirectory = slot.folder;
    command.errorFd = slot.errorFd;
    command.inputFd = job->sourceFd();
    // The policy is found as ".." because ImageMagick splits this variable at every ":".
    command.environment = {QStringLiteral("MAGICK_CONFIGURE_PATH=.."),
                           QStringLiteral("MAGICK_TEMPORARY_PATH=") + slot.folder,
                           QStringLiteral("TMPDIR=") + slot.folder,
                           QStringLiteral("MAGICK_THREAD_LIMIT=%1").arg(mThreadsPerJob)};
    if (choice.pixels >= HugePagesFromPixels && !still)
        command.environment.append(mMallocTunables);
    if (!still && !prepareInput(*job)) {
        job->refused = true;
        job->refusal = temporaryFailure(errno);
        releaseSlot(*job);
        return;
    }
    // The child keeps its callback, so the callback must not keep the job that keeps the child.
    // The next converter starts before this one's output is checked: a core is not left idle
    // for the check.
    auto onEnd = [this, &trap, weak = std::weak_ptr<Job>(job)] {
        const std::shared_ptr<Job> finished = weak.lock();
        if (finished)
            collectOutput(*finished);
        if (mMaxJobs > 1)
            fillAhead(trap);
        if (finished)
            checkFinished(finished);
    };
    if (still) {
        Slot& workerSlot = mSlots[job->slot];
        if (!workerSlot.worker) {
            ChildCommand worker = command;
            worker.program = mStillConverter;
            workerSlot.worker = std::make_shared<ConverterWorker>(mRunner, worker);
        }
        job->child = workerSlot.worker->convert(job->sourceFd(), job->quality, job->output,
                                                std::move(onEnd), job->target, job->fit);
    } else {
        job->child = mRunner.start(command, std::move(onEnd));
    }
    if (job->child->isFinished())
        collectOutput(*job);
}

// Removes the converters' folders that are free, and lets go of every one.
void ReduceRun::clearSlots()
{
    for (const Slot& slot : std::as_const(mSlots)) {
        if (!slot.busy)
            QDir(slot.folder).removeRecursively();
        ::close(slot.errorFd);
    }
    mSlots.clear();
}

// A free converter folder, made when every one is in use; -1 when none can be made.
int ReduceRun::takeSlot()
{
    int free = -1;
    for (int i = 0; i < mSlots.size() && free < 0; ++i) {
        if (!mSlots[i].busy)
            free = i;
    }
    if (free < 0) {
        Slot slot;
        slot.folder =
            mFolder->filePath(QStringLiteral("zelkor-converter%1").arg(mSlots.size() + 1));
        // The converter's error output goes to an anonymous file of the folder's.
        slot.errorFd = AboveStandardStreams(::memfd_create("converter-errors", MFD_CLOEXEC));
        if (slot.errorFd < 0)
            return -1;
        if (::mkdir(QFile::encodeName(slot.folder).constData(), 0700) != 0) {
            ::close(slot.errorFd);
            return -1;
        }
        mSlots.append(slot);
        free = static_cast<int>(mSlots.size()) - 1;
    }
    Slot& slot = mSlots[free];
    // What the last converter said is gone before the next one speaks.
    if (::lseek(slot.errorFd, 0, SEEK_SET) != 0 || ::ftruncate(slot.errorFd, 0) != 0)
        return -1;
    slot.busy = true;
    ++slot.uses;
    return free;
}

// The converter reads its input under a plain name in its folder: no character of the user's
// file names can reach its pattern, option or list-file syntax. The name is a link to the
// converter's descriptor 3, or a copy where the folder's file system has no links.
bool ReduceRun::prepareInput(Job& job)
{
    Slot& slot = mSlots[job.slot];
    if (slot.inputs.contains(job.input))
        return true;
    const QByteArray input = QFile::encodeName(slot.folder + QLatin1Char('/') + job.input);
    if (::symlink("/proc/self/fd/3", input.constData()) == 0) {
        slot.inputs.insert(job.input);
        return true;
    }
    return QFile::copy(job.source, QFile::decodeName(input));
}

// Lets the converter's folder go once the converter has ended: its output becomes the working
// copy (or goes, with everything else it left there).
void ReduceRun::releaseSlot(Job& job)
{
    if (job.slot < 0 || job.slot >= mSlots.size())
        return;
    Slot& slot = mSlots[job.slot];
    const QByteArray folder = QFile::encodeName(slot.folder);
    // A converter that ended well has removed its scratch files itself, as a rule: its folder is
    // looked through after every failure, every few uses, and at the run's end.
    const bool ended = job.child && job.child->isFinished() && job.child->status() == 0;
    DIR* entries = ended && slot.uses % 16 != 0 ? nullptr : ::opendir(folder.constData());
    if (entries) {
        const int at = ::dirfd(entries);
        while (const dirent* entry = ::readdir(entries)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == ".." || slot.inputs.contains(QFile::decodeName(name)))
                continue;
            if (::unlinkat(at, entry->d_name, 0) != 0 && errno == EISDIR)
                QDir(QFile::decodeName(folder + '/' + name)).removeRecursively();
        }
        ::closedir(entries);
    }
    slot.busy = false;
    job.slot = -1;
}

void ReduceRun::collectOutput(Job& job)
{
    if (job.slot < 0)
        return;
    job.errorText = ReadConverterErrors(mSlots[job.slot].errorFd);
    const QString written = mSlots[job.slot].folder + QLatin1Char('/') + job.output;
    if (!job.output.startsWith(QLatin1String("../")))
        TakeConverterOutput(job, written);
    if (ChoosesQuality(job))
        ReadLook(job, written + QLatin1String(WorkerProtocol::LookSuffix));
    releaseSlot(job);
}

// Starts the check of a converter's output as soon as the converter ends, so that it is usually
// done by the time its row's turn comes.
void ReduceRun::checkFinished(const std::shared_ptr<Job>& job)
{
    if (!mAborted)
        StartOutputCheck(*job);
}

// The size of row `position`'s source: of the file its converter reads, once it has started.
qint64 ReduceRun::sourceSize(int position, const QString& source) const
{
    struct stat status
    {
    };
    if (position <= mJobs.size() && mJobs[position - 1] && mJobs[position - 1]->source == source &&
        mJobs[position - 1]->sourceFd() >= 0 &&
        ::fstat(mJobs[position - 1]->sourceFd(), &status) == 0)
        return static_cast<qint64>(status.st_size);
    return FileSize2(source);
}

// Why a converter could not be given its files in the run's folder.
QString ReduceRun::temporaryFailure(int error) const
{
    return TemporaryFolderFailure(mFolder ? mFolder->path() : TempFolder(mPlatform), error);
}

// Keeps the converters of the rows ahead of the current one going, up to the run's limit.
void ReduceRun::fillAhead(ErrorTrap& trap)
{
    if (mNaming)
        return;
    const auto converting = [this] {
        return std::count_if(mSlots.cbegin(), mSlots.cend(), [](const Slot& s) { return s.busy; });
    };
    while (!mAborted && !mStopped && mJobs.size() < mTotal && converting() < mMaxJobs &&
           mJobs.size() < mList.count() &&
           mJobs.size() < mDecided + mMaxJobs * RowsAheadPerConverter)
        startNext(trap);
}

// Decides a finished row: a success leaves a checked, non-empty regular working copy; whatever a
// failure left is removed at once.
bool ReduceRun::finishJob(Job& job, QString& detail, bool& kept)
{
    if (!mFolder || job.name.isEmpty())
        return false;
    return DecideConversion(job, mFolder->path(), TempFolder(mPlatform), detail, kept);
}

void ReduceRun::PushButton2_Click()
{
    ErrorTrap trap(mPlatform, Location);
    if (mReducing)
        return;
    trap.step(102, [&] { mReducing = true; });
    if (trap.test(104, [&] { return mList.count() > 0; })) {
        mAborted = false;
        mStopped = false;
        mDecided = 0;
        mJobs.clear();
        clearSlots();
        mTakenNames.clear();
        mFolder.reset();
        trap.step(106, [&] { YieldToEventLoop(); });
        trap.step(108, [&] { mHost.resultsWindow().clearRows(); });
        trap.step(110, [&] { mHost.resultsWindow().newColFiles(); });
        trap.step(110, [&] { mHost.setMousePointer(MousePointer::Hourglass); });
        trap.step(112, [&] {
            mConverter = FindConverter(mPlatform);
            mAnimationConverter = FindAnimationConverter(mPlatform);
            // Only our own converter can choose a quality for the look.
            mStillConverter = mHost.stillConverter() == StillConverter::Builtin ||
                                      mHost.lookTarget() > 0 || mHost.fit().maxBytes > 0
                                  ? FindStillConverter(mPlatform)
                                  : QString();
        });
        // Without a converter or a folder for the working copies nothing can be reduced: the
        // run says so once and ends without results.
        // Without a folder for the working copies every file ends as "Fail to reduce".
        bool ready = false;
        trap.step(114, [&] {
            // Our own converter takes the WebP stills without ImageMagick; the files that need
            // it then fail one by one with the reason.
            if (mConverter.isEmpty() && mStillConverter.isEmpty())
                throw Failure(ConverterMissing);
            ready = true;
            auto folder = WorkFolder::Create(TempFolder(mPlatform));
            QSaveFile policy(folder->filePath(QStringLiteral("policy.xml")));
            if (!policy.open(QIODevice::WriteOnly) || policy.write(ConverterPolicy()) < 0 ||
                !policy.commit())
                throw Failure(TemporaryFolderFailure(TempFolder(mPlatform), errno));
            mFolder = folder;
            mHost.resultsWindow().adoptWorkFolder(folder);
        });
        if (ready) {
            trap.step(116, [&] { mQuotedConverter = quoted(mConverter); });
            trap.step(118, [&] {
                mTotal = mList.count();
                mMaxJobs = ConverterJobs(mPlatform);
                // Converters at once share the cores rather than each taking all of them.
                mThreadsPerJob = std::max(1, QThread::idealThreadCount() / mMaxJobs);
                // A converter touches tens of megabytes of fresh memory for a photo; asking for
                // huge pages spares it most of its page faults, several percent of its time
                // when every core converts. A setting the user gave comes later and wins.
                const QString given = mPlatform.environment(QStringLiteral("GLIBC_TUNABLES"));
                mMallocTunables = QStringLiteral("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") +
                                  (given.isEmpty() ? QString() : QLatin1Char(':') + given);
            });
            // How long a converter may go without using any processor time; the environment may
            // say otherwise, in seconds, and 0 turns the limit off.
            bool given = false;
            const qint64 stall =
                mPlatform.environment(QStringLiteral("VELMORA_STALL_SECONDS")).toLongLong(&given);
            mRunner.setStallLimit(!given || stall < 0 ? ConverterRunner::DefaultStallMs
                                                      : int(std::min<qint64>(stall, 86400) * 1000));
            // Every source is known before any converter starts, so that a run stopped half-way
            // still protects the sources it never reached.
            for (int i = 1; i <= mTotal; ++i) {
                const QString path = mList.textAt(i);
                struct stat status;
                if (::stat(QFile::encodeName(path).constData(), &status) == 0)
                    mHost.resultsWindow().addSource(path, status);
            }
            ProgressSink& progress = mHost.progressDisplay();
            for (int i = 1; i <= mTotal && !mAborted; ++i) {
                // Rows can only be added during a run; this guards the list all the same.
                if (i > mList.count())
                    break;
                QString source;
                trap.step(120, [&] { source = mList.textAt(i); });
                trap.step(122, [&] {
                    progress.setValue(RoundHalfEven(double(i) / mList.count() * 100));
                });
                trap.step(124, [&] {
                    progress.setText(QStringLiteral("Processing: ") + FileNameFromPath(source));
                });
                trap.step(126, [&] { YieldToEventLoop(); });
                trap.step(128, [&] { mHost.setMousePointer(MousePointer::Hourglass); });
                int row = -1;
                trap.step(130, [&] { row = mHost.resultsWindow().addRow(source); });
                trap.step(132, [&] {
                    const qint64 before = sourceSize(i, source);
                    mHost.resultsWindow().setSubItem(row, 1, FormatFileSize(before));
                    mHost.resultsWindow().setSizeBytes(row, 1, before);
                });
                while (mJobs.size() < i && !mAborted)
                    startNext(trap);
                if (mMaxJobs > 1)
                    fillAhead(trap);
                if (mAborted)
                    break;
                Job& job = *mJobs[i - 1];
                trap.step(158, [&] {
                    if (job.child)
                        mRunner.wait(*job.child, &progress, progress.text(), progress.value(),
                                     mList.count());
                });
                if (mAborted)
                    break;
                QString detail;
                bool kept = false;
                if (trap.test(160, [&] { return finishJob(job, detail, kept); })) {
                    trap.step(162, [&] {
                        // The size the working copy was just found to have.
                        mHost.resultsWindow().setSubItem(row, 2, FormatFileSize(job.workSize));
                        mHost.resultsWindow().setSizeBytes(row, 2, job.workSize);
                        if (kept)
                            mHost.resultsWindow().setKept(row, detail);
                    });
                } else {
                    trap.step(164, [&] {
                        mHost.resultsWindow().setSubItem(row, 2, FailToReduce);
                        mHost.resultsWindow().setFailureDetail(row, detail);
                    });
                }
                mHost.resultsWindow().setQuality(row, job.quality);
                mHost.resultsWindow().setFit(row, job.fit);
                if (job.chosenQuality >= 0 && job.target > 0)
                    mHost.resultsWindow().setLook(row, job.chosenQuality, job.score);
                else if (job.chosenQuality > 0 && !kept)
                    mHost.resultsWindow().setQuality(row, job.chosenQuality);
                if (job.fit.any() && job.workSize > 0)
                    mHost.resultsWindow().setFitted(row, FitNote(job, kept), job.width, job.height);
                // A decided row's converter and check are done with: a long run holds on to the
                // rows still under way only.
                mJobs[i - 1].reset();
                mDecided = i;
            }
            // Rows whose turn never came (the list shrank) leave nothing running behind.
            mTotal = 0;
            mRunner.killAll();
            clearSlots();
        }
        // The installed converter is not ours to remove, so nothing happens at 168.
        trap.step(170, [&] { mHost.setMousePointer(MousePointer::Default); });
        trap.step(172, [&] { mHost.progressDisplay().setValue(0); });
        trap.step(174, [&] { mHost.progressDisplay().setText(ProgressBarIdleText); });
        if (ready && !mAborted) {
            trap.step(176, [&] { mHost.resultsWindow().showModeless(); });
            trap.step(178, [&] { mHost.hideWindow(); });
        }
        mJobs.clear();
        clearSlots();
        mTakenNames.clear();
        mFolder.reset();
    } else {
        trap.step(180, [&] {
            mPlatform.messageBox(NoFilesAdded, MessageButtons::Ok, MessageIcon::None,
                                 mApplicationTitle);
        });
    }
    trap.step(182, [&] { mReducing = false; });
}
