/*
 * Checks ErrorTrap, which runs numbered steps and turns a Failure or std::exception thrown by one
 * of them into a warning message box through the platform, then carries on with the next step.
 * ErrorReportText builds that message from the error text, the trap's location and the step's
 * number. A test() whose condition throws is reported and then answers true. The last test checks
 * that RandomGenerator still gives distinct draws when it is reseeded with one clock value.
 */
#include "core/ErrorTrap.h"

#include "core/RandomGenerator.h"
#include "core/Vendor.h"
#include "support/ScriptedPlatform.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
// The location ends in a space, which the report places directly before "at line".
const QString Location = QStringLiteral("in Ostrevan2021/08/31.Form1.Form_Load ");

TEST(ErrorReport, TextIsExactToTheByte)
{
    // The error text, CR LF, the location, the line number, two bare CRs, then the support request
    // with the address; any other byte breaks the comparison.
    const QString expected = QStringLiteral("Type mismatch\r\nin Ostrevan2021/08/31.Form1.Form_Load "
                                            "at line 110\r\rPlease email screenshot of this "
                                            "message to ") +
                             Vendor::SupportEmail;
    EXPECT_EQ(ErrorReportText(QStringLiteral("Type mismatch"), Location, 110), expected);
}

TEST(ErrorTrap, ReportsEachFailingStepAndGoesOn)
{
    ScriptedPlatform platform;
    QStringList ran;
    ErrorTrap trap(platform, Location);
    trap.step(100, [&] { ran << QStringLiteral("100"); });
    trap.step(102, [&] { throw Failure(QStringLiteral("Type mismatch")); });
    trap.step(104, [&] { ran << QStringLiteral("104"); });
    // A plain std::runtime_error is reported like a Failure, with what() as its text.
    trap.step(106, [&] { throw std::runtime_error("Disk full"); });
    trap.step(108, [&] { ran << QStringLiteral("108"); });

    // The steps after each failure still run, so only the two throwing steps are missing.
    EXPECT_EQ(ran, (QStringList{QStringLiteral("100"), QStringLiteral("104"),
                                QStringLiteral("108")}));
    ASSERT_EQ(platform.messages.size(), 2);
    EXPECT_EQ(platform.messages[0].text,
              ErrorReportText(QStringLiteral("Type mismatch"), Location, 102));
    EXPECT_EQ(platform.messages[1].text,
              ErrorReportText(QStringLiteral("Disk full"), Location, 106));
    for (const auto& message : platform.messages) {
        EXPECT_EQ(message.title, QStringLiteral("Application Error"));
        EXPECT_EQ(message.icon, MessageIcon::Warning);
        EXPECT_EQ(message.buttons, MessageButtons::Ok);
    }
}

TEST(ErrorTrap, FailingCallAbandonsTheRestOfTheCalleeAndIsReportedAtTheCallingLine)
{
    ScriptedPlatform platform;
    bool calleeFinished = false;
    bool nextStepRan = false;
    const auto callee = [&] {
        throw Failure(QStringLiteral("Path not found"));
        // Never reached: the throw leaves the callee before the flag is set.
        calleeFinished = true;
    };
    ErrorTrap trap(platform, Location);
    trap.step(120, [&] { callee(); });
    trap.step(122, [&] { nextStepRan = true; });

    EXPECT_FALSE(calleeFinished);
    EXPECT_TRUE(nextStepRan);
    ASSERT_EQ(platform.messages.size(), 1);
    // The report names the calling step's line, 120, not a line inside the callee. The trailing CR
    // keeps 120 from matching a longer number such as 1205.
    EXPECT_TRUE(platform.messages[0].text.contains(QStringLiteral("at line 120\r")));
}

TEST(ErrorTrap, FailingTestEntersTheGuardedBlockWhereASecondFailureIsReportedToo)
{
    ScriptedPlatform platform;
    ErrorTrap trap(platform, Location);
    bool entered = false;
    // The condition throws instead of returning. The failure is reported at 130, and test() then
    // answers true, so the guarded block runs.
    if (trap.test(130, [&]() -> bool { throw Failure(QStringLiteral("Overflow")); })) {
        entered = true;
        trap.step(132, [&] { throw Failure(QStringLiteral("Overflow")); });
    }
    EXPECT_TRUE(entered);
    ASSERT_EQ(platform.messages.size(), 2);
    EXPECT_TRUE(platform.messages[0].text.contains(QStringLiteral("at line 130\r")));
    EXPECT_TRUE(platform.messages[1].text.contains(QStringLiteral("at line 132\r")));

    // A condition that returns false without throwing yields false and adds no message.
    EXPECT_FALSE(trap.test(134, [] { return false; }));
    EXPECT_EQ(platform.messages.size(), 2);
}

TEST(RandomGenerator, ReseedingWithTheSameClockValueDoesNotRepeat)
{
    RandomGenerator random;
    QList<double> drawn;
    for (int i = 0; i < 8; ++i) {
        // The seed is the same every round; a generator that simply restarted from it would return
        // the same first value eight times.
        random.randomize(43200.125);
        drawn.append(random.next());
    }
    for (double value : drawn) {
        EXPECT_GE(value, 0.0);
        EXPECT_LT(value, 1.0);
        // Each value appears exactly once, so no two reseeds led to the same draw.
        EXPECT_EQ(drawn.count(value), 1);
    }
}
} // namespace
