#include "Bench.h"
#include "StallProbe.h"

#include "windows/Form1.h"
#include "core/SettingsStore.h"
#include "support/ScriptedPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

namespace {
// 2,000 folders (20 with 99 sub-folders each) of 10 files, every fourth a WebP file.
void makeTree(const QString& root)
{
    int file = 0;
    for (int top = 0; top < 20; ++top) {
        const QString topFolder = QStringLiteral("%1/album %2").arg(root).arg(top);
        for (int sub = 0; sub <= 99; ++sub) {
            const QString folder =
                sub == 0 ? topFolder : QStringLiteral("%1/day %2").arg(topFolder).arg(sub);
            QDir().mkpath(folder);
            for (int i = 0; i < 10; ++i, ++file) {
                const QString suffix = file % 4 == 0 ? QStringLiteral("webp") : QStringLiteral("jpg");
                QFile out(QStringLiteral("%1/IMG_%2.%3").arg(folder).arg(file).arg(suffix));
                if (out.open(QIODevice::WriteOnly))
                    out.write("x");
            }
        }
    }
}

double findSeconds(const QString& root)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    return ChildSeconds(find, QStringLiteral("find"),
                        {root, QStringLiteral("-type"), QStringLiteral("f"),
                         QStringLiteral("-iname"), QStringLiteral("*.webp")});
}
} // namespace

void ScanBench(BenchOutput& out)
{
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("tree"));
    makeTree(root);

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
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (window.inputList().count() != 5000)
            std::fprintf(stderr, "scan found %d files, not 5000\n", window.inputList().count());
        window.inputList().clear();
        return seconds;
    };

    double scan = 1e9;
    double find = 1e9;
    for (int round = 0; round < 3; ++round) {
        find = std::min(find, findSeconds(root));
        scan = std::min(scan, timedScan());
    }
    StallProbe probe;
    probe.start();
    timedScan();
    const double stall = probe.stop();
    out.figure("scan_find_ratio", scan / find);
    out.figure("scan_max_stall_ms", stall);
}
