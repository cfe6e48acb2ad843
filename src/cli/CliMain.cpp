#include "cli/BatchReport.h"
#include "cli/BatchRun.h"
#include "cli/CliOptions.h"
#include "cli/CliPlatform.h"
#include "cli/SignalPipe.h"
#include "cli/TerminalProgress.h"
#include "core/FileHelpers.h"
#include "reduce/WorkFolder.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int ExitInterrupted = 130;

[[noreturn]] void endInterrupted()
{
    std::fflush(nullptr);
    std::_Exit(ExitInterrupted);
}

// Standard input to its end, or the end of the program when a signal comes first.
QByteArray readStandardInput(int signalFd)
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
            endInterrupted();
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        all.append(buffer, got);
    }
    return all;
}
double cpuSeconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// VELMORA_CLI_RUSAGE names a file that receives the program's own CPU seconds and those of its
// converters, for the benchmark that holds the first against the second.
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
        std::fprintf(file, "%.6f %.6f\n", cpuSeconds(self), cpuSeconds(children));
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
    BatchReport report(stdout, options.json);
    BatchRun batch(platform, options, report, progress);
    // Before the run has started nothing is written and nothing runs: a signal ends the
    // program at once. During the run it ends the run, which cleans up after itself.
    SignalPipe interrupts([&] {
        if (!batch.hasStarted())
            endInterrupted();
        batch.interrupt();
    });

    // Working copies that a killed run left behind go at the next start, as the window's do.
    WorkFolder::RemoveAbandoned(TempFolder(platform));
    const QStringList sources = CollectSources(
        platform, options.inputs, [&] { return readStandardInput(interrupts.readEnd()); });
    if (SignalPipe::signalled())
        endInterrupted();
    const int status = batch.run(sources);
    writeCpuSplit();
    return status;
}
