#include "reduce/ReduceRun.h"

#include "filelist/InputList.h"
#include "core/FileHelpers.h"
#include "reduce/FileSize.h"
#include "support/FakeReduceHost.h"
#include "support/Fakes.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
const QString Title = QStringLiteral("Velmora");

class ReduceRunTest : public ::testing::Test
{
protected:
    ReduceRunTest() { platform.env[QStringLiteral("TEMP")] = temp.path(); }

    void useConverter(const char* fake)
    {
        platform.env[QStringLiteral("VELMORA_CONVERT")] = FakeConverter(fake);
    }
    void start() { run.PushButton2_Click(); }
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

    start();

    ASSERT_EQ(rows().size(), 3);
    ASSERT_EQ(colFiles().size(), 3);
    EXPECT_TRUE(platform.messages.isEmpty());
    const QRegularExpression workName(QStringLiteral("^zelkor[1-9]{8}\\.webp$"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rows()[k].text, list.textAt(k + 1));
        EXPECT_EQ(rows()[k].before, FormatFileSize(FileSize2(list.textAt(k + 1))));
        EXPECT_TRUE(colFiles()[k].startsWith(temp.path() + QLatin1Char('/')));
        EXPECT_TRUE(workName.match(FileNameFromPath(colFiles()[k])).hasMatch()) << colFiles()[k];
        const QString expected = QLatin1Char('"') + runner.commands[k].program +
                                 QStringLiteral("\" \"") + list.textAt(k + 1) +
                                 QStringLiteral("\" -quality 40 \"") + colFiles()[k] +
                                 QLatin1Char('"');
        EXPECT_EQ(runner.commands[k].commandLine, expected);
        EXPECT_EQ(runner.captions[k],
                  QStringLiteral("Processing: ") + FileNameFromPath(list.textAt(k + 1)));
    }
    // Files with the same name in different folders get their own working copies.
    EXPECT_NE(colFiles()[0], colFiles()[2]);
    EXPECT_EQ(rows()[1].after, FailToReduce);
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
    const char* file;   // below the sources folder; empty: made by the case itself
    const char* kind;   // "webp", "empty", "truncated", "text" or "missing"
    bool reduced;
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
    EXPECT_EQ(rows()[0].before, kind == QLatin1String("webp") || kind == QLatin1String("text") ||
                                        kind == QLatin1String("truncated")
                                    ? FormatFileSize(FileSize2(path))
                                    : QString());
    EXPECT_EQ(rows()[0].after != FailToReduce, c.reduced);
    EXPECT_EQ(IsExistingNormalFile(colFiles()[0]), c.reduced);
    if (c.reduced) {
        EXPECT_EQ(ImageSize(colFiles()[0]), QStringLiteral("48x32"));
    }
    EXPECT_EQ(sources.entries(), sourcesBefore);
    const QStringList inTemp = temp.entries();
    EXPECT_EQ(inTemp, c.reduced ? QStringList{FileNameFromPath(colFiles()[0])} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReduceRunBadInputTest,
    ::testing::Values(BadSource{"Missing", "gone.webp", "missing", false},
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
                      BadSource{"NoExtension", "dot.folder/picture", "webp", true}),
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

TEST_F(ReduceRunTest, SuccessIsDecidedByTheWorkingCopyAlone)
{
    list.add(sources.write(QStringLiteral("a.webp"), "12345"));
    useConverter("copy-then-fail.sh");
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].after, QStringLiteral("5 Bytes"));

    useConverter("succeed-without-output.sh");
    start();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].after, FailToReduce);
    EXPECT_EQ(host.results.clears, 2);
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(ReduceRunTest, MissingConverterIsReportedOnceAndEveryFileFails)
{
    list.add(sources.webp(QStringLiteral("a.webp")));
    list.add(sources.webp(QStringLiteral("b.webp")));
    platform.env[QStringLiteral("VELMORA_CONVERT")] = sources.file(QStringLiteral("no-convert"));
    start();
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_TRUE(platform.messages[0].text.contains(
        QStringLiteral("\r\nin Ostrevan2021/08/31.Form1.PushButton2_Click at line 114\r\r")));
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Application Error"));
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(colFiles().size(), 2);
    EXPECT_EQ(rows()[0].after, FailToReduce);
    EXPECT_EQ(rows()[1].after, FailToReduce);
    EXPECT_EQ(host.events.last(), QStringLiteral("hide"));
}

TEST_F(ReduceRunTest, UnusableTemporaryFolderFailsEveryFileWithoutAReport)
{
    list.add(sources.webp(QStringLiteral("a.webp")));
    for (const QString& unusable :
         {temp.file(QStringLiteral("does/not/exist")), sources.write(QStringLiteral("afile"))}) {
        platform.env[QStringLiteral("TEMP")] = unusable;
        start();
        ASSERT_EQ(rows().size(), 1);
        EXPECT_EQ(rows()[0].after, FailToReduce);
    }
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(ReduceRunTest, EmptyListOnlySaysSo)
{
    start();
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_EQ(platform.messages[0].text, QStringLiteral("No files added."));
    EXPECT_EQ(platform.messages[0].title, Title);
    EXPECT_EQ(platform.messages[0].icon, MessageIcon::None);
    EXPECT_EQ(platform.messages[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(host.resultsUses, 0);
    EXPECT_TRUE(host.events.isEmpty());
    EXPECT_FALSE(run.isReducing());
}

TEST_F(ReduceRunTest, WorkingCopyNeverTakesAnExistingName)
{
    list.add(sources.webp(QStringLiteral("a.webp")));
    const QString taken = temp.write(QStringLiteral("zelkor11111111.webp"), "keep me");
    for (int i = 0; i < 8; ++i)
        platform.scriptedRandom.push_back(0.0);
    for (int i = 0; i < 8; ++i)
        platform.scriptedRandom.push_back(0.9999);
    start();
    ASSERT_EQ(colFiles().size(), 1);
    EXPECT_EQ(colFiles()[0], temp.file(QStringLiteral("zelkor99999999.webp")));
    QFile kept(taken);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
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
    EXPECT_EQ(colFiles().size(), 1);
    EXPECT_EQ(host.events.last(), QStringLiteral("hide"));
}
} // namespace
