#pragma once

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

void ReduceBench(BenchOutput& out);
void InputListBench(BenchOutput& out);
void StartupBench(BenchOutput& out);
void ScanBench(BenchOutput& out);
