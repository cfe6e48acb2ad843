#include "reduce/ConverterRunner.h"

#include "support/FakeReduceHost.h"
#include "support/Fakes.h"
#include "support/TempTree.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {
struct StyleCase
{
    const char* name;
    std::optional<int> given;
    int settled;
};

class WindowStyleTest : public ::testing::TestWithParam<StyleCase>
{
};

TEST_P(WindowStyleTest, IsSettled)
{
    EXPECT_EQ(ConverterRunner::SettleWindowStyle(GetParam().given), GetParam().settled);
}

INSTANTIATE_TEST_SUITE_P(Styles, WindowStyleTest,
                         ::testing::Values(StyleCase{"Missing", std::nullopt, 6},
                                           StyleCase{"Negative", -1, 6},
                                           StyleCase{"Hidden", 0, 0}, StyleCase{"Three", 3, 3},
                                           StyleCase{"Six", 6, 6}, StyleCase{"Seven", 7, 6}),
                         CaseName());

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

    EXPECT_EQ(runner.run(fake("exit-status.sh", {QStringLiteral("7")}), 0, &display, QString(),
                         0, 1),
              7);
    EXPECT_EQ(display.text(), QStringLiteral("Progress Bar"));
    EXPECT_TRUE(display.values.isEmpty());

    EXPECT_EQ(runner.run(fake("exit-status.sh", {QStringLiteral("0")})), 0);
}

TEST(ConverterRunner, FailedStartIsNegativeAndLeavesTheDisplayAlone)
{
    ConverterRunner runner;
    FakeReduceHost display;
    display.mText = QStringLiteral("untouched");
    const int missing = runner.run(fake("no-such-converter"), 0, &display,
                                   QStringLiteral("caption"), 0, 1);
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
    EXPECT_EQ(runner.run(fake("slow-copy.sh", {source, QStringLiteral("-quality"),
                                               QStringLiteral("60"),
                                               tree.file(QStringLiteral("b.webp"))})),
              0);
    // The child sleeps 0.4 s; a blocked event loop would have served no tick at all.
    EXPECT_GT(ticks, 10);
}
} // namespace
