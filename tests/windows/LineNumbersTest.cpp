/*
 * Checks that each failing step of the main window's folder button and of the results window's
 * save button shows its own report, and that the handler then goes on or stops as expected. The
 * scripted platform records every message box, and shown() turns that record into a list of
 * integers. Each entry is either a report's number for the named handler or a marker for one of
 * the two plain messages. SaveLineTest runs each SaveFailure row the same way: it adds and reduces
 * one file, lets the row break one step, clicks save and compares the list.
 */
#include "windows/Form1.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "windows/Form2.h"
#include "support/AppFixture.h"
#include "support/ListRows.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <functional>

// Each failing step of the folder button and of saving is reported with its own line, and the
// handler goes on with the next step.
namespace {
// What the message boxes showed: a report's line, or one of the plain messages.
constexpr int DoneShown = 0;
// Both markers stay clear of the report numbers, all of which in these tables are well above 1.
constexpr int FolderMissingShown = 1;

class LineNumbersTest : public AppFixture
{
protected:
    // The report lines of the given handler and the plain messages, in the order shown.
    QList<int> shown(const char* handler) const
    {
        // Every message gives exactly one entry, and text that is neither plain message nor a
        // report of this handler gives -1, so an unexpected message still shows up as a mismatch.
        QList<int> lines;
        for (const auto& message : platform.messages) {
            if (message.text == SaveDone) {
                lines.append(DoneShown);
            } else if (message.text == FolderDoesNotExist) {
                lines.append(FolderMissingShown);
            } else {
                // The report text must carry the fixed prefix, the handler name, " at line ", the
                // digits and two carriage returns; the dots inside the handler name are not
                // escaped and match any character.
                const QRegularExpression report(QStringLiteral("\r\nin Ostrevan2021/08/31\\.") +
                                                QLatin1String(handler) +
                                                QStringLiteral(" at line (\\d+)\r\r"));
                const QRegularExpressionMatch match = report.match(message.text);
                lines.append(match.hasMatch() ? match.captured(1).toInt() : -1);
            }
        }
        return lines;
    }
};

// The folder browser throws, so the handler shows its report and stops: nothing is listed and no
// LastFolder is stored.
TEST_F(LineNumbersTest, FolderButtonWhoseBrowserFailsStopsAfterReportingLine106)
{
    files.write(QStringLiteral("pics/a.webp"), "x");
    Form1& window = form1();
    platform.folderAnswers = {files.file(QStringLiteral("pics"))};
    platform.onBrowse = [] { throw Failure(QStringLiteral("Out of memory")); };
    click(window.PushButton3);
    EXPECT_EQ(shown("Form1.PushButton3_Click"), QList<int>{106});
    EXPECT_EQ(window.inputList().count(), 0);
    EXPECT_FALSE(settings().contains(QStringLiteral("LastFolder")));
}

TEST_F(LineNumbersTest, FolderButtonWithAnUnwritableStoreReportsEachWriteAndStillScans)
{
    // The settings file is placed under a plain file, so each settings write fails; each failure
    // shows its own report, yet the scan still lists the file and the pointer returns to Default.
    settingsFile = files.write(QStringLiteral("not-a-folder")) + QStringLiteral("/Velmora.ini");
    const QString a = files.write(QStringLiteral("pics/a.webp"), "x");
    Form1& window = form1();
    // Drops the messages from creating the window, so only those caused by the click are compared.
    platform.messages.clear();
    platform.folderAnswers = {files.file(QStringLiteral("pics"))};
    click(window.PushButton3);
    EXPECT_EQ(shown("Form1.PushButton3_Click"), (QList<int>{104, 334}));
    EXPECT_EQ(ListRows(window.inputList()), QStringList{a});
    EXPECT_EQ(window.mousePointer(), MousePointer::Default);
}

struct SaveFailure
{
    const char* name;
    bool dotless;  // the run's file has a name without a dot
    // Runs after reducing and before the save click, to break exactly one step.
    std::function<void(ScriptedPlatform&, Form2&)> arrange;
    // The expected result of shown() for this row.
    QList<int> shown;
};

void PrintTo(const SaveFailure& row, std::ostream* out)
{
    *out << row.name;
}

class SaveLineTest : public LineNumbersTest, public ::testing::WithParamInterface<SaveFailure>
{
};

TEST_P(SaveLineTest, IsReportedAtItsStep)
{
    const QString file = files.webp(GetParam().dotless ? QStringLiteral("in/picture")
                                                       : QStringLiteral("in/a.webp"));
    const QString out = files.mkdir(QStringLiteral("out"));
    // The output folder is stored with a trailing separator before form1() is called.
    settings().saveSetting(QStringLiteral("Output Folder"), out + QLatin1Char('/'));
    Form1& main = form1();
    // The queued dialog answer adds the file, and the second click starts reducing, which opens
    // the results window.
    platform.fileDialogAnswers.push_back({file});
    click(main.PushButton1);
    click(main.PushButton2);
    Form2* results = form2();
    ASSERT_NE(results, nullptr);
    // Exactly one working file, so each failing step appears once in the list.
    ASSERT_EQ(results->mColFiles.size(), 1);
    // Clears the messages from adding and reducing, leaving only those of the save.
    platform.messages.clear();
    GetParam().arrange(platform, *results);
    click(results->PushButton6);
    EXPECT_EQ(shown("Form2.PushButton6_Click"), GetParam().shown);
}

// Makes the message box throw when it would show the given text; the expected lists show that such
// a message is still recorded first, followed by the handler's report.
const auto failOn = [](ScriptedPlatform& platform, const QString& text) {
    platform.onMessage = [text](const ScriptedPlatform::Message& message) {
        if (message.text == text)
            throw Failure(QStringLiteral("Out of memory"));
    };
};

// With a name without a dot, the keep-names choice gives 132 in place of 130; removing the working
// copy leaves only 136 before the done message.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveLineTest,
    ::testing::Values(
        SaveFailure{"NameWithoutADot", true, [](ScriptedPlatform&, Form2&) {},
                    {130, 136, DoneShown}},
        SaveFailure{"NameWithoutADotKeepingNames", true,
                    [](ScriptedPlatform&, Form2& w) { w.Option4->setChecked(true); },
                    {132, 136, DoneShown}},
        SaveFailure{"WorkingCopyGone", false,
                    [](ScriptedPlatform&, Form2& w) { RemoveFile(w.mColFiles.value(0)); },
                    {136, DoneShown}},
        SaveFailure{"DoneCannotBeShown", false,
                    [](ScriptedPlatform& p, Form2&) { failOn(p, SaveDone); },
                    {DoneShown, 140}},
        SaveFailure{"FolderMessageCannotBeShown", false,
                    [](ScriptedPlatform& p, Form2& w) {
                        // A folder that does not exist makes save show the plain message, whose
                        // box then throws.
                        w.Text1->setText(QStringLiteral("/no/such/folder/"));
                        failOn(p, FolderDoesNotExist);
                    },
                    {FolderMissingShown, 142}}),
    CaseName());
} // namespace
