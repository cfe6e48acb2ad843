#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <cstdio>

// Prints one figure per line: its name, a blank and its value.
struct BenchOutput
{
    void figure(const char* name, double value)
    {
        std::printf("%s %.3f\n", name, value);
        std::fflush(stdout);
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

void ReduceBench(BenchOutput& out);
void ReduceTinyBench(BenchOutput& out);
void InputListBench(BenchOutput& out);
void StartupBench(BenchOutput& out);
void ScanBench(BenchOutput& out);
void CompareBench(BenchOutput& out);
