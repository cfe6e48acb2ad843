#include "cli/BatchReport.h"
#include "cli/BatchRun.h"
#include "cli/CliOptions.h"
#include "cli/CliPlatform.h"
#include "cli/SignalPipe.h"
#include "cli/TerminalProgress.h"
#include "core/FileHelpers.h"
#include "reduce/ReduceRun.h"
#include "reduce/WorkFolder.h"

#include <QCoreApplication>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int ExitInterrupted = 130;
// A list of paths on standard input larger than this is a mistake (a device or a stream of
// something else), not a list.
constexpr qsizetype MaxStandardInput = 64 << 20;

// Ends the program before the run has begun: the report still ends with its summary.
[[noreturn]] void endBeforeRun(BatchReport& report, const CliOptions& options, int status)
{
    BatchSummary summary;
    summary.dryRun = options.dryRun;
    summary.interrupted = status == ExitInterrupted;
    report.summary(summary);
    std::fflush(nullptr);
    std::_Exit(status);
}

[[noreturn]] void endWithUsageError(BatchReport& report, const CliOptions& options,
                                    const QString& message)
{
    std::fputs((CliName + QStringLiteral(": ") + message + QStringLiteral(" (see ") + CliName +
                QStringLiteral(" --help)\n"))
                   .toLocal8Bit()
                   .constData(),
               stderr);
    endBeforeRun(report, options, ExitUsage);
}

// Standard input to its end, or the end of the program when a signal comes first. Standard
// input that holds more than a list of paths could, or a path longer than the system takes, is
// a usage error.
QByteArray readStandardInput(int signalFd, BatchReport& report, const CliOptions& options)
{
    QByteArray all;
    char buffer[65536];
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(watched, signalFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (SignalPipe::signalled())
            endBeforeRun(report, options, ExitInterrupted);
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (all.size() + got > MaxStandardInput)
            endWithUsageError(report, options,
                              QStringLiteral("standard input holds more than 64 MiB of paths"));
        all.append(buffer, got);
    }
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\0', start);
        if (end < 0)
            end = all.size();
        if (end - start >= PATH_MAX)
            endWithUsageError(report, options,
                              QStringLiteral("a path on standard input is longer than %1 bytes")
                                  .arg(PATH_MAX - 1));
        start = end + 1;
    }
    return all;
}
double cpuSeconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// VELMORA_CLI_RUSAGE names a file that receives the program's own CPU seconds and those of its
// converters, for the benchmark that holds the first against the second, and the program's own
// peak memory in kilobytes.
void writeCpuSplit()
{
    const QByteArray path = qgetenv("VELMORA_CLI_RUSAGE");
    if (path.isEmpty())
        return;
    rusage self = {};
    rusage children = {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    if (std::FILE* file = std::fopen(path.constData(), "w")) {
        std::fprintf(file, "%.6f %.6f %ld\n", cpuSeconds(self), cpuSeconds(children),
                     self.ru_maxrss);
        std::fclose(file);
    }
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Marrowind"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    const ParsedCommandLine parsed = ParseCommandLine(QCoreApplication::arguments());
    if (parsed.exitStatus >= 0) {
        std::fputs(parsed.standardOutput.toLocal8Bit().constData(), stdout);
        std::fputs(parsed.standardError.toLocal8Bit().constData(), stderr);
        return parsed.exitStatus;
    }
    const CliOptions& options = parsed.options;

    CliPlatform platform(stderr, options.jobs);
    TerminalProgress progress(stderr, !options.quiet && ::isatty(STDERR_FILENO));
    platform.setBeforeMessage([&] { progress.clear(); });
    BatchReport report(stdout, options.json, options.fit);
    BatchRun batch(platform, options, report, progress);
    // Before the run has started nothing is written and nothing runs: a signal ends the
    // program at once. During the run it ends the run, which cleans up after itself.
    SignalPipe interrupts([&] {
        if (!batch.hasStarted())
            endBeforeRun(report, options, ExitInterrupted);
        batch.interrupt();
    });
    if (const QString warning = ConverterJobsWarning(platform); !warning.isEmpty())
        std::fputs((CliName + QStringLiteral(": ") + warning + QLatin1Char('\n'))
                       .toLocal8Bit()
                       .constData(),
                   stderr);

    // Working copies that a killed run left behind go at the next start, as the window's do.
    WorkFolder::RemoveAbandoned(TempFolder(platform));
    const QStringList sources = CollectSources(
        platform, options.inputs,
        [&] { return readStandardInput(interrupts.readEnd(), report, options); },
        [&](const QString& path, const QString& why) { batch.noteSkipped(path, why); },
        options.mode == OutputMode::Folder ? options.outputFolder : QString(), options.allPictures);
    if (SignalPipe::signalled())
        endBeforeRun(report, options, ExitInterrupted);
    const int status = batch.run(sources);
    writeCpuSplit();
    return status;
}
