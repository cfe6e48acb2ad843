#include "Bench.h"
#include "StallProbe.h"
#include "core/SettingsStore.h"
#include "filelist/InputList.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ConverterWorker.h"
#include "reduce/OutputCheck.h"
#include "reduce/ReduceRun.h"
#include "support/FakeReduceHost.h"
#include "support/ScriptedPlatform.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/QtPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <sys/resource.h>

namespace {
const QString Quality = QStringLiteral("50");

// The same command as the run's children, for each source: source, quality, output.
QStringList converterArguments(const QString& source, const QString& output)
{
    return {source, QStringLiteral("-quality"), Quality, output};
}

// A bare loop: one converter after the other, wall time of the whole loop.
double bareSequentialSeconds(const QString& converter, const QStringList& sources,
                             const QString& out)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < sources.size(); ++i) {
        QProcess child;
        child.start(converter, converterArguments(
                                   sources[i], QStringLiteral("%1/bare%2.webp").arg(out).arg(i)));
        child.waitForFinished(-1);
    }
    return clock.nsecsElapsed() / 1e9;
}

// A bare pool: xargs keeps `jobs` converters going at once, wall time of the whole batch.
double bareParallelSeconds(const QString& converter, const QStringList& sources, const QString& out,
                           int jobs)
{
    QByteArray arguments;
    for (int i = 0; i < sources.size(); ++i) {
        for (const QString& argument :
             converterArguments(sources[i], QStringLiteral("%1/bare%2.webp").arg(out).arg(i)))
            arguments += argument.toLocal8Bit() + '\0';
    }
    QElapsedTimer clock;
    clock.start();
    QProcess xargs;
    xargs.start(QStringLiteral("xargs"),
                {QStringLiteral("-0"), QStringLiteral("-P"), QString::number(jobs),
                 QStringLiteral("-n"), QStringLiteral("4"), converter});
    xargs.write(arguments);
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

QStringList makeImages(const QString& converter, const QString& folder, int count, int width,
                       int height)
{
    // One picture with the texture of a photo, then shifted copies of it: drawing a plasma at
    // photo size takes far longer than the benchmark itself.
    const QString base = folder + QStringLiteral("/base.webp");
    QProcess::execute(
        converter,
        {QStringLiteral("-size"),
         QStringLiteral("%1x%2").arg(std::max(1, width / 4)).arg(std::max(1, height / 4)),
         QStringLiteral("plasma:fractal"), QStringLiteral("-resize"),
         QStringLiteral("%1x%2!").arg(width).arg(height), QStringLiteral("-attenuate"),
         QStringLiteral("0.4"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
         QStringLiteral("-quality"), QStringLiteral("95"), base});
    QStringList images;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/image%2.webp").arg(folder).arg(i);
        if (i == 0 || width > 256) {
            QProcess::execute(converter, {base, QStringLiteral("-roll"),
                                          QStringLiteral("+%1+%2").arg(i * 37).arg(i * 23),
                                          QStringLiteral("-quality"), QStringLiteral("95"), path});
        } else {
            QFile::copy(images.first(), path);
        }
        images.append(path);
    }
    QFile::remove(base);
    return images;
}

double cpuSeconds(int who)
{
    return CpuSeconds(who);
}

// The bare pool's processor time, all its converters together.
double bareParallelCpu(const QString& converter, const QStringList& sources, const QString& out,
                       int jobs)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    bareParallelSeconds(converter, sources, out, jobs);
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// What verifying an output and carrying its metadata costs, against what converting it cost:
// each converter runs as the run starts it (our own, or ImageMagick with one thread and huge
// pages), then its output is checked, file by file, so that the machine's drift moves both sides
// alike.
double verifyCpuShare(const QString& converter, const QStringList& sources, const QString& out)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MAGICK_THREAD_LIMIT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.hugetlb=1"));
    double converters = 0;
    double checking = 0;
    for (int i = 0; i < sources.size(); ++i) {
        const QString output = QStringLiteral("%1/bare%2.webp").arg(out).arg(i);
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(converter, converterArguments(sources[i], output));
        child.waitForFinished(-1);
        converters += cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        const double before = threadCpuSeconds();
        CheckOutput(sources[i], output, {}, true);
        checking += threadCpuSeconds() - before;
    }
    return checking / converters;
}

// Our animation converter against ImageMagick's on the same animation, best of three each.
double animationRatio(const QString& converter, const QString& folder)
{
    QStringList arguments{QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-lossy"),
                          QStringLiteral("-q"), QStringLiteral("90")};
    for (int i = 0; i < 24; ++i) {
        const QString frame = QStringLiteral("%1/frame%2.png").arg(folder).arg(i);
        QProcess::execute(converter,
                          {QStringLiteral("-size"), QStringLiteral("480x320"),
                           QStringLiteral("gradient:navy-orange"), QStringLiteral("-fill"),
                           QStringLiteral("white"), QStringLiteral("-draw"),
                           QStringLiteral("circle %1,160 %2,200").arg(i * 20).arg(i * 20 + 30),
                           frame});
        arguments << QStringLiteral("-d") << QStringLiteral("80") << frame;
    }
    const QString animation = folder + QStringLiteral("/animation.webp");
    arguments << QStringLiteral("-o") << animation;
    QProcess::execute(QStringLiteral("img2webp"), arguments);
    QtPlatform platform;
    const QString ours = FindAnimationConverter(platform);
    double magick = 1e9;
    double own = 1e9;
    for (int round = 0; round < 3; ++round) {
        QProcess a;
        magick = std::min(
            magick,
            ChildSeconds(a, converter,
                         converterArguments(animation, folder + QStringLiteral("/im.webp"))));
        QProcess b;
        own = std::min(
            own, ChildSeconds(b, ours,
                              converterArguments(animation, folder + QStringLiteral("/own.webp"))));
    }
    return own / magick;
}

// The real main window, offscreen, with its own settings and temporary folder.
struct WindowRun
{
    explicit WindowRun(const QString& tempDir)
        : settings(config.filePath(QStringLiteral("Velmora.ini"))),
          window(platform, settings, QStringLiteral(VELMORA_PROGRAM_DIR))
    {
        platform.env[QStringLiteral("TEMP")] = tempDir;
        window.show();
        QCoreApplication::processEvents();
        window.Slider1->setValue(Quality.toInt());
    }

    // Presses "Start Reducing" and returns when the results show; then goes back, which removes
    // the working copies. The CPU times of the run itself, from the press to the results, are
    // noted in `selfCpu` and `childrenCpu`.
    double seconds(const QStringList& sources)
    {
        window.inputList().clear();
        for (const QString& source : sources)
            window.inputList().add(source);
        QElapsedTimer clock;
        const double selfBefore = cpuSeconds(RUSAGE_SELF);
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        clock.start();
        window.PushButton2_Click();
        const double elapsed = clock.nsecsElapsed() / 1e9;
        selfCpu = cpuSeconds(RUSAGE_SELF) - selfBefore;
        childrenCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        if (window.form2())
            window.form2()->PushButton8_Click();
        return elapsed;
    }

    QTemporaryDir config;
    ScriptedPlatform platform;
    SettingsStore settings;
    Form1 window;
    double selfCpu = 0;
    double childrenCpu = 0;
};

// The engine alone over small files, one converter at a time, against a bare loop of the same
// commands: what the run itself adds to each file.
void engineOverhead(BenchOutput& out, const QString& converter, const QStringList& sources,
                    const QString& bareDir)
{
    qputenv("VELMORA_JOBS", "1");
    QtPlatform platform;
    InputList list;
    for (const QString& source : sources)
        list.add(source);
    FakeReduceHost host;
    host.quality = Quality.toInt();
    ConverterRunner runner;
    ReduceRun run(platform, host, list, runner, QStringLiteral("Velmora"));
    const auto timedRun = [&] {
        QElapsedTimer clock;
        clock.start();
        run.PushButton2_Click();
        const double seconds = clock.nsecsElapsed() / 1e9;
        host.results.workFolder.reset();
        return seconds;
    };
    // Alternate the two loops and keep the best of each, so that a busy moment of the machine
    // does not decide the figure.
    double bare = 1e9;
    double reduce = 1e9;
    for (int round = 0; round < 5; ++round) {
        bare = std::min(bare, bareSequentialSeconds(converter, sources, bareDir));
        reduce = std::min(reduce, timedRun());
    }
    qunsetenv("VELMORA_JOBS");
    out.figure("reduce_overhead_ratio", reduce / bare);
}
// Photos: the run against one converter at a time, and against a bare pool of as many, in wall
// time; and the processor time of the run (the program and all its children) against the
// pool's. Five rounds of each, alternating, the best of each: a busy moment of the machine slows
// one round, not the figure.
void photoFigures(BenchOutput& out, WindowRun& window, const QString& converter,
                  const QStringList& photos, const QString& bareDir, int jobs)
{
    double sequential = 1e9;
    double pool = 1e9;
    double poolCpu = 1e9;
    double run = 1e9;
    double runCpu = 1e9;
    for (int round = 0; round < 5; ++round) {
        sequential = std::min(sequential, bareSequentialSeconds(converter, photos, bareDir));
        pool = std::min(pool, bareParallelSeconds(converter, photos, bareDir, jobs));
        poolCpu = std::min(poolCpu, bareParallelCpu(converter, photos, bareDir, jobs));
        run = std::min(run, window.seconds(photos));
        runCpu = std::min(runCpu, window.selfCpu + window.childrenCpu);
    }
    out.figure("reduce_jobs", jobs);
    out.figure("reduce_speedup_photos", sequential / run);
    out.figure("reduce_parallel_ratio_photos", run / pool);
    out.figure("engine_cpu_ratio_photos", runCpu / poolCpu);
    QtPlatform platform;
    out.figure("reduce_verify_cpu_share",
               verifyCpuShare(FindStillConverter(platform), photos, bareDir));
}

// Many tiny files: what each file costs the window besides its converter, from "Start Reducing"
// to the results (going back, which removes the working copies, is not counted). The pool runs
// before the first round and after every round, and each round is held against the mean of the
// pool's runs on either side of it: the machine's speed, which drifts by several percent within
// a minute, then moves both sides alike. The figures are the medians of the rounds.
void tinyFiles(BenchOutput& out, WindowRun& window, const QString& converter,
               const QStringList& tiny, const QString& bareDir, int jobs)
{
    QList<double> ratios;
    QList<double> cpuRatios;
    QList<double> shares;
    QList<double> selfPerFile;
    double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    double poolBefore = bareParallelSeconds(converter, tiny, bareDir, jobs);
    double poolCpuBefore = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    for (int round = 0; round < 5; ++round) {
        const double seconds = window.seconds(tiny);
        cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        const double poolAfter = bareParallelSeconds(converter, tiny, bareDir, jobs);
        const double poolCpuAfter = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        ratios.append(seconds / ((poolBefore + poolAfter) / 2));
        cpuRatios.append((window.selfCpu + window.childrenCpu) /
                         ((poolCpuBefore + poolCpuAfter) / 2));
        poolBefore = poolAfter;
        poolCpuBefore = poolCpuAfter;
        shares.append(window.selfCpu / window.childrenCpu);
        selfPerFile.append(window.selfCpu / tiny.size() * 1000);
    }
    out.medianFigure("reduce_parallel_ratio_tiny", ratios);
    out.medianFigure("engine_cpu_ratio_tiny", cpuRatios);
    out.medianFigure("reduce_self_cpu_share_tiny", shares);
    out.medianFigure("reduce_self_cpu_ms_per_file_tiny", selfPerFile);
}
// The stalls, in a round of their own (the probe's own wake-ups would count as run time): 500
// tiny files and the photos.
void stallRound(BenchOutput& out, WindowRun& window, const QStringList& tiny,
                const QStringList& photos)
{
    StallProbe probe;
    probe.start();
    window.seconds(tiny.mid(0, 500) + photos);
    out.figure("reduce_max_stall_ms", probe.stop());
}

// A group's folders inside a temporary one: "temp" (the run's TEMP), "bare" (the bare loops'
// outputs) and one per kind of picture; the converter, and how many run at once.
struct BenchWork
{
    BenchWork()
    {
        for (const char* name : {"temp", "bare", "small", "photos", "tiny", "animation"})
            QDir().mkpath(folder(name));
        qputenv("TEMP", folder("temp").toLocal8Bit());
    }
    QString folder(const char* name) const { return work.filePath(QString::fromLatin1(name)); }

    QTemporaryDir work;
    QtPlatform platform;
    const QString converter = FindConverter(platform);
    const int jobs = ConverterJobs(platform);
};
} // namespace

void ReduceBench(BenchOutput& out)
{
    BenchWork work;
    const QString& converter = work.converter;
    const int jobs = work.jobs;
    const QString tempDir = work.folder("temp");
    const QString bareDir = work.folder("bare");

    engineOverhead(out, converter, makeImages(converter, work.folder("small"), 40, 160, 120),
                   bareDir);
    out.figure("reduce_anim_ratio", animationRatio(converter, work.folder("animation")));

    WindowRun window(tempDir);
    const QStringList photos = makeImages(converter, work.folder("photos"), 24, 1920, 1280);
    photoFigures(out, window, converter, photos, bareDir, jobs);

    const QStringList tiny = makeImages(converter, work.folder("tiny"), 2000, 64, 64);
    tinyFiles(out, window, converter, tiny, bareDir, jobs);

    stallRound(out, window, tiny, photos);
}

// The photo figures alone.
void ReducePhotosBench(BenchOutput& out)
{
    BenchWork work;
    WindowRun window(work.folder("temp"));
    photoFigures(out, window, work.converter,
                 makeImages(work.converter, work.folder("photos"), 24, 1920, 1280),
                 work.folder("bare"), work.jobs);
}

// The longest stall alone, for a quick look: the same round as the full group's.
void ReduceStallBench(BenchOutput& out)
{
    BenchWork work;
    WindowRun window(work.folder("temp"));
    const QStringList photos = makeImages(work.converter, work.folder("photos"), 24, 1920, 1280);
    const QStringList tiny = makeImages(work.converter, work.folder("tiny"), 2000, 64, 64);
    // The full group's stall round follows runs of many tiny files.
    window.seconds(tiny);
    stallRound(out, window, tiny, photos);
}

void ReduceTinyBench(BenchOutput& out)
{
    BenchWork work;
    WindowRun window(work.folder("temp"));
    tinyFiles(out, window, work.converter,
              makeImages(work.converter, work.folder("tiny"), 2000, 64, 64), work.folder("bare"),
              work.jobs);
}

double BareParallelSeconds(const QString& converter, const QStringList& sources, const QString& out,
                           int jobs)
{
    return bareParallelSeconds(converter, sources, out, jobs);
}

QStringList MakeBenchImages(const QString& converter, const QString& folder, int count, int width,
                            int height)
{
    return makeImages(converter, folder, count, width, height);
}

double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double IdenticalShare(const QStringList& ours, const QStringList& theirs)
{
    int same = 0;
    for (qsizetype i = 0; i < ours.size() && i < theirs.size(); ++i) {
        QFile a(ours[i]);
        QFile b(theirs[i]);
        same += a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.size() > 0 &&
                a.readAll() == b.readAll();
    }
    return ours.isEmpty() ? 0 : double(same) / double(ours.size());
}
