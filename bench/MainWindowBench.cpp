#include "Bench.h"
#include "core/SettingsStore.h"
#include "support/ScriptedPlatform.h"
#include "windows/Form1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

void InputListBench(BenchOutput& out)
{
    QTemporaryDir config;
    ScriptedPlatform platform;
    SettingsStore settings(config.filePath(QStringLiteral("Velmora.ini")));
    Form1 window(platform, settings, QStringLiteral(VELMORA_PROGRAM_DIR));
    window.show();
    QCoreApplication::processEvents();

    // The rows' own texts are made as they are added, so that their memory counts too.
    resetPeakMemory();
    const double before = statusKb("VmRSS");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100000; ++i)
        window.inputList().add(QStringLiteral("/home/someone/Pictures/holiday %1/IMG_%2.webp")
                                   .arg(i / 500)
                                   .arg(i, 6, 10, QLatin1Char('0')));
    // The view takes in the new rows here; it paints them later, from the event loop.
    QCoreApplication::processEvents();
    const double seconds = clock.nsecsElapsed() / 1e9;
    out.figure("input_list_100k_seconds", seconds);
    out.figure("input_list_100k_peak_mb", (statusKb("VmHWM") - before) / 1024.0);
}

void StartupBench(BenchOutput& out)
{
    QList<double> times;
    for (int run = 0; run < 5; ++run) {
        QTemporaryDir config;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("VELMORA_QUIT_WHEN_SHOWN"), QStringLiteral("1"));
        // A Velmora window of the person who runs the benchmark must not take the start.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/velmora-bench-bus"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        times.append(ChildSeconds(program, QStringLiteral(VELMORA_PROGRAM_DIR "/velmora"), {}));
    }
    std::sort(times.begin(), times.end());
    out.figure("startup_to_shown_seconds", times[times.size() / 2]);
}
