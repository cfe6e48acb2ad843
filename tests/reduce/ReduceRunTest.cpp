#include "reduce/ReduceRun.h"

#include "core/FileHelpers.h"
#include "filelist/FolderScan.h"
#include "filelist/InputList.h"
#include "reduce/FileSize.h"
#include "reduce/WorkFolder.h"
#include "support/FakeReduceHost.h"
#include "support/Fakes.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {
const QString Title = QStringLiteral("Velmora");

class ReduceRunTest : public ::testing::Test
{
protected:
    ReduceRunTest() { platform.env[QStringLiteral("TEMP")] = temp.path(); }

    // A fake ImageMagick, which then takes the WebP stills too.
    void useConverter(const char* fake)
    {
        platform.env[QStringLiteral("VELMORA_CONVERT")] = FakeConverter(fake);
        host.still = StillConverter::ImageMagick;
    }
    void start() { run.PushButton2_Click(); }
    // What the runs left in the temporary folder, less each run folder's own lock and policy:
    // the names of the working copies and of anything else that got there.
    QStringList leftInTemp() const
    {
        QStringList left;
        for (const QString& entry : temp.entries()) {
            const QStringList parts = entry.split(QLatin1Char('/'));
            const bool runFolder = parts.first().startsWith(QStringLiteral("velmora-"));
            if (runFolder && (parts.size() == 1 || parts.last() == QLatin1String(".lock") ||
                              parts.last() == QLatin1String("policy.xml")))
                continue;
            left.append(runFolder ? parts.mid(1).join(QLatin1Char('/')) : entry);
        }
        return left;
    }
    const QList<FakeResults::Row>& rows() const { return host.results.rows; }
    const QStringList& colFiles() const { return host.results.colFiles; }

    ScriptedPlatform platform;
    TempTree sources;
    TempTree temp;
    InputList list;
    FakeReduceHost host;
    RecordingRunner runner;
    ReduceRun run{platform, host, list, runner, Title};
};

TEST_F(ReduceRunTest, ConvertsEveryFileWithTheRealConverterInListOrder)
{
    const QString first = sources.webp(QStringLiteral("one/photo.webp"), 120, 90);
    const QString broken = sources.write(QStringLiteral("two/notes.webp"), "not an image");
    const QString third = sources.webp(QStringLiteral("two/photo.webp"), 64, 64);
    for (const QString& path : {first, broken, third})
        list.add(path);
    host.quality = 40;
    // Every file's own command line, as ImageMagick gets it.
    host.still = StillConverter::ImageMagick;

    start();

    ASSERT_EQ(rows().size(), 3);
    ASSERT_EQ(colFiles().size(), 3);
    EXPECT_TRUE(platform.messages.isEmpty());
    const QRegularExpression workName(QStringLiteral("^zelkor[1-9]{8}\\.webp$"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rows()[k].text, list.textAt(k + 1));
        EXPECT_EQ(rows()[k].before, FormatFileSize(FileSize2(list.textAt(k + 1))));
        // Inside the run's private folder, which is inside the temporary folder.
        const QFileInfo folder(QFileInfo(colFiles()[k]).path());
        EXPECT_EQ(folder.path(), temp.path());
        EXPECT_TRUE(folder.fileName().startsWith(QStringLiteral("velmora-")));
        constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_FALSE(folder.permissions() & others);
        EXPECT_TRUE(workName.match(FileNameFromPath(colFiles()[k])).hasMatch()) << colFiles()[k];
        const QString expected = QLatin1Char('"') + runner.commands[k].program +
                                 QStringLiteral("\" \"") + list.textAt(k + 1) +
                                 QStringLiteral("\" -quality 40 \"") + colFiles()[k] +
                                 QLatin1Char('"');
        EXPECT_EQ(runner.commands[k].commandLine, expected);
        EXPECT_TRUE(host.texts.contains(QStringLiteral("Processing: ") +
                                        FileNameFromPath(list.textAt(k + 1))));
    }
    // Files with the same name in different folders get their own working copies.
    EXPECT_NE(colFiles()[0], colFiles()[2]);
    EXPECT_EQ(rows()[1].after, QStringLiteral("Fail to reduce"));
    for (int k : {0, 2}) {
        ASSERT_TRUE(IsExistingNormalFile(colFiles()[k]));
        EXPECT_EQ(rows()[k].after, FormatFileSize(FileSize2(colFiles()[k])));
    }
    EXPECT_EQ(host.values.mid(0, 3), (QList<int>{33, 67, 100}));

    // The display is idle and the pointer normal before the results show and the window hides.
    EXPECT_EQ(host.text(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(host.value(), 0);
    EXPECT_EQ(host.events.mid(host.events.size() - 3),
              (QStringList{QStringLiteral("pointer 0"), QStringLiteral("show results"),
                           QStringLiteral("hide")}));
    EXPECT_TRUE(host.events.startsWith(QStringLiteral("pointer 11")));
    EXPECT_FALSE(run.isReducing());
}

struct BadSource
{
    const char* name;
    const char* file; // below the sources folder; empty: made by the case itself
    const char* kind; // "webp", "empty", "truncated", "text", "pixels", "drawing", "bomb" or
                      // "missing"
    bool reduced;
    const char* detail = ""; // part of the failed row's tool tip
};

void PrintTo(const BadSource& row, std::ostream* out)
{
    *out << row.name;
}

class ReduceRunBadInputTest : public ReduceRunTest, public ::testing::WithParamInterface<BadSource>
{
};

TEST_P(ReduceRunBadInputTest, EndsInTheRightStateAndWritesOnlyToTheTemporaryFolder)
{
    const BadSource& c = GetParam();
    const QString relative = QString::fromUtf8(c.file);
    const QString kind = QString::fromLatin1(c.kind);
    QString path = sources.file(relative);
    if (kind == QLatin1String("webp")) {
        path = sources.webp(relative);
    } else if (kind == QLatin1String("empty")) {
        sources.write(relative);
    } else if (kind == QLatin1String("text")) {
        sources.write(relative, "just some text, not a picture\n");
    } else if (kind == QLatin1String("pixels")) {
        // ImageMagick's own text format, which it recognises by its first line whatever the
        // name says; this one would make it allocate a huge picture.
        sources.write(relative, "# ImageMagick pixel enumeration: 16000,16000,255,srgb\n"
                                "0,0: (255,0,0)  #FF0000  red\n");
    } else if (kind == QLatin1String("drawing")) {
        // A vector drawing, which ImageMagick would hand to an outside program to render.
        sources.write(relative, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                "height=\"10\"><rect width=\"5\" height=\"5\"/></svg>\n");
    } else if (kind == QLatin1String("bomb")) {
        // 28 bytes whose lossless header claims 16383 x 16383 pixels.
        sources.write(relative, QByteArray::fromHex("5249464614000000574542505650384c08000000"
                                                    "2ffeff7fff000000"));
    } else if (kind == QLatin1String("truncated")) {
        QFile whole(sources.webp(QStringLiteral("whole.webp"), 200, 200));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        sources.write(relative, whole.read(40));
        whole.close();
        whole.remove();
    }
    ASSERT_FALSE(path.isEmpty());
    // A neighbour that the name's wildcards would match must not be what gets converted.
    sources.webp(QStringLiteral("bystander.webp"), 8, 8);
    list.add(path);
    const QStringList sourcesBefore = sources.entries();

    start();

    ASSERT_EQ(rows().size(), 1);
    ASSERT_EQ(colFiles().size(), 1);
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_EQ(rows()[0].text, path);
    EXPECT_EQ(rows()[0].before, kind == QLatin1String("missing") || kind == QLatin1String("empty")
                                    ? QString()
                                    : FormatFileSize(FileSize2(path)));
    EXPECT_EQ(rows()[0].after != QStringLiteral("Fail to reduce"), c.reduced);
    EXPECT_EQ(IsExistingNormalFile(colFiles()[0]), c.reduced);
    if (c.reduced) {
        EXPECT_EQ(ImageSize(colFiles()[0]), QStringLiteral("48x32"));
    }
    EXPECT_EQ(sources.entries(), sourcesBefore);
    EXPECT_EQ(leftInTemp(),
              c.reduced ? QStringList{FileNameFromPath(colFiles()[0])} : QStringList{});
    if (!c.reduced && kind != QLatin1String("missing")) {
        EXPECT_FALSE(rows()[0].detail.isEmpty());
        EXPECT_TRUE(rows()[0].detail.contains(QString::fromUtf8(c.detail))) << rows()[0].detail;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReduceRunBadInputTest,
    ::testing::Values(
        BadSource{"Missing", "gone.webp", "missing", false},
        BadSource{"ZeroBytes", "empty.webp", "empty", false},
        BadSource{"Truncated", "cut.webp", "truncated", false},
        BadSource{"NotAnImage", "notes.webp", "text", false},
        BadSource{"Spaces", "my photos/summer day.webp", "webp", true},
        BadSource{"Quotes", "say \"cheese\".webp", "webp", true},
        BadSource{"Brackets", "shot[1] (copy).webp", "webp", true},
        BadSource{"Wildcards", "a*b?.webp", "webp", true},
        BadSource{"PercentSigns", "100% %d.webp", "webp", true},
        BadSource{"WildcardMatchingAnotherFile", "b*.webp", "webp", true},
        BadSource{"NonAscii", "Zoë/фото 写真.webp", "webp", true},
        BadSource{"LeadingDash", "-quality.webp", "webp", true},
        BadSource{"UpperCaseExtension", "LOUD.WEBP", "webp", true},
        BadSource{"NoExtension", "dot.folder/picture", "webp", true},
        BadSource{"PercentInExtension", "odd.we%dbp", "webp", true},
        BadSource{"BracketsInExtension", "odd.webp[0]", "webp", true},
        BadSource{"TextFormatNamedWebp", "pixels.webp", "pixels", false, "security policy"},
        BadSource{"DrawingNamedWebp", "drawing.webp", "drawing", false, "security policy"},
        BadSource{"HeaderBomb", "bomb.webp", "bomb", false}),
    CaseName());

TEST_F(ReduceRunTest, WorkingCopyKeepsTheFileNamesExtensionOnly)
{
    EXPECT_EQ(ReduceRun::SourceExtension(QStringLiteral("/a/b.webp")), QStringLiteral("webp"));
    EXPECT_EQ(ReduceRun::SourceExtension(QStringLiteral("/a/B.WebP")), QStringLiteral("WebP"));
    EXPECT_EQ(ReduceRun::SourceExtension(QStringLiteral("/a/x.tar.webp")), QStringLiteral("webp"));
    EXPECT_EQ(ReduceRun::SourceExtension(QStringLiteral("/a.d/picture")), QString());

    list.add(sources.webp(QStringLiteral("x.d/picture")));
    list.add(sources.webp(QStringLiteral("LOUD.WEBP")));
    start();
    ASSERT_EQ(colFiles().size(), 2);
    EXPECT_FALSE(FileNameFromPath(colFiles()[0]).contains(QLatin1Char('.')));
    EXPECT_TRUE(colFiles()[1].endsWith(QStringLiteral(".WEBP")));
}

struct Outcome
{
    const char* name;
    const char* converter;
    bool reduced;
    const char* detail; // part of the tool tip of a failed row
};

void PrintTo(const Outcome& row, std::ostream* out)
{
    *out << row.name;
}

class ReduceRunOutcomeTest : public ReduceRunTest, public ::testing::WithParamInterface<Outcome>
{
};

// Only an exit status of 0 with a non-empty file counts; whatever a failure left goes at once.
TEST_P(ReduceRunOutcomeTest, SuccessNeedsExitStatusZeroAndANonEmptyFile)
{
    const Outcome& c = GetParam();
    const QString source = sources.write(QStringLiteral("a.webp"), TinyWebp());
    list.add(source);
    useConverter(c.converter);
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].after == QStringLiteral("Fail to reduce"), !c.reduced);
    EXPECT_TRUE(rows()[0].detail.contains(QString::fromUtf8(c.detail))) << rows()[0].detail;
    EXPECT_EQ(leftInTemp(),
              c.reduced ? QStringList{FileNameFromPath(colFiles()[0])} : QStringList{});
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_EQ(sources.entries(), QStringList{QStringLiteral("a.webp")});
}

INSTANTIATE_TEST_SUITE_P(
    Converters, ReduceRunOutcomeTest,
    ::testing::Values(Outcome{"Copies", "copy.sh", true, ""},
                      Outcome{"WritesThenFails", "copy-then-fail.sh", false, ""},
                      Outcome{"WritesHalfAndComplains", "partial-then-fail.sh", false,
                              "cache resources exhausted"},
                      Outcome{"SucceedsWithoutOutput", "succeed-without-output.sh", false, ""},
                      Outcome{"WritesADamagedWebp", "damaged-webp.sh", false,
                              "The converter wrote a damaged WebP file."},
                      // The child's address space is bounded: a 4 GiB buffer is refused.
                      Outcome{"AsksForTooMuchMemory", "memory-hog.sh", false, "memory exhausted"}),
    CaseName());

TEST_F(ReduceRunTest, WorkingCopyOfAnEmptyOutputIsRemoved)
{
    list.add(sources.write(QStringLiteral("empty.webp")));
    useConverter("copy.sh");
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].after, QStringLiteral("Fail to reduce"));
    EXPECT_TRUE(leftInTemp().isEmpty());
}

TEST_F(ReduceRunTest, OnlyRegularFilesAreHandedToTheConverter)
{
    const QString fifo = sources.file(QStringLiteral("pipe.webp"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = sources.mkdir(QStringLiteral("folder.webp"));
    list.add(fifo);
    list.add(folder);
    list.add(QStringLiteral("/dev/zero"));
    useConverter("copy.sh");
    // A writer waits on the FIFO until someone opens it for reading: nobody may.
    std::atomic<bool> opened = false;
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        opened = true;
        if (fd >= 0)
            ::close(fd);
    });
    start();
    QTest::qWait(100);
    EXPECT_FALSE(opened);
    // Let the writer go.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    ::close(reader);
    ASSERT_EQ(rows().size(), 3);
    const QString notRegular = QStringLiteral(
        "Not a file that can be reduced: it is not a regular file but a FIFO, a device or a "
        "socket.");
    const QStringList reasons = {
        notRegular, QStringLiteral("Not a file that can be reduced: it is a folder."), notRegular};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows()[i].before, QString());
        EXPECT_EQ(rows()[i].after, QStringLiteral("Fail to reduce"));
        EXPECT_EQ(rows()[i].detail, reasons[i]);
    }
    EXPECT_TRUE(runner.commands.isEmpty());
    EXPECT_TRUE(leftInTemp().isEmpty());
}

// A name in bytes that are not UTF-8 reaches the list with U+FFFD in their place; a file whose
// name really holds U+FFFD is another file, which must not be read in its place.
TEST_F(ReduceRunTest, NameThatIsNotUtf8IsRefusedAndNoOtherFileIsRead)
{
    const QString folder = sources.mkdir(QStringLiteral("mixed"));
    const QByteArray native = QFile::encodeName(folder);
    const auto place = [&](const QString& made, const QByteArray& name) {
        return ::rename(QFile::encodeName(made).constData(), (native + '/' + name).constData());
    };
    ASSERT_EQ(place(sources.webp(QStringLiteral("a.webp"), 40, 30), "bad\xff.webp"), 0);
    ASSERT_EQ(place(sources.webp(QStringLiteral("b.webp"), 20, 10), "bad\xef\xbf\xbd.webp"), 0);
    const QStringList names = ListFolderFiles(folder, QStringLiteral("*.webp"));
    ASSERT_EQ(names.size(), 2);
    // Both names read the same now.
    EXPECT_EQ(names[0], names[1]);
    list.add(folder + QLatin1Char('/') + names[0]);
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].after, QStringLiteral("Fail to reduce"));
    EXPECT_TRUE(rows()[0].detail.startsWith(
        QStringLiteral("Not a file that can be reduced.\nIts name is not valid UTF-8")))
        << rows()[0].detail;
    EXPECT_TRUE(runner.commands.isEmpty());
}

// When ImageMagick takes every file, a run without it says so once and ends without results.
TEST_F(ReduceRunTest, MissingConverterIsOneClearMessageAndNoResults)
{
    list.add(sources.webp(QStringLiteral("a.webp")));
    list.add(sources.webp(QStringLiteral("b.webp")));
    platform.env[QStringLiteral("VELMORA_CONVERT")] = sources.file(QStringLiteral("no-convert"));
    host.still = StillConverter::ImageMagick;
    start();
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_TRUE(platform.messages[0].text.startsWith(
        QStringLiteral("ImageMagick was not found. Install the imagemagick package.\r\n"
                       "in Ostrevan2021/08/31.Form1.PushButton2_Click at line 114\r\r")));
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Application Error"));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(colFiles().isEmpty());
    EXPECT_FALSE(host.events.contains(QStringLiteral("show results")));
    EXPECT_FALSE(host.events.contains(QStringLiteral("hide")));
    EXPECT_EQ(host.events.last(), QStringLiteral("pointer 0"));
    EXPECT_EQ(host.text(), QStringLiteral("Progress Bar"));
    EXPECT_FALSE(run.isReducing());
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(ReduceRunTest, UnusableTemporaryFolderIsReportedOnceAndEveryFileFails)
{
    list.add(sources.webp(QStringLiteral("a.webp")));
    list.add(sources.webp(QStringLiteral("b.webp")));
    for (const QString& unusable :
         {temp.file(QStringLiteral("does/not/exist")), sources.write(QStringLiteral("afile"))}) {
        platform.messages.clear();
        platform.env[QStringLiteral("TEMP")] = unusable;
        start();
        ASSERT_EQ(platform.messages.size(), 1);
        EXPECT_TRUE(platform.messages[0].text.contains(
            QStringLiteral("\r\nin Ostrevan2021/08/31.Form1.PushButton2_Click at line 114\r\r")));
        ASSERT_EQ(rows().size(), 2);
        EXPECT_EQ(colFiles().size(), 2);
        EXPECT_EQ(rows()[0].after, QStringLiteral("Fail to reduce"));
        EXPECT_EQ(rows()[1].after, QStringLiteral("Fail to reduce"));
        EXPECT_EQ(host.events.last(), QStringLiteral("hide"));
    }
    EXPECT_TRUE(runner.commands.isEmpty());
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(ReduceRunTest, PolicyHoldsWhenTheTemporaryFolderHasAColon)
{
    // ImageMagick splits its configuration path at every ":".
    platform.env[QStringLiteral("TEMP")] = temp.mkdir(QStringLiteral("a:b"));
    list.add(sources.write(QStringLiteral("pixels.webp"),
                           "# ImageMagick pixel enumeration: 2,2,255,srgb\n0,0: (255,0,0)\n"
                           "1,0: (255,0,0)\n0,1: (255,0,0)\n1,1: (255,0,0)\n"));
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].after, QStringLiteral("Fail to reduce"));
    EXPECT_TRUE(rows()[0].detail.contains(QStringLiteral("security policy"))) << rows()[0].detail;
}

TEST_F(ReduceRunTest, RowsThatDrawTheSameDigitsNeverShareAFile)
{
    // The same eight digits for both rows, with extensions that differ only in case.
    list.add(sources.webp(QStringLiteral("a.webp"), 40, 30));
    list.add(sources.webp(QStringLiteral("b.WEBP"), 20, 10));
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("2");
    for (int i = 0; i < 16; ++i)
        platform.scriptedRandom.push_back(0.5);
    start();
    ASSERT_EQ(rows().size(), 2);
    ASSERT_EQ(colFiles().size(), 2);
    EXPECT_NE(FileNameFromPath(colFiles()[0]).left(14), FileNameFromPath(colFiles()[1]).left(14));
    EXPECT_EQ(ImageSize(colFiles()[0]), QStringLiteral("40x30"));
    EXPECT_EQ(ImageSize(colFiles()[1]), QStringLiteral("20x10"));
}

TEST_F(ReduceRunTest, LargePhotoStillReducesWithinTheLimits)
{
    const QString big = sources.file(QStringLiteral("big.webp"));
    ASSERT_TRUE(RunConvert({QStringLiteral("-size"), QStringLiteral("8000x8000"),
                            QStringLiteral("gradient:navy-orange"), QStringLiteral("-quality"),
                            QStringLiteral("90"), big}));
    list.add(big);
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_NE(rows()[0].after, QStringLiteral("Fail to reduce")) << rows()[0].detail;
    EXPECT_EQ(ImageSize(colFiles()[0]), QStringLiteral("8000x8000"));
    // No child of this test process went beyond the address space each one is given.
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(static_cast<quint64>(children.ru_maxrss) * 1024, ChildLimits::AddressSpaceBytes);
}

TEST_F(ReduceRunTest, RelativeTemporaryFolderStaysOutOfThePictureFolders)
{
    const QString source = sources.webp(QStringLiteral("pictures/a.webp"));
    list.add(source);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(temp.path()));
    platform.env[QStringLiteral("TEMP")] = QStringLiteral("scratch");
    temp.mkdir(QStringLiteral("scratch"));
    start();
    QDir::setCurrent(before);
    ASSERT_EQ(colFiles().size(), 1);
    EXPECT_EQ(rows()[0].after == QStringLiteral("Fail to reduce"), false);
    EXPECT_TRUE(colFiles()[0].startsWith(temp.file(QStringLiteral("scratch/velmora-"))));
    EXPECT_EQ(sources.entries(),
              (QStringList{QStringLiteral("pictures"), QStringLiteral("pictures/a.webp")}));
}

TEST_F(ReduceRunTest, FolderLeftByAKilledRunGoesAtTheNextStart)
{
    const auto runFolder = [&](const char* name, const QStringList& files, bool locked) {
        const QString folder = temp.mkdir(QString::fromLatin1(name));
        if (locked)
            temp.write(QString::fromLatin1(name) + QStringLiteral("/.lock"));
        for (const QString& file : files)
            temp.write(QString::fromLatin1(name) + QLatin1Char('/') + file, "x");
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    };
    // What a killed run leaves: its lock, which nobody holds any more, its policy and copies.
    runFolder("velmora-dead01",
              {QStringLiteral("policy.xml"), QStringLiteral("zelkor12345678.webp"),
               QStringLiteral("zelkor12345678-scratch/magick-1"),
               QStringLiteral("zelkor87654321-job/source.webp"),
               QStringLiteral("zelkor87654321-job/errors.txt")},
              true);
    // Folders that merely look alike are the user's: another name, something else inside, no
    // lock, or other permissions.
    runFolder("velmora-1.0", {QStringLiteral("zelkor12345678.webp")}, true);
    runFolder("Velmora-ab12cd", {}, true);
    runFolder("velmora-mine01", {QStringLiteral("holiday.jpg")}, true);
    // Without a lock: a folder being made is young and stays; one a killed run left while it
    // removed its lock is older than a minute and goes.
    runFolder("velmora-nolock", {QStringLiteral("zelkor12345678.webp")}, false);
    runFolder("velmora-old001", {}, false);
    const timeval twoMinutesAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(temp.file(QStringLiteral("velmora-old001"))).constData(),
                       twoMinutesAgo),
              0);
    // The user's file one level down, or two.
    runFolder("velmora-deep01", {QStringLiteral("zelkor12345678-job/holiday.jpg")}, true);
    runFolder("velmora-deep02", {QStringLiteral("zelkor12345678-job/magick-1/holiday.jpg")}, true);
    // A lock that is a named pipe: opening it to read would wait for a writer.
    runFolder("velmora-fifo01", {}, false);
    const QString fifo = temp.file(QStringLiteral("velmora-fifo01/.lock"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should the clean-up wait on the pipe all the same, a writer lets it go on after a while.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    QFile::setPermissions(temp.mkdir(QStringLiteral("velmora-shared")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    temp.write(QStringLiteral("velmora-shared/.lock"));
    temp.write(QStringLiteral("velmora-notes.txt"), "not ours");
    const std::shared_ptr<WorkFolder> alive = WorkFolder::Create(temp.path());
    const QString aliveName = FileNameFromPath(alive->path());
    const QStringList before = temp.entries();

    WorkFolder::RemoveAbandoned(temp.path());
    writer.join();

    QStringList expected =
        before.filter(QRegularExpression(QStringLiteral("^(?!velmora-dead01|velmora-old001)")));
    EXPECT_EQ(temp.entries(), expected);
    EXPECT_TRUE(expected.contains(aliveName + QStringLiteral("/.lock")));
    alive->remove();
    EXPECT_FALSE(temp.entries().contains(aliveName));
}

// A folder is created with its lock already held: a clean-up running at the same time never
// takes a new run's folder for an abandoned one.
TEST_F(ReduceRunTest, CleanUpAtTheSameTimeLeavesNewFoldersAlone)
{
    std::atomic<bool> creating = true;
    std::thread cleaner([&] {
        while (creating)
            WorkFolder::RemoveAbandoned(temp.path());
    });
    int lost = 0;
    for (int i = 0; i < 2000; ++i) {
        try {
            const std::shared_ptr<WorkFolder> folder = WorkFolder::Create(temp.path());
            lost += !QFileInfo(folder->filePath(QStringLiteral(".lock"))).isFile();
            folder->remove();
        } catch (const Failure&) {
            ++lost;
        }
    }
    creating = false;
    cleaner.join();
    EXPECT_EQ(lost, 0);
}

TEST_F(ReduceRunTest, WorkingCopyNeverTakesAnExistingName)
{
    list.add(sources.webp(QStringLiteral("a.webp")));
    list.add(sources.webp(QStringLiteral("b.webp")));
    // Both files draw the same eight digits first; the second draws again.
    for (int i = 0; i < 16; ++i)
        platform.scriptedRandom.push_back(0.0);
    for (int i = 0; i < 8; ++i)
        platform.scriptedRandom.push_back(0.9999);
    start();
    ASSERT_EQ(colFiles().size(), 2);
    EXPECT_EQ(FileNameFromPath(colFiles()[0]), QStringLiteral("zelkor11111111.webp"));
    EXPECT_EQ(FileNameFromPath(colFiles()[1]), QStringLiteral("zelkor99999999.webp"));
    EXPECT_NE(rows()[0].after, QStringLiteral("Fail to reduce"));
    EXPECT_NE(rows()[1].after, QStringLiteral("Fail to reduce"));
}

TEST_F(ReduceRunTest, QualityIsReadAsEachFilesCommandIsBuilt)
{
    for (const char* name : {"a.webp", "b.webp", "c.webp"})
        list.add(sources.write(QString::fromLatin1(name), "x"));
    useConverter("succeed-without-output.sh");
    int reads = 0;
    host.slider = [&] { return ++reads * 10; };
    start();
    ASSERT_EQ(runner.commands.size(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(runner.commands[k].commandLine.contains(
            QStringLiteral(" -quality %1 ").arg((k + 1) * 10)));
        EXPECT_EQ(runner.commands[k].arguments.at(2), QString::number((k + 1) * 10));
    }
}

// A converter of a large picture asks for huge pages, one of a small picture does not; allocator
// settings that the user gave come after ours, so that theirs win.
TEST_F(ReduceRunTest, ConvertersOfLargePicturesAskForHugePagesUnlessTheUserSaysOtherwise)
{
    // An extended header whose canvas is 1200x1000, and a tiny picture.
    QByteArray large("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\xaf\x04\0\xe7\x03\0", 30);
    list.add(sources.write(QStringLiteral("large.webp"), large));
    list.add(sources.write(QStringLiteral("small.webp"), TinyWebp()));
    useConverter("succeed-without-output.sh");
    for (const QString& given : {QString(), QStringLiteral("glibc.malloc.hugetlb=0")}) {
        platform.env[QStringLiteral("GLIBC_TUNABLES")] = given;
        runner.commands.clear();
        start();
        ASSERT_EQ(runner.commands.size(), 2);
        const QString ours = QStringLiteral("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
        EXPECT_TRUE(runner.commands[0].environment.contains(
            given.isEmpty() ? ours : ours + QLatin1Char(':') + given))
            << runner.commands[0].environment.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(runner.commands[1]
                         .environment.join(QLatin1Char(' '))
                         .contains(QStringLiteral("GLIBC_TUNABLES")));
    }
}

TEST_F(ReduceRunTest, SecondStartDuringARunDoesNothing)
{
    list.add(sources.write(QStringLiteral("a.webp"), "x"));
    list.add(sources.write(QStringLiteral("b.webp"), "y"));
    useConverter("slow-copy.sh");
    bool reducingDuringRun = false;
    QTimer::singleShot(100, [&] {
        reducingDuringRun = run.isReducing();
        start();
    });
    start();
    EXPECT_TRUE(reducingDuringRun);
    EXPECT_EQ(host.results.clears, 1);
    EXPECT_EQ(rows().size(), 2);
    EXPECT_FALSE(run.isReducing());
}

TEST_F(ReduceRunTest, RowsAddedDuringARunAreNotConverted)
{
    list.add(sources.write(QStringLiteral("a.webp"), "x"));
    useConverter("slow-copy.sh");
    QTimer::singleShot(100, [&] { list.add(sources.write(QStringLiteral("late.webp"), "z")); });
    start();
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(colFiles().size(), 1);
}

TEST_F(ReduceRunTest, RowsRemovedDuringARunEndItsLoopEarly)
{
    for (const char* name : {"a.webp", "b.webp", "c.webp"})
        list.add(sources.write(QString::fromLatin1(name), "x"));
    useConverter("slow-copy.sh");
    QTimer::singleShot(100, [&] { list.clear(); });
    start();
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(host.events.last(), QStringLiteral("hide"));
}
} // namespace

namespace {
// A run over files whose converter (a fake that notes its start and end) sleeps as long as each
// file says, with a given number of converters at once.
class ParallelRunTest : public ReduceRunTest
{
protected:
    ParallelRunTest()
    {
        useConverter("record-and-sleep.sh");
        qputenv("VELMORA_FAKE_LOG", QFile::encodeName(log));
    }
    ~ParallelRunTest() override { qunsetenv("VELMORA_FAKE_LOG"); }

    void addFiles(const QStringList& firstLines)
    {
        for (int i = 0; i < firstLines.size(); ++i)
            list.add(
                sources.write(QStringLiteral("f%1.webp").arg(i), firstLines[i].toUtf8() + '\n'));
    }
    QStringList events() const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines = lines.filter(QRegularExpression(QStringLiteral("^(start|end) ")));
        for (QString& line : lines)
            line = line.section(QLatin1Char(' '), 0, 1);
        return lines;
    }
    static int mostAtOnce(const QStringList& events)
    {
        int now = 0;
        int most = 0;
        for (const QString& event : events) {
            now += event.startsWith(QStringLiteral("start")) ? 1 : -1;
            most = std::max(most, now);
        }
        return most;
    }
    QStringList processedInOrder() const
    {
        // The runner puts each caption back after its wait, so each one shows up twice in a row.
        QStringList shown =
            host.texts.filter(QRegularExpression(QStringLiteral("^Processing: f\\d\\.webp$")));
        shown.removeDuplicates();
        return shown;
    }

    TempTree logs;
    QString log = logs.file(QStringLiteral("converters.log"));
};

TEST_F(ParallelRunTest, ConvertersOverlapWhileEverythingShowsInListOrder)
{
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("2");
    addFiles({QStringLiteral("1.0"), QStringLiteral("0.1"), QStringLiteral("fail"),
              QStringLiteral("0.11"), QStringLiteral("0.12")});
    start();

    const QStringList seen = events();
    EXPECT_EQ(mostAtOnce(seen), 2) << seen.join(QLatin1Char(','));
    // The slow first file held one slot; the others went through the second one meanwhile.
    EXPECT_GT(seen.indexOf(QStringLiteral("end 1.0")), seen.indexOf(QStringLiteral("end 0.12")));
    // Started (the runner's record), named and shown in list order.
    ASSERT_EQ(rows().size(), 5);
    ASSERT_EQ(colFiles().size(), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(rows()[k].text, list.textAt(k + 1));
        EXPECT_EQ(runner.commands[k].commandLine.contains(QStringLiteral("f%1.webp").arg(k)), true);
        EXPECT_TRUE(runner.commands[k].commandLine.contains(colFiles()[k]));
        EXPECT_EQ(rows()[k].after == QStringLiteral("Fail to reduce"), k == 2) << k;
    }
    EXPECT_TRUE(rows()[2].detail.contains(QStringLiteral("no picture in"))) << rows()[2].detail;
    EXPECT_EQ(
        processedInOrder(),
        (QStringList{QStringLiteral("Processing: f0.webp"), QStringLiteral("Processing: f1.webp"),
                     QStringLiteral("Processing: f2.webp"), QStringLiteral("Processing: f3.webp"),
                     QStringLiteral("Processing: f4.webp")}));
    EXPECT_EQ(host.values.mid(0, 5), (QList<int>{20, 40, 60, 80, 100}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

// The captions of a run, text by text: each row's own, and the progress bar's idle text at the end.
TEST_F(ReduceRunTest, OneFileRunShowsExactlyItsCaptions)
{
    list.add(sources.write(QStringLiteral("a.webp"), "0123456789"));
    useConverter("copy.sh");
    start();
    EXPECT_EQ(host.texts,
              (QStringList{QStringLiteral("Processing: a.webp"),
                           QStringLiteral("Processing: a.webp"), QStringLiteral("Progress Bar")}));
    EXPECT_EQ(host.values, (QList<int>{100, 0}));
}

// A row that takes longer than five seconds counts its polls from 0, row by row, and its value
// starts where the row put it.
TEST_F(ParallelRunTest, LongRowsCountTheirOwnWait)
{
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("1");
    addFiles({QStringLiteral("6"), QStringLiteral("6")});
    start();
    const auto waits = [](const QString& caption, int polls) {
        QStringList texts;
        for (int n = 0; n < polls; ++n)
            texts.append(caption + QStringLiteral(", Please wait.. %1").arg(n));
        return texts;
    };
    const QString first = QStringLiteral("Processing: f0.webp");
    const QString second = QStringLiteral("Processing: f1.webp");
    const int firstPolls = static_cast<int>(host.texts.filter(first + QLatin1Char(',')).size());
    const int secondPolls = static_cast<int>(host.texts.filter(second + QLatin1Char(',')).size());
    ASSERT_GE(firstPolls, 1) << host.texts.join(QLatin1Char('|'));
    ASSERT_GE(secondPolls, 1) << host.texts.join(QLatin1Char('|'));
    const QStringList expected = QStringList{first} + waits(first, firstPolls) +
                                 QStringList{first, second} + waits(second, secondPolls) +
                                 QStringList{second, QStringLiteral("Progress Bar")};
    EXPECT_EQ(host.texts, expected);
    // Each row's share is 50: the first wait starts at 50, the second at 100.
    EXPECT_EQ(host.values, (QList<int>{50, 50, 100, 100, 0}));
}

TEST_F(ParallelRunTest, OneJobConvertsStrictlyOneFileAtATime)
{
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("1");
    addFiles({QStringLiteral("0.2"), QStringLiteral("0.01"), QStringLiteral("0.02")});
    start();
    EXPECT_EQ(events(), (QStringList{QStringLiteral("start 0.2"), QStringLiteral("end 0.2"),
                                     QStringLiteral("start 0.01"), QStringLiteral("end 0.01"),
                                     QStringLiteral("start 0.02"), QStringLiteral("end 0.02")}));
    ASSERT_EQ(rows().size(), 3);
    for (const auto& row : rows())
        EXPECT_NE(row.after, QStringLiteral("Fail to reduce")) << qPrintable(row.detail);
}

TEST_F(ParallelRunTest, SliderMovedDuringARunCountsForEveryConverterNotYetStarted)
{
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("2");
    addFiles({QStringLiteral("0.4"), QStringLiteral("0.4"), QStringLiteral("0.01"),
              QStringLiteral("0.01")});
    host.quality = 60;
    QTimer::singleShot(200, [&] { host.quality = 30; });
    start();
    ASSERT_EQ(runner.commands.size(), 4);
    // The first two started at once; the rest started after the move.
    EXPECT_EQ(runner.commands[0].arguments.at(2), QStringLiteral("60"));
    EXPECT_EQ(runner.commands[1].arguments.at(2), QStringLiteral("60"));
    EXPECT_EQ(runner.commands[2].arguments.at(2), QStringLiteral("30"));
    EXPECT_EQ(runner.commands[3].arguments.at(2), QStringLiteral("30"));
    // Each row records the quality its own converter was given, not the slider's at its end.
    ASSERT_EQ(host.results.rows.size(), 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(QString::number(host.results.rows[k].quality), runner.commands[k].arguments.at(2))
            << k;
}

struct JobsCase
{
    const char* name;
    const char* chosen; // VELMORA_JOBS
    int cores;
    qint64 availableMiB; // 0: unknown
    int jobs;
};

void PrintTo(const JobsCase& row, std::ostream* out)
{
    *out << row.name;
}

class ConverterJobsTest : public ::testing::TestWithParam<JobsCase>
{
};

TEST_P(ConverterJobsTest, FollowTheSettingTheCoresAndTheMemory)
{
    const JobsCase& c = GetParam();
    EXPECT_EQ(ConverterJobsFor(QString::fromLatin1(c.chosen), c.cores, c.availableMiB << 20),
              c.jobs);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterJobsTest,
                         ::testing::Values(JobsCase{"Chosen", "3", 2, 100, 3},
                                           JobsCase{"ChosenWithSpaces", " 5 ", 8, 0, 5},
                                           JobsCase{"ChosenCappedAtFourPerCore", "1000", 2, 0, 8},
                                           JobsCase{"ChosenAtTheCap", "8", 2, 0, 8},
                                           JobsCase{"ZeroIgnored", "0", 4, 0, 4},
                                           JobsCase{"NegativeIgnored", "-2", 4, 0, 4},
                                           JobsCase{"WordIgnored", "many", 4, 0, 4},
                                           JobsCase{"OnePerCore", "", 4, 64 * 1024, 4},
                                           JobsCase{"OnePer512MiB", "", 8, 1536, 3},
                                           JobsCase{"JustUnder512MiBPerCore", "", 8, 1535, 2},
                                           JobsCase{"LittleMemoryStillOne", "", 8, 100, 1},
                                           JobsCase{"MemoryUnknown", "", 6, 0, 6},
                                           JobsCase{"NoCoresCountedAsOne", "", 0, 0, 1}),
                         CaseName());

TEST(ConverterJobs, ComeFromTheEnvironment)
{
    ScriptedPlatform platform;
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("3");
    EXPECT_EQ(ConverterJobs(platform), 3);
}
} // namespace

namespace {
struct FailingStep
{
    const char* name;
    const char* call; // the fake's call that fails; empty: the platform's first re-seeding
    int occurrence;   // which call of that name
    const char* converter;
    QList<int> lines; // the lines reported, in order: a failed step can make later ones fail
    // A second call that fails too, at its first occurrence: two steps side by side.
    const char* alsoCall = "";
};

void PrintTo(const FailingStep& row, std::ostream* out)
{
    *out << row.name;
}

class ReduceRunLineTest : public ReduceRunTest,
                          public ::testing::WithParamInterface<std::tuple<FailingStep, int>>
{
};

std::string LineCaseName(const ::testing::TestParamInfo<std::tuple<FailingStep, int>>& info)
{
    return std::string(std::get<0>(info.param).name) + "With" +
           std::to_string(std::get<1>(info.param)) + "Converters";
}

// Each step reports its own line, the run goes on to its end, and with two converters the
// reports come in the same order as with one. A report's box serves the event loop, as a modal
// box does, so converters end and rows ahead get their turn meanwhile; whatever starts then,
// each row keeps its own working copy.
TEST_P(ReduceRunLineTest, FailingStepIsReportedAtItsLine)
{
    const auto& [c, jobs] = GetParam();
    platform.env[QStringLiteral("VELMORA_JOBS")] = QString::number(jobs);
    for (const char* name : {"a.webp", "b.webp", "c.webp"})
        list.add(sources.write(QString::fromLatin1(name), TinyWebp()));
    useConverter(c.converter);
    if (*c.call)
        host.failures.failAt[QString::fromLatin1(c.call)] = c.occurrence;
    else
        platform.failRandomize = c.occurrence;
    if (*c.alsoCall)
        host.failures.failAt[QString::fromLatin1(c.alsoCall)] = 1;
    platform.onMessage = [](const ScriptedPlatform::Message&) { QTest::qWait(150); };
    start();
    QList<int> lines;
    for (const auto& message : platform.messages) {
        static const QRegularExpression report(QStringLiteral(
            "\\r\\nin Ostrevan2021/08/31\\.Form1\\.PushButton2_Click at line (\\d+)\\r\\r"));
        const QRegularExpressionMatch match = report.match(message.text);
        lines.append(match.hasMatch() ? match.captured(1).toInt() : -1);
    }
    EXPECT_EQ(lines, c.lines);
    ASSERT_FALSE(platform.messages.isEmpty());
    EXPECT_TRUE(platform.messages[0].text.startsWith(
        QStringLiteral("Fake failure in ") + QString::fromLatin1(*c.call ? c.call : "randomize")));
    // The hourglass shows even when an early step of the run failed.
    EXPECT_EQ(host.events.value(0), QStringLiteral("pointer 11"));
    if (colFiles().size() == 3) {
        for (const ChildCommand& command : runner.commands) {
            for (int k = 0; k < 3; ++k) {
                if (command.commandLine.contains(QLatin1Char('"') + list.textAt(k + 1) +
                                                 QLatin1Char('"'))) {
                    EXPECT_TRUE(command.commandLine.endsWith(QLatin1Char('"') + colFiles()[k] +
                                                             QLatin1Char('"')))
                        << "row " << k + 1 << ": " << command.commandLine;
                }
            }
        }
    }
    EXPECT_FALSE(run.isReducing());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReduceRunLineTest,
    ::testing::Combine(
        ::testing::Values(
            FailingStep{"ClearRows", "clearRows", 1, "copy.sh", {108}},
            FailingStep{"NewColFiles", "newColFiles", 1, "copy.sh", {110}},
            FailingStep{"FirstHourglass", "setMousePointer", 1, "copy.sh", {110}},
            FailingStep{"ProgressValue", "setValue", 1, "copy.sh", {122}},
            FailingStep{"ProgressText", "setText", 1, "copy.sh", {124}},
            FailingStep{"ProgressValueAndText", "setValue", 1, "copy.sh", {122, 124}, "setText"},
            FailingStep{"RowHourglass", "setMousePointer", 2, "copy.sh", {128}},
            // Without its row, the two sizes have nowhere to go either.
            FailingStep{"AddRow", "addRow", 1, "copy.sh", {130, 132, 162}},
            FailingStep{"SizeBefore", "setSubItem", 1, "copy.sh", {132}},
            FailingStep{"ColFile", "appendColFile", 1, "copy.sh", {154}},
            FailingStep{"NextRowsColFile", "appendColFile", 2, "copy.sh", {154}},
            FailingStep{"Randomize", "", 1, "copy.sh", {142}},
            FailingStep{"NextRowsRandomize", "", 9, "copy.sh", {142}},
            FailingStep{"Quality", "sliderValue", 1, "copy.sh", {156}},
            FailingStep{"NextRowsQuality", "sliderValue", 2, "copy.sh", {156}},
            FailingStep{"WaitPutsCaptionBack", "setText", 2, "copy.sh", {158}},
            FailingStep{"SizeAfter", "setSubItem", 2, "copy.sh", {162}},
            FailingStep{"FailToReduce", "setFailureDetail", 1, "succeed-without-output.sh", {164}},
            FailingStep{"DefaultPointer", "setMousePointer", 5, "copy.sh", {170}},
            FailingStep{"IdleValue", "setValue", 4, "copy.sh", {172}},
            FailingStep{"IdleText", "setText", 7, "copy.sh", {174}},
            FailingStep{"ShowResults", "showModeless", 1, "copy.sh", {176}},
            FailingStep{"Hide", "hideWindow", 1, "copy.sh", {178}}),
        ::testing::Values(1, 2)),
    LineCaseName);

TEST_F(ReduceRunTest, FailingRandomDrawsAreReportedAtTheirOwnLines)
{
    list.add(sources.write(QStringLiteral("a.webp"), TinyWebp()));
    useConverter("copy.sh");
    platform.failRandomize = 1;
    platform.failRnd = 1;
    start();
    ASSERT_EQ(platform.messages.size(), 2);
    EXPECT_TRUE(platform.messages[0].text.contains(QStringLiteral(" at line 142\r\r")));
    EXPECT_TRUE(platform.messages[1].text.contains(QStringLiteral(" at line 144\r\r")));
    ASSERT_EQ(colFiles().size(), 1);
    EXPECT_TRUE(FileNameFromPath(colFiles()[0]).startsWith(QStringLiteral("zelkor")));
    EXPECT_NE(rows()[0].after, QStringLiteral("Fail to reduce"));
}
// Converters far quicker than the rows' turns run no more than four rows per converter ahead
// of the row being decided: a huge list is never converted and held all at once.
TEST(ReduceRunAhead, ConvertersRunAFewRowsAheadAtMost)
{
    struct SlowRows : FakeReduceHost
    {
        void setText(const QString& text) override
        {
            FakeReduceHost::setText(text);
            if (!text.startsWith(QStringLiteral("Processing: ")))
                return;
            ++row;
            ahead = std::max(ahead, results.colFiles.size() - row);
            // The row takes its time and serves events meanwhile, as a window that saves as it
            // goes would; the converters ahead of it end at once.
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 15)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        qsizetype row = 0;
        qsizetype ahead = 0;
    };
    ScriptedPlatform platform;
    TempTree sources;
    TempTree temp;
    platform.env[QStringLiteral("TEMP")] = temp.path();
    platform.env[QStringLiteral("VELMORA_CONVERT")] = FakeConverter("copy.sh");
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("2");
    InputList list;
    for (int i = 0; i < 40; ++i)
        list.add(sources.write(QStringLiteral("%1.webp").arg(i), TinyWebp()));
    SlowRows host;
    ConverterRunner runner;
    ReduceRun run(platform, host, list, runner, Title);
    run.PushButton2_Click();
    ASSERT_EQ(host.results.rows.size(), 40);
    for (const FakeResults::Row& row : host.results.rows)
        EXPECT_TRUE(row.kept) << row.text;
    EXPECT_GE(host.ahead, 2);
    EXPECT_LE(host.ahead, 2 * 4);
}

// The first bytes of an extended WebP that declares its canvas, and alpha when asked; libwebp
// would decode nothing from them, but a run reads only this much before it hands a file over.
QByteArray extendedHeader(int width, int height, bool alpha)
{
    QByteArray head("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0", 20);
    head.append(char(alpha ? 0x10 : 0)).append(3, '\0');
    for (const int side : {width - 1, height - 1})
        head.append(char(side & 0xff)).append(char(side >> 8 & 0xff)).append(char(side >> 16));
    return head;
}

// The converter workers this process started and that still run.
QList<pid_t> runningWorkers()
{
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (line.contains("(velmora-encode)") && fields.size() > 1 && fields[0] != "Z" &&
            fields[1].toInt() == ::getpid())
            found.append(entry.toInt());
    }
    return found;
}

// WebP stills go to one worker of velmora-encode per converter folder, and a run with them
// leaves the very working copies that a run with ImageMagick leaves; so does a PNG, which the
// worker reads too (its copy is its own, not ImageMagick's).
TEST_F(ReduceRunTest, WebpStillsGoToOneWorkerAndComeOutAsImageMagickWritesThem)
{
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("1");
    const QString tagged = sources.webp(QStringLiteral("tagged-source.webp"), 40, 30);
    const QString exif =
        sources.write(QStringLiteral("exif"), QByteArray("II*\0\x08\0\0\0\0\0", 10));
    ASSERT_TRUE(RunTool(QStringLiteral("webpmux"),
                        {QStringLiteral("-set"), QStringLiteral("exif"), exif, tagged,
                         QStringLiteral("-o"), sources.file(QStringLiteral("tagged.webp"))}));
    const QString png = sources.file(QStringLiteral("really-a-png.webp"));
    ASSERT_TRUE(RunConvert({QStringLiteral("-size"), QStringLiteral("20x20"),
                            QStringLiteral("plasma:fractal"), QStringLiteral("png:") + png}));
    for (const QString& path : {sources.webp(QStringLiteral("a.webp"), 64, 48), png,
                                sources.file(QStringLiteral("tagged.webp")),
                                sources.webp(QStringLiteral("b.webp"), 33, 17)})
        list.add(path);
    host.quality = 42;
    start();
    ASSERT_EQ(runner.commands.size(), 1);
    EXPECT_EQ(runner.commands[0].arguments, QStringList{QStringLiteral("--worker")});
    QList<QByteArray> builtin;
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(rows()[k].after, FailToReduce) << rows()[k].detail;
        QFile copy(colFiles()[k]);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        builtin.append(copy.readAll());
    }
    host.still = StillConverter::ImageMagick;
    runner.commands.clear();
    start();
    EXPECT_EQ(runner.commands.size(), 4);
    for (int k = 0; k < 4; ++k) {
        QFile copy(colFiles()[k]);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_TRUE(k == 1 || copy.readAll() == builtin[k]) << k;
    }
}

struct OverLimits
{
    const char* name;
    int width;
    int height;
    bool alpha;
    const char* detail;
    // A search for the look holds more of the picture at once.
    double target = 0;
};

class ReduceRunLimitTest : public ReduceRunTest, public ::testing::WithParamInterface<OverLimits>
{
};

// A WebP still that its header shows too large for a worker fails at once with both numbers,
// and no worker is started for it.
TEST_P(ReduceRunLimitTest, PictureOverTheLimitsFailsAtOnceWithoutAWorker)
{
    const OverLimits& c = GetParam();
    host.target = c.target;
    list.add(
        sources.write(QStringLiteral("large.webp"), extendedHeader(c.width, c.height, c.alpha)));
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].after, FailToReduce);
    EXPECT_EQ(rows()[0].detail, QString::fromUtf8(c.detail));
    EXPECT_TRUE(runner.commands.isEmpty());
    EXPECT_TRUE(platform.messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ReduceRunLimitTest,
    ::testing::Values(
        OverLimits{"WiderThanTheFormatAllows", 20000, 10, false,
                   "The picture is too large: 20000 x 10 pixels, and a side may have at most "
                   "16383."},
        OverLimits{"MorePixelsThanAnyConverterIsGiven", 12000, 12000, false,
                   "The picture is too large: 12000 x 12000 pixels, 144,000,000 in all, more "
                   "than the 128,000,000 that the converter's memory holds."},
        OverLimits{"AlphaTakesMoreMemoryPerPixel", 8000, 8000, true,
                   "The picture is too large: 8000 x 8000 pixels, 64,000,000 in all, more than "
                   "the 47,281,245 that the converter's memory holds."},
        OverLimits{"TheSearchForTheLookTakesMoreMemory", 10000, 10000, false,
                   "The picture is too large: 10000 x 10000 pixels, 100,000,000 in all, more "
                   "than the 86,682,282 that the converter's memory holds.",
                   0.99}),
    [](const ::testing::TestParamInfo<OverLimits>& row) { return std::string(row.param.name); });

// A worker that is killed while it converts a file fails that file with the reason; the next
// file gets a new worker and is reduced.
TEST_F(ReduceRunTest, WorkerKilledMidFileFailsThatFileAlone)
{
    platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("1");
    const QString png = sources.file(QStringLiteral("noise.png"));
    ASSERT_TRUE(
        RunConvert({QStringLiteral("-size"), QStringLiteral("1600x1200"), QStringLiteral("xc:"),
                    QStringLiteral("+noise"), QStringLiteral("Random"), png}));
    const QString slow = sources.file(QStringLiteral("slow.webp"));
    ASSERT_TRUE(RunTool(QStringLiteral("cwebp"),
                        {QStringLiteral("-quiet"), png, QStringLiteral("-o"), slow}));
    list.add(slow);
    list.add(sources.webp(QStringLiteral("next.webp")));
    // Without loss, the noise keeps the worker busy for a second or more.
    host.quality = 100;
    QList<pid_t> killed;
    QTimer::singleShot(50, [&] {
        killed = runningWorkers();
        for (const pid_t pid : std::as_const(killed))
            ::kill(pid, SIGKILL);
    });
    start();
    ASSERT_EQ(killed.size(), 1);
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[0].after, FailToReduce);
    EXPECT_EQ(rows()[0].detail,
              QStringLiteral("The converter ended while converting this file: Killed."));
    EXPECT_FALSE(QFile::exists(colFiles()[0]));
    EXPECT_NE(rows()[1].after, FailToReduce) << rows()[1].detail;
    EXPECT_EQ(runner.commands.size(), 2);
    EXPECT_TRUE(runningWorkers().isEmpty());
}
} // namespace
