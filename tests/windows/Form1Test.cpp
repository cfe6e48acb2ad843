/*
 * Drives the main window through the shared fixture and a scripted platform that records messages,
 * file-dialog answers and titles, opened URLs, random draws and program ends, then checks what the
 * window shows, stores and reports. Three parameterised suites feed tables through the same
 * window: stored slider texts, gestures on a three-row list, and start-up steps made to fail. Each
 * row type has a PrintTo that prints only its name, so a failing case is named rather than dumped.
 * Tests that arrange settings, the program folder or platform scripts do so before their first
 * form1() call, because the window reads them while it loads.
 */
#include "windows/Form1.h"

#include "core/FileHelpers.h"
#include "core/Vendor.h"
#include "support/AppFixture.h"
#include "support/ListRows.h"
#include "windows/ListView.h"
#include "windows/ProgressBar.h"

#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QUrl>
#include <functional>

namespace {
using Form1Test = AppFixture;

// A start with nothing stored shows no message and the laid-out defaults, and the slider's 50 is
// not written to the settings until the user moves it.
TEST_F(Form1Test, FirstStartShowsTheWindowAsLaidOut)
{
    Form1& window = form1();
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(window.applicationTitle(), QStringLiteral("Velmora"));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.size(), QSize(536, 561));
    EXPECT_EQ(window.Slider1->value(), 50);
    EXPECT_EQ(window.Slider1->minimum(), 1);
    EXPECT_EQ(window.Slider1->maximum(), 100);
    EXPECT_EQ(window.inputList().headerData(0, Qt::Horizontal).toString(),
              QStringLiteral(" WebP File(s)"));
    EXPECT_EQ(window.ListView1->header()->count(), 1);
    EXPECT_EQ(window.ListView1->header()->sectionSize(0), 467);
    EXPECT_EQ(window.ListView1->toolTip(), ListViewToolTip);
    EXPECT_EQ(window.ProgressBar1->text(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("PushButton2"))->text(),
              QStringLiteral("Start Reducing"));
    EXPECT_FALSE(settings().contains(QStringLiteral("Slider1")));
}

// One stored slider case: the raw text saved under "Slider1", the value the slider must then show,
// and whether the load reports it.
struct StoredSlider
{
    const char* name;
    const char* stored;
    int shown;
    bool reported;
};

// gtest calls this to print a parameter, so the case appears by its name only.
void PrintTo(const StoredSlider& row, std::ostream* out)
{
    *out << row.name;
}

class Form1SliderTest : public AppFixture, public ::testing::WithParamInterface<StoredSlider>
{
};

// The text is saved before the window exists, so the load is what reads it; a report must carry
// the location ReportAt builds for Form1.Form_Load.
TEST_P(Form1SliderTest, StoredQualityIsShownOrReportedAtLine132)
{
    settings().saveSetting(QStringLiteral("Slider1"), QString::fromUtf8(GetParam().stored));
    Form1& window = form1();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Slider1->value(), GetParam().shown);
    if (GetParam().reported) {
        ASSERT_EQ(platform.messages.size(), 1);
        EXPECT_TRUE(platform.messages[0].text.contains(ReportAt("Form1.Form_Load", 132)));
    } else {
        EXPECT_TRUE(platform.messages.isEmpty());
    }
}

// The rows bracket the accepted range: "73" shows 73 and "73.5" rounds to 74 without a report,
// while "abc", 0 and 500 (past the maximum of 100) keep the default 50 and give exactly one
// report.
INSTANTIATE_TEST_SUITE_P(Stored, Form1SliderTest,
                         ::testing::Values(StoredSlider{"Number", "73", 73, false},
                                           StoredSlider{"Fraction", "73.5", 74, false},
                                           StoredSlider{"Text", "abc", 50, true},
                                           StoredSlider{"Zero", "0", 50, true},
                                           StoredSlider{"TooHigh", "500", 50, true}),
                         CaseName());

TEST_F(Form1Test, CorruptSettingsFileStillStarts)
{
    QFile corrupt(settingsFile);
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // The explicit length of 40 keeps the embedded NUL bytes in the file; a write that stops at
    // the first NUL would leave the damage incomplete.
    corrupt.write("\x01\xff[Velmora\nSlider1=\"unterminated\n=\n[[[\n\0\0garbage", 40);
    corrupt.close();
    Form1& window = form1();
    EXPECT_TRUE(window.isVisible());
    // The damaged value is not read as a number: the default shows.
    EXPECT_EQ(window.Slider1->value(), 50);
    // The damaged file is read as far as it goes and written afresh; nothing is reported.
    EXPECT_EQ(messageTexts(), QStringList());
    // Calling the click handler directly stores the value, showing the damaged file can be written
    // over without any report.
    window.Slider1->setValue(61);
    window.Slider1_Click();
    EXPECT_EQ(messageTexts(), QStringList());
    // A new SettingsStore on the same file reads the value back, so the check goes through the
    // file rather than through the window's own store.
    EXPECT_EQ(SettingsStore(settingsFile).getSetting(QStringLiteral("Slider1")),
              QStringLiteral("61"));
}

TEST_F(Form1Test, ClickingTheSliderStoresItsValue)
{
    Form1& window = form1();
    window.Slider1->setValue(73);
    // A click one pixel right of the centre may move the slider, so the stored value is compared
    // with whatever the slider then holds rather than with 73.
    QTest::mouseClick(window.Slider1, Qt::LeftButton, {},
                      window.Slider1->rect().center() + QPoint(1, 0));
    EXPECT_EQ(settings().getSetting(QStringLiteral("Slider1")),
              QString::number(window.Slider1->value()));

    window.Slider1->setFocus();
    // End takes the slider to its maximum, and a keyboard change is stored just as a click is.
    QTest::keyClick(window.Slider1, Qt::Key_End);
    EXPECT_EQ(settings().getSetting(QStringLiteral("Slider1")), QStringLiteral("100"));
}

// A gesture on the list of rows A, B, C, and the rows it leaves.
struct RemovalGesture
{
    const char* name;
    // Receives the window and a function that maps a row counted from 1 to that row's centre in
    // the viewport.
    std::function<void(Form1&, const std::function<QPoint(int)>&)> gesture;
    // The first letters of the file names left, top to bottom; an empty string means every row
    // went.
    const char* left;
};

void PrintTo(const RemovalGesture& row, std::ostream* out)
{
    *out << row.name;
}

class Form1RemovalTest : public AppFixture, public ::testing::WithParamInterface<RemovalGesture>
{
};

// Delete and a double-click remove the highlighted row and nothing else: a row that shows only
// the focus frame, a double-click with another button or below the rows removes nothing. After
// a removal the row that took its place (or the new last row) is highlighted, so Delete goes on.
TEST_P(Form1RemovalTest, OnlyTheHighlightedRowIsRemoved)
{
    Form1& window = form1();
    InputList& list = window.inputList();
    for (const char* path : {"/p/A.webp", "/p/B.webp", "/p/C.webp"})
        list.add(QString::fromUtf8(path));
    // Rows are counted from 1, as textAt counts them, so one is subtracted for the model index.
    const auto rowCentre = [&](int row) {
        return window.ListView1->visualRect(list.index(row - 1)).center();
    };
    GetParam().gesture(window, rowCentre);
    QString left;
    for (int i = 1; i <= list.count(); ++i)
        left += FileNameFromPath(list.textAt(i)).left(1);
    EXPECT_EQ(left, QString::fromUtf8(GetParam().left));
    EXPECT_TRUE(platform.messages.isEmpty());
}

// The key goes to the list widget itself, while the mouse gestures act on its viewport.
const auto kDelete = [](Form1& w) { QTest::keyClick(w.ListView1, Qt::Key_Delete); };

INSTANTIATE_TEST_SUITE_P(
    Gestures, Form1RemovalTest,
    ::testing::Values(
        RemovalGesture{"DeleteOnAClickedRow",
                       [](Form1& w, const auto& at) {
                           // Clicking B highlights it, and Delete removes B alone.
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(2));
                           kDelete(w);
                       },
                       "AC"},
        RemovalGesture{"DeleteTwiceRemovesTheRowThatMovedUp",
                       [](Form1& w, const auto& at) {
                           // After B goes, C moves up and is highlighted, so the second Delete
                           // removes C and leaves "A".
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(2));
                           kDelete(w);
                           kDelete(w);
                       },
                       "A"},
        RemovalGesture{"DeleteTwiceFromTheLastRowGoesUp",
                       [](Form1& w, const auto& at) {
                           // Removing C makes B the new last row and highlights it, so the second
                           // Delete removes B.
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(3));
                           kDelete(w);
                           kDelete(w);
                       },
                       "A"},
        RemovalGesture{"DeleteAfterADoubleClickRemovesTheNextRow",
                       [](Form1& w, const auto& at) {
                           // The double-click itself removes A and highlights B in its place,
                           // which Delete then removes, leaving "C".
                           QTest::mouseDClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(1));
                           kDelete(w);
                       },
                       "C"},
        RemovalGesture{"DeleteUntilTheListIsEmpty",
                       [](Form1& w, const auto& at) {
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(1));
                           // Four Deletes on three rows: the last lands on an empty list and must
                           // neither remove nor report anything.
                           for (int i = 0; i < 4; ++i)
                               kDelete(w);
                       },
                       ""},
        RemovalGesture{"DeleteAfterTabIntoTheList",
                       [](Form1& w, const auto&) {
                           w.PushButton2->setFocus();
                           // Tabbing in gives the list focus but highlights no row, so Delete
                           // removes nothing.
                           w.ListView1->setFocus(Qt::TabFocusReason);
                           kDelete(w);
                       },
                       "ABC"},
        RemovalGesture{"DeleteAfterCtrlClickUnselected",
                       [](Form1& w, const auto& at) {
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(2));
                           // Ctrl-clicking the highlighted row unselects it and leaves only the
                           // focus frame, which Delete ignores.
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton,
                                             Qt::ControlModifier, at(2));
                           kDelete(w);
                       },
                       "ABC"},
        RemovalGesture{"LeftDoubleClickOnARow",
                       [](Form1& w, const auto& at) {
                           // A left double-click alone removes the row under it, here C.
                           QTest::mouseDClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(3));
                       },
                       "AB"},
        RemovalGesture{"RightDoubleClick",
                       [](Form1& w, const auto& at) {
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(2));
                           // Even with B highlighted, a right double-click removes nothing.
                           QTest::mouseDClick(w.ListView1->viewport(), Qt::RightButton, {}, at(2));
                       },
                       "ABC"},
        RemovalGesture{"MiddleDoubleClick",
                       [](Form1& w, const auto& at) {
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(2));
                           QTest::mouseDClick(w.ListView1->viewport(), Qt::MiddleButton, {}, at(2));
                       },
                       "ABC"},
        RemovalGesture{"DoubleClickBelowTheRows",
                       [](Form1& w, const auto& at) {
                           QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, at(2));
                           const QRect area = w.ListView1->viewport()->rect();
                           // Four pixels above the viewport's bottom lies below the third row, so
                           // this double-click hits no row.
                           QTest::mouseDClick(w.ListView1->viewport(), Qt::LeftButton, {},
                                              QPoint(area.center().x(), area.bottom() - 4));
                       },
                       "ABC"}),
    CaseName());

TEST_F(Form1Test, DeleteDoubleClickAndClearRefuseWhileBusy)
{
    Form1& window = form1();
    InputList& list = window.inputList();
    for (const char* path : {"/p/a.webp", "/p/b.webp"})
        list.add(QString::fromUtf8(path));
    QWidget* viewport = window.ListView1->viewport();
    const QPoint first = window.ListView1->visualRect(list.index(0)).center();

    // While the hourglass shows, Delete, a double-click and PushButton7 all leave both rows in
    // place.
    window.setMousePointer(MousePointer::Hourglass);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, first);
    QTest::keyClick(window.ListView1, Qt::Key_Delete);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, first);
    click(window.PushButton7);
    EXPECT_EQ(list.count(), 2);

    window.setMousePointer(MousePointer::Default);
    // Once the pointer is back to default, PushButton7 empties the list.
    click(window.PushButton7);
    EXPECT_EQ(list.count(), 0);
    // Delete and PushButton7 on an already empty list do nothing and report nothing.
    QTest::keyClick(window.ListView1, Qt::Key_Delete);
    click(window.PushButton7);
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(Form1Test, AddFilesDialogAddsWhatWasPicked)
{
    Form1& window = form1();
    InputList& list = window.inputList();
    // One answer is used per click of PushButton1: a cancel adds nothing, several files are
    // appended in the dialog's order, and a file picked again is added again.
    platform.fileDialogAnswers = {
        {},                                                        // cancelled
        {QStringLiteral("/in/only one.webp")},                     // one file
        {QStringLiteral("/in/b.webp"), QStringLiteral("/in/a.webp"),
         QStringLiteral("/in/zoë \"q\".webp")},                    // several, dialog's order
        {QStringLiteral("/r1.webp"), QStringLiteral("/r2.webp")},  // the root folder
        {QStringLiteral("/in/only one.webp")},                     // picked again
    };
    for (int i = 0; i < 5; ++i)
        click(window.PushButton1);

    const QStringList expected{QStringLiteral("/in/only one.webp"), QStringLiteral("/in/b.webp"),
                               QStringLiteral("/in/a.webp"), QStringLiteral("/in/zoë \"q\".webp"),
                               QStringLiteral("/r1.webp"), QStringLiteral("/r2.webp"),
                               QStringLiteral("/in/only one.webp")};
    ASSERT_EQ(list.count(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(list.textAt(i + 1), expected[i]);
    EXPECT_TRUE(platform.messages.isEmpty());
    // The title and filter are taken from the first dialog call.
    EXPECT_EQ(platform.fileDialogTitles.value(0),
              QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"));
    EXPECT_EQ(platform.fileDialogFilters.value(0), QStringLiteral("All WebP Files (*.webp)"));
}

// The folder, each name and a NUL after each, and a final NUL: "/in" and 299 names of 99
// characters and one of 94 make exactly 30000 characters; one more character is too many.
QStringList SelectionOf(int lastNameLength)
{
    QStringList paths;
    // Each of these 299 names is 94 letters and ".webp", 99 characters; the folder plus its NUL is
    // 4, these names with their NULs 29900, and a last name of 94 plus its NUL and the final NUL
    // add 96, giving 30000.
    for (int i = 0; i < 299; ++i)
        paths.append(QStringLiteral("/in/") + QString(94, QLatin1Char('p')) +
                     QStringLiteral(".webp"));
    // The last name is lastNameLength characters long, so 94 gives 30000 in all and 95 gives
    // 30001.
    paths.append(QStringLiteral("/in/") + QString(lastNameLength - 5, QLatin1Char('q')) +
                 QStringLiteral(".webp"));
    return paths;
}

TEST_F(Form1Test, SelectionBeyondTheNameBufferAddsNothingAndSaysSo)
{
    Form1& window = form1();
    // The first click gets the selection one character over the limit, the second the one exactly
    // at it.
    platform.fileDialogAnswers = {SelectionOf(95), SelectionOf(94)};
    click(window.PushButton1); // 30001 characters
    EXPECT_EQ(window.inputList().count(), 0);
    ASSERT_EQ(platform.messages.size(), 1);
    // The message uses bare "\r" breaks, shows no icon, and the list stays empty.
    EXPECT_EQ(platform.messages[0].text,
              QStringLiteral("You've selected too many files to add.\r\rPlease try adding via "
                             "the \"Add All\" button."));
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(platform.messages[0].icon, MessageIcon::None);

    click(window.PushButton1); // 30000 characters
    // At exactly the limit all 300 paths are added, and no second message follows.
    EXPECT_EQ(window.inputList().count(), 300);
    EXPECT_EQ(platform.messages.size(), 1);
}

// Starting with an empty list shows one OK message and nothing else: no results window, no busy
// state or hourglass, no temporary files.
TEST_F(Form1Test, StartWithAnEmptyListOnlySaysSo)
{
    Form1& window = form1();
    click(window.PushButton2);
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("No files added.")});
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(platform.messages[0].icon, MessageIcon::None);
    EXPECT_EQ(platform.messages[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(window.form2(), nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isReducing());
    EXPECT_NE(window.mousePointer(), MousePointer::Hourglass);
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(Form1Test, HandOverButtonsNormalElsewhereAndNeverOverTheHourglass)
{
    Form1& window = form1();
    // Over a button the pointer is the custom bitmap loaded from the program folder; over the list
    // it returns to the default.
    QTest::mouseMove(window.PushButton2);
    EXPECT_EQ(window.mousePointer(), MousePointer::Custom);
    EXPECT_EQ(window.cursor().shape(), Qt::BitmapCursor); // the project's hand image
    QTest::mouseMove(window.ListView1->viewport());
    EXPECT_EQ(window.mousePointer(), MousePointer::Default);

    // While the hourglass shows, moving over a button does not replace it.
    window.setMousePointer(MousePointer::Hourglass);
    QTest::mouseMove(window.PushButton1);
    EXPECT_EQ(window.mousePointer(), MousePointer::Hourglass);
    EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
}

TEST_F(Form1Test, WithoutTheProgramFilesThePointerFallsBackAndNothingIsReported)
{
    // An empty temporary folder as the program folder means the cursor file and style sheet are
    // absent: the pointer falls back to the system hand, the style sheet stays empty, and nothing
    // is reported.
    programFolder = files.path();
    Form1& window = form1();
    EXPECT_TRUE(platform.messages.isEmpty());
    QTest::mouseMove(window.PushButton2);
    EXPECT_EQ(window.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(window.styleSheet().isEmpty());
}

// A link whose target has gone counts as a missing file: nothing is reported, and a sample that
// went after it was recorded is not added.
TEST_F(Form1Test, DanglingLinksAmongTheProgramFilesCountAsMissing)
{
    programFolder = files.path();
    // The cursor name is a link to a target that does not exist, so loading it must treat it as
    // missing.
    ASSERT_TRUE(QFile::link(files.file(QStringLiteral("gone.cur")),
                            files.file(QStringLiteral("HAND-M.CUR"))));
    const QString kept = files.write(QStringLiteral("Samples/b.webp"), "b");
    const QString going = files.write(QStringLiteral("Samples/a.webp"), "a");
    Form1& window = form1();
    // The sample is replaced by a dangling link only after the window has loaded, so only the
    // later PushButton8 run meets it.
    ASSERT_TRUE(QFile::remove(going));
    ASSERT_TRUE(QFile::link(files.file(QStringLiteral("gone.webp")), going));
    EXPECT_TRUE(platform.messages.isEmpty()) << messageTexts().join(QLatin1Char('|'));
    QTest::mouseMove(window.PushButton2);
    EXPECT_EQ(window.cursor().shape(), Qt::PointingHandCursor);
    click(window.PushButton8);
    EXPECT_EQ(ListRows(window.inputList()), QStringList{kept});
    // Exactly one message follows the PushButton8 click; its wording is not checked here.
    ASSERT_EQ(platform.messages.size(), 1);
}

struct LoadFailure
{
    const char* name;
    // Receives the platform, the fixture's program folder and its temporary tree by reference, to
    // change them before the window loads.
    std::function<void(ScriptedPlatform&, QString& programFolder, TempTree& files)> arrange;
    QList<int> lines;     // the report lines of Form_Load, in order
    // When true, the row expects exactly one opened URL, the vendor home page.
    bool visited = false; // the home page was opened
};

void PrintTo(const LoadFailure& row, std::ostream* out)
{
    *out << row.name;
}

class Form1LoadTest : public AppFixture, public ::testing::WithParamInterface<LoadFailure>
{
};

// Each failing step of the start is reported at its own line, and the window still shows; one
// start in a hundred visits the home page.
TEST_P(Form1LoadTest, FailingStepIsReportedAtItsLine)
{
    // The arrangement runs before form1(), so its scripts and files are in place when the load
    // starts.
    GetParam().arrange(platform, programFolder, files);
    Form1& window = form1();
    EXPECT_TRUE(window.isVisible());
    QList<int> lines;
    for (const auto& message : platform.messages) {
        // Each message is matched against the Form_Load report format; one that does not match
        // records -1, so it still shows up in the comparison.
        static const QRegularExpression report(
            QStringLiteral("\r\nin Ostrevan2021/08/31\\.Form1\\.Form_Load at line (\\d+)\r\r"));
        const QRegularExpressionMatch match = report.match(message.text);
        lines.append(match.hasMatch() ? match.captured(1).toInt() : -1);
    }
    EXPECT_EQ(lines, GetParam().lines);
    // No row may open a URL unless it expects the home page.
    EXPECT_EQ(platform.openedUrls,
              GetParam().visited ? QList<QUrl>{QUrl(Vendor::HomePage)} : QList<QUrl>{});
}

// scriptedRandom sets the next draw and failRandomize or failRnd make the first such call fail;
// each failing row expects exactly one report, and no row but the 0.0612 one opens the home page.
INSTANTIATE_TEST_SUITE_P(
    Steps, Form1LoadTest,
    ::testing::Values(
        LoadFailure{"NothingFails", [](ScriptedPlatform&, QString&, TempTree&) {}, {}},
        // n = the whole part of (r x 100) + 1: 0.0612 gives 7, 0.0712 gives 8.
        LoadFailure{"OneStartInAHundredVisitsTheHomePage",
                    [](ScriptedPlatform& p, QString&, TempTree&) { p.scriptedRandom = {0.0612}; },
                    {},
                    true},
        LoadFailure{"OtherStartsVisitNothing",
                    [](ScriptedPlatform& p, QString&, TempTree&) { p.scriptedRandom = {0.0712}; },
                    {}},
        LoadFailure{"DamagedPointerFile",
                    [](ScriptedPlatform&, QString& folder, TempTree& files) {
                        // A cursor file with text content is damaged rather than missing, so
                        // unlike the missing file it is reported.
                        folder = files.path();
                        files.write(QStringLiteral("HAND-M.CUR"), "not a cursor");
                    },
                    {108}},
        LoadFailure{"FirstRandomizeFails",
                    [](ScriptedPlatform& p, QString&, TempTree&) { p.failRandomize = 1; },
                    {110}},
        LoadFailure{"FirstDrawFails",
                    [](ScriptedPlatform& p, QString&, TempTree&) { p.failRnd = 1; },
                    {110}}),
    CaseName());

// Closing the main window ends the program exactly once, as counted by the platform.
TEST_F(Form1Test, ClosingTheMainWindowEndsTheProgram)
{
    Form1& window = form1();
    window.close();
    EXPECT_EQ(platform.programEnds, 1);
}
} // namespace
