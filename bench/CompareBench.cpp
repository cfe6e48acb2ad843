#include "Bench.h"
#include "core/SettingsStore.h"
#include "support/ScriptedPlatform.h"
#include "windows/CompareWindow.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/ListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

namespace {

// The processor time of every thread of this process so far, in seconds: on a machine that
// others share, it tells what the wall-clock figure cannot.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildSeconds(child, program, arguments);
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

template <typename Done> bool serveUntil(Done done)
{
    QElapsedTimer clock;
    clock.start();
    // The loop sleeps between events, as the program's own does: spinning here would take a
    // core from the decodes and scores that run on threads meanwhile. The tick wakes it now and
    // then to look.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
} // namespace

namespace {
// The photo reduced at quality 40 by the real run, its row open in the compare window: from a
// quality change (the step the Up key takes) to the new copy drawn and scored, for a few
// changes one after the other.
void RequalityBench(BenchOutput& out, const QString& photo)
{
    QTemporaryDir config;
    QTemporaryDir temporary;
    ScriptedPlatform platform;
    platform.env[QStringLiteral("TEMP")] = temporary.path();
    SettingsStore settings(config.filePath(QStringLiteral("Velmora.ini")));
    Form1 main(platform, settings, QStringLiteral(VELMORA_PROGRAM_DIR));
    main.show();
    main.Slider1->setValue(40);
    platform.fileDialogAnswers.push_back({photo});
    main.PushButton1->click();
    main.PushButton2->click();
    Form2* results = main.form2();
    if (!results || results->mColFiles.size() != 1) {
        std::fprintf(stderr, "The run did not reduce the 12-megapixel photo.\n");
        return;
    }
    results->openCompare(0);
    CompareWindow* compare = results->compareWindow();
    if (!serveUntil([&] { return compare->picturesDrawn() && compare->score().has_value(); })) {
        std::fprintf(stderr, "The compare window showed no score.\n");
        return;
    }
    QList<double> rounds;
    for (const int step : {1, 10, -5}) {
        const int quality = compare->qualityBox->value() + step;
        QElapsedTimer clock;
        clock.start();
        compare->qualityBox->stepBy(step);
        if (!serveUntil([&] {
                return compare->shownQuality() == quality && compare->score().has_value();
            })) {
            std::fprintf(stderr, "The copy at quality %d was not shown.\n", quality);
            return;
        }
        rounds.append(clock.nsecsElapsed() / 1e9);
    }
    out.medianFigure("compare_requality_seconds_12mp", rounds);
    compare->close();
}
} // namespace

// A 4000x3000 photo-like WebP and its copy at quality 40, as one results row: from the
// double-click on the row to both pictures drawn, then to the score shown, and the most memory
// the window took on the way, with the next row's pictures decoded ahead.
void CompareBench(BenchOutput& out)
{
    QTemporaryDir folder;
    const QString original = folder.filePath(QStringLiteral("photo.webp"));
    const QString reduced = folder.filePath(QStringLiteral("photo-reduced.webp"));
    if (!run(QStringLiteral("convert"),
             {QStringLiteral("-seed"), QStringLiteral("3"), QStringLiteral("-size"),
              QStringLiteral("1000x750"), QStringLiteral("plasma:fractal"),
              QStringLiteral("-resize"), QStringLiteral("4000x3000!"), QStringLiteral("-attenuate"),
              QStringLiteral("0.3"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
              QStringLiteral("-quality"), QStringLiteral("90"), original}) ||
        !run(QStringLiteral("convert"),
             {original, QStringLiteral("-quality"), QStringLiteral("40"), reduced})) {
        std::fprintf(stderr, "The 12-megapixel pictures could not be made.\n");
        return;
    }

    QTemporaryDir config;
    ScriptedPlatform platform;
    SettingsStore settings(config.filePath(QStringLiteral("Velmora.ini")));
    Form1 main(platform, settings, QStringLiteral(VELMORA_PROGRAM_DIR));
    main.resultsWindow();
    Form2& results = *main.form2();
    // A second row like the first, which the window decodes ahead while it shows the first.
    for (int i = 0; i < 2; ++i) {
        results.addRow(original);
        results.setSubItem(i, 1, QStringLiteral("4.1 MB"));
        results.setSubItem(i, 2, QStringLiteral("1.2 MB"));
        results.appendColFile(reduced);
        results.setQuality(i, 40);
    }
    const int row = 0;
    results.showModeless();
    QCoreApplication::processEvents();

    resetPeakMemory();
    const double before = statusKb("VmRSS");
    QWidget* list = results.ListView1->viewport();
    const QPoint at = results.ListView1->visualRect(results.listIndex(row)).center();
    const double processorBefore = processorSeconds();
    QElapsedTimer clock;
    clock.start();
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, list->mapToGlobal(at), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &doubleClick);
    CompareWindow* compare = results.compareWindow();
    if (!compare || !serveUntil([&] { return compare->picturesDrawn(); })) {
        std::fprintf(stderr, "The compare window did not draw its pictures.\n");
        return;
    }
    const double open = clock.nsecsElapsed() / 1e9;
    const double openProcessor = processorSeconds() - processorBefore;
    if (!serveUntil([&] { return compare->score().has_value(); })) {
        std::fprintf(stderr, "The compare window showed no score.\n");
        return;
    }
    const double score = clock.nsecsElapsed() / 1e9 - open;
    if (!serveUntil([&] { return compare->isDecoded(row + 1); })) {
        std::fprintf(stderr, "The compare window did not decode the next row.\n");
        return;
    }
    out.figure("compare_open_seconds_12mp", open);
    out.figure("compare_open_cpu_seconds_12mp", openProcessor);
    out.figure("compare_score_seconds_12mp", score);
    out.figure("compare_peak_mb_12mp", (statusKb("VmHWM") - before) / 1024.0);
    compare->close();
    RequalityBench(out, original);
}
