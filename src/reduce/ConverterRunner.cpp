#include "reduce/ConverterRunner.h"

#include "core/Platform.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cmath>

QString FindConverter(Platform& platform)
{
    const QString chosen = platform.environment(QStringLiteral("VELMORA_CONVERT"));
    const QStringList searchPath =
        platform.environment(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto find = [&](const QString& name) {
        if (name.contains(QLatin1Char('/'))) {
            const QFileInfo info(name);
            return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
        }
        return QStandardPaths::findExecutable(name, searchPath);
    };
    if (!chosen.isEmpty())
        return find(chosen);
    const QString magick = find(QStringLiteral("magick"));
    return magick.isEmpty() ? find(QStringLiteral("convert")) : magick;
}

int RoundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

int ConverterRunner::SettleWindowStyle(std::optional<int> windowStyle)
{
    if (!windowStyle || *windowStyle < 0 || *windowStyle > 6)
        return 6;
    return *windowStyle;
}

void ConverterRunner::ShowPoll(ProgressSink& display, const QString& caption, int poll,
                               int startValue, int count)
{
    if (poll < 50)
        return;
    const int waited = poll - 50;
    QString text = caption;
    if (!caption.isEmpty())
        text += QStringLiteral(", ");
    display.setText(text + QStringLiteral("Please wait.. ") + QString::number(waited));
    if (waited % 150 != 0)
        return;
    // A batch count below 1 is taken as 1: the share of one file can never exceed the bar.
    const double files = std::max(count, 1);
    const int step = RoundHalfEven(100.0 / files / 10.0);
    const int limit = RoundHalfEven(100.0 / files + startValue - step);
    const qint64 value = static_cast<qint64>(waited / 150) * step + startValue;
    display.setValue(value >= limit ? limit : static_cast<int>(value));
}

int ConverterRunner::run(const ChildCommand& command, std::optional<int> windowStyle,
                         ProgressSink* display, const QString& caption, int startValue, int count)
{
    // The show state has no meaning for a child without windows; it is settled all the same.
    SettleWindowStyle(windowStyle);
    if (command.program.isEmpty())
        return StartFailureBase + ENOENT;

    QProcess child;
    child.setProgram(command.program);
    child.setArguments(command.arguments);
    child.setWorkingDirectory(command.workingDirectory);
    // Unread pipes would stall a talkative child, so its output goes nowhere.
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start();
    if (!child.waitForStarted(-1)) {
        const bool found = QFileInfo::exists(command.program);
        return StartFailureBase + (found ? EACCES : ENOENT);
    }

    QEventLoop wait;
    QObject::connect(&child, &QProcess::finished, &wait, &QEventLoop::quit);
    int poll = 0;
    QTimer pollTimer;
    pollTimer.setInterval(PollIntervalMs);
    QObject::connect(&pollTimer, &QTimer::timeout, &wait, [&] {
        if (display)
            ShowPoll(*display, caption, ++poll, startValue, count);
    });
    pollTimer.start();
    if (child.state() != QProcess::NotRunning)
        wait.exec();
    pollTimer.stop();

    if (display)
        display->setText(caption.isEmpty() ? QStringLiteral("Progress Bar") : caption);
    return child.exitCode();
}
