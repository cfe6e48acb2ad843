#include "reduce/ConverterWorker.h"

#include "core/Platform.h"
#include "reduce/WorkerProtocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The address space that velmora-encode was measured to take at its peak, per pixel: 7.5 bytes
// for an opaque picture encoded lossy, up to 42 with alpha (whose plane is compressed without
// loss) or at quality 100 (lossless); a little more here for the source's own bytes. The program
// and libwebp take a few megabytes besides.
constexpr qint64 OpaqueLossyBytesPerPixel = 10;
constexpr qint64 LosslessBytesPerPixel = 44;
constexpr qint64 ProgramBytes = 64 << 20;
// A search for the quality also holds each trial decoded and the planes it is scored on.
constexpr qint64 SearchBytesPerPixel = 14;

QString number(qint64 value)
{
    return QLocale(QLocale::English).toString(value);
}

// The processor time a process has taken so far, in whole seconds rounded up; -1 if unknown.
qint64 cpuSecondsSoFar(int pid)
{
    const QList<QByteArray> fields = ProcessStatFields(pid);
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return qint64(std::ceil(ticks / double(::sysconf(_SC_CLK_TCK))));
}
} // namespace

QString FindOwnConverter(Platform& platform, const QString& variable, const QString& name,
                         const QString& installed)
{
    const QString chosen = platform.environment(variable);
    const QString folder = QCoreApplication::applicationDirPath();
    const QStringList candidates =
        !chosen.isEmpty()
            ? QStringList{chosen}
            : QStringList{folder + QLatin1Char('/') + name, folder + QLatin1Char('/') + installed};
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

QString FindStillConverter(Platform& platform)
{
    return FindOwnConverter(platform, QStringLiteral("VELMORA_ENCODE"),
                            QStringLiteral("velmora-encode"),
                            QStringLiteral(VELMORA_ENCODE_FROM_BIN));
}

QString PictureTooLarge(qint64 width, qint64 height, qint64 budget)
{
    if (width > MaxPictureSide || height > MaxPictureSide)
        return QStringLiteral("The picture is too large: %1 x %2 pixels, and a side may have at "
                              "most %3.")
            .arg(width)
            .arg(height)
            .arg(MaxPictureSide);
    const qint64 pixels = width * height;
    if (pixels > budget)
        return QStringLiteral("The picture is too large: %1 x %2 pixels, %3 in all, more than "
                              "the %4 that the converter's memory holds.")
            .arg(width)
            .arg(height)
            .arg(number(pixels), number(budget));
    return {};
}

QString WorkerRefusal(int width, int height, bool alpha, int quality, bool search)
{
    const qint64 perPixel =
        (alpha || quality >= 100 ? LosslessBytesPerPixel : OpaqueLossyBytesPerPixel) +
        (search ? SearchBytesPerPixel : 0);
    // Never more than any converter is given, whatever its memory would hold: one limit for every
    // picture, as the user is told.
    return PictureTooLarge(
        width, height,
        std::min(MaxPicturePixels,
                 (qint64(ChildLimits::AddressSpaceBytes) - ProgramBytes) / perPixel));
}

ConverterWorker::ConverterWorker(ConverterRunner& runner, const ChildCommand& command)
    : mRunner(runner), mCommand(command),
      mAnswers(std::make_unique<QSocketNotifier>(QSocketNotifier::Read))
{
    // One notifier for every process of the worker: an answer's callback may end the worker, and
    // a notifier must not be deleted in its own signal.
    QObject::connect(mAnswers.get(), &QSocketNotifier::activated, mAnswers.get(),
                     [this] { readAnswer(); });
    mCommand.arguments = {QLatin1String(WorkerProtocol::Argument)};
    mCommand.commandLine = QLatin1Char('"') + mCommand.program + QStringLiteral("\" ") +
                           QLatin1String(WorkerProtocol::Argument);
    mCommand.worker = true;
}

ConverterWorker::~ConverterWorker()
{
    stop();
}

bool ConverterWorker::busy() const
{
    const std::shared_ptr<ConverterChild> file = mFile.lock();
    return file && !file->isFinished();
}

bool ConverterWorker::start(int& error)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errno;
        return false;
    }
    mSocket = AboveStandardStreams(ends[0]);
    ChildCommand command = mCommand;
    command.inputFd = AboveStandardStreams(ends[1]);
    mProcess = mRunner.start(command, [this] { ended(); });
    ::close(command.inputFd);
    if (mProcess->isFinished()) {
        error = mProcess->status() - ConverterRunner::StartFailureBase;
        stop();
        return false;
    }
    mAnswers->setSocket(mSocket);
    mAnswers->setEnabled(true);
    return true;
}

// Lets the worker go: closing its socket ends it, and letting go of its process kills what is
// left of it.
void ConverterWorker::stop()
{
    mAnswers->setEnabled(false);
    if (mSocket >= 0)
        ::close(mSocket);
    mSocket = -1;
    if (mProcess)
        mProcess->mOnFinished = {};
    mProcess.reset();
}

std::shared_ptr<ConverterChild> ConverterWorker::convert(int source, int quality,
                                                         const QString& output,
                                                         std::function<void()> onFinished,
                                                         double target,
                                                         const WorkerProtocol::Fit& fit)
{
    std::shared_ptr<ConverterChild> file(new ConverterChild);
    const auto failed = [&](int status, const QString& detail) {
        file->mFinished = true;
        file->mStatus = status;
        file->mDetail = detail;
        return file;
    };
    WorkerProtocol::Request request;
    request.quality = quality;
    request.target = target;
    request.threads = threadsPerFile;
    request.keepSource = keepSource ? 1 : 0;
    request.fit = fit;
    const QByteArray name = QFile::encodeName(output);
    if (name.size() >= qsizetype(sizeof request.output))
        return failed(ConverterRunner::StartFailureBase + ENAMETOOLONG,
                      QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)));
    std::memcpy(request.output, name.constData(), size_t(name.size()));
    // A worker that ended while it had no file, before its end was seen, cannot take this one: a
    // new worker does.
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!mProcess && !start(error))
            return failed(ConverterRunner::StartFailureBase + error,
                          QStringLiteral("The converter could not be started: %1.")
                              .arg(QString::fromLocal8Bit(std::strerror(error))));
        error = handOver(source, request);
        if (error == 0) {
            file->mCarrier = mProcess;
            file->mOnFinished = std::move(onFinished);
            mFile = file;
            return file;
        }
        stop();
    }
    return failed(-1, QStringLiteral("The converter could not be given this file: %1.")
                          .arg(QString::fromLocal8Bit(std::strerror(error))));
}

// Sends one request with its source to the running worker, its processor time limited first:
// the limit counts from what the worker took before this file. 0, or why it failed.
int ConverterWorker::handOver(int source, const WorkerProtocol::Request& request)
{
    const qint64 before = cpuSecondsSoFar(mProcess->mPid);
    const rlimit cpu{rlim_t(std::max<qint64>(before, 0) + cpuSecondsPerFile), RLIM_INFINITY};
    if (before < 0)
        return ESRCH;
    if (::prlimit(mProcess->mPid, RLIMIT_CPU, &cpu, nullptr) != 0)
        return errno;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{const_cast<WorkerProtocol::Request*>(&request), sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &source, sizeof(int));
    ssize_t sent = -1;
    do
        sent = ::sendmsg(mSocket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno;
    return sent == ssize_t(sizeof request) ? 0 : EMSGSIZE;
}

void ConverterWorker::finishFile(int status, const QString& detail)
{
    const std::shared_ptr<ConverterChild> file = mFile.lock();
    mFile.reset();
    if (!file || file->isFinished())
        return;
    file->mDetail = detail;
    file->finish(status);
}

void ConverterWorker::readAnswer()
{
    WorkerProtocol::Answer answer;
    const ssize_t got = ::recv(mSocket, &answer, sizeof answer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The worker's end comes with its process's; one that says what is not an answer is ended.
    if (got != ssize_t(sizeof answer)) {
        mAnswers->setEnabled(false);
        if (got != 0 && mProcess)
            mProcess->signalKill();
        return;
    }
    finishFile(answer.status, {});
}

// The worker's process has ended: an answer it gave before counts, and a file it held without
// answering fails with the reason. The worker is let go first, so that the next file, which the
// file's callbacks may hand over at once, starts a new one.
void ConverterWorker::ended()
{
    const std::shared_ptr<ConverterChild> process = mProcess;
    WorkerProtocol::Answer answer;
    const bool answered =
        busy() && ::recv(mSocket, &answer, sizeof answer, MSG_DONTWAIT) == ssize_t(sizeof answer);
    stop();
    if (answered) {
        finishFile(answer.status, {});
        return;
    }
    QString reason;
    if (process->signal() == SIGXCPU)
        reason = QStringLiteral("The converter took more than %1 s of processor time for this "
                                "file.")
                     .arg(cpuSecondsPerFile);
    else if (process->signal() != 0)
        reason = QStringLiteral("The converter ended while converting this file: %1.")
                     .arg(QString::fromLocal8Bit(::strsignal(process->signal())));
    else
        reason = QStringLiteral("The converter ended while converting this file, with status %1.")
                     .arg(process->status());
    finishFile(-1, reason);
}
