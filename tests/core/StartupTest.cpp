/*
 * Checks two startup helpers in table form. ApplicationTitleFor shortens a product name into a
 * window title, and SliderValueFromSetting turns a stored quality text into a slider value or
 * throws Failure. Each PrintTo lets gtest show a row by its name in its output.
 */
#include "core/Startup.h"

#include "core/ErrorTrap.h"

#include <gtest/gtest.h>

namespace {
struct TitleCase
{
    const char* name;
    const char* product;
    const char* title;
};

void PrintTo(const TitleCase& row, std::ostream* out)
{
    *out << row.name;
}

class ApplicationTitleTest : public ::testing::TestWithParam<TitleCase>
{
};

TEST_P(ApplicationTitleTest, DropsTheLastWordAndFitsInForty)
{
    EXPECT_EQ(ApplicationTitleFor(QString::fromUtf8(GetParam().product)),
              QString::fromUtf8(GetParam().title));
}

// A single word stays as it is. Five short words still lose their last one, though all five would
// fit. The ten-word name is 62 characters; dropping one word gives 54, then 45, both over forty; a
// third drop leaves 38, which fits.
INSTANTIATE_TEST_SUITE_P(
    Names, ApplicationTitleTest,
    ::testing::Values(TitleCase{"OneWordIsKept", "Velmora", "Velmora"},
                      TitleCase{"FiveShortWords", "Velmora Web Picture Size Reducer",
                                "Velmora Web Picture Size"},
                      TitleCase{"CutUntilItFits",
                                "Velmora the very best desktop tool for making pictures smaller",
                                "Velmora the very best desktop tool for"}),
    CaseName());

struct SliderCase
{
    const char* name;
    const char* stored;
    int value; // 0: the text is refused
};

void PrintTo(const SliderCase& row, std::ostream* out)
{
    *out << row.name;
}

class SliderSettingTest : public ::testing::TestWithParam<SliderCase>
{
};

TEST_P(SliderSettingTest, ReadsTheStoredQuality)
{
    const QString stored = QString::fromUtf8(GetParam().stored);
    // Zero can serve as the refusal mark because a stored 0 is itself refused, as the BelowRange
    // row shows.
    if (GetParam().value == 0)
        EXPECT_THROW(SliderValueFromSetting(stored), Failure);
    else
        EXPECT_EQ(SliderValueFromSetting(stored), GetParam().value);
}

// Halves round to even, so 73.5 gives 74 and 72.5 gives 72. After the spaces are trimmed only 1 to
// 100 is accepted; empty, non-numeric, out-of-range, overflowing and infinite texts throw.
INSTANTIATE_TEST_SUITE_P(
    Texts, SliderSettingTest,
    ::testing::Values(SliderCase{"Default", "50", 50}, SliderCase{"Lowest", "1", 1},
                      SliderCase{"Highest", "100", 100},
                      SliderCase{"HalfGoesToEvenAbove", "73.5", 74},
                      SliderCase{"HalfGoesToEvenBelow", "72.5", 72},
                      SliderCase{"Spaces", " 64 ", 64}, SliderCase{"NotANumber", "abc", 0},
                      SliderCase{"Empty", "", 0}, SliderCase{"BelowRange", "0", 0},
                      SliderCase{"AboveRange", "500", 0}, SliderCase{"Overflow", "99999", 0},
                      SliderCase{"Infinite", "inf", 0}),
    CaseName());
} // namespace
