#include "reduce/ReduceRun.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "filelist/InputList.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ConverterWorker.h"
#include "reduce/FileSize.h"
#include "reduce/OutputCheck.h"
#include "reduce/RunSources.h"
#include "reduce/WorkFolder.h"
#include "reduce/WorkerProtocol.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QFutureWatcher>
#include <QPromise>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
const QString Location = QStringLiteral("in Ostrevan2021/08/31.Form1.PushButton2_Click ");

// What the converter said, cut to what fits a tool tip.
constexpr int DetailLines = 6;
constexpr int DetailCharacters = 600;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The extension only when ImageMagick reads it as a format name and nothing else: no pattern
// such as "%d" or "[...]" may make it write another name than the one given.
bool isPlainExtension(const QString& extension)
{
    return !extension.isEmpty() && extension.size() <= 16 &&
           std::all_of(extension.cbegin(), extension.cend(), [](QChar c) {
               return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                      (c >= u'0' && c <= u'9');
           });
}

QString readDetail(const QByteArray& errors)
{
    const QString text = QString::fromLocal8Bit(errors.left(DetailCharacters * 4)).trimmed();
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(0, DetailLines);
    QString detail = lines.join(QLatin1Char('\n'));
    if (detail.size() > DetailCharacters)
        detail = detail.left(DetailCharacters - 1) + QChar(0x2026);
    return detail;
}

// What a converter wrote to its error output, at most what a warning check reads.
QByteArray readErrors(int fd)
{
    struct stat status
    {
    };
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size <= 0)
        return {};
    QByteArray text(static_cast<qsizetype>(std::min<off_t>(status.st_size, 64 << 10)),
                    Qt::Uninitialized);
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.truncate(std::max<ssize_t>(got, 0));
    return text;
}

// A temporary disk with less room than this counts as full when a converter has failed there.
constexpr qint64 FullDiskBytes = 1 << 20;

const QString ChangedDuringRun = QStringLiteral("The source changed during the run.");

// An output or scratch file smaller than this is checked at once on the window's thread: a
// thread's wake-up would cost more than the check.
constexpr qint64 CheckAtOnceBytes = 64 << 10;

// A file opened by the run, closed with the last one that holds it.
struct OpenFile
{
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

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
struct ReduceRun::Job
{
    int position = 0;
    QString source;
    QString name; // "zelkor" and eight digits
    QString extension;
    QString work;   // the working copy, as the results list it
    QString input;  // what the converter reads, in its folder: the source as its descriptor 3
    QString output; // what the converter writes there, moved to the working copy when it ends
    // The source, opened once: the converter and the check read this very file.
    // Shared with a check still reading it.
    std::shared_ptr<OpenFile> opened;
    int sourceFd() const { return opened ? opened->fd : -1; }
    // What the converter said on its error output, once it ended.
    QByteArray errorText;
    qint64 workSize = 0; // the working copy's size once the row is decided
    int slot = -1;       // the converter's folder while it runs
    // The run did not hand the source over: not a regular file, or no room to prepare it.
    bool refused = false;
    // Its first bytes are those of a picture format.
    bool picture = false;
    int quality = 0;
    // Above 0: the converter chooses the quality for this score, from `quality` up, and says
    // which and what the output scored.
    double target = 0;
    int chosenQuality = -1;
    double score = 0;
    // The user stopped the run before this row was done.
    bool stopped = false;
    QString refusal; // why, in full; NotAFileToReduce when empty
    // The source as its converter found it, to tell a source that changed during the run.
    FileStamp readAs;
    std::shared_ptr<ConverterChild> child;
    // The check of a converter that exited with 0, running off the window's thread.
    QFuture<OutputVerdict> verdict;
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
        const QString quality = QString::number(job->quality);
        command.commandLine = mQuotedConverter + QLatin1Char(' ') + quoted(job->source) +
                              QStringLiteral(" -quality ") + quality + QLatin1Char(' ') +
                              quoted(job->work);
        // The converter reads and writes names of our own, plain names in its folder or the
        // run's. It writes the working copy itself when the copy's name is such a name too.
        const bool plain = isPlainExtension(job->extension);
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
    // Only a regular file is handed over: a FIFO, a device or a folder is never opened. It is
    // opened once, without waiting, and the converter and the check read what was opened.
    // A name whose bytes are not UTF-8 text reaches the list with U+FFFD in their place, which
    // names another file or none: such a source is refused, never guessed at.
    if (job->source.contains(QChar::ReplacementCharacter)) {
        job->refused = true;
        job->refusal = NotAFileToReduce + UndecodableName;
        return;
    }
    const QByteArray sourceName = QFile::encodeName(QFileInfo(job->source).absoluteFilePath());
    struct stat status
    {
    };
    if (::stat(sourceName.constData(), &status) != 0) {
        job->refused = true;
        job->refusal = SourceRefusal(errno, nullptr);
        return;
    }
    int openError = 0;
    if (S_ISREG(status.st_mode)) {
        const int fd = ::open(sourceName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        openError = errno;
        job->opened = std::make_shared<OpenFile>(AboveStandardStreams(fd));
    }
    if (job->sourceFd() < 0 || ::fstat(job->sourceFd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        job->refused = true;
        job->refusal = SourceRefusal(openError, &status);
        return;
    }
    job->readAs = FileStamp::of(status);
    mHost.resultsWindow().setSourceRead(job->position - 1, job->source, status);
    // An animation goes to our own converter, which keeps every frame and its timing;
    // ImageMagick would lose both.
    const SourceHead head = ReadSourceHead(job->sourceFd());
    job->picture = head.picture;
    if (!mAnimationConverter.isEmpty() && head.animated) {
        command.program = mAnimationConverter;
        if (job->target > 0)
            command.arguments = {job->input, QStringLiteral("-quality"),
                                 QString::number(job->quality), QStringLiteral("-target"),
                                 QString::number(job->target, 'f', 4), job->output};
    } else if (job->target > 0 && !head.animated) {
        // Only our own converters can tell how a picture looks: a picture that ImageMagick
        // converts is kept whole, losslessly, for the look.
        job->quality = 100;
        job->target = 0;
        command.arguments[2] = QStringLiteral("100");
    }
    // A picture larger than a converter can hold is refused before one starts: a header of a
    // few bytes may claim gigabytes of pixels. A WebP still goes to a worker of our own
    // converter, whose limit its header and quality decide.
    const bool still = !mStillConverter.isEmpty() && !head.animated && head.pixels > 0;
    if (still && job->target == 0 && mHost.lookTarget() > 0) {
        // A WebP still that our own converter takes chooses its quality after all.
        job->quality = mHost.sliderValue();
        job->target = mHost.lookTarget();
    }
    if (still)
        job->refusal = WorkerRefusal(head.size.width, head.size.height, head.alpha, job->quality,
                                     job->target > 0);
    else
        job->refusal = PictureTooLarge(head.size.width, head.size.height, MaxPicturePixels);
    if (!still && job->refusal.isEmpty() && command.program.isEmpty())
        job->refusal = ConverterMissing;
    if (!job->refusal.isEmpty()) {
        job->refused = true;
        return;
    }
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
    if (head.pixels >= HugePagesFromPixels && !still)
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
                                                std::move(onEnd), job->target);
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

// What a converter that chose the quality says of it beside its output: read once, then gone.
void ReduceRun::readLook(Job& job, const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[64] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    ::unlink(path.constData());
    const QList<QByteArray> fields = QByteArray(text, std::max<ssize_t>(got, 0)).trimmed().split(' ');
    bool qualityRead = false;
    bool scoreRead = false;
    const int quality = fields.size() == 2 ? fields[0].toInt(&qualityRead) : 0;
    const double score = fields.size() == 2 ? fields[1].toDouble(&scoreRead) : 0;
    if (qualityRead && scoreRead && quality >= 0 && quality <= 100 && score >= 0 && score <= 1) {
        job.chosenQuality = quality;
        job.score = score;
    }
}

void ReduceRun::collectOutput(Job& job)
{
    if (job.slot < 0)
        return;
    job.errorText = readErrors(mSlots[job.slot].errorFd);
    // Only a regular file the converter wrote becomes the working copy: not a link it made.
    const QByteArray output =
        QFile::encodeName(mSlots[job.slot].folder + QLatin1Char('/') + job.output);
    struct stat status
    {
    };
    if (!job.output.startsWith(QLatin1String("../")) && job.child && job.child->status() == 0 &&
        !job.stopped && ::lstat(output.constData(), &status) == 0 && S_ISREG(status.st_mode))
        ::rename(output.constData(), QFile::encodeName(job.work).constData());
    if (job.target > 0)
        readLook(job, output + WorkerProtocol::LookSuffix);
    releaseSlot(job);
}

// Starts the check of a converter's output as soon as the converter ends, so that it is usually
// done by the time its row's turn comes. A small one is checked at once.
void ReduceRun::checkFinished(const std::shared_ptr<Job>& job)
{
    if (mAborted || !job->child)
        return;
    auto promise = std::make_shared<QPromise<OutputVerdict>>();
    job->verdict = promise->future();
    const std::shared_ptr<OpenFile> input = job->opened;
    const QString output = job->work;
    const QByteArray errors = job->errorText;
    const bool succeeded = job->child->status() == 0;
    promise->start();
    const auto check = [promise, input, output, errors, succeeded] {
        promise->addResult(CheckOutput(input->fd, output, errors, succeeded));
        promise->finish();
    };
    struct stat source
    {
    };
    struct stat written
    {
    };
    const bool small = ::fstat(job->sourceFd(), &source) == 0 &&
                       source.st_size < CheckAtOnceBytes &&
                       (::stat(QFile::encodeName(output).constData(), &written) != 0 ||
                        written.st_size < CheckAtOnceBytes);
    if (small)
        check();
    else
        QThreadPool::globalInstance()->start(check);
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

// Whether the file the converter read, or the one its name now gives, is not what it was when
// the converter started.
bool ReduceRun::sourceChanged(const Job& job) const
{
    struct stat now
    {
    };
    return job.readAs.known() &&
           ((job.sourceFd() >= 0 && ::fstat(job.sourceFd(), &now) == 0 &&
             !job.readAs.unchanged(now)) ||
            ::stat(QFile::encodeName(job.source).constData(), &now) != 0 ||
            !job.readAs.unchanged(now));
}

// Why a converter did not leave a reduced file, in words a user can act on; what the converter
// said follows where it helps.
QString ReduceRun::converterFailure(const Job& job) const
{
    // A file on a worker has no error output of its own when the worker ended under it.
    const QString said = job.child && !job.child->detail().isEmpty() ? job.child->detail()
                                                                     : readDetail(job.errorText);
    const auto withSaid = [&](const QString& why) {
        return said.isEmpty() ? why : why + QLatin1Char('\n') + said;
    };
    const int signal = job.child && job.child->isFinished() ? job.child->signal() : 0;
    if (signal == SIGXCPU)
        return QStringLiteral("The converter ran out of its time (%1 s of processor time).")
            .arg(ChildLimits::CpuSeconds);
    if (signal == SIGXFSZ)
        return QStringLiteral("The converter's output grew past its limit (%1 GiB).")
            .arg(ChildLimits::FileSizeBytes >> 30);
    if (signal != 0) {
        const char* name = ::sigabbrev_np(signal);
        return withSaid(QStringLiteral("The converter was killed by signal %1%2.")
                            .arg(signal)
                            .arg(name ? QStringLiteral(" (SIG%1)").arg(QLatin1String(name))
                                      : QString()));
    }
    // A full temporary disk makes ImageMagick say only that it cannot write.
    struct statvfs disk
    {
    };
    if (mFolder && ::statvfs(QFile::encodeName(mFolder->path()).constData(), &disk) == 0 &&
        qint64(disk.f_bavail) * qint64(disk.f_frsize) < FullDiskBytes)
        return withSaid(QStringLiteral("No space left on the temporary disk: ") +
                        TempFolder(mPlatform));
    static const QRegularExpression outOfMemory(
        QStringLiteral("memory allocation failed|cache resources exhausted|cannot allocate "
                       "memory|out of memory|memory exhausted"),
        QRegularExpression::CaseInsensitiveOption);
    if (outOfMemory.match(said).hasMatch())
        return withSaid(QStringLiteral("The converter ran out of its memory (%1 GiB).")
                            .arg(ChildLimits::AddressSpaceBytes >> 30));
    if (!job.picture && job.readAs.known())
        return withSaid(QStringLiteral("Not a picture: the file does not begin as a WebP, PNG, "
                                       "JPEG or GIF file does."));
    return said;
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
    const bool exited = job.child && job.child->isFinished() && job.child->status() == 0;
    OutputVerdict verdict;
    if (job.child && job.child->isFinished() && job.verdict.isValid()) {
        if (!job.verdict.isFinished()) {
            QEventLoop loop;
            QFutureWatcher<OutputVerdict> watcher;
            QObject::connect(&watcher, &QFutureWatcher<OutputVerdict>::finished, &loop,
                             &QEventLoop::quit);
            watcher.setFuture(job.verdict);
            if (!job.verdict.isFinished())
                loop.exec();
        }
        verdict = job.verdict.result();
    }
    struct stat written
    {
    };
    const bool reduced = exited && verdict.kind != OutputVerdict::Kind::Failed &&
                         ::lstat(QFile::encodeName(job.work).constData(), &written) == 0 &&
                         S_ISREG(written.st_mode) && written.st_size > 0;
    job.workSize = reduced ? static_cast<qint64>(written.st_size) : 0;
    kept = reduced && verdict.kind == OutputVerdict::Kind::Kept;
    detail = kept && job.chosenQuality == 0 ? NothingSmallerLooksTheSame : verdict.detail;
    // A row that keeps its original scores as the original does.
    if (kept)
        job.score = 1.0;
    if (!reduced) {
        if (job.stopped)
            detail = StoppedBeforeReduced;
        else if (job.refused)
            detail = job.refusal.isEmpty() ? NotAFileToReduce : job.refusal;
        else if (sourceChanged(job))
            detail = ChangedDuringRun + (detail.isEmpty() ? QString() : QLatin1Char('\n') + detail);
        else if (detail.isEmpty())
            detail = converterFailure(job);
        QFile::remove(job.work);
    }
    return reduced;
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
            mStillConverter =
                mHost.stillConverter() == StillConverter::Builtin || mHost.lookTarget() > 0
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
                if (job.chosenQuality >= 0)
                    mHost.resultsWindow().setLook(row, job.chosenQuality, job.score);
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
