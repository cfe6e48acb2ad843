#include "Bench.h"

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <algorithm>

double statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs every benchmark case without a display and prints its figures.
int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The converters lie beside the program, not beside the benchmark.
    if (qEnvironmentVariableIsEmpty("VELMORA_ANIMATE"))
        qputenv("VELMORA_ANIMATE", VELMORA_PROGRAM_DIR "/velmora-animate");
    if (qEnvironmentVariableIsEmpty("VELMORA_ENCODE"))
        qputenv("VELMORA_ENCODE", VELMORA_PROGRAM_DIR "/velmora-encode");
    QApplication app(argc, argv);
    BenchOutput out;
    // With names on the command line only those groups run: list, startup, reduce, scan, compare,
    // cli, cli200k, samelook, fit, formats; "tiny" runs only the tiny-file figures of the reduce
    // group, "photos" only its photo figures and "stall" only its longest stall.
    const QStringList chosen = QCoreApplication::arguments().mid(1);
    const auto wanted = [&](const char* group) {
        return chosen.isEmpty() || chosen.contains(QLatin1String(group));
    };
    if (wanted("list"))
        InputListBench(out);
    if (wanted("startup"))
        StartupBench(out);
    if (wanted("reduce"))
        ReduceBench(out);
    if (chosen.contains(QLatin1String("tiny")))
        ReduceTinyBench(out);
    if (chosen.contains(QLatin1String("stall")))
        ReduceStallBench(out);
    if (chosen.contains(QLatin1String("photos")))
        ReducePhotosBench(out);
    if (wanted("scan"))
        ScanBench(out);
    if (wanted("compare"))
        CompareBench(out);
    if (wanted("cli"))
        CliBench(out);
    if (wanted("cli200k"))
        CliTreeBench(out);
    if (wanted("samelook"))
        SameLookBench(out);
    if (wanted("fit"))
        FitBench(out);
    if (wanted("formats"))
        FormatsBench(out);
    return 0;
}
