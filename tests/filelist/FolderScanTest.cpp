/*
 * Checks the folder helpers and FolderScan, which walks a chosen folder breadth-first and adds
 * matching files to an InputList. FileAttributes, HasUnsafeChars and ListFolderFiles are tested on
 * their own. FolderScan is then driven through AddFolderTree, with subclasses overriding its
 * listSubFolders, listFiles and acceptFile hooks to refuse, remove, change or fail folders
 * mid-walk. Results are read back with ListRows, and reports are read from the scripted platform's
 * messages. Folder paths reaching the hooks end in a separator, so the subclasses compare against
 * paths ending in a slash.
 */
#include "filelist/FolderScan.h"

#include "core/ErrorTrap.h"
#include "filelist/InputList.h"
#include "support/ListRows.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct AttributeCase
{
    const char* name;
    const char* path; // below the tree; made by the test
    int attributes;
};

void PrintTo(const AttributeCase& row, std::ostream* out)
{
    *out << row.name;
}

class AttributesTest : public ::testing::TestWithParam<AttributeCase>
{
};

TEST_P(AttributesTest, ComeFromTheFileSystem)
{
    TempTree tree;
    tree.write(QStringLiteral("plain.webp"), "x");
    tree.write(QStringLiteral(".hidden.webp"), "x");
    QFile::setPermissions(tree.write(QStringLiteral(".locked.webp"), "x"), QFileDevice::ReadOwner);
    tree.mkdir(QStringLiteral("folder"));
    tree.mkdir(QStringLiteral(".git"));
    // .cfg links to the dot folder and link.webp to the plain file, so each link row can be set
    // against its target's row.
    QFile::link(tree.file(QStringLiteral(".git")), tree.file(QStringLiteral(".cfg")));
    QFile::link(tree.file(QStringLiteral("plain.webp")), tree.file(QStringLiteral("link.webp")));
    EXPECT_EQ(FileAttributes(tree.file(QString::fromUtf8(GetParam().path))),
              GetParam().attributes);
}

// A hidden name adds 2 to a plain file's 32, and read-only adds 1 more. A dot folder reads 22
// against a plain folder's 16. A link adds 1024 to its target's value, giving 1046 and 1056, and a
// missing path gives -1.
INSTANTIATE_TEST_SUITE_P(
    Paths, AttributesTest,
    ::testing::Values(AttributeCase{"PlainFile", "plain.webp", 32},
                      AttributeCase{"HiddenFile", ".hidden.webp", 34},
                      AttributeCase{"HiddenReadOnlyFile", ".locked.webp", 35},
                      AttributeCase{"Folder", "folder", 16},
                      AttributeCase{"DotFolder", ".git", 22},
                      AttributeCase{"LinkToDotFolder", ".cfg", 1046},
                      AttributeCase{"LinkToFile", "link.webp", 1056},
                      AttributeCase{"Missing", "missing.webp", -1}),
    CaseName());

TEST(HasUnsafeChars, RefusesControlsQuestionMarksAndUndecodableBytes)
{
    EXPECT_FALSE(HasUnsafeChars(QStringLiteral("Holiday 2024 (Zoë) [1]")));
    EXPECT_FALSE(HasUnsafeChars(QStringLiteral("фото")));
    EXPECT_TRUE(HasUnsafeChars(QStringLiteral("tab\there")));
    EXPECT_TRUE(HasUnsafeChars(QStringLiteral("what?")));
    // Both are control codes outside the range below 0x20.
    EXPECT_TRUE(HasUnsafeChars(QString(QChar(0x85))));
    EXPECT_TRUE(HasUnsafeChars(QString(QChar(0x7f))));
    // Bytes that are not UTF-8 decode into characters that the check refuses.
    EXPECT_TRUE(HasUnsafeChars(QFile::decodeName(QByteArray("bad\xff\xfename"))));
}

TEST(ListFolderFiles, MatchesThePatternIgnoringCaseInNameOrder)
{
    TempTree tree;
    for (const char* name : {"b.webp", "A.WEBP", ".dot.webp", "c.webp.txt", "README", "~t.webp"})
        tree.write(QString::fromUtf8(name), "x");
    tree.mkdir(QStringLiteral("folder.webp"));
    QFile::link(tree.file(QStringLiteral("gone")), tree.file(QStringLiteral("dangling.webp")));

    // Case is ignored, since A.WEBP matches, and dot and tilde names are kept. The folder, the
    // dangling link and c.webp.txt are left out.
    EXPECT_EQ(ListFolderFiles(tree.path(), QStringLiteral("*.webp")),
              (QStringList{QStringLiteral(".dot.webp"), QStringLiteral("A.WEBP"),
                           QStringLiteral("b.webp"), QStringLiteral("~t.webp")}));
    // Six is every regular file written, README included, so *.* also matches names without a dot;
    // a trailing separator on the folder is accepted too.
    EXPECT_EQ(ListFolderFiles(tree.path() + QLatin1Char('/'), QStringLiteral("*.*")).size(), 6);
    // A missing folder lists as empty rather than failing.
    EXPECT_TRUE(ListFolderFiles(tree.file(QStringLiteral("missing")), QStringLiteral("*.*")).isEmpty());
}

class FolderScanTest : public ::testing::Test
{
protected:
    // Each call builds a new FolderScan over the same list, so rows pile up until the list is
    // cleared.
    QStringList scan(const QString& folder, const QString& pattern = QStringLiteral("*.webp"))
    {
        FolderScan(platform, list).AddFolderTree(folder, pattern);
        return ListRows(list);
    }

    ScriptedPlatform platform;
    InputList list;
    TempTree tree;
};

TEST_F(FolderScanTest, AddsAcceptedFilesBreadthFirstFolderByFolder)
{
    for (const char* name :
         {"top.webp", "~lock.webp", ".hidden.webp", "notes.txt", "a/one.webp", "a/deep/three.webp",
          "b/TWO.WEBP", "b/c.webp.txt", ".git/skip.webp", "a/.cache/skip.webp", "tab\tname/skip.webp",
          "why?/skip.webp"})
        tree.write(QString::fromUtf8(name), "x");
    // This file is hidden and read-only, and it is kept, while the merely hidden .hidden.webp is
    // not.
    QFile::setPermissions(tree.write(QStringLiteral(".kept.webp"), "x"), QFileDevice::ReadOwner);
    // A folder whose name is not UTF-8, with a file in it, made and removed by their bytes: no
    // QString can name them.
    const QByteArray undecodable = QFile::encodeName(tree.path()) + "/bad\xff";
    const QByteArray inside = undecodable + "/skip.webp";
    ASSERT_EQ(::mkdir(undecodable.constData(), 0755), 0);
    const int fd = ::open(inside.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Removes the raw-named entries by their bytes when the test ends, whatever the expectations
    // found.
    const auto removeUndecodable = qScopeGuard([&] {
        ::unlink(inside.constData());
        ::rmdir(undecodable.constData());
    });

    const QString root = tree.path();
    // Root files come first, then the files of a and b, then a/deep: one level at a time. Left
    // out: the tilde file, the plain hidden file, other extensions, dot folders, and folders named
    // with a tab, a question mark or undecodable bytes.
    EXPECT_EQ(scan(root), (QStringList{root + QStringLiteral("/.kept.webp"),
                                       root + QStringLiteral("/top.webp"),
                                       root + QStringLiteral("/a/one.webp"),
                                       root + QStringLiteral("/b/TWO.WEBP"),
                                       root + QStringLiteral("/a/deep/three.webp")}));
    EXPECT_TRUE(platform.messages.isEmpty());

    // Scanning again lists every file again.
    EXPECT_EQ(scan(root + QLatin1Char('/')).size(), 10);
}

TEST_F(FolderScanTest, ChosenDotFolderIsScannedForItsOwnFilesOnly)
{
    tree.write(QStringLiteral(".config/own.webp"), "x");
    tree.write(QStringLiteral(".config/sub/not.webp"), "x");
    const QStringList own{tree.file(QStringLiteral(".config/own.webp"))};
    // The dot name of the chosen folder itself does not stop the scan, but its sub-folder is not
    // entered.
    EXPECT_EQ(scan(tree.file(QStringLiteral(".config"))), own);
    // A trailing separator, as a dropped folder may carry, names the same folder.
    list.clear();
    EXPECT_EQ(scan(tree.file(QStringLiteral(".config/"))), own);
    list.clear();
    EXPECT_EQ(scan(tree.file(QStringLiteral(".config//"))), own);
}

TEST_F(FolderScanTest, FolderSkippedUnderADotNameIsStillEnteredThroughAPlainOne)
{
    tree.write(QStringLiteral("home/.photos/pic.webp"), "x");
    tree.write(QStringLiteral("outside/far.webp"), "x");
    ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("home/.photos")),
                            tree.file(QStringLiteral("home/Photos"))));
    ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("outside")),
                            tree.file(QStringLiteral("home/.lnk"))));
    ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("outside")),
                            tree.file(QStringLiteral("home/plainlink"))));
    // .photos and .lnk are skipped under their dot names, while Photos and plainlink reach the
    // same folders; the rows take the link's path.
    EXPECT_EQ(scan(tree.file(QStringLiteral("home"))),
              (QStringList{tree.file(QStringLiteral("home/Photos/pic.webp")),
                           tree.file(QStringLiteral("home/plainlink/far.webp"))}));
}

TEST_F(FolderScanTest, LinkLoopsEndAtOnceAndLinkedFoldersCountOnce)
{
    tree.write(QStringLiteral("a/one.webp"), "x");
    tree.write(QStringLiteral("b/two.webp"), "x");
    ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("a")), tree.file(QStringLiteral("a/loop"))));
    ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("b")), tree.file(QStringLiteral("a/to-b"))));
    // b/up points back at the root, closing a loop through every folder.
    ASSERT_TRUE(QFile::link(tree.path(), tree.file(QStringLiteral("b/up"))));
    const QStringList found = scan(tree.path());
    // Each real folder is scanned once, under the first path that reaches it: a and b straight
    // from the root, while the links inside them add nothing.
    EXPECT_EQ(found, (QStringList{tree.file(QStringLiteral("a/one.webp")),
                                  tree.file(QStringLiteral("b/two.webp"))}));
}

TEST_F(FolderScanTest, FoldersBeyondThePathLengthCutAreNotEntered)
{
    QString relative;
    // Whole segments are appended until the path passes 300 characters, beyond the 260 cut, so the
    // far file sits below folders that are never entered.
    while (tree.path().size() + relative.size() < 300)
        relative += QStringLiteral("deeper-folder/");
    tree.write(relative + QStringLiteral("far.webp"), "x");
    tree.write(QStringLiteral("deeper-folder/near.webp"), "x");
    const QStringList found = scan(tree.path());
    EXPECT_EQ(found, QStringList{tree.file(QStringLiteral("deeper-folder/near.webp"))});
}

struct PathCut
{
    const char* name;
    int length; // of the folder's path with its trailing separator
    bool subFolderFound;
};

void PrintTo(const PathCut& row, std::ostream* out)
{
    *out << row.name;
}

class PathCutTest : public FolderScanTest, public ::testing::WithParamInterface<PathCut>
{
};

// A folder whose path, separator included, has 260 characters or more keeps its own files but
// its sub-folders are not entered.
TEST_P(PathCutTest, FolderAtTheCutKeepsItsFilesOnly)
{
    // Subtracts the separator between the tree and the folder, and the trailing one. For a tree
    // path of 20 characters, a length of 260 gives a 238-character name, and 20 + 1 + 238 + 1 =
    // 260.
    const int nameLength = GetParam().length - static_cast<int>(tree.path().size()) - 2;
    ASSERT_GT(nameLength, 0);
    // Under 256 keeps the name within the usual single-name limit of Linux file systems.
    ASSERT_LT(nameLength, 256);
    const QString folder = QString(nameLength, QLatin1Char('f'));
    ASSERT_EQ(tree.file(folder).size() + 1, GetParam().length);
    const QString own = tree.write(folder + QStringLiteral("/x.webp"), "x");
    const QString deeper = tree.write(folder + QStringLiteral("/s/y.webp"), "y");
    const QStringList expected =
        GetParam().subFolderFound ? QStringList{own, deeper} : QStringList{own};
    EXPECT_EQ(scan(tree.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PathCutTest,
                         ::testing::Values(PathCut{"Below", 259, true},
                                           PathCut{"AtTheCut", 260, false},
                                           PathCut{"Beyond", 261, false}),
                         CaseName());

// A scan whose listing of one folder is refused, and which removes another folder mid-way.
class TroubledScan : public FolderScan
{
public:
    using FolderScan::FolderScan;
    // Compared with the path as the hook receives it, trailing separator included.
    QString refused;
    QString vanishing;

protected:
    std::optional<QList<SubFolder>> listSubFolders(const QString& folder) override
    {
        // No list means the folder cannot be read; the scan drops it together with its own files
        // and goes on.
        if (folder == refused)
            return std::nullopt;
        auto subFolders = FolderScan::listSubFolders(folder);
        // Removes the folder after the listing that named it, so the scan knows of it but finds it
        // gone when its turn comes.
        if (!vanishing.isEmpty())
            QDir(vanishing).removeRecursively();
        return subFolders;
    }
};

TEST_F(FolderScanTest, RefusedAndVanishedFoldersAreLeftOutAndTheScanGoesOn)
{
    for (const char* name : {"a/one.webp", "locked/hidden-away.webp", "locked/sub/x.webp",
                             "z/gone.webp", "z/gone-too/y.webp", "m/kept.webp"})
        tree.write(QString::fromUtf8(name), "x");
    TroubledScan scanner(platform, list);
    scanner.refused = tree.file(QStringLiteral("locked/"));
    scanner.vanishing = tree.file(QStringLiteral("z"));
    scanner.AddFolderTree(tree.path(), QStringLiteral("*.webp"));
    // Neither locked's own file nor z's files appear, and no message is shown.
    EXPECT_EQ(ListRows(list), (QStringList{tree.file(QStringLiteral("a/one.webp")),
                                       tree.file(QStringLiteral("m/kept.webp"))}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

// A scan whose tree changes under it: a folder's files go between the walk and the file pass,
// and a folder becomes a link to its parent once that parent has been listed.
class ChangingScan : public FolderScan
{
public:
    using FolderScan::FolderScan;
    QString emptied;
    QString parent;
    QString replaced;

protected:
    std::optional<QList<SubFolder>> listSubFolders(const QString& folder) override
    {
        auto subFolders = FolderScan::listSubFolders(folder);
        // Once the root has been listed, looping becomes a link to the root, which has already
        // been scanned.
        if (folder == parent + QLatin1Char('/')) {
            QDir(replaced).removeRecursively();
            QFile::link(parent, replaced);
        }
        return subFolders;
    }
    QStringList listFiles(const QString& folder, const QString& pattern) override
    {
        // going's files are removed just before they are listed, so none of the fifty is seen.
        if (folder == emptied + QLatin1Char('/')) {
            for (const QString& name : QDir(emptied).entryList(QDir::Files))
                QFile::remove(emptied + QLatin1Char('/') + name);
        }
        return FolderScan::listFiles(folder, pattern);
    }
};

TEST_F(FolderScanTest, FilesAndFoldersThatChangeDuringTheScanAreTakenAsTheyAreNow)
{
    for (int i = 0; i < 50; ++i)
        tree.write(QStringLiteral("going/%1.webp").arg(i), "x");
    tree.write(QStringLiteral("top.webp"), "x");
    tree.write(QStringLiteral("looping/inner.webp"), "x");
    ChangingScan scanner(platform, list);
    scanner.emptied = tree.file(QStringLiteral("going"));
    scanner.parent = tree.path();
    scanner.replaced = tree.file(QStringLiteral("looping"));
    scanner.AddFolderTree(tree.path(), QStringLiteral("*.webp"));
    // Only top.webp remains: going is empty, and looping now leads back to the root.
    EXPECT_EQ(ListRows(list), QStringList{tree.file(QStringLiteral("top.webp"))});
}

// A folder that can be listed but not entered shows its names, but its files cannot be read.
TEST_F(FolderScanTest, FilesOfAFolderThatCannotBeEnteredAreLeftOut)
{
    // The superuser is not stopped by folder permissions, so this case cannot be set up for it.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    const QString file = tree.write(QStringLiteral("listed-only/a.webp"), "x");
    const QString folder = tree.file(QStringLiteral("listed-only"));
    // Read without execute: the names can be listed, but the files inside cannot be reached.
    QFile::setPermissions(folder, QFileDevice::ReadOwner);
    EXPECT_TRUE(scan(tree.path()).isEmpty());
    // Gives back enter and write rights, so that the folder's content can be removed afterwards.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A walk whose listing of a folder below the chosen one fails with something other than a refusal.
class FailingSubFolders : public FolderScan
{
public:
    using FolderScan::FolderScan;
    QString failing;

protected:
    std::optional<QList<SubFolder>> listSubFolders(const QString& folder) override
    {
        // Throws for a folder below the chosen one; the path given to the hook carries the
        // trailing separator.
        if (folder == failing)
            throw Failure(QStringLiteral("Device unavailable"));
        return FolderScan::listSubFolders(folder);
    }
};

// The walk below the chosen folder has its own trap: a failure there is reported under the
// walk's own location and line, and the folders found so far are still scanned.
TEST_F(FolderScanTest, FailingWalkBelowTheChosenFolderIsReportedUnderItsOwnLocation)
{
    for (const char* name : {"top.webp", "a/one.webp", "a/deeper/no.webp", "b/two.webp"})
        tree.write(QString::fromUtf8(name), "x");
    FailingSubFolders walk(platform, list);
    walk.failing = tree.file(QStringLiteral("a/"));
    walk.AddFolderTree(tree.path(), QStringLiteral("*.webp"));
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_TRUE(platform.messages[0].text.startsWith(
        QStringLiteral("Device unavailable\r\nin Pembrace2021/08/31.AddFolder."
                       "GetSubDirectories2016 at line 150\r\r")))
        << platform.messages[0].text;
    // a/deeper is never found because a's sub-folders were not listed, but a's own file and b are
    // still scanned.
    EXPECT_EQ(ListRows(list), (QStringList{tree.file(QStringLiteral("top.webp")),
                                           tree.file(QStringLiteral("a/one.webp")),
                                           tree.file(QStringLiteral("b/two.webp"))}));
}

// A walk whose file listing of one folder fails, or whose test of one file fails.
class FailingWalk : public FolderScan
{
public:
    using FolderScan::FolderScan;
    QString failListing;
    QString failTest;

protected:
    QStringList listFiles(const QString& folder, const QString& pattern) override
    {
        if (folder == failListing)
            throw Failure(QStringLiteral("Permission denied"));
        return FolderScan::listFiles(folder, pattern);
    }
    bool acceptFile(const QString& folder, const QString& name) override
    {
        // The joined path is compared with the full file path that the row set.
        if (folder + QLatin1Char('/') + name == failTest)
            throw Failure(QStringLiteral("Device unavailable"));
        return FolderScan::acceptFile(folder, name);
    }
};

struct WalkFailure
{
    const char* name;
    bool trapped;          // started by the folder button, whose trap reports
    const char* listing;   // the folder whose listing fails, below the tree
    const char* test;      // the file whose test fails, below the tree
    int line;              // the line reported, 0 for none
    QStringList found;     // below the tree
};

void PrintTo(const WalkFailure& row, std::ostream* out)
{
    *out << row.name;
}

class WalkFailureTest : public FolderScanTest, public ::testing::WithParamInterface<WalkFailure>
{
};

TEST_P(WalkFailureTest, IsReportedAtItsStepAndTheWalkGoesOn)
{
    for (const char* name : {"top.webp", "a/one.webp", "b/two.webp", "b/~lock.webp"})
        tree.write(QString::fromUtf8(name), "x");
    const WalkFailure& row = GetParam();
    FailingWalk walk(platform, list);
    // An empty text in the row leaves that failure off.
    if (*row.listing)
        walk.failListing = tree.file(QString::fromUtf8(row.listing));
    if (*row.test)
        walk.failTest = tree.file(QString::fromUtf8(row.test));
    const QString button = QStringLiteral("in Ostrevan2021/08/31.Form1.PushButton3_Click ");
    ErrorTrap trap(platform, button);
    // With the button's trap, failures are reported at their steps; without it, the Failure leaves
    // AddFolderTree.
    if (row.trapped)
        walk.AddFolderTree(tree.path(), QStringLiteral("*.webp"), &trap);
    else
        EXPECT_THROW(walk.AddFolderTree(tree.path(), QStringLiteral("*.webp")), Failure);

    QStringList expected;
    for (const QString& file : row.found)
        expected.append(tree.file(file));
    EXPECT_EQ(ListRows(list), expected);
    if (row.line == 0) {
        EXPECT_TRUE(platform.messages.isEmpty());
    } else {
        ASSERT_EQ(platform.messages.size(), 1);
        // The report carries the button's location, so the walk reports through the trap it was
        // given.
        EXPECT_TRUE(platform.messages[0].text.contains(button + QStringLiteral("at line %1\r\r")
                                                                    .arg(row.line)))
            << platform.messages[0].text;
    }
}

// b/~lock.webp is left out in every row. When listing a fails, a's file is missing but b is still
// scanned.
INSTANTIATE_TEST_SUITE_P(
    Steps, WalkFailureTest,
    ::testing::Values(
        WalkFailure{"ListingOneFolder", true, "a/", "", 120,
                    {QStringLiteral("top.webp"), QStringLiteral("b/two.webp")}},
        // A test that fails enters the block it guards, so the file is added all the same.
        WalkFailure{"TestingOneFile", true, "", "b/two.webp", 128,
                    {QStringLiteral("top.webp"), QStringLiteral("a/one.webp"),
                     QStringLiteral("b/two.webp")}},
        // A dropped folder has no trap: the failure ends its walk, the rows before it stay.
        WalkFailure{"ListingOneFolderOfADrop", false, "a/", "", 0,
                    {QStringLiteral("top.webp")}}),
    CaseName());
} // namespace
