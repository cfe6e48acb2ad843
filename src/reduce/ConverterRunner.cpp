#include "reduce/ConverterRunner.h"

#include "core/Platform.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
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
        "  <policy domain=\"resource\" name=\"width\" value=\"16KP\"/>\n"
        "  <policy domain=\"resource\" name=\"height\" value=\"16KP\"/>\n"
        "  <policy domain=\"resource\" name=\"area\" value=\"128MP\"/>\n"
        "  <policy domain=\"resource\" name=\"disk\" value=\"1GiB\"/>\n"
        "  <policy domain=\"resource\" name=\"time\" value=\"600\"/>\n"
        "</policymap>\n");
}

int RoundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

int ConverterRunner::SettleWindowStyle(std::optional<int> windowStyle)
{
    if (!windowStyle || *windowStyle < 0 || *windowStyle > 6)
        return 6;
    return *windowStyle;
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

void ConverterChild::kill()
{
    if (!mProcess || mProcess->state() == QProcess::NotRunning)
        return;
    const qint64 pid = mProcess->processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    mProcess->kill();
    mProcess->waitForFinished(-1);
}

ConverterChild::~ConverterChild()
{
    if (mProcess)
        mProcess->disconnect();
    kill();
}

ConverterRunner::~ConverterRunner()
{
    killAll();
}

namespace {
// Runs in the child between fork and exec, so it may only make system calls.
void limitChild()
{
    const auto limit = [](int resource, rlim_t value) {
        const rlimit bound{value, value};
        setrlimit(resource, &bound);
    };
    limit(RLIMIT_AS, ChildLimits::AddressSpaceBytes);
    limit(RLIMIT_FSIZE, ChildLimits::FileSizeBytes);
    limit(RLIMIT_CPU, ChildLimits::CpuSeconds);
    limit(RLIMIT_CORE, 0);
    // The child goes with the program, however the program ends; and it leads a process group
    // of its own, so that killing it reaches whatever it started.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
}
} // namespace

std::shared_ptr<ConverterChild> ConverterRunner::start(const ChildCommand& command,
                                                       std::function<void()> onFinished)
{
    std::shared_ptr<ConverterChild> child(new ConverterChild);
    child->mFinished = true;
    if (command.program.isEmpty()) {
        child->mStatus = StartFailureBase + ENOENT;
        return child;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    process->setWorkingDirectory(command.workingDirectory);
    if (!command.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& variable : command.environment)
            environment.insert(variable.section(QLatin1Char('='), 0, 0),
                               variable.section(QLatin1Char('='), 1));
        process->setProcessEnvironment(environment);
    }
    // Unread pipes would stall a talkative child, so its output goes to a file or nowhere.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(command.errorFile.isEmpty() ? QProcess::nullDevice()
                                                              : command.errorFile);
    process->setChildProcessModifier(limitChild);
    process->start();
    if (!process->waitForStarted(-1)) {
        const bool found = QFileInfo::exists(command.program);
        child->mStatus = StartFailureBase + (found ? EACCES : ENOENT);
        return child;
    }
    child->mFinished = false;
    child->mOnFinished = std::move(onFinished);
    ConverterChild* raw = child.get();
    QObject::connect(process.get(), &QProcess::finished, process.get(),
                     [raw](int exitCode, QProcess::ExitStatus exitStatus) {
                         raw->mFinished = true;
                         raw->mStatus = exitStatus == QProcess::NormalExit ? exitCode : -1;
                         if (raw->mOnFinished)
                             raw->mOnFinished();
                     });
    child->mProcess = std::move(process);
    mChildren.removeIf([](const std::weak_ptr<ConverterChild>& weak) { return weak.expired(); });
    mChildren.append(child);
    return child;
}

int ConverterRunner::wait(ConverterChild& child, ProgressSink* display, const QString& caption,
                          int startValue, int count)
{
    if (!child.mProcess)
        return child.mStatus;
    if (!child.mFinished) {
        QEventLoop loop;
        QObject::connect(child.mProcess.get(), &QProcess::finished, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        int poll = 0;
        QTimer pollTimer;
        pollTimer.setInterval(PollIntervalMs);
        QObject::connect(&pollTimer, &QTimer::timeout, &loop, [&] {
            if (display)
                ShowPoll(*display, caption, ++poll, startValue, count);
        });
        pollTimer.start();
        if (!child.mFinished)
            loop.exec();
    }
    if (display)
        display->setText(caption.isEmpty() ? QStringLiteral("Progress Bar") : caption);
    return child.mStatus;
}

int ConverterRunner::run(const ChildCommand& command, std::optional<int> windowStyle,
                         ProgressSink* display, const QString& caption, int startValue, int count)
{
    // The show state has no meaning for a child without windows; it is settled all the same.
    SettleWindowStyle(windowStyle);
    const std::shared_ptr<ConverterChild> child = start(command);
    return wait(*child, display, caption, startValue, count);
}

void ConverterRunner::killAll()
{
    // A child's end can start another child from its callback, so the list is taken first.
    const QList<std::weak_ptr<ConverterChild>> children = std::exchange(mChildren, {});
    for (const std::weak_ptr<ConverterChild>& weak : children) {
        const std::shared_ptr<ConverterChild> child = weak.lock();
        if (child && !child->mFinished)
            child->kill();
    }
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
