#include "Bench.h"
#include "StallProbe.h"

#include "windows/QtPlatform.h"
#include "filelist/InputList.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"
#include "support/FakeReduceHost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

namespace {
constexpr int FileCount = 40;

double bareLoopSeconds(const QString& converter, const QStringList& sources, const QString& out)
{
    double seconds = 0;
    for (int i = 0; i < sources.size(); ++i) {
        QProcess child;
        seconds += ChildSeconds(child, converter,
                                {sources[i], QStringLiteral("-quality"), QStringLiteral("60"),
                                 QStringLiteral("%1/bare%2.webp").arg(out).arg(i)});
    }
    return seconds;
}
} // namespace

void ReduceBench(BenchOutput& out)
{
    QTemporaryDir work;
    const QString sourceDir = work.filePath(QStringLiteral("sources"));
    const QString tempDir = work.filePath(QStringLiteral("temp"));
    const QString bareDir = work.filePath(QStringLiteral("bare"));
    for (const QString& dir : {sourceDir, tempDir, bareDir})
        QDir().mkpath(dir);
    qputenv("TEMP", tempDir.toLocal8Bit());

    QtPlatform platform;
    const QString converter = FindConverter(platform);
    QStringList sources;
    InputList list;
    for (int i = 0; i < FileCount; ++i) {
        const QString path = QStringLiteral("%1/photo%2.webp").arg(sourceDir).arg(i);
        QProcess::execute(converter, {QStringLiteral("-size"), QStringLiteral("160x120"),
                                      QStringLiteral("plasma:fractal"), path});
        sources.append(path);
        list.add(path);
    }

    FakeReduceHost host;
    ConverterRunner runner;
    ReduceRun run(platform, host, list, runner, QStringLiteral("Velmora"));

    const auto timedRun = [&] {
        QElapsedTimer clock;
        clock.start();
        run.PushButton2_Click();
        const double seconds = clock.nsecsElapsed() / 1e9;
        for (const QString& copy : host.results.colFiles)
            QFile::remove(copy);
        return seconds;
    };

    // Alternate the two loops and keep the best of each, so that a busy moment of the machine
    // does not decide the figure. The probe's own wake-ups would count as overhead, so the
    // stalls are measured in a round of their own.
    double bare = 1e9;
    double reduce = 1e9;
    for (int round = 0; round < 5; ++round) {
        bare = std::min(bare, bareLoopSeconds(converter, sources, bareDir));
        reduce = std::min(reduce, timedRun());
    }
    StallProbe probe;
    probe.start();
    timedRun();
    const double stall = probe.stop();

    out.figure("reduce_overhead_ratio", reduce / bare);
    out.figure("reduce_max_stall_ms", stall);
}
