#include "Bench.h"

#include <QApplication>

// Runs every benchmark case without a display and prints its figures.
int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchOutput out;
    InputListBench(out);
    StartupBench(out);
    ReduceBench(out);
    ScanBench(out);
    return 0;
}
