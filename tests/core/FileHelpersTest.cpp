/*
 * Checks small file helpers against a temporary tree. FileNameFromPath splits on the last
 * separator, and FileExists and IsExistingNormalFile judge a link by its target. RemoveFile
 * deletes even read-only files and stays quiet on missing ones, and TempFolder reads TEMP from the
 * scripted platform's environment.
 */
#include "core/FileHelpers.h"

#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
// One row of the name table; name only labels the generated test.
struct NameCase
{
    const char* name;
    const char* path;
    const char* fileName;
};

class FileNameFromPathTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(FileNameFromPathTest, TakesTheTextAfterTheLastSeparator)
{
    EXPECT_EQ(FileNameFromPath(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().fileName));
}

// A path ending in a separator names no file, so its result is empty; non-ASCII names and names
// without an extension pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileNameFromPathTest,
    ::testing::Values(NameCase{"FullPath", "/home/ann/pics/cat.webp", "cat.webp"},
                      NameCase{"BareName", "cat.webp", "cat.webp"},
                      NameCase{"TrailingSeparator", "/home/ann/pics/", ""},
                      NameCase{"NonAscii", "/home/zoë/фото.webp", "фото.webp"},
                      NameCase{"NoExtension", "/tmp/README", "README"}),
    CaseName());

TEST(FileExists, AnswersForFilesFoldersAndLinks)
{
    TempTree tree;
    const QString file = tree.write(QStringLiteral("a.webp"), "x");
    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(FileExists(tree.mkdir(QStringLiteral("folder"))));
    EXPECT_FALSE(FileExists(tree.file(QStringLiteral("missing.webp"))));
    EXPECT_FALSE(FileExists(QString()));
    // A dangling link names nothing that could be read.
    const QString dangling = tree.file(QStringLiteral("dangling.webp"));
    ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("gone.webp")), dangling));
    // The link itself exists but its target does not, so a link is judged by what it points to.
    EXPECT_FALSE(FileExists(dangling));
    const QString link = tree.file(QStringLiteral("link.webp"));
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_TRUE(FileExists(link));
    EXPECT_FALSE(IsExistingNormalFile(dangling));
    EXPECT_TRUE(IsExistingNormalFile(file));
    // A folder exists, as FileExists said above, but it is not a normal file.
    EXPECT_FALSE(IsExistingNormalFile(tree.file(QStringLiteral("folder"))));
}

TEST(RemoveFile, RemovesReadOnlyFilesAndIgnoresMissingOnes)
{
    TempTree tree;
    const QString locked = tree.write(QStringLiteral("locked.webp"), "x");
    // Owner-read only: the file cannot be written, yet its folder still can, so removal must
    // succeed.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner));
    RemoveFile(locked);
    EXPECT_FALSE(FileExists(locked));

    RemoveFile(tree.file(QStringLiteral("missing.webp")));
    RemoveFile(QString());
    // The tree is empty afterwards, so removing a missing path or an empty one created nothing.
    EXPECT_TRUE(tree.entries().isEmpty());
}

TEST(TempFolder, TakesTempWhenSetAndTheSystemFolderOtherwise)
{
    ScriptedPlatform platform;
    platform.env[QStringLiteral("TEMP")] = QStringLiteral("/somewhere/temp");
    EXPECT_EQ(TempFolder(platform), QStringLiteral("/somewhere/temp"));
    // An empty TEMP counts as unset, and the system temp folder is used instead.
    platform.env[QStringLiteral("TEMP")] = QString();
    EXPECT_EQ(TempFolder(platform), QDir::tempPath());
}
} // namespace
