/*
 * Times the main window's scan for WebP files against the find command over the same generated
 * tree, and reports the ratio of their best times plus the longest event-loop stall during one
 * more scan. makeTree builds the tree. scanFigures sets the platform's folderAnswers to that tree
 * before each click, then clears the window's input list so the next scan starts empty. A wrong
 * file count is printed, but its timing is still used.
 */
#include "Bench.h"
#include "StallProbe.h"
#include "core/SettingsStore.h"
#include "support/ScriptedPlatform.h"
#include "windows/Form1.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

namespace {
// `albums` folders with 99 sub-folders each, 10 files in every folder, every fourth a WebP file.
void makeTree(const QString& root, int albums)
{
    // The counter runs across all folders, so every fourth file overall is WebP: 1000 files per
    // album give 250 WebP files each.
    int file = 0;
    for (int top = 0; top < albums; ++top) {
        const QString topFolder = QStringLiteral("%1/album %2").arg(root).arg(top);
        // The bound is inclusive, giving 100 folders per album: the album folder itself plus 99
        // day folders.
        for (int sub = 0; sub <= 99; ++sub) {
            const QString folder =
                sub == 0 ? topFolder : QStringLiteral("%1/day %2").arg(topFolder).arg(sub);
            QDir().mkpath(folder);
            for (int i = 0; i < 10; ++i, ++file) {
                const QString suffix =
                    file % 4 == 0 ? QStringLiteral("webp") : QStringLiteral("jpg");
                QFile out(QStringLiteral("%1/IMG_%2.%3").arg(folder).arg(file).arg(suffix));
                // A file that fails to open is skipped silently and only shows up as a count
                // mismatch in the scan.
                if (out.open(QIODevice::WriteOnly))
                    out.write("x");
            }
        }
    }
}

double findSeconds(const QString& root)
{
    QProcess find;
    // The matches are discarded, so only find's own work is timed.
    find.setStandardOutputFile(QProcess::nullDevice());
    return ChildSeconds(find, QStringLiteral("find"),
                        {root, QStringLiteral("-type"), QStringLiteral("f"),
                         QStringLiteral("-iname"), QStringLiteral("*.webp")});
}
// "Add All WebP File(s) In Folder" in the real window over a tree of `albums` * 100 folders,
// against find over the same tree; and the longest stall of the window during the scan.
void scanFigures(BenchOutput& out, int albums, const char* ratioName, const char* stallName)
{
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("tree"));
    makeTree(root, albums);
    // Example: 20 albums give 20 * 100 * 10 / 4 = 5000 WebP files.
    const int expected = albums * 100 * 10 / 4;

    ScriptedPlatform platform;
    SettingsStore settings(work.filePath(QStringLiteral("Velmora.ini")));
    Form1 window(platform, settings, QStringLiteral(VELMORA_PROGRAM_DIR));
    window.show();
    QCoreApplication::processEvents();

    const auto timedScan = [&] {
        platform.folderAnswers = {root};
        QElapsedTimer clock;
        clock.start();
        window.PushButton3_Click();
        // Only the click call itself is timed, so work the window leaves queued for the event loop
        // is not counted.
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (window.inputList().count() != expected)
            std::fprintf(stderr, "scan found %d files, not %d\n", window.inputList().count(),
                         expected);
        window.inputList().clear();
        return seconds;
    };

    // Starting high lets the first std::min take the real time; each figure is the best of three
    // alternating rounds.
    double scan = 1e9;
    double find = 1e9;
    for (int round = 0; round < 3; ++round) {
        find = std::min(find, findSeconds(root));
        scan = std::min(scan, timedScan());
    }
    StallProbe probe;
    probe.start();
    // The stall comes from a fourth scan, outside the three timed rounds.
    timedScan();
    const double stall = probe.stop();
    out.figure(ratioName, scan / find);
    out.figure(stallName, stall);
}
} // namespace

void ScanBench(BenchOutput& out)
{
    scanFigures(out, 20, "scan_find_ratio", "scan_max_stall_ms");
    // 200 albums give 20000 folders and 200000 files, of which 50000 are WebP.
    scanFigures(out, 200, "scan_find_ratio_200k", "scan_max_stall_ms_200k");
}
