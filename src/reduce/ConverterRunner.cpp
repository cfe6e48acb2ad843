#include "reduce/ConverterRunner.h"

#include "core/Platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

QString FindConverter(Platform& platform)
{
    const QString chosen = platform.environment(QStringLiteral("VELMORA_CONVERT"));
    const QStringList searchPath =
        platform.environment(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto find = [&](const QString& name) {
        if (name.contains(QLatin1Char('/'))) {
            const QFileInfo info(name);
            return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
        }
        return QStandardPaths::findExecutable(name, searchPath);
    };
    if (!chosen.isEmpty())
        return find(chosen);
    const QString magick = find(QStringLiteral("magick"));
    return magick.isEmpty() ? find(QStringLiteral("convert")) : magick;
}

QByteArray ConverterPolicy()
{
    // ImageMagick 6 and 7 both read policy.xml from MAGICK_CONFIGURE_PATH before the system's,
    // and the last rule that matches a coder decides: everything is refused, then the picture
    // formats are allowed again. A text, drawing or script file named .webp is thus refused by
    // its content, whatever its name says; the system's coder rules still apply on top. For a
    // resource the first value read counts, so these are no higher than Debian's own: a real
    // photo of 8000x8000 fits, a header that claims more than 128 megapixels does not.
    return QByteArrayLiteral(
        "<policymap>\n"
        "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
        "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
        "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n"
        "  <policy domain=\"coder\" rights=\"read|write\" pattern=\"{WEBP,PNG,JPEG,JPG,GIF}\"/>\n"
        "  <policy domain=\"resource\" name=\"memory\" value=\"256MiB\"/>\n"
        "  <policy domain=\"resource\" name=\"map\" value=\"512MiB\"/>\n"
        "  <policy domain=\"resource\" name=\"width\" value=\"16383\"/>\n"
        "  <policy domain=\"resource\" name=\"height\" value=\"16383\"/>\n"
        "  <policy domain=\"resource\" name=\"area\" value=\"128MP\"/>\n"
        "  <policy domain=\"resource\" name=\"disk\" value=\"1GiB\"/>\n"
        "  <policy domain=\"resource\" name=\"time\" value=\"600\"/>\n"
        "</policymap>\n");
}

int RoundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

void ConverterRunner::ShowPoll(ProgressSink& display, const QString& caption, int poll,
                               int startValue, int count)
{
    if (poll < 50)
        return;
    const int waited = poll - 50;
    QString text = caption;
    if (!caption.isEmpty())
        text += QStringLiteral(", ");
    display.setText(text + QStringLiteral("Please wait.. ") + QString::number(waited));
    if (waited % 150 != 0)
        return;
    // A batch count below 1 is taken as 1: the share of one file can never exceed the bar.
    const double files = std::max(count, 1);
    const int step = RoundHalfEven(100.0 / files / 10.0);
    const int limit = RoundHalfEven(100.0 / files + startValue - step);
    const qint64 value = static_cast<qint64>(waited / 150) * step + startValue;
    display.setValue(value >= limit ? limit : static_cast<int>(value));
}

QList<QByteArray> ProcessStatFields(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

namespace {
// The processor time that the processes of a process group have taken, with that of the
// children they waited for, in clock ticks; -1 when none could be read. A converter leads a
// group of its own, and a wrapper that starts the real converter without giving its place to it
// uses no time itself while the converter works.
qint64 groupProcessorTicks(int group)
{
    if (group <= 0)
        return -1;
    qint64 total = -1;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        const QList<QByteArray> fields = ProcessStatFields(pid);
        if (fields.size() < 15 || fields[2].toInt() != group)
            continue;
        total = std::max<qint64>(total, 0) + fields[11].toLongLong() + fields[12].toLongLong() +
                fields[13].toLongLong() + fields[14].toLongLong();
    }
    return total;
}

// waitid() on a process file descriptor, which this C library does not name yet.
constexpr auto ByPidFd = static_cast<idtype_t>(3);

// What the watchdog is told: a process group that started (its id) or ended (minus its id).

// The watchdog's life: it keeps the process groups of the running converters and, when the
// program has gone (its end of the socket closes with the program, however the program ended),
// kills every group still listed, so that nothing a converter started outlives the program.
// It runs in a fork of the program and so may only make system calls.
[[noreturn]] void watchGroups(int socket)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(signal, SIG_IGN);
    // Out of the terminal's process group, so that Ctrl+C ends the program but not the watchdog.
    ::setpgid(0, 0);
    ::dup2(socket, 0);
    ::close_range(1, ~0U, 0);
    constexpr int Capacity = 4096;
    int groups[Capacity] = {};
    int message = 0;
    for (;;) {
        const ssize_t got = ::recv(0, &message, sizeof message, MSG_WAITALL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != sizeof message)
            break;
        for (int& group : groups) {
            if (message > 0 ? group == 0 : group == -message) {
                group = message > 0 ? message : 0;
                break;
            }
        }
    }
    for (const int group : groups) {
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
    ::_exit(0);
}

// What a starting child needs, all made before it starts.
struct ChildStart
{
    const char* program = nullptr;
    char* const* arguments = nullptr;
    char* const* environment = nullptr;
    const char* folder = nullptr; // empty: the program's own
    int input = -1;
    int output = -1;
    int errors = -1;
    int source = -1; // the child's descriptor 3 when not -1
    bool worker = false;
    int watchdog = -1;
    pid_t parent = 0;
    const sigset_t* mask = nullptr;
    // Why the start failed: written by the child, read once the parent goes on.
    volatile int error = 0;
};

// The kernel's form of a signal action.
struct KernelSigaction
{
    __sighandler_t handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

__attribute__((always_inline, no_sanitize("address", "undefined"))) inline long
rawCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    return ::syscall(number, a, b, c, d, e, f);
}

// The child from its start to its program. It runs in the program's memory on a stack of its
// own while the parent waits (as posix_spawn does, without copying the program's page tables),
// so it makes system calls only and writes nothing but its error.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* data)
{
    auto* start = static_cast<ChildStart*>(data);
    constexpr long MaskBytes = sizeof(unsigned long);
    // Every signal the program catches goes back to its default before the signals open again:
    // the program's handlers must never run here. A broken pipe ends a child as it ends others.
    for (long signal = 1; signal < 65; ++signal) {
        KernelSigaction action{};
        if (rawCall(SYS_rt_sigaction, signal, 0, reinterpret_cast<long>(&action), MaskBytes) != 0)
            continue;
        if (action.handler == SIG_DFL || (action.handler == SIG_IGN && signal != SIGPIPE))
            continue;
        KernelSigaction byDefault{};
        byDefault.handler = SIG_DFL;
        rawCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&byDefault), 0, MaskBytes);
    }
    const int resources[] = {RLIMIT_AS, RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_CORE};
    const rlimit bounds[] = {
        {ChildLimits::AddressSpaceBytes, ChildLimits::AddressSpaceBytes},
        {ChildLimits::FileSizeBytes, ChildLimits::FileSizeBytes},
        {ChildLimits::CpuSeconds, start->worker ? RLIM_INFINITY : ChildLimits::CpuSeconds},
        {0, 0}};
    for (int i = 0; i < 4; ++i)
        rawCall(SYS_prlimit64, 0, resources[i], reinterpret_cast<long>(&bounds[i]), 0);
    // The child leads a process group of its own, so that killing it reaches whatever it
    // starts, and the watchdog knows the group before anything is started in it. The child goes
    // with the program, however the program ends; a program that ended before the death signal
    // was asked for can only be seen in the parent's id.
    rawCall(SYS_setpgid, 0, 0);
    if (start->watchdog >= 0) {
        const int group = static_cast<int>(rawCall(SYS_getpid));
        rawCall(SYS_sendto, start->watchdog, reinterpret_cast<long>(&group), sizeof group,
                MSG_NOSIGNAL, 0, 0);
    }
    rawCall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (rawCall(SYS_getppid) != start->parent)
        rawCall(SYS_exit_group, 127);
    const int streams[] = {start->input, start->output, start->errors};
    for (int stream = 0; stream < 3; ++stream) {
        if (rawCall(SYS_dup2, streams[stream], stream) < 0) {
            start->error = errno;
            rawCall(SYS_exit_group, 127);
        }
    }
    // Only the three streams and the source reach the program, whatever the program had open.
    rawCall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (start->source == 3)
        rawCall(SYS_fcntl, 3, F_SETFD, 0);
    else if (start->source >= 0 && rawCall(SYS_dup2, start->source, 3) < 0) {
        start->error = errno;
        rawCall(SYS_exit_group, 127);
    }
    if (start->folder[0] != 0 && rawCall(SYS_chdir, reinterpret_cast<long>(start->folder)) != 0) {
        start->error = errno;
        rawCall(SYS_exit_group, 127);
    }
    rawCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(start->mask), 0, MaskBytes);
    rawCall(SYS_execve, reinterpret_cast<long>(start->program),
            reinterpret_cast<long>(start->arguments), reinterpret_cast<long>(start->environment));
    start->error = errno;
    rawCall(SYS_exit_group, 127);
    return 127;
}
} // namespace

int AboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void WatchdogLine::tellEnded(int group)
{
    if (socket < 0)
        return;
    // A group that ended is only forgotten late: its id is not given to another process before
    // millions of others have started.
    endedGroups.append(-group);
    if (endedGroups.size() >= Batch)
        flush();
}

void WatchdogLine::flush()
{
    if (socket >= 0 && !endedGroups.isEmpty())
        ::send(socket, endedGroups.constData(), sizeof(int) * size_t(endedGroups.size()),
               MSG_NOSIGNAL);
    endedGroups.clear();
}

void ConverterChild::signalKill()
{
    if (const std::shared_ptr<ConverterChild> carrier = mCarrier.lock(); carrier && !mFinished)
        carrier->signalKill();
    if (mFinished || mPid <= 0)
        return;
    // The child leads its own process group: the kill reaches whatever it started. It has not
    // been collected yet, so its id cannot have gone to another process.
    ::kill(static_cast<pid_t>(-mPid), SIGKILL);
    ::kill(static_cast<pid_t>(mPid), SIGKILL);
}

bool ConverterChild::collect()
{
    if (mFinished || mPidFd < 0)
        return mFinished;
    // The descriptor also reads as ended for a moment while a converter's thread other than its
    // first starts a program: only an end that can be collected counts. The child's id stays its
    // own until it is collected, so its process group is killed first: whatever the converter
    // left running goes with it.
    siginfo_t info{};
    if (::waitid(ByPidFd, static_cast<id_t>(mPidFd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
        return false;
    ::kill(static_cast<pid_t>(-mPid), SIGKILL);
    info = {};
    if (::waitid(ByPidFd, static_cast<id_t>(mPidFd), &info, WEXITED | WNOHANG) != 0 ||
        info.si_pid == 0)
        return false;
    if (mWatchdog)
        mWatchdog->tellEnded(mPid);
    ::close(mPidFd);
    mPidFd = -1;
    mSignal = info.si_code == CLD_EXITED ? 0 : info.si_status;
    finish(info.si_code == CLD_EXITED ? info.si_status : -1);
    return true;
}

void ConverterChild::finish(int status)
{
    mFinished = true;
    mStatus = status;
    // The callbacks are taken first.
    const std::function<void()> onFinished = std::exchange(mOnFinished, {});
    const std::function<void()> waiter = std::exchange(mWaiter, {});
    // A callback may let go of the child: nothing of it is touched after them.
    if (onFinished)
        onFinished();
    if (waiter)
        waiter();
}

bool ConverterChild::waitGone(const QDeadlineTimer& deadline)
{
    // A file on a worker is gone with its worker, whose end finishes it.
    if (const std::shared_ptr<ConverterChild> carrier = mCarrier.lock(); carrier && !mFinished) {
        carrier->waitGone(deadline);
        return mFinished;
    }
    // A killed process in uninterruptible disk sleep ends only when its disk answers; nobody
    // waits for that longer than the deadline, and its kill stays pending.
    while (!mFinished && mPidFd >= 0) {
        pollfd end{mPidFd, POLLIN, 0};
        const int ready =
            ::poll(&end, 1, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (collect())
            return true;
        // Ended but held back from us, as under a tracer: its end is looked for again shortly.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

void ConverterChild::kill()
{
    signalKill();
    waitGone(QDeadlineTimer(ConverterRunner::KillWaitMs));
}

ConverterChild::~ConverterChild()
{
    mOnFinished = {};
    mWaiter = {};
    kill();
    // A child whose end never came is left to the watchdog.
    if (mPidFd >= 0)
        ::close(mPidFd);
}

ConverterRunner::ConverterRunner() = default;

ConverterRunner::~ConverterRunner()
{
    killAll();
    mEndsNotifier.reset();
    if (mEnds >= 0)
        ::close(mEnds);
    if (mNullDevice >= 0)
        ::close(mNullDevice);
    mWatchdogLine->flush();
    mWatchdogLine->socket = -1;
    if (mWatchdogSocket >= 0) {
        // The watchdog sees the end of its socket, kills what is still listed and ends.
        ::close(mWatchdogSocket);
        ::waitpid(static_cast<pid_t>(mWatchdog), nullptr, 0);
    }
}

void ConverterRunner::startWatchdog()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0)
        watchGroups(ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return;
    }
    mWatchdog = pid;
    mWatchdogSocket = ends[0];
    mWatchdogLine->socket = ends[0];
}

QList<QByteArray> ConverterRunner::environmentWith(const QStringList& variables)
{
    // Each converter folder gives its children the same variables every time.
    for (const auto& [given, environment] : std::as_const(mEnvironments)) {
        if (given == variables)
            return environment;
    }
    if (mEnvironments.size() >= 16)
        mEnvironments.removeFirst();
    mEnvironments.append({variables, composeEnvironment(variables)});
    return mEnvironments.last().second;
}

QList<QByteArray> ConverterRunner::composeEnvironment(const QStringList& variables)
{
    if (!mBaseEnvironmentRead) {
        for (char** variable = environ; variable && *variable; ++variable)
            mBaseEnvironment.append(QByteArray(*variable));
        mBaseEnvironmentRead = true;
    }
    QList<QByteArray> names;
    QList<QByteArray> given;
    for (const QString& variable : variables) {
        given.append(QFile::encodeName(variable));
        names.append(given.last().left(given.last().indexOf('=') + 1));
    }
    QList<QByteArray> environment;
    environment.reserve(mBaseEnvironment.size() + given.size());
    for (const QByteArray& variable : std::as_const(mBaseEnvironment)) {
        const bool replaced =
            std::any_of(names.cbegin(), names.cend(),
                        [&](const QByteArray& name) { return variable.startsWith(name); });
        if (!replaced)
            environment.append(variable);
    }
    return environment + given;
}

std::shared_ptr<ConverterChild> ConverterRunner::start(const ChildCommand& command,
                                                       std::function<void()> onFinished)
{
    std::shared_ptr<ConverterChild> child(new ConverterChild);
    child->mFinished = true;
    const auto failed = [&](int error) {
        child->mStatus = StartFailureBase + error;
        return child;
    };
    // A bare name is looked for on PATH, as a shell would; a path is taken from here, not from
    // the child's folder.
    const QString program = command.program.contains(QLatin1Char('/'))
                                ? QFileInfo(command.program).absoluteFilePath()
                                : QStandardPaths::findExecutable(command.program);
    if (command.program.isEmpty() || program.isEmpty())
        return failed(ENOENT);

    const QByteArray programName = QFile::encodeName(program);
    QList<QByteArray> arguments{programName};
    for (const QString& argument : command.arguments)
        arguments.append(QFile::encodeName(argument));
    const QList<QByteArray> environment = environmentWith(command.environment);
    std::vector<char*> argumentList;
    std::vector<char*> environmentList;
    for (const QByteArray& argument : arguments)
        argumentList.push_back(const_cast<char*>(argument.constData()));
    argumentList.push_back(nullptr);
    for (const QByteArray& variable : environment)
        environmentList.push_back(const_cast<char*>(variable.constData()));
    environmentList.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(command.workingDirectory);

    // Unread pipes would stall a talkative child, so its output goes to a file or nowhere.
    if (mNullDevice < 0)
        mNullDevice = AboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (mNullDevice < 0)
        return failed(errno);
    int errors = command.errorFd >= 0 ? command.errorFd : mNullDevice;
    if (command.errorFd < 0 && !command.errorFile.isEmpty()) {
        errors = AboveStandardStreams(::open(QFile::encodeName(command.errorFile).constData(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (errors < 0)
            return failed(errno);
    }
    if (mWatchdogSocket < 0)
        startWatchdog();
    constexpr size_t StackBytes = 64 * 1024;
    if (!mChildStack)
        mChildStack = std::make_unique<char[]>(StackBytes);

    ChildStart start;
    start.program = programName.constData();
    start.arguments = argumentList.data();
    start.environment = environmentList.data();
    start.folder = folder.constData();
    start.input = mNullDevice;
    start.output = mNullDevice;
    start.errors = errors;
    start.source = command.inputFd;
    start.worker = command.worker;
    start.watchdog = mWatchdogSocket;
    start.parent = ::getpid();
    // No signal is handled from the start to the program: the child shares the program's
    // memory, and a handler of the program running in it would write there.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    start.mask = &before;
    int pidFd = -1;
    void* stackTop = mChildStack.get() + StackBytes;
    const pid_t pid = ::clone(childMain, stackTop, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                              &start, &pidFd);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (errors != mNullDevice && errors != command.errorFd)
        ::close(errors);
    if (pid < 0)
        return failed(cloneError);
    if (start.error != 0) {
        // The child never became the program: it has ended, and is collected here.
        siginfo_t info{};
        ::waitid(ByPidFd, static_cast<id_t>(pidFd), &info, WEXITED);
        ::close(pidFd);
        mWatchdogLine->tellEnded(pid);
        return failed(start.error);
    }
    child->mPid = pid;
    child->mPidFd = pidFd;
    child->mWatchdog = mWatchdogLine;
    child->mFinished = false;
    child->mOnFinished = std::move(onFinished);
    watchEnd(pidFd);
    // Only children still running are kept: a long run would otherwise count through every child
    // it ever started each time it asks how many run.
    mChildren.removeIf([](const std::weak_ptr<ConverterChild>& weak) {
        const std::shared_ptr<ConverterChild> known = weak.lock();
        return !known || known->mFinished;
    });
    mChildren.append(child);
    return child;
}

int ConverterRunner::wait(ConverterChild& child, ProgressSink* display, const QString& caption,
                          int startValue, int count)
{
    if (!child.started() && child.mFinished && child.mPid < 0)
        return child.mStatus;
    if (!child.mFinished) {
        QEventLoop loop;
        child.mWaiter = [&loop] { loop.quit(); };
        int poll = 0;
        QTimer pollTimer;
        pollTimer.setInterval(PollIntervalMs);
        // The processes that do the work: the child's group, or for a file on a worker the
        // worker's. Their processor time, looked at once a second, tells whether they still make
        // progress.
        const std::shared_ptr<ConverterChild> carrier = child.mCarrier.lock();
        const int group = child.mPid > 0 ? child.mPid : carrier ? carrier->mPid : -1;
        qint64 ticks = mStallMs > 0 ? groupProcessorTicks(group) : -1;
        QElapsedTimer still;
        still.start();
        QElapsedTimer sinceLook;
        sinceLook.start();
        QObject::connect(&pollTimer, &QTimer::timeout, &loop, [&] {
            if (display)
                ShowPoll(*display, caption, ++poll, startValue, count);
            if (mStallMs <= 0 || group <= 0 || child.mFinished || child.mStalledSeconds > 0 ||
                sinceLook.elapsed() < 1000)
                return;
            // A look long overdue means that this program itself was stopped or held up (Ctrl+Z,
            // a suspended machine): the converter was not waited for meanwhile.
            if (sinceLook.elapsed() > 5000)
                still.restart();
            sinceLook.restart();
            const qint64 now = groupProcessorTicks(group);
            if (now < 0 || now != ticks) {
                ticks = now;
                still.restart();
            } else if (still.elapsed() >= mStallMs) {
                child.mStalledSeconds = int(std::max<qint64>(1, (qint64(mStallMs) + 999) / 1000));
                child.signalKill();
            }
        });
        pollTimer.start();
        if (!child.mFinished)
            loop.exec();
        child.mWaiter = {};
    }
    if (display)
        display->setText(caption.isEmpty() ? QStringLiteral("Progress Bar") : caption);
    return child.mStatus;
}

int ConverterRunner::run(const ChildCommand& command, std::optional<int> /*windowStyle*/,
                         ProgressSink* display, const QString& caption, int startValue, int count)
{
    // The show state has no meaning for a child without windows.
    const std::shared_ptr<ConverterChild> child = start(command);
    return wait(*child, display, caption, startValue, count);
}

// Every child's end is watched through one descriptor, so a child costs the event loop nothing
// of its own.
void ConverterRunner::watchEnd(int pidFd)
{
    if (mEnds < 0) {
        mEnds = ::epoll_create1(EPOLL_CLOEXEC);
        if (mEnds < 0)
            return;
        mEndsNotifier = std::make_unique<QSocketNotifier>(mEnds, QSocketNotifier::Read);
        QObject::connect(mEndsNotifier.get(), &QSocketNotifier::activated, mEndsNotifier.get(),
                         [this] { serveEnd(); });
    }
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.fd = pidFd;
    ::epoll_ctl(mEnds, EPOLL_CTL_ADD, pidFd, &watched);
}

// Collects one child that has ended. One at a time: a callback may start a child whose
// descriptor has the number of one collected meanwhile. Others that ended wake this again.
void ConverterRunner::serveEnd()
{
    epoll_event ended{};
    if (::epoll_wait(mEnds, &ended, 1, 0) != 1)
        return;
    const int pidFd = ended.data.fd;
    std::shared_ptr<ConverterChild> child;
    for (const std::weak_ptr<ConverterChild>& weak : std::as_const(mChildren)) {
        const std::shared_ptr<ConverterChild> known = weak.lock();
        if (known && !known->mFinished && known->mPidFd == pidFd) {
            child = known;
            break;
        }
    }
    if (!child) {
        ::epoll_ctl(mEnds, EPOLL_CTL_DEL, pidFd, nullptr);
        return;
    }
    if (child->collect())
        return;
    // Not collectable yet (held back from us, as under a tracer, or between two programs): its
    // end is looked for again shortly, rather than at every turn of the event loop.
    ::epoll_ctl(mEnds, EPOLL_CTL_DEL, pidFd, nullptr);
    QTimer::singleShot(10, mEndsNotifier.get(), [this, weak = std::weak_ptr(child)] {
        if (const std::shared_ptr<ConverterChild> held = weak.lock();
            held && !held->mFinished && held->mPidFd >= 0)
            watchEnd(held->mPidFd);
    });
}

void ConverterRunner::killAll()
{
    // A child's end can start another child from its callback, so the list is copied first.
    const QList<std::weak_ptr<ConverterChild>> children = mChildren;
    QList<std::shared_ptr<ConverterChild>> killed;
    for (const std::weak_ptr<ConverterChild>& weak : children) {
        const std::shared_ptr<ConverterChild> child = weak.lock();
        if (child && !child->mFinished) {
            child->signalKill();
            killed.append(child);
        }
    }
    const QDeadlineTimer deadline(KillWaitMs);
    for (const std::shared_ptr<ConverterChild>& child : std::as_const(killed))
        child->waitGone(deadline);
    // A child whose end did not come stays listed, and is collected when it comes.
    mChildren.removeIf([](const std::weak_ptr<ConverterChild>& weak) {
        const std::shared_ptr<ConverterChild> known = weak.lock();
        return !known || known->mFinished;
    });
    mWatchdogLine->flush();
}

int ConverterRunner::running() const
{
    int count = 0;
    for (const std::weak_ptr<ConverterChild>& weak : mChildren) {
        const std::shared_ptr<ConverterChild> child = weak.lock();
        count += child && !child->mFinished;
    }
    return count;
}
