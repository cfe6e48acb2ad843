#include "core/DesktopBus.h"
#include "core/FileHelpers.h"
#include "filelist/InputList.h"
#include "reduce/FileSize.h"
#include "results/Saving.h"
#include "support/AppFixture.h"
#include "support/DesktopEntry.h"
#include "support/ListRows.h"
#include "support/PrivateBus.h"
#include "support/Translation.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"
#include "windows/CompareWindow.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/ListView.h"
#include "windows/ProgressBar.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>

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
    Form2& reduce(const QStringList& paths) { return reduceFiles(paths); }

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

INSTANTIATE_TEST_SUITE_P(Values, ConverterSettingTest,
                         ::testing::Values(ConverterSetting{"ImageMagick", "imagemagick", true},
                                           ConverterSetting{"Unset", nullptr, false},
                                           ConverterSetting{"Builtin", "builtin", false},
                                           ConverterSetting{"Unknown", "ImageMagick", false}),
                         [](const ::testing::TestParamInfo<ConverterSetting>& row) {
                             return std::string(row.param.name);
                         });

// "Smallest file that looks the same": unchecked at first, stored when checked and restored at the
// next start; with it, the slider's tool tip speaks of the lowest quality, and a run gives the
// file the lowest quality that keeps the look, which its row's tool tip names with the score.
TEST_F(ResultsTest, SameLookIsStoredAndChoosesEachFilesQuality)
{
    Form1& first = form1();
    EXPECT_FALSE(first.Check1->isChecked());
    EXPECT_EQ(first.lookTarget(), 0);
    // On its box, as a person clicks it.
    const auto tick = [this](QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    };
    tick(first.Check1);
    EXPECT_EQ(settings().getSetting(SameLookKey), QStringLiteral("1"));
    restart();

    Form1& main = form1();
    ASSERT_TRUE(main.Check1->isChecked());
    main.Slider1->setValue(20);
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("Lowest quality allowed: 20"));
    // A grainy photo kept losslessly, so that a lossy copy that looks the same is far smaller:
    // colours that change slowly, the grain in the lightness.
    const QString source = files.file(QStringLiteral("photo.webp"));
    ASSERT_TRUE(RunConvert({QStringLiteral("-seed"),
                            QStringLiteral("1"),
                            QStringLiteral("-size"),
                            QStringLiteral("160x120"),
                            QStringLiteral("plasma:fractal"),
                            QStringLiteral("-blur"),
                            QStringLiteral("0x12"),
                            QStringLiteral("("),
                            QStringLiteral("-size"),
                            QStringLiteral("160x120"),
                            QStringLiteral("plasma:fractal"),
                            QStringLiteral("-colorspace"),
                            QStringLiteral("gray"),
                            QStringLiteral("-blur"),
                            QStringLiteral("0x1"),
                            QStringLiteral("-attenuate"),
                            QStringLiteral("0.3"),
                            QStringLiteral("+noise"),
                            QStringLiteral("Gaussian"),
                            QStringLiteral(")"),
                            QStringLiteral("-compose"),
                            QStringLiteral("luminize"),
                            QStringLiteral("-composite"),
                            QStringLiteral("-define"),
                            QStringLiteral("webp:lossless=true"),
                            source}));
    Form2& results = reduce({source});
    ASSERT_EQ(results.rows().rowCount(), 1);
    const QString tip = results.rows().index(0, 2).data(Qt::ToolTipRole).toString();
    const QRegularExpression said(QStringLiteral(
        "^Quality used: (\\d+), chosen for the same look \\(score (0\\.99\\d\\d|1\\.0000)\\)$"));
    const QRegularExpressionMatch match = said.match(tip);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(tip);
    EXPECT_GE(match.captured(1).toInt(), 20);
    EXPECT_LT(FileSize2(results.mColFiles[0]), FileSize2(source));
    const std::optional<double> score =
        PictureSimilarity(DecodeWebpFile(source), DecodeWebpFile(results.mColFiles[0]));
    ASSERT_TRUE(score);
    EXPECT_GE(*score, 0.99);
    EXPECT_EQ(results.rows().quality(0), match.captured(1).toInt());
    // The compare window's header says it too.
    results.openCompare(0);
    ASSERT_NE(results.compareWindow(), nullptr);
    EXPECT_EQ(results.compareWindow()->quality->text(),
              QStringLiteral("Quality used: %1, chosen for the same look").arg(match.captured(1)));
    results.compareWindow()->close();

    click(results.PushButton8);
    tick(main.Check1);
    EXPECT_EQ(settings().getSetting(SameLookKey), QStringLiteral("0"));
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("20"));
}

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
    const auto at = [&](int row) {
        return main.ListView1->visualRect(list.index(row - 1)).center();
    };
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
    const QStringList started =
        QString::fromUtf8(contents(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(started.filter(QStringLiteral("sleeper ")).size(), 1)
        << started.join(QLatin1Char(','));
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

// A run stopped before it reached a source still protects it: a.webp's result is not saved over
// a-reduced.webp, a source of the same run that was never converted.
TEST_F(StopRunTest, AStoppedRunProtectsTheSourcesItNeverReached)
{
    platform.answers = {MessageAnswer::Yes};
    const QString a = files.write(QStringLiteral("a.webp"), "0.01\n");
    const QString c = files.write(QStringLiteral("c.webp"), "30\n");
    const QString aReduced = files.write(QStringLiteral("a-reduced.webp"), "0.02\n");
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (logged().filter(QStringLiteral("sleeper 30 ")).isEmpty())
            return;
        poll.stop();
        QTest::keyClick(form1().ListView1, Qt::Key_Escape);
    });
    poll.start();
    Form2& results = reduce({a, c, aReduced});
    ASSERT_FALSE(poll.isActive());
    ASSERT_EQ(results.rows().rowCount(), 3);
    EXPECT_EQ(rowText(results, 2, 2), FailToReduce);

    platform.messages.clear();
    typeFolder(results, files.path());
    click(results.PushButton6);
    EXPECT_EQ(contents(aReduced), QByteArray("0.02\n"));
    // The two rows that were never converted have no working copy to save: those are errors.
    ASSERT_EQ(platform.messages.size(), 3) << qPrintable(messageTexts().join(QLatin1Char('|')));
    EXPECT_EQ(platform.messages[2].text, QStringLiteral("0 files saved; 1 not saved because it "
                                                        "would replace another source of this "
                                                        "run."));
    EXPECT_TRUE(results.rows()
                    .data(results.rows().index(0, 2), Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral("\nNot saved: it would replace another source of "
                                             "this run.")));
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
// notification on the session bus that counts the files reduced, kept and failed apart and the
// bytes saved, in the run's translated words and with the icon that the desktop entry names;
// the results window asks for attention. The launcher entry follows the run and is cleared at
// its end either way.
struct NotificationCase
{
    const char* name;
    bool kept;
    bool failed;
    // A translation of the texts into German is installed for the run.
    bool german;
    const char* body; // %1 stands for the bytes saved
};

void PrintTo(const NotificationCase& row, std::ostream* out)
{
    *out << row.name;
}

class NotificationTest : public ResultsTest, public ::testing::WithParamInterface<NotificationCase>
{
};

TEST_P(NotificationTest, RunEndingWhileTheUserIsElsewhereIsToldOnTheBus)
{
    const NotificationCase& c = GetParam();
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon (package dbus-daemon) did not start";
    DesktopListener desktop(bus.connect(QStringLiteral("desktop")), true);
    DesktopBus program(bus.connect(QStringLiteral("program")));
    platform.desktop = &program;

    QTranslator translator;
    if (c.german) {
        if (!HasLrelease())
            GTEST_SKIP() << "lrelease (qt6-l10n-tools) is not installed";
        const QString qm = files.file(QStringLiteral("velmora_de.qm"));
        ASSERT_TRUE(CompileTranslation(
            qm,
            TsFile("de", TsMessage("Form1", "Reducing finished", "Verkleinern beendet") +
                             TsMessage("Form1", "%1 reduced, %2 kept, %3 failed, %4 bytes saved",
                                       "%1 verkleinert, %2 behalten, %3 fehlgeschlagen, "
                                       "%4 Bytes gespart"))));
        ASSERT_TRUE(translator.load(qm));
        QCoreApplication::installTranslator(&translator);
    }
    QStringList paths{files.webp(QStringLiteral("a.webp"), 160, 120),
                      files.webp(QStringLiteral("b.webp"), 90, 60)};
    // One pixel in a lossless picture: no reduction is smaller, so the original is kept.
    if (c.kept)
        paths.insert(1, files.write(QStringLiteral("tiny.webp"), TinyWebp()));
    if (c.failed)
        paths.insert(1, files.write(QStringLiteral("broken.webp"), "junk"));
    form1();
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));

    Form2& results = reduce(paths);
    QCoreApplication::removeTranslator(&translator);
    ASSERT_EQ(results.rows().rowCount(), paths.size());
    // What the two pictures lost, from the files themselves.
    qint64 saved = 0;
    for (int row = 0; row < paths.size(); ++row) {
        if (!paths[row].endsWith(QLatin1String("/a.webp")) &&
            !paths[row].endsWith(QLatin1String("/b.webp")))
            continue;
        ASSERT_NE(results.rows().text(row, 2), FailToReduce) << row;
        saved += QFileInfo(paths[row]).size() - QFileInfo(results.mColFiles[row]).size();
    }
    ASSERT_GT(saved, 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.notifications.isEmpty(); }, 5000));
    ASSERT_EQ(desktop.notifications.size(), 1);
    const DesktopListener::Notification& told = desktop.notifications.first();
    EXPECT_EQ(told.summary, c.german ? QStringLiteral("Verkleinern beendet")
                                     : QStringLiteral("Reducing finished"));
    EXPECT_EQ(told.body, QString::fromUtf8(c.body).arg(QLocale().toString(saved)));
    // The icon is the one the desktop entry names and the build installs into the icon theme.
    const QString icon = DesktopEntryValue(QStringLiteral("Icon"));
    EXPECT_EQ(told.appIcon, icon);
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(VELMORA_BUILD_DIR "/icons/hicolor/48x48/apps/") +
                                  icon + QStringLiteral(".png")))
        << qPrintable(icon);
    EXPECT_EQ(told.hints.value(QStringLiteral("desktop-entry")).toString(), DesktopId);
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

INSTANTIATE_TEST_SUITE_P(
    Runs, NotificationTest,
    ::testing::Values(
        NotificationCase{"AllReduced", false, false, false, "2 reduced, 0 kept, %1 bytes saved"},
        NotificationCase{"SomeKept", true, false, false, "2 reduced, 1 kept, %1 bytes saved"},
        NotificationCase{"SomeFailed", true, true, false,
                         "2 reduced, 1 kept, 1 failed, %1 bytes saved"},
        NotificationCase{"SomeFailedInGerman", true, true, true,
                         "2 verkleinert, 1 behalten, 1 fehlgeschlagen, %1 Bytes gespart"}),
    CaseName());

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

namespace {
// A later start hands paths over while the results show: the results window comes to the
// front, the results and their save stay as the run left them, and the paths join the list,
// in the order they came and as a drop adds them, once the user goes "< Back".
TEST_F(ResultsTest, PathsHandedOverDuringTheResultsWaitForBack)
{
    const QString a = files.write(QStringLiteral("in/a.webp"), TinyWebp());
    const QString b = files.write(QStringLiteral("in/b.webp"), TinyWebp());
    const QString later = files.write(QStringLiteral("later.webp"), TinyWebp());
    const QString folder = files.mkdir(QStringLiteral("folder"));
    const QString inFolder = files.write(QStringLiteral("folder/c.webp"), TinyWebp());
    const QString out = files.mkdir(QStringLiteral("out"));
    platform.env[QStringLiteral("VELMORA_CONVERT")] = QStringLiteral(VELMORA_FAKES_DIR "/copy.sh");
    Form2& results = reduce({a, b});
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));

    form1().addHandedOverPaths({later});
    form1().addHandedOverPaths({});
    form1().addHandedOverPaths({folder});
    EXPECT_TRUE(QTest::qWaitForWindowActive(&results));
    EXPECT_FALSE(form1().isVisible());
    EXPECT_EQ(ListRows(form1().inputList()), (QStringList{a, b}));
    EXPECT_EQ(results.rows().rowCount(), 2);

    typeFolder(results, out);
    click(results.PushButton6);
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(QDir(out).entryList(QDir::Files),
              (QStringList{QStringLiteral("a-reduced.webp"), QStringLiteral("b-reduced.webp")}));

    click(results.PushButton8);
    EXPECT_TRUE(form1().isVisible());
    EXPECT_EQ(ListRows(form1().inputList()), (QStringList{a, b, later, inFolder}));
    // Handed over while the main window shows: added at once.
    form1().addHandedOverPaths({later});
    EXPECT_EQ(form1().inputList().count(), 5);
}

// The rows of one real run, sorted by each column in turn: each file stays with its own row,
// so the compare window, the tool tips and the save follow the row wherever it stands.
class SortTest : public ResultsTest
{
protected:
    // The results rows from the top of the list down.
    static QList<int> shownRows(Form2& window)
    {
        QList<int> rows;
        for (int place = 0; place < window.rows().rowCount(); ++place)
            rows.append(window.rowAtPlace(place));
        return rows;
    }

    static void clickHeader(Form2& window, int column)
    {
        QHeaderView* header = window.ListView1->header();
        const QPoint centre(header->sectionViewportPosition(column) +
                                header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    }
};

TEST_F(SortTest, EachColumnSortsBothWaysAndEveryRowKeepsItsFile)
{
    // Distinct sizes in pixels tell the saved files apart; "p9" is one pixel, which shows its
    // size in bytes and sorts first by bytes but last by the size's text.
    const QStringList names{QStringLiteral("p10.webp"), QStringLiteral("q3.webp"),
                            QStringLiteral("P1.webp"), QStringLiteral("p9.webp"),
                            QStringLiteral("p2.webp")};
    const QStringList pixels{QStringLiteral("300x200"), QString(), QStringLiteral("150x100"),
                             QStringLiteral("1x1"), QStringLiteral("64x48")};
    QStringList paths;
    for (int i = 0; i < names.size(); ++i) {
        const QString relative = QStringLiteral("in/") + names[i];
        if (pixels[i].isEmpty())
            paths << files.write(relative, "junk");
        else if (pixels[i] == QLatin1String("1x1"))
            paths << files.write(relative, TinyWebp());
        else
            paths << files.webp(relative, pixels[i].section(QLatin1Char('x'), 0, 0).toInt(),
                                pixels[i].section(QLatin1Char('x'), 1, 1).toInt());
    }
    Form2& results = reduce(paths);
    ASSERT_EQ(results.rows().rowCount(), 5);
    ASSERT_EQ(results.rows().text(1, 2), FailToReduce);
    EXPECT_EQ(shownRows(results), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(results.ListView1->header()->sortIndicatorSection(), -1);

    // The bytes on disk before and after, the failed row after every size.
    const auto bytesBefore = [&](int row) { return QFileInfo(paths[row]).size(); };
    const auto bytesAfter = [&](int row) {
        return row == 1 ? std::numeric_limits<qint64>::max()
                        : QFileInfo(results.mColFiles[row]).size();
    };
    const auto sortedBy = [](const std::function<qint64(int)>& key) {
        QList<int> rows{0, 1, 2, 3, 4};
        std::stable_sort(rows.begin(), rows.end(), [&](int x, int y) { return key(x) < key(y); });
        return rows;
    };
    const QList<QList<int>> upwards{{2, 4, 3, 0, 1}, sortedBy(bytesBefore), sortedBy(bytesAfter)};
    // Their texts alone ("36 Bytes" before "4 Bytes") would sort the sizes otherwise.
    QList<int> byText{0, 1, 2, 3, 4};
    std::stable_sort(byText.begin(), byText.end(), [&](int x, int y) {
        return results.rows().text(x, 1) < results.rows().text(y, 1);
    });
    ASSERT_NE(byText, upwards[1]);
    for (int column = 0; column < 3; ++column) {
        clickHeader(results, column);
        EXPECT_EQ(results.ListView1->header()->sortIndicatorSection(), column);
        EXPECT_EQ(results.ListView1->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        EXPECT_EQ(shownRows(results), upwards[column]) << column;
        clickHeader(results, column);
        EXPECT_EQ(results.ListView1->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QList<int> downwards = upwards[column];
        std::reverse(downwards.begin(), downwards.end());
        EXPECT_EQ(shownRows(results), downwards) << column;
    }
    EXPECT_TRUE(results.ListView1->header()->isSortIndicatorShown());

    // Sorted by the size after, downwards: the failed row stands first and shows its own reason.
    const QList<int> shown = shownRows(results);
    ASSERT_EQ(shown.first(), 1);
    const QAbstractItemModel* list = results.ListView1->model();
    EXPECT_EQ(list->index(0, 0).data().toString(), paths[1]);
    EXPECT_FALSE(results.rows().detail(1).isEmpty());
    EXPECT_EQ(list->index(0, 2).data(Qt::ToolTipRole).toString(), results.rows().detail(1));
    ASSERT_EQ(shown.last(), 3);
    EXPECT_TRUE(results.rows().isKept(3));
    EXPECT_EQ(list->index(4, 2).data(Qt::ToolTipRole).toString(), results.rows().detail(3));
    EXPECT_FALSE(list->index(3, 2).data(Qt::ToolTipRole).isValid());

    // The compare window opens on the row double-clicked and goes down the list as it shows.
    const QPoint second = results.ListView1->visualRect(list->index(1, 0)).center();
    QTest::mouseDClick(results.ListView1->viewport(), Qt::LeftButton, {}, second);
    CompareWindow* compare = results.compareWindow();
    ASSERT_NE(compare, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == compare; }, 5000));
    EXPECT_EQ(compare->row(), shown[1]);
    EXPECT_EQ(compare->fileName->text(),
              QStringLiteral("%1 (2 of 5)").arg(QFileInfo(paths[shown[1]]).fileName()));
    QTest::keyClick(compare, Qt::Key_PageDown);
    EXPECT_EQ(compare->row(), shown[2]);
    QTest::keyClick(compare, Qt::Key_PageUp);
    QTest::keyClick(compare, Qt::Key_PageUp);
    EXPECT_EQ(compare->row(), 1);
    EXPECT_FALSE(compare->previousButton->isEnabled());
    // Sorted again while it shows: it stays on its file, at the file's new place.
    clickHeader(results, 0);
    EXPECT_EQ(compare->row(), 1);
    EXPECT_EQ(compare->fileName->text(), QStringLiteral("q3.webp (5 of 5)"));
    EXPECT_TRUE(compare->previousButton->isEnabled());
    EXPECT_FALSE(compare->nextButton->isEnabled());
    compare->close();

    // Every file saved under its own name is its own picture; the failed row is reported.
    const QString out = files.mkdir(QStringLiteral("out"));
    typeFolder(results, out);
    click(results.PushButton6);
    ASSERT_EQ(platform.messages.size(), 2) << qPrintable(messageTexts().join(QLatin1Char('|')));
    EXPECT_TRUE(platform.messages[0].text.contains(ReportAt("Form2.PushButton6_Click", 136)));
    EXPECT_EQ(platform.messages[1].text, QStringLiteral("Done."));
    for (int row = 0; row < 5; ++row) {
        const QString saved =
            out + QLatin1Char('/') +
            QString(names[row]).replace(QStringLiteral(".webp"), QStringLiteral("-reduced.webp"));
        if (row == 1)
            EXPECT_FALSE(QFileInfo::exists(saved));
        else
            EXPECT_EQ(ImageSize(saved), pixels[row]) << qPrintable(saved);
    }
}

// Many rows bring a vertical scroll bar; the columns still fit beside it, so no horizontal one
// comes with it. A path column that the user widens past the list still scrolls.
TEST_F(ResultsTest, ManyRowsBringNoHorizontalScrollBar)
{
    form1().resultsWindow();
    Form2& results = *form2();
    for (int i = 0; i < 300; ++i) {
        const int row = results.addRow(
            files.file(QStringLiteral("in/picture %1 of a long series.webp").arg(i)));
        results.setSubItem(row, 1, QStringLiteral("10 KB"));
        results.setSubItem(row, 2, QStringLiteral("4 KB"));
    }
    results.showModeless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&results));
    ListView* list = results.ListView1;
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->isVisible(); }, 2000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_LE(list->header()->length(), list->viewport()->width());

    list->header()->resizeSection(0, list->viewport()->width());
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->horizontalScrollBar()->isVisible(); }, 2000));
    EXPECT_EQ(list->header()->sectionSize(0), list->viewport()->width());
}
} // namespace
