#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>

// A field of /proc/self/status in kB, such as "VmRSS" or "VmHWM".
double statusKb(const char* field);
// Starts the peak memory ("VmHWM") afresh from what the process holds now.
void resetPeakMemory();

// The middle value, or the mean of the two middle ones; 0 for none.
double Median(QList<double> values);

// Prints one figure per line: its name, a blank and its value.
struct BenchOutput
{
    void figure(const char* name, double value)
    {
        std::printf("%s %.3f\n", name, value);
        std::fflush(stdout);
    }
    // A figure that is the median of its rounds, each round also told on standard error, so that
    // the reader sees how much the machine's noise moved them.
    void medianFigure(const char* name, const QList<double>& rounds)
    {
        std::fprintf(stderr, "%s rounds:", name);
        for (const double value : rounds)
            std::fprintf(stderr, " %.3f", value);
        std::fprintf(stderr, "\n");
        figure(name, Median(rounds));
    }
};

// Runs a child to its end and returns how long that took, from its start, in seconds.
inline double ChildSeconds(QProcess& child, const QString& program, const QStringList& arguments)
{
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    child.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

// A bare pool: xargs keeps `jobs` converters going at once over the sources, each writing into
// `out` as bare0.webp, bare1.webp ...; wall time of the whole batch.
double BareParallelSeconds(const QString& converter, const QStringList& sources, const QString& out,
                           int jobs);
// The processor time of this process's children (those it waited for) or of itself so far, in
// seconds: RUSAGE_CHILDREN or RUSAGE_SELF.
double CpuSeconds(int who);
// With VELMORA_BENCH_KEEP set, a group's folder stays after the run, for a closer look.
inline void KeepWhenAsked(QTemporaryDir& work)
{
    if (qEnvironmentVariableIsSet("VELMORA_BENCH_KEEP")) {
        work.setAutoRemove(false);
        std::fprintf(stderr, "kept in %s\n", qPrintable(work.path()));
    }
}
// The share of the pairs of files that are equal byte for byte.
double IdenticalShare(const QStringList& ours, const QStringList& theirs);
// `count` WebP pictures of the size given in the folder: one with the texture of a photo, the
// others shifted copies of it (or plain copies, for small sizes).
QStringList MakeBenchImages(const QString& converter, const QString& folder, int count, int width,
                            int height);

void ReduceBench(BenchOutput& out);
void ReduceTinyBench(BenchOutput& out);
void ReduceStallBench(BenchOutput& out);
void ReducePhotosBench(BenchOutput& out);
void CliBench(BenchOutput& out);
void CliTreeBench(BenchOutput& out);
void InputListBench(BenchOutput& out);
void StartupBench(BenchOutput& out);
void ScanBench(BenchOutput& out);
void CompareBench(BenchOutput& out);
void SameLookBench(BenchOutput& out);
void FitBench(BenchOutput& out);
void FormatsBench(BenchOutput& out);
