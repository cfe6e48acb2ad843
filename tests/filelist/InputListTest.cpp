/*
 * Checks two parts of the file list. NormalizePath is checked through a table of named cases, and
 * InputList through one sequence of calls whose order matters. The path cases show that one
 * left-to-right pass turns each pair of slashes into one, so runs of three or four shrink but do
 * not vanish. The list sequence shows one-based positions, exact case-sensitive matching, kept
 * duplicates, and where the selection lands after each removal.
 */
#include "filelist/InputList.h"
#include "filelist/NormalizePath.h"

#include "core/ErrorTrap.h"

#include <gtest/gtest.h>

namespace {
struct PathCase
{
    const char* name;
    const char* path;
    const char* normal;
};

// Lets gtest name a failing parameter by its case name instead of printing the struct's raw bytes.
void PrintTo(const PathCase& row, std::ostream* out)
{
    *out << row.name;
}

class NormalizePathTest : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(NormalizePathTest, CollapsesPairsOfSeparatorsInOnePass)
{
    EXPECT_EQ(NormalizePath(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().normal));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizePathTest,
    ::testing::Values(PathCase{"Clean", "/home/ann/a.webp", "/home/ann/a.webp"},
                      PathCase{"RootFolderOfADialog", "//a.webp", "/a.webp"},
                      PathCase{"DoubledInside", "/home//ann//a.webp", "/home/ann/a.webp"},
                      PathCase{"ThreeBecomeTwo", "/home///a.webp", "/home//a.webp"},
                      PathCase{"FourBecomeTwo", "////a.webp", "//a.webp"},
                      PathCase{"Empty", "", ""},
                      PathCase{"NonAscii", "/zoë//фото.webp", "/zoë/фото.webp"}),
    CaseName());

TEST(InputList, KeepsOrderAndDuplicatesAndComparesExactly)
{
    InputList list;
    for (const char* path : {"/a/One.webp", "/a/two.webp", "/a/One.webp"})
        list.add(QString::fromUtf8(path));
    EXPECT_EQ(list.count(), 3);
    // Positions count from one: the third add is at 3, and both 0 and 4 are out of range for three
    // rows.
    EXPECT_EQ(list.textAt(3), QStringLiteral("/a/One.webp"));
    EXPECT_TRUE(list.contains(QStringLiteral("/a/One.webp")));
    // Matching is exact, so a name that differs only in letter case is not found.
    EXPECT_FALSE(list.contains(QStringLiteral("/a/one.webp")));
    EXPECT_THROW(list.textAt(0), Failure);
    EXPECT_THROW(list.textAt(4), Failure);

    list.removeSelected(); // nothing selected yet
    EXPECT_EQ(list.count(), 3);
    list.select(2);
    list.removeSelected();
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.textAt(2), QStringLiteral("/a/One.webp"));
    EXPECT_EQ(list.selectedPosition(), 2); // the row that moved up
    list.removeSelected();
    EXPECT_EQ(list.selectedPosition(), 1); // the new last row
    list.removeSelected();
    EXPECT_EQ(list.count(), 0);
    // An emptied list reports selection position 0.
    EXPECT_EQ(list.selectedPosition(), 0);
    list.add(QStringLiteral("/a/One.webp"));
    list.add(QStringLiteral("/a/two.webp"));
    list.setTextAt(1, QStringLiteral("/b/x.webp"));
    EXPECT_EQ(list.textAt(1), QStringLiteral("/b/x.webp"));
}
} // namespace
