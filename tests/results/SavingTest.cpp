#include "results/Saving.h"

#include "core/ErrorTrap.h"
#include "support/TempTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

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

namespace {
// Saves made by another program (save-files) into which a library is preloaded that notes the
// calls that make a save last, and refuses or fails what the test tells it to.
class SaveCallsTest : public ::testing::Test
{
protected:
    struct Call
    {
        QString what;
        QString file;   // device:inode, or the device of a file system's sync
        QString detail; // a sync's size, a rename's destination
    };

    // Saves each working copy over its destination in one run of save-files; a line per save.
    QStringList save(const QString& way, const QList<std::pair<QString, QString>>& files,
                     const QList<std::pair<QString, QString>>& told = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELMORA_SAVE_CALLS));
        environment.insert(QStringLiteral("VELMORA_SAVE_LOG"), log);
        // The library is loaded ahead of the sanitizers' runtime.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":verify_asan_link_order=0"));
        for (const auto& [name, value] : told)
            environment.insert(name, value);
        QStringList arguments{way};
        for (const auto& [work, destination] : files)
            arguments << work << source << destination;
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(VELMORA_TOOLS_DIR "/save-files"), arguments);
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return {QStringLiteral("save-files: ") +
                    QString::fromLocal8Bit(child.readAllStandardError())};
        return QString::fromLocal8Bit(child.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QList<Call> calls() const
    {
        QList<Call> found;
        for (const QString& line : QString::fromUtf8(contents(log)).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (!line.isEmpty())
                found.append({fields.value(0), fields.value(1), fields.value(2)});
        }
        return found;
    }

    // A file as the library names it.
    static QString fileId(const QString& path)
    {
        struct stat status;
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return QStringLiteral("none");
        return QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino);
    }

    // Whether the file now at the destination was made to last, whole, before it was renamed
    // there: a sync of it at its full size, or of its whole file system, comes first.
    ::testing::AssertionResult syncedBeforeRenamed(const QString& destination) const
    {
        const QString file = fileId(destination);
        const QString size = QString::number(QFileInfo(destination).size());
        const QList<Call> seen = calls();
        bool synced = false;
        for (const Call& call : seen) {
            if (call.what == QLatin1String("rename") && call.file == file &&
                call.detail == destination)
                return synced ? ::testing::AssertionSuccess()
                              : ::testing::AssertionFailure() << "renamed before it was synced";
            synced =
                synced ||
                (call.what == QLatin1String("sync") && call.file == file && call.detail == size) ||
                (call.what == QLatin1String("syncfs") &&
                 call.file == file.section(QLatin1Char(':'), 0, 0));
        }
        return ::testing::AssertionFailure() << "never renamed into place";
    }

    TempTree tree;
    QString log = tree.file(QStringLiteral("calls.log"));
    QString source = tree.write(QStringLiteral("in/a.webp"), "the original");
};

struct OrderCase
{
    const char* name;
    const char* way;
    int files;
    bool unnamed; // the file system has unnamed files
};

void PrintTo(const OrderCase& row, std::ostream* out)
{
    *out << row.name;
}

class SyncOrderTest : public SaveCallsTest, public ::testing::WithParamInterface<OrderCase>
{
};

// A power cut after the rename must find the whole file under the name, never an empty one.
TEST_P(SyncOrderTest, EverySavedFileIsSyncedBeforeItIsRenamedIntoPlace)
{
    const OrderCase& c = GetParam();
    QList<std::pair<QString, QString>> files;
    QList<QByteArray> reduced;
    for (int i = 0; i < c.files; ++i) {
        const QString name = QStringLiteral("%1.webp").arg(i);
        reduced.append(QByteArray("reduced ").repeated(100 + i));
        files.append({tree.write(QStringLiteral("work/") + name, reduced.last()),
                      tree.file(QStringLiteral("out/") + name)});
    }
    tree.write(QStringLiteral("out/0.webp"), "older bytes");
    QList<std::pair<QString, QString>> told;
    if (!c.unnamed)
        told.append({QStringLiteral("VELMORA_SAVE_NO_TMPFILE"), QStringLiteral("1")});

    EXPECT_EQ(save(QString::fromLatin1(c.way), files, told),
              QStringList(c.files, QStringLiteral("saved")));
    for (int i = 0; i < c.files; ++i) {
        const QString& destination = files[i].second;
        SCOPED_TRACE(destination.toStdString());
        EXPECT_EQ(contents(destination), reduced[i]);
        EXPECT_TRUE(syncedBeforeRenamed(destination));
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, SyncOrderTest,
                         ::testing::Values(OrderCase{"Copied", "copy", 1, true},
                                           OrderCase{"CopiedThroughANamedFile", "copy", 1, false},
                                           OrderCase{"Moved", "move", 1, true},
                                           OrderCase{"MovesStartedTogether", "move", 12, true}),
                         CaseName());
} // namespace

namespace {
struct NamedCase
{
    const char* name;
    bool unnamed;     // the file system has unnamed files
    const char* fail; // the call that fails: "sync", "rename" or none
};

void PrintTo(const NamedCase& row, std::ostream* out)
{
    *out << row.name;
}

class TemporaryNameTest : public SaveCallsTest, public ::testing::WithParamInterface<NamedCase>
{
};

// Where the file system has no unnamed files, the new file is written under a temporary name
// beside the destination (as an unnamed one is, once given a name to be renamed from): whatever
// fails, that name is gone and the destination is as it was.
TEST_P(TemporaryNameTest, FailedSaveLeavesNoTemporaryNameBehind)
{
    const NamedCase& c = GetParam();
    const QString work = tree.write(QStringLiteral("work/a.webp"), "reduced bytes");
    const QString destination = tree.write(QStringLiteral("out/a.webp"), "older bytes");
    QList<std::pair<QString, QString>> told;
    if (!c.unnamed)
        told.append({QStringLiteral("VELMORA_SAVE_NO_TMPFILE"), QStringLiteral("1")});
    if (*c.fail)
        told.append({QStringLiteral("VELMORA_SAVE_FAIL"), QString::fromLatin1(c.fail)});

    const QStringList outcome = save(QStringLiteral("copy"), {{work, destination}}, told);

    // The way without unnamed files was taken.
    EXPECT_EQ(calls().value(0).what == QLatin1String("no-tmpfile"), !c.unnamed);
    EXPECT_EQ(outcome, QStringList{QStringLiteral("Path/File access error: ") + destination +
                                   QStringLiteral(" (Input/output error)")});
    EXPECT_EQ(contents(destination), QByteArray("older bytes"));
    EXPECT_EQ(QDir(tree.file(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("a.webp")});
}

INSTANTIATE_TEST_SUITE_P(Failures, TemporaryNameTest,
                         ::testing::Values(NamedCase{"SyncFails", false, "sync"},
                                           NamedCase{"RenameFails", false, "rename"},
                                           NamedCase{"UnnamedFileNamedThenRenameFails", true,
                                                     "rename"}),
                         CaseName());

// Working copies on a file system of their own (a tmpfs) and results on another: a working copy
// that cannot be moved there is copied, and goes once saved.
TEST(SaveReducedFile, WorkingCopyOnAnotherFileSystemIsCopied)
{
    QTemporaryDir memory(QStringLiteral("/dev/shm/velmora-test-XXXXXX"));
    TempTree tree;
    struct stat there;
    struct stat here;
    if (!memory.isValid() || ::stat(QFile::encodeName(memory.path()).constData(), &there) != 0 ||
        ::stat(QFile::encodeName(tree.path()).constData(), &here) != 0 ||
        there.st_dev == here.st_dev)
        GTEST_SKIP() << "no file system apart from the temporary folder's at /dev/shm";
    const QString work = memory.filePath(QStringLiteral("zelkor1.webp"));
    const QString source = tree.write(QStringLiteral("in/a.webp"), "the original");
    const QDateTime sourceTime = QDateTime::fromSecsSinceEpoch(1609502400); // 2021-01-01
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(sourceTime, QFileDevice::FileModificationTime));
    }
    // A name as long as a name may be, beside a short one: the copy's temporary name beside it
    // is a short one of its own.
    for (const QString& name :
         {QStringLiteral("a.webp"), QString(250, QLatin1Char('n')) + QStringLiteral(".webp")}) {
        {
            QFile file(work);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write("reduced bytes"), 13);
        }
        const QString destination = tree.write(QStringLiteral("out/") + name, "older bytes");
        EXPECT_NO_THROW(SaveReducedFile(work, source, destination, false, SaveWay::MoveWorkCopy))
            << name.size();
        EXPECT_EQ(contents(destination), QByteArray("reduced bytes"));
        EXPECT_EQ(modified(destination), sourceTime);
        EXPECT_FALSE(QFileInfo::exists(work));
        EXPECT_EQ(QDir(tree.file(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{name});
        QFile::remove(destination);
    }
}
} // namespace
