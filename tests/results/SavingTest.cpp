#include "results/Saving.h"

#include "core/ErrorTrap.h"
#include "support/TempTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
struct NameCase
{
    const char* name;
    const char* input;
    const char* withSuffix;
    const char* withoutSuffix;
};

void PrintTo(const NameCase& row, std::ostream* out)
{
    *out << row.name;
}

class OutputFileNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(OutputFileNameTest, FollowsTheNamingRule)
{
    const QString input = QString::fromUtf8(GetParam().input);
    EXPECT_EQ(OutputFileName(input, true), QString::fromUtf8(GetParam().withSuffix));
    EXPECT_EQ(OutputFileName(input, false), QString::fromUtf8(GetParam().withoutSuffix));
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputFileNameTest,
    ::testing::Values(NameCase{"Plain", "/in/a.webp", "a-reduced.webp", "a.webp"},
                      NameCase{"TwoDots", "/in/b.c.webp", "b.c-reduced.webp", "b.c.webp"},
                      NameCase{"DoubleDot", "/in/a..webp", "a.-reduced.webp", "a..webp"},
                      NameCase{"UpperCase", "/in/A.WEBP", "A-reduced.WEBP", "A.WEBP"},
                      NameCase{"OnlyExtension", "/in/.webp", "-reduced.webp", ".webp"},
                      NameCase{"TrailingDot", "/in/a.", "a-reduced.", "a."},
                      NameCase{"DotInFolderOnly", "/in.d/a.webp", "a-reduced.webp", "a.webp"},
                      NameCase{"NonAscii", "/in/фото.webp", "фото-reduced.webp", "фото.webp"}),
    CaseName());

TEST(OutputFileName, NameWithoutADotHasNoOutputName)
{
    EXPECT_THROW(OutputFileName(QStringLiteral("/in.d/picture"), true), Failure);
    EXPECT_THROW(OutputFileName(QStringLiteral("/in.d/picture"), false), Failure);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The home folder of a test: HOME and the user-dirs configuration point into a folder of its own
// for as long as the object lives.
class OwnHome
{
public:
    OwnHome()
        : mHome(qgetenv("HOME")), mConfig(qgetenv("XDG_CONFIG_HOME")),
          mHadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(tree.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tree.mkdir(QStringLiteral(".config"))));
    }
    ~OwnHome()
    {
        qputenv("HOME", mHome);
        if (mHadConfig)
            qputenv("XDG_CONFIG_HOME", mConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    TempTree tree;

private:
    QByteArray mHome;
    QByteArray mConfig;
    bool mHadConfig;
};

struct DesktopCase
{
    const char* name;
    QStringList folders;  // made below the home folder
    const char* expected; // below the home folder
};

void PrintTo(const DesktopCase& row, std::ostream* out)
{
    *out << row.name;
}

class DesktopFolderTest : public ::testing::TestWithParam<DesktopCase>
{
};

TEST_P(DesktopFolderTest, IsAFolderThatExists)
{
    OwnHome home;
    for (const QString& folder : GetParam().folders)
        home.tree.mkdir(folder);
    EXPECT_EQ(DesktopFolder(),
              home.tree.path() + QLatin1Char('/') + QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Homes, DesktopFolderTest,
    ::testing::Values(
        DesktopCase{"Desktop", {QStringLiteral("Desktop"), QStringLiteral("Pictures")}, "Desktop/"},
        DesktopCase{"PicturesWithoutADesktop", {QStringLiteral("Pictures")}, "Pictures/"},
        DesktopCase{"HomeWithNeither", {}, ""}),
    CaseName());

// A save case: what the destination holds before, how the save is asked for, and what must be
// there after it. Every failure leaves the destination exactly as it was, and nothing beside it.
struct SaveCase
{
    const char* name;
    const char* workCopy;     // bytes of the working copy; nullptr: there is none
    const char* before;       // the destination's bytes before; nullptr: it does not exist
    bool destinationIsSource; // the destination is the row's original itself
    bool kept;
    bool readOnly;
    qint64 fileSizeLimit; // a limit on file sizes during the save (a disk that fills); 0: none
    bool fails;
    const char* after; // nullptr: the destination does not exist
};

void PrintTo(const SaveCase& row, std::ostream* out)
{
    *out << row.name;
}

class SaveReducedFileTest : public ::testing::TestWithParam<SaveCase>
{
};

QDateTime modified(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

void checkSave(const SaveCase& c, SaveWay way)
{
    TempTree tree;
    const QString work = c.workCopy ? tree.write(QStringLiteral("work/zelkor1.webp"), c.workCopy)
                                    : tree.file(QStringLiteral("work/gone.webp"));
    QString source = tree.write(QStringLiteral("in/a.webp"), "the original");
    const QDateTime sourceTime = QDateTime::fromSecsSinceEpoch(1609502400); // 2021-01-01
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(sourceTime, QFileDevice::FileModificationTime));
    }
    QString destination = tree.file(QStringLiteral("out/a.webp"));
    tree.mkdir(QStringLiteral("out"));
    if (c.destinationIsSource)
        destination = source;
    else if (c.before)
        tree.write(QStringLiteral("out/a.webp"), c.before);
    const QDateTime destinationTime =
        QFileInfo(destination).exists() ? modified(destination) : QDateTime();
    const auto mode = QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                      (c.readOnly ? QFileDevice::Permissions() : QFileDevice::WriteOwner);
    if (QFileInfo::exists(destination)) {
        ASSERT_TRUE(QFile::setPermissions(destination, mode));
    }

    rlimit saved{};
    if (c.fileSizeLimit > 0) {
        // A write past the limit fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit limit{rlim_t(c.fileSizeLimit), saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    bool failed = false;
    try {
        SaveReducedFile(work, source, destination, c.kept, way);
    } catch (const Failure&) {
        failed = true;
    }
    if (c.fileSizeLimit > 0)
        setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(failed, c.fails);
    if (c.after) {
        EXPECT_EQ(contents(destination), QByteArray(c.after));
        // Untouched, the old time stays; written, the file carries the original's.
        EXPECT_EQ(modified(destination),
                  failed || (c.kept && c.destinationIsSource) ? destinationTime : sourceTime);
        // The owner's, group's and others' bits; the "user" bits say what this process may do.
        constexpr int modeBits = 0x7077;
        if (c.before && !failed) {
            EXPECT_EQ(QFileInfo(destination).permissions() & modeBits, mode & modeBits);
        }
    } else {
        EXPECT_FALSE(QFileInfo::exists(destination));
    }
    // No temporary file is left beside the destination.
    EXPECT_EQ(QDir(QFileInfo(destination).absolutePath()).entryList(QDir::Files).size(),
              QFileInfo::exists(destination) ? 1 : 0);
    // A working copy given to be moved is gone once saved; a copied one, or one that saved
    // nothing, stays where it was.
    if (c.workCopy) {
        EXPECT_EQ(QFileInfo::exists(work), way == SaveWay::CopyWorkCopy || failed);
    }
}

TEST_P(SaveReducedFileTest, WritesTheWholeFileOrLeavesTheDestinationAsItWas)
{
    checkSave(GetParam(), SaveWay::CopyWorkCopy);
}

// A working copy that is no longer needed is moved into place, with every rule of a copy.
TEST_P(SaveReducedFileTest, MovesTheWorkingCopyInPlaceOrLeavesTheDestinationAsItWas)
{
    // Its bytes were written by the converter, before the save: a disk that fills during the
    // save does not touch them.
    if (GetParam().fileSizeLimit > 0)
        GTEST_SKIP() << "nothing is written while a working copy is moved";
    checkSave(GetParam(), SaveWay::MoveWorkCopy);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, SaveReducedFileTest,
    ::testing::Values(SaveCase{"NewFile", "reduced", nullptr, false, false, false, 0, false,
                               "reduced"},
                      SaveCase{"ReplacesAFile", "reduced", "older bytes", false, false, false, 0,
                               false, "reduced"},
                      SaveCase{"ReplacesTheOriginal", "reduced", nullptr, true, false, false, 0,
                               false, "reduced"},
                      SaveCase{"KeptOriginalStaysUntouched", "the original", nullptr, true, true,
                               false, 0, false, "the original"},
                      SaveCase{"KeptOriginalIsCopiedElsewhere", "the original", "older bytes",
                               false, true, false, 0, false, "the original"},
                      SaveCase{"NoWorkingCopy", nullptr, "older bytes", false, false, false, 0,
                               true, "older bytes"},
                      SaveCase{"EmptyWorkingCopyNeverReplaces", "", "older bytes", false, false,
                               false, 0, true, "older bytes"},
                      SaveCase{"ReadOnlyDestination", "reduced", "older bytes", false, false, true,
                               0, true, "older bytes"},
                      SaveCase{"DiskFillsHalfWay", "a reduced picture of many bytes", "older bytes",
                               false, false, false, 8, true, "older bytes"},
                      SaveCase{"DiskFillsHalfWayOverTheOriginal", "a reduced picture of many bytes",
                               nullptr, true, false, false, 8, true, "the original"}),
    CaseName());

TEST(SaveReducedFile, FolderThatIsMissingOrAFileIsAFailure)
{
    TempTree tree;
    const QString work = tree.write(QStringLiteral("work.webp"), "reduced");
    const QString source = tree.write(QStringLiteral("a.webp"), "original");
    EXPECT_THROW(SaveReducedFile(work, source, tree.file(QStringLiteral("no/such/a.webp")), false),
                 Failure);
    tree.mkdir(QStringLiteral("out"));
    EXPECT_THROW(SaveReducedFile(work, source, tree.file(QStringLiteral("out")), false), Failure);
}
// Moves started together are synced together: each lands whole with its source's time, a file it
// replaces keeps its mode, and one that fails leaves the others saved.
TEST(SaveReducedFile, MovesStartedTogetherAreEachWholeOrFailAlone)
{
    TempTree tree;
    const QString source = tree.write(QStringLiteral("in/a.webp"), "the original");
    const QDateTime sourceTime = QDateTime::fromSecsSinceEpoch(1609502400); // 2021-01-01
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(sourceTime, QFileDevice::FileModificationTime));
    }
    tree.mkdir(QStringLiteral("out"));
    constexpr int Files = 40;
    constexpr int Doomed = 17; // saved into a folder that does not exist
    const auto groupOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QList<QFuture<SaveOutcome>> saves;
    QStringList destinations;
    for (int i = 0; i < Files; ++i) {
        const QString name = QStringLiteral("%1.webp").arg(i);
        const QString work = tree.write(QStringLiteral("work/") + name, "reduced " + name.toUtf8());
        const QString destination =
            tree.file((i == Doomed ? QStringLiteral("gone/") : QStringLiteral("out/")) + name);
        // Every third one replaces a file that only its owner and group may read.
        if (i % 3 == 0) {
            tree.write(QStringLiteral("out/") + name, "older");
            ASSERT_TRUE(QFile::setPermissions(destination, groupOnly));
        }
        saves.append(
            StartSavingReducedFile(work, source, destination, false, SaveWay::MoveWorkCopy));
        destinations.append(destination);
    }
    for (int i = 0; i < Files; ++i) {
        SCOPED_TRACE(i);
        const QString failure = AwaitSave(saves[i]).failure;
        if (i == Doomed) {
            EXPECT_FALSE(failure.isEmpty());
            EXPECT_TRUE(QFileInfo::exists(tree.file(QStringLiteral("work/17.webp"))));
            continue;
        }
        EXPECT_EQ(failure, QString());
        QFile saved(destinations[i]);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), QStringLiteral("reduced %1.webp").arg(i).toUtf8());
        EXPECT_EQ(modified(destinations[i]), sourceTime);
        if (i % 3 == 0) {
            EXPECT_EQ(QFileInfo(destinations[i]).permissions() & 0x0077, groupOnly & 0x0077);
        }
    }
    EXPECT_EQ(QDir(tree.file(QStringLiteral("work"))).entryList(QDir::Files),
              QStringList{QStringLiteral("17.webp")});
}
} // namespace
