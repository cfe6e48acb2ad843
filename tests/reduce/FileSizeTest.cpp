/*
 * Tests the file-size helpers with gtest. FormatFileSize is driven by a table of byte counts, each
 * paired with the exact text it must give. FileSize2 is checked against files that a TempTree
 * writes, including a missing file, an empty path and a sparse file larger than 32-bit sizes
 * allow. The last test feeds FileSize2's result into FormatFileSize.
 */
#include "reduce/FileSize.h"

#include "support/TempTree.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
// One table row: the case's label, the byte count passed in, and the exact expected text. Empty
// text is expected for counts below 2.
struct SizeCase
{
    const char* name;
    qint64 bytes;
    const char* text;
};

class FormatFileSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(FormatFileSizeTest, GivesTheDisplayText)
{
    EXPECT_EQ(FormatFileSize(GetParam().bytes), QString::fromUtf8(GetParam().text));
}

// Worked rows: 1536 bytes is 1.5 KB, expected as "2 KB"; 2560 bytes is 2.5 KB, expected as "3 KB";
// 1300000 bytes is about 1.2398 MB, expected as "1.24 MB".
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatFileSizeTest,
    ::testing::Values(SizeCase{"Negative", -5, ""}, SizeCase{"Zero", 0, ""},
                      SizeCase{"OneByte", 1, ""}, SizeCase{"TwoBytes", 2, "2 Bytes"},
                      SizeCase{"LastBytes", 1023, "1,023 Bytes"},
                      SizeCase{"OneKilobyte", 1024, "1 KB"},
                      SizeCase{"HalfKilobyteRoundsUp", 1536, "2 KB"},
                      SizeCase{"ExactHalfAwayFromZero", 2560, "3 KB"},
                      SizeCase{"LastKilobytes", 1048575, "1,024 KB"},
                      SizeCase{"WholeMegabyteKeepsSeparator", 1048576, "1. MB"},
                      SizeCase{"MegabyteAndAHalf", 1572864, "1.5 MB"},
                      SizeCase{"MegabyteTwoDecimals", 1300000, "1.24 MB"},
                      SizeCase{"ThousandsOfMegabytes", 1073741823, "1,024. MB"},
                      SizeCase{"OneGigabyte", 1073741824, "1. GB"},
                      SizeCase{"LargestSignedThirtyTwoBit", 2147483647, "2. GB"},
                      SizeCase{"TwoGigabytesShowTheirTrueSize", 2147483648LL, "2. GB"},
                      SizeCase{"FiveAndAQuarterGigabytes", 5637144576LL, "5.25 GB"},
                      SizeCase{"ThousandsOfGigabytes", 1099511627776LL * 3, "3,072. GB"}),
    CaseName());

TEST(FileSize2, MeasuresFilesAndGivesZeroForWhatCannotBeOpened)
{
    TempTree tree;
    EXPECT_EQ(FileSize2(tree.write(QStringLiteral("five.bin"), "12345")), 5);
    EXPECT_EQ(FileSize2(tree.write(QStringLiteral("empty.webp"))), 0);
    EXPECT_EQ(FileSize2(tree.file(QStringLiteral("missing.webp"))), 0);
    // An empty path is expected to give 0, the same as a file that does not exist.
    EXPECT_EQ(FileSize2(QString()), 0);
}

TEST(FileSize2, ReadsSizesBeyondThirtyTwoBits)
{
    TempTree tree;
    QFile big(tree.file(QStringLiteral("big.webp")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    const qint64 size = 3LL * 1024 * 1024 * 1024 + 7; // sparse: takes no room on disk
    // The size is 3221225479 bytes, above the largest signed 32-bit value, 2147483647.
    ASSERT_TRUE(big.resize(size));
    big.close();
    EXPECT_EQ(FileSize2(big.fileName()), size);
    // 3221225479 bytes is about 3.0000000065 GB, expected as "3. GB".
    EXPECT_EQ(FormatFileSize(FileSize2(big.fileName())), QStringLiteral("3. GB"));
}
} // namespace
