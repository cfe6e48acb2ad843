#include "core/FileHelpers.h"
#include "filelist/InputList.h"
#include "reduce/FileSize.h"
#include "results/Saving.h"
#include "support/AppFixture.h"
#include "support/ListRows.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/ListView.h"
#include "windows/ProgressBar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>

namespace {
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True while the process runs; a zombie that nobody has reaped yet has ended.
bool running(const QString& pid)
{
    const QByteArray stat = contents(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

class ResultsTest : public AppFixture
{
protected:
    // Adds the files through the dialog, as a person would, and starts the run.
    Form2& reduce(const QStringList& paths)
    {
        platform.fileDialogAnswers.push_back(paths);
        click(form1().PushButton1);
        click(form1().PushButton2);
        Form2* window = form2();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *window;
    }

    void typeFolder(Form2& window, const QString& folder)
    {
        window.Text1->clear();
        type(window.Text1, folder);
    }

    QString rowText(Form2& window, int row, int column) { return window.rows().text(row, column); }
};

TEST_F(ResultsTest, WholeRoadWithTheRealConverter)
{
    const QString inFolder = files.mkdir(QStringLiteral("my \"photos\" zoë"));
    const QString a = files.webp(QStringLiteral("my \"photos\" zoë/a.webp"), 160, 120);
    const QString broken = files.write(QStringLiteral("my \"photos\" zoë/broken.webp"), "junk");
    const QString c = files.webp(QStringLiteral("my \"photos\" zoë/b.c.webp"), 90, 60);
    const QString outFolder = files.mkdir(QStringLiteral("out put"));

    Form1& main = form1();
    main.Slider1->setValue(40);
    QTest::keyClick(main.Slider1, Qt::Key_Left);
    EXPECT_EQ(settings().getSetting(QStringLiteral("Slider1")), QStringLiteral("39"));

    Form2& results = reduce({a, broken, c});
    EXPECT_TRUE(results.isVisible());
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(results.windowTitle(), QStringLiteral("Velmora"));
    EXPECT_TRUE(platform.messages.isEmpty()) << messageTexts().join(QStringLiteral("|"));

    // Rows, sizes and working copies, row k matching entry k.
    ASSERT_EQ(results.rows().rowCount(), 3);
    ASSERT_EQ(results.mColFiles.size(), 3);
    EXPECT_EQ(results.rows().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Preview"));
    EXPECT_EQ(results.rows().headerData(2, Qt::Horizontal).toString(),
              QStringLiteral("Size After"));
    EXPECT_EQ(results.ListView1->header()->sectionSize(0), 333);
    EXPECT_EQ(rowText(results, 0, 0), a);
    EXPECT_EQ(rowText(results, 0, 1), FormatFileSize(FileSize2(a)));
    EXPECT_EQ(rowText(results, 0, 2), FormatFileSize(FileSize2(results.mColFiles[0])));
    EXPECT_EQ(rowText(results, 1, 2), QStringLiteral("Fail to reduce"));
    EXPECT_TRUE(IsExistingNormalFile(results.mColFiles[2]));

    // The output folder starts as the desktop (or what stands in for it) and is written back
    // at once.
    const QString desktop = DesktopFolder();
    EXPECT_TRUE(QFileInfo(desktop).isDir());
    EXPECT_EQ(results.Text1->text(), desktop);
    EXPECT_EQ(settings().getSetting(QStringLiteral("Output Folder")), desktop);

    // Default rule into the typed folder; the failed row is reported and the others saved.
    typeFolder(results, outFolder);
    EXPECT_EQ(settings().getSetting(QStringLiteral("Output Folder")), outFolder);
    click(results.PushButton6);
    ASSERT_EQ(platform.messages.size(), 2);
    EXPECT_TRUE(platform.messages[0].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_EQ(platform.messages[1].text, QStringLiteral("Done."));
    EXPECT_EQ(QDir(outFolder).entryList(QDir::Files),
              (QStringList{QStringLiteral("a-reduced.webp"), QStringLiteral("b.c-reduced.webp")}));
    EXPECT_EQ(contents(outFolder + QStringLiteral("/a-reduced.webp")),
              contents(results.mColFiles[0]));

    // "Save x.webp as x.webp" into the input folder replaces exactly the listed files.
    const QByteArray brokenBefore = contents(broken);
    const QStringList inputFolderBefore = QDir(inFolder).entryList(QDir::Files);
    click(results.Option4);
    typeFolder(results, inFolder + QLatin1Char('/'));
    click(results.PushButton6);
    EXPECT_EQ(platform.messages.last().text, QStringLiteral("Done."));
    EXPECT_EQ(contents(a), contents(results.mColFiles[0]));
    EXPECT_EQ(contents(c), contents(results.mColFiles[2]));
    EXPECT_EQ(contents(broken), brokenBefore);
    EXPECT_EQ(QDir(inFolder).entryList(QDir::Files), inputFolderBefore);

    // Back: the working copies go, the main window returns with its list unchanged.
    const QStringList copies = results.mColFiles;
    click(results.PushButton8);
    for (const QString& copy : copies)
        EXPECT_FALSE(FileExists(copy)) << copy;
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(results.isVisible());
    ASSERT_EQ(main.inputList().count(), 3);
    EXPECT_EQ(main.inputList().textAt(2), broken);
    EXPECT_TRUE(temp.entries().isEmpty());
    EXPECT_EQ(platform.programEnds, 0);
}

TEST_F(ResultsTest, SecondRunReplacesTheRowsAndKeepsTheChoices)
{
    const QString a = files.write(QStringLiteral("a.webp"), "x");
    const QString b = files.write(QStringLiteral("b.webp"), "y");
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    Form2& first = reduce({a, b});
    click(first.Option4);
    typeFolder(first, files.path());
    click(first.PushButton8);

    Form2& second = reduce({a});
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.rows().rowCount(), 3);
    EXPECT_EQ(second.rows().columnCount(), 3);
    EXPECT_EQ(second.mColFiles.size(), 3);
    EXPECT_TRUE(second.Option4->isChecked());
    EXPECT_EQ(second.Text1->text(), files.path());
}

struct ConverterSetting
{
    const char* name;
    const char* value; // nullptr: never written
    bool toImageMagick;
};

class ConverterSettingTest : public ResultsTest,
                             public ::testing::WithParamInterface<ConverterSetting>
{
};

// The setting "Converter" set to "imagemagick" gives ImageMagick (here a fake that copies, so
// that the row keeps its original) the WebP stills; unset or any other value leaves them to our
// own converter, which reduces them.
TEST_P(ConverterSettingTest, SaysWhoTakesTheWebpStills)
{
    const QString a = files.webp(QStringLiteral("a.webp"), 64, 48);
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    if (GetParam().value)
        settings().saveSetting(StillConverterKey, QLatin1String(GetParam().value));
    Form2& results = reduce({a});
    ASSERT_EQ(results.rows().rowCount(), 1);
    EXPECT_EQ(rowText(results, 0, 2) == rowText(results, 0, 1), GetParam().toImageMagick);
    EXPECT_EQ(results.rows().index(0, 2).data(Qt::ToolTipRole).toString() ==
                  QStringLiteral("Kept the original: the reduced file was no smaller."),
              GetParam().toImageMagick);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConverterSettingTest,
    ::testing::Values(ConverterSetting{"ImageMagick", "imagemagick", true},
                      ConverterSetting{"Unset", nullptr, false},
                      ConverterSetting{"Builtin", "builtin", false},
                      ConverterSetting{"Unknown", "ImageMagick", false}),
    [](const ::testing::TestParamInfo<ConverterSetting>& row) {
        return std::string(row.param.name);
    });

struct FolderCase
{
    const char* name;
    const char* kind; // "empty", "file", "missing"
};

void PrintTo(const FolderCase& row, std::ostream* out)
{
    *out << row.name;
}

class SaveFolderTest : public ResultsTest, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(SaveFolderTest, UnusableFolderIsRefusedAndNothingIsWritten)
{
    const QString a = files.write(QStringLiteral("in/a.webp"), "x");
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    Form2& results = reduce({a});
    const QString kind = QString::fromLatin1(GetParam().kind);
    QString folder;
    if (kind == QLatin1String("file"))
        folder = files.write(QStringLiteral("a-file"), "z");
    else if (kind == QLatin1String("missing"))
        folder = files.file(QStringLiteral("not/there/"));
    typeFolder(results, folder);
    const QStringList before = files.entries();
    click(results.PushButton6);
    EXPECT_EQ(messageTexts(),
              QStringList{QStringLiteral("Folder does not exist. Please select another folder.")});
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(files.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Folders, SaveFolderTest,
                         ::testing::Values(FolderCase{"Empty", "empty"},
                                           FolderCase{"AFile", "file"},
                                           FolderCase{"Missing", "missing"}),
                         CaseName());

TEST_F(ResultsTest, FailedRowsAreReportedAndTheRestIsSaved)
{
    const QString a = files.write(QStringLiteral("in/a.webp"), TinyWebp());
    const QString noDot = files.write(QStringLiteral("in/picture"), TinyWebp());
    const QString locked = files.write(QStringLiteral("in/locked.webp"), TinyWebp());
    const QString d = files.write(QStringLiteral("in/d.webp"), TinyWebp());
    const QString out = files.mkdir(QStringLiteral("out"));
    const QString lockedTarget = files.write(QStringLiteral("out/locked-reduced.webp"), "keep");
    ASSERT_TRUE(QFile::setPermissions(lockedTarget, QFileDevice::ReadOwner));
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    Form2& results = reduce({a, noDot, locked, d});
    // A row added after the run has no result of its own.
    form1().inputList().add(files.write(QStringLiteral("in/late.webp"), "z"));
    typeFolder(results, out);

    click(results.PushButton6);

    ASSERT_EQ(platform.messages.size(), 5) << messageTexts().join(QStringLiteral("|"));
    EXPECT_TRUE(platform.messages[0].text.contains(ReportAt("Form2.PushButton6_Click", 130)));
    EXPECT_TRUE(platform.messages[1].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_TRUE(platform.messages[2].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_TRUE(platform.messages[3].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_EQ(platform.messages[4].text, QStringLiteral("Done."));
    EXPECT_EQ(contents(out + QStringLiteral("/a-reduced.webp")), TinyWebp());
    EXPECT_EQ(contents(out + QStringLiteral("/d-reduced.webp")), TinyWebp());
    EXPECT_EQ(contents(lockedTarget), QByteArray("keep"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

// While the run is under way the user drags, deletes, double-clicks and clears, also after a
// folder scan has given the pointer back; a row added meanwhile is allowed. Saving in place must
// still give each file its own reduced picture.
TEST_F(ResultsTest, RowsStayPairedWithTheirSourcesDuringARun)
{
    const QString a = files.webp(QStringLiteral("in/A.webp"), 40, 30);
    const QString b = files.webp(QStringLiteral("in/B.webp"), 60, 20);
    const QString c = files.webp(QStringLiteral("in/C.webp"), 24, 24);
    const QString more = files.mkdir(QStringLiteral("more"));
    const QString d = files.webp(QStringLiteral("more/D.webp"), 10, 10);
    Form1& main = form1();
    InputList& list = main.inputList();
    platform.fileDialogAnswers.push_back({a, b, c});
    click(main.PushButton1);
    platform.folderAnswers = {more};

    QWidget* viewport = main.ListView1->viewport();
    const auto at = [&](int row) { return main.ListView1->visualRect(list.index(row - 1)).center(); };
    const auto tryToReshuffle = [&] {
        QTest::mousePress(viewport, Qt::LeftButton, {}, at(1));
        QTest::mouseMove(viewport, at(2));
        QTest::mouseMove(viewport, at(3));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(3));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at(2));
        QTest::keyClick(main.ListView1, Qt::Key_Delete);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(1));
        click(main.PushButton7);
    };
    int tries = 0;
    QTimer during;
    during.setInterval(0);
    QObject::connect(&during, &QTimer::timeout, [&] {
        // Once the first results row is there, the run has fixed the rows it converts.
        if (!main.isReducing() || tries > 0 || !main.form2() ||
            main.form2()->rows().rowCount() == 0)
            return;
        ++tries;
        tryToReshuffle();
        click(main.PushButton3); // the scan adds D and gives the pointer back
        EXPECT_NE(main.mousePointer(), MousePointer::Hourglass);
        tryToReshuffle();
    });
    during.start();
    click(main.PushButton2);
    during.stop();
    ASSERT_EQ(tries, 1);

    EXPECT_EQ(ListRows(list), (QStringList{a, b, c, d}));
    Form2* results = form2();
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->rows().rowCount(), 3);
    EXPECT_EQ(rowText(*results, 1, 0), b);

    results->Option4->setChecked(true);
    typeFolder(*results, files.file(QStringLiteral("in/")));
    click(results->PushButton6);
    // D came after "Start Reducing": it has no working copy to save.
    ASSERT_EQ(platform.messages.size(), 2) << messageTexts().join(QStringLiteral("|"));
    EXPECT_TRUE(platform.messages[0].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_EQ(platform.messages[1].text, QStringLiteral("Done."));
    EXPECT_EQ(ImageSize(a), QStringLiteral("40x30"));
    EXPECT_EQ(ImageSize(b), QStringLiteral("60x20"));
    EXPECT_EQ(ImageSize(c), QStringLiteral("24x24"));
    EXPECT_EQ(ImageSize(d), QStringLiteral("10x10"));
}

TEST_F(ResultsTest, BrowseButtonSetsTheFolderAndRemembersIt)
{
    const QString a = files.write(QStringLiteral("a.webp"), "x");
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    Form2& results = reduce({a});
    const QString before = results.Text1->text();
    platform.folderAnswers = {QString(), QStringLiteral("/home/ann/photos"), QStringLiteral("/")};

    click(results.PushButton7);
    EXPECT_EQ(results.Text1->text(), before);
    EXPECT_FALSE(settings().contains(QStringLiteral("LastFolderDot")));

    click(results.PushButton7);
    EXPECT_EQ(results.Text1->text(), QStringLiteral("/home/ann/photos/"));
    EXPECT_EQ(settings().getSetting(QStringLiteral("LastFolderDot")),
              QStringLiteral("/home/ann/photos"));
    EXPECT_EQ(settings().getSetting(QStringLiteral("Output Folder")),
              QStringLiteral("/home/ann/photos/"));

    click(results.PushButton7);
    EXPECT_EQ(results.Text1->text(), QStringLiteral("/"));
    EXPECT_EQ(settings().getSetting(QStringLiteral("LastFolderDot")), QStringLiteral("/"));
    EXPECT_EQ(platform.folderTitles.value(2), QStringLiteral("Please select folder:"));
    EXPECT_EQ(platform.folderInitials,
              (QStringList{QString(), QString(), QStringLiteral("/home/ann/photos")}));
}

TEST_F(ResultsTest, EmptyStoredOutputFolderStaysEmpty)
{
    settings().saveSetting(QStringLiteral("Output Folder"), QString());
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    Form2& results = reduce({files.write(QStringLiteral("a.webp"), "x")});
    EXPECT_EQ(results.Text1->text(), QString());
    EXPECT_EQ(settings().getSetting(QStringLiteral("Output Folder"), QStringLiteral("x")),
              QString());
}

TEST_F(ResultsTest, ClosingTheResultsWindowRemovesTheCopiesAndEndsTheProgram)
{
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    Form2& results = reduce({files.write(QStringLiteral("a.webp"), TinyWebp()),
                             files.write(QStringLiteral("b.webp"), TinyWebp())});
    ASSERT_EQ(temp.entries().filter(QStringLiteral("/zelkor")).size(), 2);
    QTest::mouseMove(results.PushButton6);
    EXPECT_EQ(results.mousePointer(), MousePointer::Custom);
    QTest::mouseMove(results.ListView1->viewport());
    EXPECT_EQ(results.mousePointer(), MousePointer::Default);

    results.close();
    EXPECT_TRUE(temp.entries().isEmpty());
    EXPECT_EQ(platform.programEnds, 1);
}
TEST_F(ResultsTest, AFailedConversionNeverReplacesTheOriginal)
{
    const QString a = files.webp(QStringLiteral("in/a.webp"), 64, 48);
    const QString b = files.webp(QStringLiteral("in/b.webp"), 32, 32);
    const QByteArray aBefore = contents(a);
    const QByteArray bBefore = contents(b);
    // Writes half a picture and exits with 1, as ImageMagick does on a full disk; the setting
    // gives it the WebP stills too.
    platform.env[QStringLiteral("VELMORA_CONVERT")] =
        QStringLiteral(VELMORA_FAKES_DIR "/partial-then-fail.sh");
    settings().saveSetting(StillConverterKey, ImageMagickName);
    Form2& results = reduce({a, b});
    for (int row : {0, 1}) {
        EXPECT_EQ(rowText(results, row, 2), FailToReduce);
        EXPECT_TRUE(results.rows()
                        .data(results.rows().index(row, 2), Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("cache resources exhausted")));
    }
    EXPECT_TRUE(temp.entries().filter(QStringLiteral("/zelkor")).isEmpty());

    // "Save x.webp as x.webp" into the pictures' own folder.
    click(results.Option4);
    typeFolder(results, QFileInfo(a).path());
    click(results.PushButton6);

    EXPECT_EQ(contents(a), aBefore);
    EXPECT_EQ(contents(b), bBefore);
    ASSERT_EQ(platform.messages.size(), 3) << messageTexts().join(QStringLiteral("|"));
    EXPECT_TRUE(platform.messages[0].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_TRUE(platform.messages[1].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_EQ(platform.messages[2].text, QStringLiteral("Done."));
}

TEST_F(ResultsTest, ClosingTheMainWindowDuringARunEndsEveryConverterAndWritesNothingMore)
{
    const QString log = files.file(QStringLiteral("converters.log"));
    qputenv("VELMORA_FAKE_LOG", QFile::encodeName(log));
    platform.env[QStringLiteral("VELMORA_CONVERT")] =
        QStringLiteral(VELMORA_FAKES_DIR "/record-and-sleep.sh");
    QStringList sources;
    for (const char* name : {"a.webp", "b.webp", "c.webp"})
        sources.append(files.write(QString::fromLatin1(name), "30\n"));
    platform.fileDialogAnswers.push_back(sources);
    click(form1().PushButton1);
    QTimer::singleShot(300, &form1(), [&] { form1().close(); });
    click(form1().PushButton2);
    qunsetenv("VELMORA_FAKE_LOG");

    EXPECT_EQ(platform.programEnds, 1);
    EXPECT_FALSE(form1().isReducing());
    ASSERT_NE(form2(), nullptr);
    EXPECT_FALSE(form2()->isVisible());
    // Every converter that had started is gone, and so is what it started: nothing lives on to
    // finish its sleep.
    const QStringList started = QString::fromUtf8(contents(log)).split(QLatin1Char('\n'),
                                                                          Qt::SkipEmptyParts);
    ASSERT_GE(started.filter(QStringLiteral("sleeper ")).size(), 1) << started.join(QLatin1Char(','));
    // A killed process still needs the scheduler to run it once before it is gone, so each is
    // given a moment; a sleep that lived on would take half a minute.
    for (const QString& line : started) {
        ASSERT_FALSE(line.startsWith(QStringLiteral("end "))) << line;
        const QString pid = line.section(QLatin1Char(' '), 2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !running(pid); }, 5000)) << line;
    }
    EXPECT_TRUE(temp.entries().isEmpty());
    EXPECT_EQ(QString::fromUtf8(contents(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              started);
    // Nothing of a failed test sleeps on.
    for (const QString& line : started) {
        if (const int pid = line.section(QLatin1Char(' '), 2).toInt(); pid > 0)
            ::kill(pid, SIGKILL);
    }
}
} // namespace

namespace {
// A run over files whose fake converter notes its start, its sleeper and its end in a log, one
// converter at a time; Escape is pressed once the converter of the file that sleeps `stopAt`
// seconds has started.
class StopRunTest : public ResultsTest
{
protected:
    StopRunTest()
    {
        qputenv("VELMORA_FAKE_LOG", QFile::encodeName(log));
        platform.env[QStringLiteral("VELMORA_CONVERT")] =
            QStringLiteral(VELMORA_FAKES_DIR "/record-and-sleep.sh");
        platform.env[QStringLiteral("VELMORA_JOBS")] = QStringLiteral("1");
    }
    ~StopRunTest() override { qunsetenv("VELMORA_FAKE_LOG"); }

    QStringList logged() const
    {
        return QString::fromUtf8(contents(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Runs over files that sleep as long as each name says, pressing Escape as told.
    Form2& runAndPressEscape(const QStringList& seconds, const QString& stopAt)
    {
        QStringList sources;
        for (int i = 0; i < seconds.size(); ++i)
            sources.append(
                files.write(QStringLiteral("f%1.webp").arg(i), seconds[i].toUtf8() + '\n'));
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (logged().filter(QStringLiteral("sleeper ") + stopAt + QLatin1Char(' ')).isEmpty())
                return;
            poll.stop();
            hintDuringRun = form1().ProgressBar1->toolTip();
            QTest::keyClick(form1().ListView1, Qt::Key_Escape);
        });
        poll.start();
        Form2& results = reduce(sources);
        EXPECT_FALSE(poll.isActive()) << "Escape was never pressed";
        return results;
    }

    QString log = files.file(QStringLiteral("converters.log"));
    QString hintDuringRun;
};

TEST_F(StopRunTest, YesKeepsFinishedRowsAndFailsTheRestWithoutConvertersOrWorkingCopies)
{
    platform.answers = {MessageAnswer::Yes};
    Form2& results = runAndPressEscape({QStringLiteral("0.01"), QStringLiteral("30"),
                                        QStringLiteral("31"), QStringLiteral("fail")},
                                       QStringLiteral("30"));
    ASSERT_EQ(platform.messages.size(), 1) << messageTexts().join(QStringLiteral("|"));
    EXPECT_EQ(platform.messages[0].text,
              QStringLiteral("Stop reducing? Files already reduced stay in the results."));
    EXPECT_EQ(platform.messages[0].buttons, MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(hintDuringRun, QStringLiteral("Press Escape to stop."));
    EXPECT_TRUE(form1().ProgressBar1->toolTip().isEmpty());

    // The results window opens as after any run, with a row and a working copy for every file.
    EXPECT_TRUE(results.isVisible());
    EXPECT_FALSE(form1().isVisible());
    EXPECT_FALSE(form1().isReducing());
    ASSERT_EQ(results.rows().rowCount(), 4);
    ASSERT_EQ(results.mColFiles.size(), 4);
    EXPECT_EQ(rowText(results, 0, 2), FormatFileSize(5));
    EXPECT_TRUE(QFileInfo(results.mColFiles[0]).isFile());
    for (int row = 1; row < 4; ++row) {
        EXPECT_EQ(rowText(results, row, 2), FailToReduce) << row;
        EXPECT_EQ(results.rows().index(row, 2).data(Qt::ToolTipRole).toString(),
                  QStringLiteral("Stopped before this file was reduced."))
            << row;
        EXPECT_FALSE(QFileInfo::exists(results.mColFiles[row])) << row;
    }
    // The run folder holds the one working copy and nothing of the stopped rows.
    const QStringList left = temp.entries();
    EXPECT_EQ(left.filter(QStringLiteral("/zelkor")).size(), 1) << left.join(QLatin1Char(','));
    EXPECT_TRUE(left.filter(QStringLiteral("-job")).isEmpty()) << left.join(QLatin1Char(','));

    // No converter started after the question; the stopped one is gone with its sleeper.
    const QStringList seen = logged();
    EXPECT_TRUE(seen.filter(QStringLiteral("start 31")).isEmpty()) << seen.join(QLatin1Char(','));
    EXPECT_TRUE(seen.filter(QStringLiteral("start fail")).isEmpty());
    EXPECT_TRUE(seen.filter(QStringLiteral("end 30")).isEmpty());
    for (const QString& line :
         seen.filter(QRegularExpression(QStringLiteral("^(start|sleeper) 30 ")))) {
        const QString pid = line.section(QLatin1Char(' '), 2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !running(pid); }, 5000)) << line;
    }
}

TEST_F(StopRunTest, NoLetsTheRunFinishAndEscapeOutsideARunAsksNothing)
{
    QTest::keyClick(form1().ListView1, Qt::Key_Escape);
    EXPECT_TRUE(platform.messages.isEmpty());

    platform.answers = {MessageAnswer::No};
    Form2& results =
        runAndPressEscape({QStringLiteral("0.3"), QStringLiteral("0.01")}, QStringLiteral("0.3"));
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_EQ(platform.messages[0].buttons, MessageButtons::YesNoDefaultNo);
    ASSERT_EQ(results.rows().rowCount(), 2);
    EXPECT_EQ(rowText(results, 0, 2), FormatFileSize(4));
    EXPECT_EQ(rowText(results, 1, 2), FormatFileSize(5));
    EXPECT_EQ(logged().filter(QStringLiteral("end ")).size(), 2);
}
} // namespace

namespace {
// The desktop hears of a run's end only when the user was in another window by then: a
// notification with the files and the bytes saved, the results window asking for attention.
// The launcher entry follows the run and is cleared at its end either way.
TEST_F(ResultsTest, RunEndingWhileTheUserIsElsewhereIsToldWithItsNumbers)
{
    const QString a = files.webp(QStringLiteral("a.webp"), 160, 120);
    const QString broken = files.write(QStringLiteral("broken.webp"), "junk");
    const QString c = files.webp(QStringLiteral("c.webp"), 90, 60);
    form1();
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));

    Form2& results = reduce({a, broken, c});
    ASSERT_EQ(results.rows().rowCount(), 3);
    qint64 saved = 0;
    for (int row : {0, 2})
        saved += std::max<qint64>(0, QFileInfo(results.rows().text(row, 0)).size() -
                                         QFileInfo(results.mColFiles[row]).size());
    ASSERT_EQ(platform.notifications.size(), 1);
    EXPECT_EQ(platform.notifications[0].first, QStringLiteral("Reducing finished"));
    EXPECT_EQ(
        platform.notifications[0].second,
        QStringLiteral("2 of 3 files reduced, %1 bytes saved.").arg(QLocale().toString(saved)));
    EXPECT_EQ(platform.alerts, (QList<QWidget*>{&results}));

    const QList<std::optional<double>>& progress = platform.launcherProgress;
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.last(), std::nullopt);
    for (qsizetype i = 0; i + 1 < progress.size(); ++i) {
        ASSERT_TRUE(progress[i].has_value()) << i;
        EXPECT_GT(*progress[i], 0.0);
        EXPECT_LE(*progress[i], 1.0);
    }
}

TEST_F(ResultsTest, RunEndingInTheWindowTellsTheDesktopNothing)
{
    const QString a = files.webp(QStringLiteral("a.webp"), 64, 48);
    form1().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form1()));
    reduce({a});
    EXPECT_TRUE(platform.notifications.isEmpty());
    EXPECT_TRUE(platform.alerts.isEmpty());
    ASSERT_FALSE(platform.launcherProgress.isEmpty());
    EXPECT_EQ(platform.launcherProgress.last(), std::nullopt);
}
} // namespace
