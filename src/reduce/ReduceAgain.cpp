#include "reduce/ReduceAgain.h"

#include "core/FileHelpers.h"
#include "core/Platform.h"
#include "reduce/Conversion.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ConverterWorker.h"
#include "reduce/WorkFolder.h"
#include "reduce/WorkerProtocol.h"
#include "webp/WebpPicture.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// A converter of a picture this large asks for huge pages, as the run's do.
constexpr qint64 HugePagesFromPixels = 1'000'000;
// Up to this many pixels a still leaves the converter's memory room for a second thread.
constexpr qint64 ThreadsUpToPixels = 32'000'000;
// The quality that an original decoded ahead is judged by against the worker's limits: any lossy
// one.
constexpr int PrepareQuality = 50;
} // namespace

struct ReduceAgain::Pending : Conversion
{
    Request request;
    Done done;
    // What the converter writes, in the folder.
    QString written;
    bool ended = false;
    bool sourceRead = false;
    MadePicture picture;
    struct stat read
    {
    };
};

ReduceAgain::ReduceAgain(Platform& platform, ConverterRunner& runner, StillConverter stills,
                         QString runFolder)
    : mPlatform(platform), mRunner(runner), mStills(stills), mRunFolder(std::move(runFolder))
{
}

ReduceAgain::~ReduceAgain()
{
    cancel();
    dropWorker();
    if (mErrorFd >= 0)
        ::close(mErrorFd);
}

bool ReduceAgain::makeFolder(int& error)
{
    if (mFolder.isEmpty()) {
        const QString folder = mRunFolder + QStringLiteral("/zelkor-again");
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
        mFolder = folder;
    }
    if (mErrorFd < 0)
        mErrorFd = AboveStandardStreams(::memfd_create("converter-errors", MFD_CLOEXEC));
    if (mErrorFd < 0 || ::lseek(mErrorFd, 0, SEEK_SET) != 0 || ::ftruncate(mErrorFd, 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// What a converter given up left behind goes before the next one starts.
void ReduceAgain::clearFolder()
{
    QDir folder(mFolder);
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!folder.remove(entry))
            QDir(folder.filePath(entry)).removeRecursively();
    }
}

void ReduceAgain::cancel()
{
    mWaiting.reset();
    const std::shared_ptr<Pending> pending = std::move(mPending);
    mPending.reset();
    if (!pending)
        return;
    pending->stopped = true;
    if (pending->child && !pending->child->isFinished()) {
        pending->child->kill();
        // The worker went with the file it held; the next still starts a new one.
        dropWorker();
    }
}

void ReduceAgain::release()
{
    cancel();
    dropWorker();
}

// Lets the worker go, with what it held and an original it was decoding ahead.
void ReduceAgain::dropWorker()
{
    mWorker.reset();
    mWorkerSource.clear();
    mPreparing.reset();
}

ChildCommand ReduceAgain::workerCommand(const QString& program) const
{
    ChildCommand command;
    command.program = program;
    command.workingDirectory = mFolder;
    command.errorFd = mErrorFd;
    // The policy is found as ".." because ImageMagick splits this variable at every ":". One
    // file at a time takes every core.
    command.environment = {
        QStringLiteral("MAGICK_CONFIGURE_PATH=.."),
        QStringLiteral("MAGICK_TEMPORARY_PATH=") + mFolder, QStringLiteral("TMPDIR=") + mFolder,
        QStringLiteral("MAGICK_THREAD_LIMIT=%1").arg(std::max(1, QThread::idealThreadCount()))};
    return command;
}

void ReduceAgain::prepare(const QString& source)
{
    if (mStills != StillConverter::Builtin || mPending || mWaiting || mPreparing ||
        source == mWorkerSource)
        return;
    int error = 0;
    if (!makeFolder(error))
        return;
    // Opened and judged as a conversion is: only a still that the worker would be given, and
    // small enough for it to keep.
    Conversion conversion;
    conversion.source = source;
    conversion.quality = PrepareQuality;
    struct stat status
    {
    };
    if (!OpenConversionSource(conversion, status))
        return;
    const ConverterChoice choice =
        ChooseConverter(conversion, {{}, {}, FindStillConverter(mPlatform)});
    if (conversion.refused || !choice.still ||
        quint64(choice.pixels) * 4 > WorkerProtocol::KeepSourceUpToBytes)
        return;
    if (!mWorker) {
        mWorker = std::make_shared<ConverterWorker>(mRunner, workerCommand(choice.program));
        mWorker->keepSource = true;
    }
    mWorker->threadsPerFile =
        choice.pixels <= ThreadsUpToPixels ? std::max(1, QThread::idealThreadCount()) : 1;
    mWorkerSource = source;
    // The worker writes nothing for a request without an output.
    std::shared_ptr<ConverterChild> child =
        mWorker->convert(conversion.sourceFd(), PrepareQuality, QString(), [this] { prepared(); });
    if (!child->isFinished())
        mPreparing = std::move(child);
    else
        mWorkerSource.clear();
}

// The original is decoded, or could not be: a request that waited goes ahead.
void ReduceAgain::prepared()
{
    if (mPreparing && mPreparing->status() != 0)
        mWorkerSource.clear();
    mPreparing.reset();
    if (!mWaiting)
        return;
    QTimer::singleShot(0, this, [this] {
        if (std::unique_ptr<Waiting> waiting = std::move(mWaiting))
            start(waiting->request, std::move(waiting->done));
    });
}

void ReduceAgain::start(const Request& request, Done done)
{
    cancel();
    // The worker is decoding an original ahead: a request for that one follows it, and one for
    // another ends it.
    if (mPreparing && !mPreparing->isFinished()) {
        if (request.source == mWorkerSource) {
            mWaiting = std::make_unique<Waiting>(Waiting{request, std::move(done)});
            return;
        }
        dropWorker();
    }
    auto pending = std::make_shared<Pending>();
    mPending = pending;
    pending->request = request;
    pending->done = std::move(done);
    pending->source = request.source;
    pending->quality = request.quality;
    pending->target = request.target;
    pending->fit = request.fit;
    const int count = ++mCount;
    const QString extension = ReduceRun::SourceExtension(request.source);
    const QString suffix = IsPlainExtension(extension) ? QLatin1Char('.') + extension : QString();

    const auto decideLater = [this, weak = std::weak_ptr<Pending>(pending)] {
        QTimer::singleShot(0, this, [this, weak] {
            if (const std::shared_ptr<Pending> later = weak.lock(); later && later == mPending)
                decide(later);
        });
    };
    int error = 0;
    if (!makeFolder(error)) {
        pending->refused = true;
        pending->refusal = TemporaryFolderFailure(mRunFolder, error);
        decideLater();
        return;
    }
    clearFolder();
    pending->written = QStringLiteral("output%1").arg(count) + suffix;
    pending->work = mFolder + QStringLiteral("/output%1-checked").arg(count) + suffix;
    if (!OpenConversionSource(*pending, pending->read)) {
        decideLater();
        return;
    }
    pending->sourceRead = true;
    // Only our own converter can tell how a still looks, whichever takes them otherwise.
    const bool ours =
        mStills == StillConverter::Builtin || request.target > 0 || request.fit.maxBytes > 0;
    const Converters converters{FindConverter(mPlatform), FindAnimationConverter(mPlatform),
                                ours ? FindStillConverter(mPlatform) : QString(),
                                mStills == StillConverter::Builtin};
    const ConverterChoice choice = ChooseConverter(*pending, converters);
    if (pending->refused) {
        decideLater();
        return;
    }

    ChildCommand command = workerCommand(choice.program);
    const QString input = QStringLiteral("source") + suffix;
    command.arguments = ConverterArguments(*pending, choice, input, pending->written);
    command.commandLine = QLatin1Char('"') + choice.program + QStringLiteral("\" \"") +
                          request.source + QStringLiteral("\" -quality ") +
                          QString::number(pending->quality);
    command.inputFd = pending->sourceFd();
    if (choice.pixels >= HugePagesFromPixels && !choice.still) {
        const QString given = mPlatform.environment(QStringLiteral("GLIBC_TUNABLES"));
        command.environment.append(QStringLiteral("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") +
                                   (given.isEmpty() ? QString() : QLatin1Char(':') + given));
    }
    // The converter reads the source under a plain name: a link to its descriptor 3, or a copy
    // where the folder's file system has no links.
    const QString inputPath = mFolder + QLatin1Char('/') + input;
    if (!choice.still &&
        ::symlink("/proc/self/fd/3", QFile::encodeName(inputPath).constData()) != 0 &&
        !QFile::copy(request.source, inputPath)) {
        pending->refused = true;
        pending->refusal = TemporaryFolderFailure(mRunFolder, errno);
        decideLater();
        return;
    }
    // The child keeps its callback, so the callback must not keep what keeps the child.
    auto ended = [this, weak = std::weak_ptr<Pending>(pending)] {
        if (const std::shared_ptr<Pending> finished = weak.lock(); finished && finished == mPending)
            converterEnded(finished);
    };
    if (choice.still) {
        if (!mWorker) {
            mWorker = std::make_shared<ConverterWorker>(mRunner, workerCommand(choice.program));
            // The same file is most often made again next, and the user waits for it.
            mWorker->keepSource = true;
        }
        mWorkerSource = request.source;
        // A second thread takes memory of its own: a picture near the converter's limit stays
        // on one.
        mWorker->threadsPerFile =
            choice.pixels <= ThreadsUpToPixels ? std::max(1, QThread::idealThreadCount()) : 1;
        pending->child = mWorker->convert(pending->sourceFd(), pending->quality, pending->written,
                                          ended, pending->target, pending->fit);
    } else {
        pending->child = mRunner.start(command, ended);
    }
    // A converter that could not start has ended already, before its callback was set.
    if (pending->child->isFinished())
        QTimer::singleShot(0, this, ended);
}

void ReduceAgain::converterEnded(const std::shared_ptr<Pending>& pending)
{
    if (pending->ended)
        return;
    pending->ended = true;
    // The worker holds no original after a failure, nor after a lossless encoding.
    if (!pending->child || pending->child->status() != 0 ||
        (pending->quality >= 100 && pending->target <= 0) || pending->fit.maxBytes > 0)
        mWorkerSource.clear();
    pending->errorText = ReadConverterErrors(mErrorFd);
    const QString written = mFolder + QLatin1Char('/') + pending->written;
    TakeConverterOutput(*pending, written);
    if (ChoosesQuality(*pending))
        ReadLook(*pending, written + QLatin1String(WorkerProtocol::LookSuffix));
    if (pending->request.decode)
        decodeAlongside(*pending);
    StartOutputCheck(*pending);
    if (!pending->verdict.isValid() || pending->verdict.isFinished()) {
        decide(pending);
        return;
    }
    auto* watcher = new QFutureWatcher<OutputVerdict>(this);
    connect(watcher, &QFutureWatcher<OutputVerdict>::finished, this,
            [this, watcher, weak = std::weak_ptr<Pending>(pending), work = pending->work] {
                watcher->deleteLater();
                const std::shared_ptr<Pending> checked = weak.lock();
                if (checked && checked == mPending)
                    decide(checked);
                else
                    QFile::remove(work);
            });
    watcher->setFuture(pending->verdict);
}

// The converter's output, read before its check may rewrite it, decoded on another core while
// the check runs: the pictures it gives are the copy's whenever the check passes it unchanged
// or with metadata carried.
void ReduceAgain::decodeAlongside(Pending& pending)
{
    QFile written(pending.work);
    if (!pending.child || pending.child->status() != 0 || !written.open(QIODevice::ReadOnly))
        return;
    auto promise = std::make_shared<QPromise<std::shared_ptr<const WebpPicture>>>();
    pending.picture = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes = written.readAll()] {
        promise->addResult(std::make_shared<const WebpPicture>(DecodeWebpPicture(bytes)));
        promise->finish();
    });
}

void ReduceAgain::decide(const std::shared_ptr<Pending>& pending)
{
    ReduceAgainResult result;
    QString detail;
    bool kept = false;
    const bool reduced = DecideConversion(*pending, mFolder, TempFolder(mPlatform), detail, kept);
    result.quality = pending->quality;
    result.target = pending->request.target;
    if (reduced && ChoosesQuality(*pending) && pending->chosenQuality >= 0) {
        result.chosenQuality = pending->chosenQuality;
        result.score = pending->score;
    }
    if (reduced && pending->fit.any()) {
        result.fitNote = FitNote(*pending, kept);
        result.width = pending->width;
        result.height = pending->height;
    }
    result.detail = detail;
    result.sourceRead = pending->sourceRead;
    result.read = pending->read;
    if (reduced) {
        // The working copy is replaced whole, in one step: a save that reads it meanwhile reads
        // the one or the other.
        if (::rename(QFile::encodeName(pending->work).constData(),
                     QFile::encodeName(pending->request.work).constData()) == 0) {
            result.reduced = true;
            result.kept = kept;
            result.workSize = pending->workSize;
            if (!kept)
                result.picture = pending->picture;
        } else {
            result.detail = TemporaryFolderFailure(mRunFolder, errno);
            QFile::remove(pending->work);
        }
    }
    report(pending, result);
}

void ReduceAgain::report(const std::shared_ptr<Pending>& pending, ReduceAgainResult result)
{
    mPending.reset();
    const Done done = std::move(pending->done);
    if (done)
        done(result);
}
