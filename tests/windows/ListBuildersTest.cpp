/*
 * Checks how rows enter and move within the main window's list: the folder button, files and
 * folders dropped from outside, the sample-files button and dragging a row within the list. It
 * also checks the help message. ListBuildersTest sends synthetic drag events straight to the
 * list's viewport and keeps the dropped data alive. The scripted platform answers dialogs from
 * queues in order and records messages, dialog titles, start folders and opened URLs.
 * Zero-interval timers act while a handler's scan runs the event loop, so a test can act in the
 * middle of a scan.
 */
#include "windows/Form1.h"

#include "windows/ListView.h"
#include "filelist/Samples.h"
#include "core/Vendor.h"
#include "support/AppFixture.h"
#include "support/ListRows.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

namespace {
class ListBuildersTest : public AppFixture
{
protected:
    // Drags the data over the list and drops it there, as a file manager would; returns whether
    // the list took the drag.
    bool dragAndDrop(QMimeData* data)
    {
        // The view receives drag events on its viewport, not on the list widget itself.
        QWidget* viewport = form1().ListView1->viewport();
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        // The drop is sent only if both enter and move were accepted, as in a real drag; returning
        // false lets refusal tests check this.
        if (!enter.isAccepted() || !move.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return true;
    }

    // mDropped owns each QMimeData for the fixture's lifetime, since the events only borrow it.
    QMimeData* fileDrop(const QStringList& paths)
    {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        mDropped.emplace_back(data);
        return data;
    }

private:
    std::vector<std::unique_ptr<QMimeData>> mDropped;
};

TEST_F(ListBuildersTest, FolderButtonScansTheChosenTreeAndRemembersTheFolder)
{
    files.write(QStringLiteral("pics/a.webp"), "x");
    files.write(QStringLiteral("pics/sub/b.WEBP"), "x");
    files.write(QStringLiteral("pics/sub/c.png"), "x");
    const QString pics = files.file(QStringLiteral("pics"));
    Form1& window = form1();
    // One answer per click: cancelled (empty), the pics folder, then cancelled again.
    platform.folderAnswers = {QString(), pics, QString()};

    click(window.PushButton3); // cancelled
    EXPECT_EQ(window.inputList().count(), 0);
    EXPECT_EQ(settings().getSetting(QStringLiteral("Extension")), QStringLiteral("webp"));
    EXPECT_FALSE(settings().contains(QStringLiteral("LastFolder")));

    click(window.PushButton3);
    // Only .webp files are taken, in any letter case, from subfolders too: b.WEBP is listed and
    // c.png is not.
    EXPECT_EQ(ListRows(window.inputList()),
              (QStringList{pics + QStringLiteral("/a.webp"), pics + QStringLiteral("/sub/b.WEBP")}));
    EXPECT_EQ(settings().getSetting(QStringLiteral("LastFolder")), pics);
    EXPECT_EQ(window.mousePointer(), MousePointer::Default);

    click(window.PushButton3);
    EXPECT_EQ(platform.folderTitles.value(2), QStringLiteral("Please select folder:"));
    // The third browse starts at the folder stored by the second click; the first two start with
    // no folder.
    EXPECT_EQ(platform.folderInitials, (QStringList{QString(), QString(), pics}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

// While the folder button scans, the window is busy: removal and "Clear List" are refused, but
// a row can still be dragged; afterwards removal works again.
TEST_F(ListBuildersTest, RemovalWaitsForTheScanButDraggingDoesNot)
{
    const QString a = files.write(QStringLiteral("pics/a.webp"), "x");
    Form1& window = form1();
    InputList& list = window.inputList();
    list.add(QStringLiteral("/X.webp"));
    list.add(QStringLiteral("/Y.webp"));
    QWidget* viewport = window.ListView1->viewport();
    // Rows are numbered from 1 here, so row 1 is model index 0.
    const auto at = [&](int row) { return window.ListView1->visualRect(list.index(row - 1)).center(); };
    platform.folderAnswers = {files.file(QStringLiteral("pics"))};
    // tries makes the timer act once, and only when it finds the window busy.
    int tries = 0;
    QTimer during;
    during.setInterval(0);
    // A zero-interval timer fires whenever the event loop runs, which the scan does while busy;
    // without that the handler would never run during the scan.
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!window.isBusy() || tries > 0)
            return;
        ++tries;
        // Click, Delete, double click and Clear List are all refused here; the press, move and
        // release then drag row 1 onto row 2, which is allowed.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at(1));
        QTest::keyClick(window.ListView1, Qt::Key_Delete);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(1));
        click(window.PushButton7);
        QTest::mousePress(viewport, Qt::LeftButton, {}, at(1));
        QTest::mouseMove(viewport, at(2));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(2));
    });
    during.start();
    click(window.PushButton3);
    during.stop();
    // One try proves the timer saw the window busy at least once.
    ASSERT_EQ(tries, 1);
    // X and Y were swapped by the drag, nothing was removed, and the scan appended a.
    EXPECT_EQ(ListRows(list), (QStringList{QStringLiteral("/Y.webp"), QStringLiteral("/X.webp"), a}));

    EXPECT_EQ(window.mousePointer(), MousePointer::Default);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at(1));
    QTest::keyClick(window.ListView1, Qt::Key_Delete);
    EXPECT_EQ(ListRows(list), (QStringList{QStringLiteral("/X.webp"), a}));
}

// A drop does not make the window busy: while a dropped folder is scanned, Delete and "Clear
// List" act at once, and the folder's files arrive after them.
TEST_F(ListBuildersTest, DeleteAndClearActDuringTheScanOfADroppedFolder)
{
    const QString a = files.write(QStringLiteral("pics/a.webp"), "x");
    Form1& window = form1();
    InputList& list = window.inputList();
    list.add(QStringLiteral("/X.webp"));
    list.add(QStringLiteral("/Y.webp"));
    QWidget* viewport = window.ListView1->viewport();
    QStringList afterDelete;
    QStringList afterClear;
    QTimer during;
    during.setInterval(0);
    // Single shot: it acts once, at the first event-loop pass after the drop starts its scan.
    during.setSingleShot(true);
    QObject::connect(&during, &QTimer::timeout, [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          window.ListView1->visualRect(list.index(0)).center());
        QTest::keyClick(window.ListView1, Qt::Key_Delete);
        afterDelete = ListRows(list);
        click(window.PushButton7);
        afterClear = ListRows(list);
    });
    during.start();
    ASSERT_TRUE(dragAndDrop(fileDrop({files.file(QStringLiteral("pics"))})));
    // The timer is no longer active, so it fired during the drop.
    ASSERT_FALSE(during.isActive());
    EXPECT_EQ(afterDelete, QStringList{QStringLiteral("/Y.webp")});
    EXPECT_EQ(afterClear, QStringList());
    // Delete and Clear List had already emptied the list when the scan's result came in, so only a
    // remains.
    EXPECT_EQ(ListRows(list), QStringList{a});
}

TEST_F(ListBuildersTest, DroppedFilesAreAddedAsTheyAreAndFoldersAreScannedForEveryType)
{
    const QString notes = files.write(QStringLiteral("notes.txt"), "x");
    files.write(QStringLiteral("drop/a.webp"), "x");
    files.write(QStringLiteral("drop/README"), "x");
    files.write(QStringLiteral("drop/~temp.webp"), "x");
    files.write(QStringLiteral("drop/.hidden"), "x");
    files.write(QStringLiteral("drop/.git/config"), "x");
    files.write(QStringLiteral("drop/sub/b.png"), "x");
    const QString folder = files.file(QStringLiteral("drop"));
    const QString vanished = files.file(QStringLiteral("gone.webp"));
    // A dropped file's path is taken as it is, doubled separator and all.
    const QString doubled = folder + QStringLiteral("//a.webp");
    Form1& window = form1();
    window.inputList().add(notes);

    ASSERT_TRUE(dragAndDrop(fileDrop({notes, folder, vanished, doubled})));

    // notes appears twice (the duplicate is kept); the folder gives README, a.webp and sub/b.png
    // in that order and leaves out ~temp.webp, .hidden and .git's files; the missing gone.webp is
    // still listed.
    EXPECT_EQ(ListRows(window.inputList()),
              (QStringList{notes, notes, folder + QStringLiteral("/README"),
                           folder + QStringLiteral("/a.webp"),
                           folder + QStringLiteral("/sub/b.png"), vanished, doubled}));
    // A drop does not show the hourglass.
    EXPECT_NE(window.mousePointer(), MousePointer::Hourglass);
    EXPECT_FALSE(settings().contains(QStringLiteral("LastFolder")));
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(ListBuildersTest, DroppedDotFolderWithATrailingSeparatorGivesOnlyItsOwnFiles)
{
    const QString own = files.write(QStringLiteral(".config/own.webp"), "x");
    files.write(QStringLiteral(".config/cache/deep.webp"), "x");
    Form1& window = form1();
    QMimeData* data = fileDrop({files.file(QStringLiteral(".config/"))});
    // Confirms the drop data keeps the trailing separator, without which this case would not be
    // tested.
    ASSERT_TRUE(ListView::DroppedFiles(data).value(0).endsWith(QStringLiteral(".config/")));
    // The cache subfolder's file is not listed; only the folder's own file is.
    ASSERT_TRUE(dragAndDrop(data));
    EXPECT_EQ(ListRows(window.inputList()), QStringList{own});
}

// Plain text with no URLs and a non-file URL are both refused before any drop.
TEST_F(ListBuildersTest, DataWithoutLocalFilesIsRefused)
{
    Form1& window = form1();
    QMimeData text;
    text.setText(QStringLiteral("/home/someone/picture.webp"));
    EXPECT_FALSE(dragAndDrop(&text));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/picture.webp"))});
    EXPECT_FALSE(dragAndDrop(&web));
    EXPECT_EQ(window.inputList().count(), 0);
}

class SampleFilesTest : public ListBuildersTest
{
protected:
    // Samples a and b exist before the window is first created.
    SampleFilesTest()
    {
        programFolder = files.mkdir(QStringLiteral("program"));
        a = files.write(QStringLiteral("program/Samples/a.webp"), "a");
        b = files.write(QStringLiteral("program/Samples/b.webp"), "b");
    }
    QString a;
    QString b;
};

TEST_F(SampleFilesTest, FirstStartRecordsTheSamplesAndTheButtonAddsThemOnce)
{
    Form1& window = form1();
    // The first start stores the sample paths joined by "|" and scrambled with the fixed key
    // shown.
    EXPECT_EQ(settings().getSetting(QStringLiteral("Snapshot")),
              ScrambleText(a + QLatin1Char('|') + b, QStringLiteral("quillmar")));
    // What changes in the folder later is not loaded: only what was recorded and still exists.
    QFile::remove(b);
    files.write(QStringLiteral("program/Samples/c.webp"), "c");
    // The upper-case copy of a's path is added by hand and stays next to a after the button runs.
    window.inputList().add(a.toUpper());
    // The two clicks are answered No and then Yes; both ask the same question, a is added once in
    // all, and the Samples folder is opened once.
    platform.answers = {MessageAnswer::No, MessageAnswer::Yes};

    click(window.PushButton8);
    click(window.PushButton8);

    EXPECT_EQ(ListRows(window.inputList()), (QStringList{a.toUpper(), a}));
    ASSERT_EQ(platform.messages.size(), 2);
    for (const auto& message : platform.messages) {
        EXPECT_EQ(message.text, SampleQuestion);
        EXPECT_EQ(message.buttons, MessageButtons::YesNo);
        EXPECT_EQ(message.icon, MessageIcon::None);
        EXPECT_EQ(message.title, QStringLiteral("Velmora"));
    }
    EXPECT_EQ(platform.openedUrls,
              QList<QUrl>{QUrl::fromLocalFile(programFolder + QStringLiteral("/Samples/"))});
}

TEST_F(SampleFilesTest, StoredListIsKeptAndACorruptOneAddsNothing)
{
    // A stored value that cannot be read back is left as it is; the button adds nothing and shows
    // a single message.
    settings().saveSetting(QStringLiteral("Snapshot"), QString::fromUtf8("\u00ff\u4e00garbage|\u0001"));
    Form1& window = form1();
    EXPECT_EQ(settings().getSetting(QStringLiteral("Snapshot")),
              QString::fromUtf8("\u00ff\u4e00garbage|\u0001"));
    click(window.PushButton8);
    EXPECT_EQ(window.inputList().count(), 0);
    EXPECT_EQ(platform.messages.size(), 1);
}

TEST_F(SampleFilesTest, EmptySampleFolderStoresAnEmptyListThatIsBuiltAgainNextStart)
{
    QFile::remove(a);
    QFile::remove(b);
    form1();
    EXPECT_TRUE(settings().contains(QStringLiteral("Snapshot")));
    // The default "x" would come back if the key were absent, so an empty result proves an empty
    // list was stored.
    EXPECT_EQ(settings().getSetting(QStringLiteral("Snapshot"), QStringLiteral("x")), QString());
    click(form1().PushButton8);
    EXPECT_EQ(form1().inputList().count(), 0);
    EXPECT_EQ(platform.messages.size(), 1);

    // A sample that is there at the next start is recorded then and can be loaded.
    const QString c = files.write(QStringLiteral("program/Samples/c.webp"), "c");
    // The next start records the new sample, so the button now loads it.
    restart();
    click(form1().PushButton8);
    EXPECT_NE(settings().getSetting(QStringLiteral("Snapshot")), QString());
    EXPECT_EQ(ListRows(form1().inputList()), QStringList{c});
}

TEST_F(ListBuildersTest, HelpShowsTheContactAddress)
{
    click(form1().PushButton5);
    ASSERT_EQ(platform.messages.size(), 1);
    // The text ends with Vendor::ContactPage and is shown with Ok only, no icon and the program's
    // title.
    EXPECT_EQ(platform.messages[0].text,
              QStringLiteral("Questions? Please contact Team Marrowind at ") + Vendor::ContactPage);
    EXPECT_EQ(platform.messages[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(platform.messages[0].icon, MessageIcon::None);
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Velmora"));
}

class RowDragTest : public ListBuildersTest
{
protected:
    // Positions are counted from 1, so position 1 is model index 0.
    QPoint rowCentre(int position)
    {
        return form1().ListView1->visualRect(form1().inputList().index(position - 1)).center();
    }
    QWidget* viewport() { return form1().ListView1->viewport(); }
    void fill(const QStringList& paths)
    {
        for (const QString& path : paths)
            form1().inputList().add(path);
    }
};

TEST_F(RowDragTest, DraggedRowTravelsWithThePointerOneSwapPerRow)
{
    fill({QStringLiteral("/A.webp"), QStringLiteral("/B.webp"), QStringLiteral("/C.webp")});
    // A plain click picks the row and ends, like any drag, with the arrow.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCentre(2));
    EXPECT_EQ(form1().listPointer(), MousePointer::Arrow);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);

    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_TRUE(form1().isDraggingRow());
    EXPECT_EQ(form1().listPointer(), MousePointer::Custom);
    // A small move inside the same row swaps nothing.
    QTest::mouseMove(viewport(), rowCentre(1) + QPoint(5, 1)); // within the same row
    EXPECT_EQ(form1().inputList().textAt(1), QStringLiteral("/A.webp"));
    // Each row entered swaps once: A,B,C becomes B,A,C and then B,C,A.
    QTest::mouseMove(viewport(), rowCentre(2));
    QTest::mouseMove(viewport(), rowCentre(3));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCentre(3));

    EXPECT_EQ(ListRows(form1().inputList()), (QStringList{QStringLiteral("/B.webp"),
                                                      QStringLiteral("/C.webp"),
                                                      QStringLiteral("/A.webp")}));
    // The selection follows the dragged row to position 3.
    EXPECT_EQ(form1().inputList().selectedPosition(), 3);
    EXPECT_FALSE(form1().isDraggingRow());
    EXPECT_EQ(form1().listPointer(), MousePointer::Arrow);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(RowDragTest, IdenticalRowsNeverSwap)
{
    // Moving onto row 2 swaps nothing since its path is the same; moving onto row 3 swaps rows 1
    // and 3, giving C, same, same.
    fill({QStringLiteral("/same.webp"), QStringLiteral("/same.webp"), QStringLiteral("/C.webp")});
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCentre(1));
    QTest::mouseMove(viewport(), rowCentre(2));
    QTest::mouseMove(viewport(), rowCentre(3));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCentre(3));
    // The first row stays the dragged one until the pointer reaches a row with another path.
    EXPECT_EQ(ListRows(form1().inputList()),
              (QStringList{QStringLiteral("/C.webp"), QStringLiteral("/same.webp"),
                           QStringLiteral("/same.webp")}));
}

TEST_F(RowDragTest, ARemovedRowIsForgotten)
{
    fill({QStringLiteral("/A.webp"), QStringLiteral("/B.webp"), QStringLiteral("/C.webp"),
          QStringLiteral("/D.webp")});
    // C is picked and removed; D now sits where C was.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCentre(3));
    QTest::keyClick(form1().ListView1, Qt::Key_Delete);
    // A press below the rows picks nothing new; moving over the rows must move nothing.
    const QPoint below(viewport()->rect().center().x(), viewport()->rect().bottom() - 4);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, below);
    QTest::mouseMove(viewport(), rowCentre(1));
    QTest::mouseMove(viewport(), rowCentre(2));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCentre(2));
    EXPECT_EQ(ListRows(form1().inputList()),
              (QStringList{QStringLiteral("/A.webp"), QStringLiteral("/B.webp"),
                           QStringLiteral("/D.webp")}));
}

TEST_F(RowDragTest, DraggingNearTheBottomOrTopOfTheListBringsTheNextRowIntoView)
{
    // Sixty rows are more than the list can show, so it can scroll.
    for (int i = 1; i <= 60; ++i)
        form1().inputList().add(QStringLiteral("/row-%1.webp").arg(i));
    QScrollBar* scroll = form1().ListView1->verticalScrollBar();
    ASSERT_EQ(scroll->value(), 0);
    // The last row that is wholly in view, and the one before it.
    int last = 1;
    // Stops at the first model index whose row is not wholly visible, which is the 1-based
    // position of the last wholly visible row.
    while (viewport()->rect().contains(form1().ListView1->visualRect(
        form1().inputList().index(last)).bottomLeft()))
        ++last;
    // The click selects the row and the press then starts dragging it.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCentre(last - 1));
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCentre(last - 1));
    QTest::mouseMove(viewport(), rowCentre(last));
    EXPECT_GT(scroll->value(), 0);
    // Entering the last visible row scrolls down, and the dragged row now sits there.
    EXPECT_EQ(form1().inputList().textAt(last), QStringLiteral("/row-%1.webp").arg(last - 1));

    const int scrolled = scroll->value();
    // The topmost visible row as a 1-based position.
    const int top = form1().ListView1->indexAt(QPoint(4, 2)).row() + 1;
    QTest::mouseMove(viewport(), rowCentre(top + 1));
    QTest::mouseMove(viewport(), rowCentre(top));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCentre(top));
    // Moving onto the top row scrolls back up, and the dragged row ends there.
    EXPECT_LT(scroll->value(), scrolled);
    EXPECT_EQ(form1().inputList().textAt(top), QStringLiteral("/row-%1.webp").arg(last - 1));
}

TEST_F(RowDragTest, TheHourglassWinsOverTheListsPointer)
{
    fill({QStringLiteral("/A.webp"), QStringLiteral("/B.webp")});
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(form1().listPointer(), MousePointer::Custom);
    // A bitmap cursor is the pointer made from the drag icon image.
    EXPECT_EQ(viewport()->cursor().shape(), Qt::BitmapCursor); // the project's drag image

    // The hourglass clears the viewport's own cursor, so the window's wait cursor shows; going
    // back to Default restores the list's drag pointer.
    form1().setMousePointer(MousePointer::Hourglass);
    EXPECT_FALSE(viewport()->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(form1().cursor().shape(), Qt::WaitCursor);
    form1().setMousePointer(MousePointer::Default);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::BitmapCursor);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCentre(1));
}

TEST_F(RowDragTest, MissingDragIconKeepsTheDefaultPointer)
{
    // The temporary folder has no drag icon; it is set before the first form1() call, so the
    // pointer stays Default and no message is shown.
    programFolder = files.path();
    fill({QStringLiteral("/A.webp"), QStringLiteral("/B.webp")});
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(form1().listPointer(), MousePointer::Default);
    EXPECT_FALSE(viewport()->testAttribute(Qt::WA_SetCursor));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_TRUE(platform.messages.isEmpty());
}
} // namespace
