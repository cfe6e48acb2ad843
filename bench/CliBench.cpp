#include "Bench.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"
#include "support/TempTree.h"
#include "windows/QtPlatform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString Cli = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli");

// The batch program over the sources into a fresh folder, as a script would run it: wall time.
double cliSeconds(const QStringList& sources, const QString& out, int jobs,
                  const QProcessEnvironment& env)
{
    QDir(out).removeRecursively();
    QProcess cli;
    cli.setProcessEnvironment(env);
    const QString report = out + QStringLiteral(".txt");
    cli.setStandardOutputFile(report);
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double seconds =
        ChildSeconds(cli, Cli,
                     QStringList{QStringLiteral("-Q"), QStringLiteral("-j"), QString::number(jobs),
                                 QStringLiteral("-o"), out} +
                         sources);
    if (cli.exitCode() != 0) {
        std::fprintf(stderr, "velmora-cli ended with %d\n", cli.exitCode());
        // What failed, for whoever reads the benchmark's output.
        QFile lines(report);
        if (lines.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : lines.readAll().split('\n')) {
                if (!line.startsWith("reduced") && !line.startsWith("kept"))
                    std::fprintf(stderr, "%s\n", line.constData());
            }
        }
    }
    QFile::remove(report);
    return seconds;
}

// Starts the batch program without QProcess, so that its own resource use can be read when it
// ends: the peak memory of it or of any child it waited for, in MB.
double cliPeakMegabytes(const QStringList& arguments, const QProcessEnvironment& env)
{
    QList<QByteArray> owned;
    owned.append(QFile::encodeName(Cli));
    for (const QString& argument : arguments)
        owned.append(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QList<QByteArray> environment;
    for (const QString& entry : env.toStringList())
        environment.append(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "velmora-cli ended with status %d\n", status);
    return usage.ru_maxrss / 1024.0;
}
} // namespace

void CliBench(BenchOutput& out)
{
    QTemporaryDir work;
    const QString tempDir = work.filePath(QStringLiteral("temp"));
    const QString bareDir = work.filePath(QStringLiteral("bare"));
    for (const QString& dir : {tempDir, bareDir})
        QDir().mkpath(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), tempDir);

    QtPlatform platform;
    const QString converter = FindConverter(platform);
    const int jobs = ConverterJobs(platform);

    // The start of the program: --version, median of 11.
    QList<double> starts;
    for (int run = 0; run < 11; ++run) {
        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice());
        starts.append(ChildSeconds(cli, Cli, {QStringLiteral("--version")}));
    }
    std::sort(starts.begin(), starts.end());
    out.figure("cli_start_seconds", starts[starts.size() / 2]);

    // Photos: the batch program, saving its results, against the bare pool of as many
    // converters that the window is held against. Five rounds of each, alternating, the best of
    // each: a busy moment of the machine slows one round, not the figure.
    const QString photoDir = work.filePath(QStringLiteral("photos"));
    const QString tinyDir = work.filePath(QStringLiteral("tiny"));
    QDir().mkpath(photoDir);
    QDir().mkpath(tinyDir);
    const QStringList photos = MakeBenchImages(converter, photoDir, 24, 1920, 1280);
    const QString cliOut = work.filePath(QStringLiteral("out"));
    // What the last runs wrote: the program's saved files and the pool's, source by source.
    const auto outputs = [&](const QStringList& sources) {
        std::pair<QStringList, QStringList> written;
        for (qsizetype i = 0; i < sources.size(); ++i) {
            written.first.append(cliOut + QLatin1Char('/') +
                                 QFileInfo(sources[i]).completeBaseName() +
                                 QStringLiteral("-reduced.webp"));
            written.second.append(QStringLiteral("%1/bare%2.webp").arg(bareDir).arg(i));
        }
        return written;
    };
    double pool = 1e9;
    double poolCpu = 1e9;
    double cli = 1e9;
    double cliBestCpu = 1e9;
    for (int round = 0; round < 5; ++round) {
        double before = CpuSeconds(RUSAGE_CHILDREN);
        pool = std::min(pool, BareParallelSeconds(converter, photos, bareDir, jobs));
        poolCpu = std::min(poolCpu, CpuSeconds(RUSAGE_CHILDREN) - before);
        before = CpuSeconds(RUSAGE_CHILDREN);
        cli = std::min(cli, cliSeconds(photos, cliOut, jobs, env));
        cliBestCpu = std::min(cliBestCpu, CpuSeconds(RUSAGE_CHILDREN) - before);
    }
    out.figure("cli_parallel_ratio_photos", cli / pool);
    out.figure("cli_engine_cpu_ratio_photos", cliBestCpu / poolCpu);
    const auto [photosOurs, photosTheirs] = outputs(photos);
    const double photosSame = IdenticalShare(photosOurs, photosTheirs);

    // Many tiny files: each round of the batch program is held against the mean of the pool's
    // runs on either side of it, as the window's are, and the program writes its own CPU time and
    // its converters'; the figures are the medians of the rounds.
    const QStringList tiny = MakeBenchImages(converter, tinyDir, 2000, 64, 64);
    const QString split = work.filePath(QStringLiteral("rusage.txt"));
    QProcessEnvironment measured = env;
    measured.insert(QStringLiteral("VELMORA_CLI_RUSAGE"), split);
    QList<double> ratios;
    QList<double> cpuRatios;
    QList<double> shares;
    QList<double> selfPerFile;
    double before = CpuSeconds(RUSAGE_CHILDREN);
    double poolBefore = BareParallelSeconds(converter, tiny, bareDir, jobs);
    double poolCpuBefore = CpuSeconds(RUSAGE_CHILDREN) - before;
    for (int round = 0; round < 5; ++round) {
        QFile::remove(split);
        before = CpuSeconds(RUSAGE_CHILDREN);
        const double cliRun = cliSeconds(tiny, cliOut, jobs, measured);
        const double cliCpu = CpuSeconds(RUSAGE_CHILDREN) - before;
        before = CpuSeconds(RUSAGE_CHILDREN);
        const double poolAfter = BareParallelSeconds(converter, tiny, bareDir, jobs);
        const double poolCpuAfter = CpuSeconds(RUSAGE_CHILDREN) - before;
        ratios.append(cliRun / ((poolBefore + poolAfter) / 2));
        cpuRatios.append(cliCpu / ((poolCpuBefore + poolCpuAfter) / 2));
        poolBefore = poolAfter;
        poolCpuBefore = poolCpuAfter;
        QFile file(split);
        const QList<QByteArray> seconds = file.open(QIODevice::ReadOnly)
                                              ? file.readAll().trimmed().split(' ')
                                              : QList<QByteArray>();
        if (seconds.size() >= 2 && seconds[1].toDouble() > 0) {
            shares.append(seconds[0].toDouble() / seconds[1].toDouble());
            selfPerFile.append(seconds[0].toDouble() / tiny.size() * 1000);
        }
    }
    out.medianFigure("cli_parallel_ratio_tiny", ratios);
    out.medianFigure("cli_engine_cpu_ratio_tiny", cpuRatios);
    // Every saved file of the last runs, against what the pool's convert wrote for its source.
    const auto [tinyOurs, tinyTheirs] = outputs(tiny);
    out.figure("engine_bytes_identical",
               (photosSame * double(photos.size()) +
                IdenticalShare(tinyOurs, tinyTheirs) * double(tiny.size())) /
                   double(photos.size() + tiny.size()));
    out.medianFigure("cli_self_cpu_share_tiny", shares);
    out.medianFigure("cli_self_cpu_ms_per_file_tiny", selfPerFile);
}

// 200,000 files in 2,000 folders, a dry run with a converter that only copies, which takes the
// WebP stills too: the program's peak memory.
void CliTreeBench(BenchOutput& out)
{
    QTemporaryDir work;
    const QString tempDir = work.filePath(QStringLiteral("temp"));
    QDir().mkpath(tempDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), tempDir);
    const QString tree = work.filePath(QStringLiteral("tree"));
    const QByteArray picture = TinyWebp();
    for (int folder = 0; folder < 2000; ++folder) {
        const QString path = QStringLiteral("%1/folder %2").arg(tree).arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QFile image(QStringLiteral("%1/IMG_%2.webp").arg(path).arg(file));
            if (image.open(QIODevice::WriteOnly))
                image.write(picture);
        }
    }
    const QString copier = work.filePath(QStringLiteral("copy.sh"));
    {
        QFile script(copier);
        if (script.open(QIODevice::WriteOnly))
            script.write("#!/bin/sh\nexec cp -- \"$1\" \"$4\"\n");
    }
    QFile::setPermissions(copier, QFile::permissions(copier) | QFileDevice::ExeOwner);
    QProcessEnvironment dry = env;
    dry.insert(QStringLiteral("VELMORA_CONVERT"), copier);
    out.figure("cli_dry_run_200k_peak_mb",
               cliPeakMegabytes({QStringLiteral("-Q"), QStringLiteral("-n"),
                                 QStringLiteral("--converter"), QStringLiteral("imagemagick"), tree},
                                dry));
}
