/*
 * Checks that ScrambleText adds the key's bytes, taken in turn and starting again when used up, to
 * the text's UTF-8 bytes and keeps every result between 1 and 255. It also checks that
 * UnscrambleText restores the original text.
 */
#include "filelist/Samples.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct ScrambleCase
{
    const char* name;
    const char* text;
    const char* key;
    // One expected code unit per UTF-8 byte of text, so the two-byte letters give two codes each.
    std::vector<int> codes; // of the scrambled text
};

void PrintTo(const ScrambleCase& row, std::ostream* out)
{
    *out << row.name;
}

class ScrambleCodeTest : public ::testing::TestWithParam<ScrambleCase>
{
};

TEST_P(ScrambleCodeTest, WorksOnTheBytesAndWrapsWithinOneTo255)
{
    QString expected;
    for (int code : GetParam().codes)
        expected += QChar(static_cast<char16_t>(code));
    const QString text = QString::fromUtf8(GetParam().text);
    const QString key = QString::fromUtf8(GetParam().key);
    // Worked cases: "a" with "q" gives 0x61 + 0x71 = 0xd2. For SumAbove255Wraps, 0xc3 + 0x71 = 308
    // is over 255, so 53 is stored. A sum of exactly 255 stays 255, so no byte ever becomes 0.
    EXPECT_EQ(ScrambleText(text, key), expected);
    EXPECT_EQ(UnscrambleText(expected, key), text);
}

// "é" is the bytes C3 A9 and "Î" the bytes C3 8E.
INSTANTIATE_TEST_SUITE_P(
    Codes, ScrambleCodeTest,
    ::testing::Values(ScrambleCase{"Plain", "a", "q", {0xd2}},
                      ScrambleCase{"SumAbove255Wraps", "é", "qu", {0xc3 + 0x71 - 255, 0xa9 + 0x75 - 255}},
                      ScrambleCase{"SumOf255Stays", "Î", "aq", {0xc3 + 0x61 - 255, 255}},
                      ScrambleCase{"KeyStartsAgain", "aaa", "qu", {0xd2, 0xd6, 0xd2}}),
    CaseName());

TEST(ScrambleText, CyclesThroughTheKeyAndRoundTripsEveryByte)
{
    EXPECT_EQ(ScrambleText(QStringLiteral("aaaaaaaaaa"), SampleKey),
              QString::fromLatin1("\xd2\xd6\xca\xcd\xcd\xce\xc2\xd3\xd2\xd6"));
    // Any path, including letters beyond one byte, comes back unchanged.
    QString every;
    // Every code from 1 to 127, plus letters needing two or three UTF-8 bytes, must come back
    // unchanged, and each scrambled unit must stay within 1 to 255.
    for (char16_t code = 1; code < 128; ++code)
        every += QChar(code);
    every += QStringLiteral("/home/zoë/фото 写真.webp|/x/y.webp");
    const QString scrambled = ScrambleText(every, SampleKey);
    for (const QChar c : scrambled) {
        EXPECT_GE(c.unicode(), 1);
        EXPECT_LE(c.unicode(), 255);
    }
    EXPECT_EQ(UnscrambleText(scrambled, SampleKey), every);
    // An empty text scrambles to an empty text.
    EXPECT_EQ(ScrambleText(QString(), SampleKey), QString());
}
} // namespace
