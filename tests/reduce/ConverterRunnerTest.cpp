#include "reduce/ConverterRunner.h"

#include "support/FakeReduceHost.h"
#include "support/Fakes.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

namespace {
struct PollCase
{
    const char* name;
    const char* caption;
    int count;
    int start;
    int poll;
    const char* text; // what the display reads after the poll
    int value;        // -1: the value was not touched
};

class PollDisplayTest : public ::testing::TestWithParam<PollCase>
{
};

TEST_P(PollDisplayTest, ShowsTheWait)
{
    const PollCase& c = GetParam();
    FakeReduceHost display;
    display.mText = QString::fromUtf8(c.caption);
    display.mValue = -1;
    ConverterRunner::ShowPoll(display, QString::fromUtf8(c.caption), c.poll, c.start, c.count);
    EXPECT_EQ(display.text(), QString::fromUtf8(c.text));
    EXPECT_EQ(display.value(), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Polls, PollDisplayTest,
    ::testing::Values(
        PollCase{"CaptionKeptForFortyNinePolls", "Processing: a.webp", 2, 50, 49,
                 "Processing: a.webp", -1},
        PollCase{"WaitStartsAtZero", "Processing: a.webp", 2, 50, 50,
                 "Processing: a.webp, Please wait.. 0", 50},
        PollCase{"CountGrowsWithoutMovingTheValue", "Processing: a.webp", 2, 50, 51,
                 "Processing: a.webp, Please wait.. 1", -1},
        PollCase{"ValueCreepsOnByOneStep", "Processing: a.webp", 2, 50, 200,
                 "Processing: a.webp, Please wait.. 150", 55},
        PollCase{"ValueReachesTheLimit", "Processing: a.webp", 2, 50, 1400,
                 "Processing: a.webp, Please wait.. 1350", 95},
        PollCase{"ValueStopsAtTheLimit", "Processing: a.webp", 2, 50, 1550,
                 "Processing: a.webp, Please wait.. 1500", 95},
        PollCase{"HalfStepGoesToEvenTwo", "c", 4, 25, 200, "c, Please wait.. 150", 27},
        PollCase{"TwentyFilesHaveNoStep", "c", 20, 5, 350, "c, Please wait.. 300", 5},
        PollCase{"SingleFileGoesBeyondTheBar", "c", 1, 100, 200, "c, Please wait.. 150", 110},
        PollCase{"CountBelowOneTakenAsOne", "c", 0, 100, 200, "c, Please wait.. 150", 110},
        PollCase{"EmptyCaptionStartsWithTheWait", "", 2, 0, 60, "Please wait.. 10", -1}),
    CaseName());

ChildCommand fake(const char* name, QStringList arguments = {})
{
    ChildCommand command;
    command.program = FakeConverter(name);
    command.arguments = arguments;
    return command;
}

TEST(ConverterRunner, ReturnsTheExitStatusAndPutsTheCaptionBack)
{
    ConverterRunner runner;
    FakeReduceHost display;
    display.mText = QStringLiteral("changed by someone");
    EXPECT_EQ(runner.run(fake("exit-status.sh", {QStringLiteral("0")}), 0, &display,
                         QStringLiteral("Processing: a.webp"), 50, 2),
              0);
    EXPECT_EQ(display.text(), QStringLiteral("Processing: a.webp"));

    EXPECT_EQ(
        runner.run(fake("exit-status.sh", {QStringLiteral("7")}), 0, &display, QString(), 0, 1), 7);
    EXPECT_EQ(display.text(), QStringLiteral("Progress Bar"));
    EXPECT_TRUE(display.values.isEmpty());

    EXPECT_EQ(runner.run(fake("exit-status.sh", {QStringLiteral("0")})), 0);
}

TEST(ConverterRunner, FailedStartIsNegativeAndLeavesTheDisplayAlone)
{
    ConverterRunner runner;
    FakeReduceHost display;
    display.mText = QStringLiteral("untouched");
    const int missing =
        runner.run(fake("no-such-converter"), 0, &display, QStringLiteral("caption"), 0, 1);
    EXPECT_LT(missing, 0);
    EXPECT_GT(missing, ConverterRunner::StartFailureBase);
    EXPECT_LT(runner.run({}, 0, &display, QStringLiteral("caption"), 0, 1), 0);
    EXPECT_EQ(display.text(), QStringLiteral("untouched"));
}

TEST(ConverterRunner, KeepsServingEventsWhileTheChildRuns)
{
    ConverterRunner runner;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start();
    TempTree tree;
    const QString source = tree.write(QStringLiteral("a.webp"), "x");
    EXPECT_EQ(
        runner.run(fake("slow-copy.sh", {source, QStringLiteral("-quality"), QStringLiteral("60"),
                                         tree.file(QStringLiteral("b.webp"))})),
        0);
    // The child sleeps 0.4 s; a blocked event loop would have served no tick at all.
    EXPECT_GT(ticks, 10);
}

// A converter's first thread may end before the converter does; the converter is not taken
// for ended, nor killed, before its last thread ends.
TEST(ConverterRunner, ConverterWhoseFirstThreadEndsEarlyRunsToItsEnd)
{
    ConverterRunner runner;
    TempTree tree;
    const QString source = tree.write(QStringLiteral("a.webp"), "picture bytes");
    ChildCommand command;
    command.program = QStringLiteral(VELMORA_TOOLS_DIR "/leader-ends");
    command.arguments = {source, QStringLiteral("-quality"), QStringLiteral("60"),
                         tree.file(QStringLiteral("b.webp"))};
    EXPECT_EQ(runner.run(command), 0);
    QFile output(tree.file(QStringLiteral("b.webp")));
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    EXPECT_EQ(output.readAll(), QByteArray("picture bytes"));
}

// Whether a process lives: a zombie has ended and only waits to be collected.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

// A converter (the fake) that notes its id and that of the long sleep it started.
class SleepingConverter : public ::testing::Test
{
protected:
    SleepingConverter() { qputenv("VELMORA_FAKE_LOG", QFile::encodeName(log)); }
    ~SleepingConverter() override
    {
        qunsetenv("VELMORA_FAKE_LOG");
        // Nothing of a failed test sleeps on.
        for (qint64 pid : pids()) {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    ChildCommand sleeper()
    {
        return fake("record-and-sleep.sh",
                    {tree.write(QStringLiteral("a.webp"), "30\n"), QStringLiteral("-quality"),
                     QStringLiteral("60"), tree.file(QStringLiteral("b.webp"))});
    }
    // The converter's id and its sleep's, once both have started.
    QList<qint64> pids() const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<qint64> found;
        static const QRegularExpression line(QStringLiteral("^(start|sleeper) 30 (\\d+)$"),
                                             QRegularExpression::MultilineOption);
        auto matches = line.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext())
            found.append(matches.next().captured(2).toLongLong());
        return found;
    }

    TempTree tree;
    QString log = tree.file(QStringLiteral("converters.log"));
};

// However the program ends, nothing that its converters started lives on: here it is killed.
TEST_F(SleepingConverter, KilledProgramTakesTheConverterAndWhatItStartedWithIt)
{
    const ChildCommand command = sleeper();
    QProcess program;
    program.start(QStringLiteral(VELMORA_TOOLS_DIR "/run-converter"),
                  QStringList{command.program} + command.arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pids().size() == 2; }, 10000));
    const QList<qint64> started = pids();
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(5000));
    for (qint64 pid : started)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !running(pid); }, 5000)) << pid;
}

// The processes whose parent is the given one.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // The fields after the name: state, then the parent's id.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            children.append(pid);
    }
    return children;
}

// The converter goes with the program by its parent-death signal alone: here the watchdog,
// which would otherwise kill it too, is gone before the program is killed. What the converter
// started has no such signal and lives on, which shows that the watchdog was gone indeed.
TEST_F(SleepingConverter, KilledProgramTakesTheConverterWithItWhenTheWatchdogIsGone)
{
    const ChildCommand command = sleeper();
    QProcess program;
    program.start(QStringLiteral(VELMORA_TOOLS_DIR "/run-converter"),
                  QStringList{command.program} + command.arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pids().size() == 2; }, 10000));
    const qint64 converter = pids().at(0);
    const qint64 sleep = pids().at(1);
    QList<qint64> watchdogs = childrenOf(program.processId());
    watchdogs.removeAll(converter);
    ASSERT_EQ(watchdogs.size(), 1);
    ::kill(static_cast<pid_t>(watchdogs[0]), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !running(watchdogs[0]); }, 5000));

    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !running(converter); }, 5000));
    EXPECT_TRUE(running(sleep));
}

// A killed converter whose end does not come (as in uninterruptible disk sleep) does not keep
// the kill waiting: here a tracer holds its end back from the runner for 20 seconds.
TEST_F(SleepingConverter, KillDoesNotWaitForAConverterWhoseEndIsHeldBack)
{
    ConverterRunner runner;
    const auto child = runner.start(sleeper());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pids().size() == 2; }, 10000));
    QProcess holder;
    holder.start(QStringLiteral(VELMORA_TOOLS_DIR "/hold-exit"),
                 {QString::number(pids().at(0)), QStringLiteral("20")});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    if (!holder.readAll().startsWith("held"))
        GTEST_SKIP() << "this system lets no process trace another";
    runner.killAll();
    // The kill came back while the converter's end was still held.
    EXPECT_TRUE(running(holder.processId()));
    EXPECT_FALSE(child->isFinished());
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(5000));
}
} // namespace
