/*
 * Tests that the "Also JPEG, PNG and GIF pictures" box on the main window is stored in the
 * settings as "1" or "0" and comes back after `restart()`. They also check that it sets the filter
 * the add files dialog opens with, and that it decides which files the folder button lists. The
 * fixture's helpers find the box, click it as a user would, and read the last filter the fake
 * platform recorded. The folder test runs once per row of `FolderCase`. The final test takes a
 * mixed folder through the real converters and saves it.
 */
#include "support/AppFixture.h"
#include "support/ListRows.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <webp/decode.h>

// "Also JPEG, PNG and GIF pictures" on the main window: kept in the settings, the add files
// dialog's types, what the folder button finds, and a mixed folder reduced and saved as WebP.
namespace {
// The texts as the user sees them and the key as the settings file holds it, written out here
// so that a changed constant shows.
const QString WebPOnly = QStringLiteral("All WebP Files (*.webp)");
// With the box ticked the picture filter comes first and the WebP-only filter stays as the second
// choice.
const QString PicturesFirst =
    QStringLiteral("Pictures (*.webp *.jpg *.jpeg *.png *.gif);;All WebP Files (*.webp)");
const QString Key = QStringLiteral("AllPictures");

class AllPicturesTest : public AppFixture
{
protected:
    QCheckBox* box()
    {
        // `EXPECT_NE` rather than `ASSERT_NE`, since gtest's `ASSERT` macros only work in
        // functions returning void; callers assert on the returned pointer instead.
        auto* found = form1().findChild<QCheckBox*>(QStringLiteral("Check5"));
        EXPECT_NE(found, nullptr);
        return found;
    }

    // On its box, as a person clicks it.
    void tick(QCheckBox* target)
    {
        // The click lands 8 pixels from the left edge at mid height, on the indicator rather than
        // the label.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, target->height() / 2));
    }

    // The filter that the add files dialog is opened with now; the dialog is cancelled.
    QString dialogFilter()
    {
        click(form1().PushButton1);
        // If no filter was recorded, `size() - 1` is -1 and `value()` returns an empty string, so
        // the comparison fails instead of crashing.
        return platform.fileDialogFilters.value(platform.fileDialogFilters.size() - 1);
    }
};

TEST_F(AllPicturesTest, BoxIsStoredRestoredAndSetsTheDialogsTypes)
{
    QCheckBox* first = box();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Also JPEG, PNG and GIF pictures"));
    EXPECT_FALSE(first->isChecked());
    EXPECT_EQ(dialogFilter(), WebPOnly);
    // Until the first click the key is absent, not stored as "0".
    EXPECT_FALSE(settings().contains(Key));

    tick(first);
    EXPECT_EQ(settings().getSetting(Key), QStringLiteral("1"));
    EXPECT_EQ(dialogFilter(), PicturesFirst);
    restart();

    QCheckBox* again = box();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isChecked());
    EXPECT_EQ(dialogFilter(), PicturesFirst);
    tick(again);
    EXPECT_EQ(settings().getSetting(Key), QStringLiteral("0"));
    EXPECT_EQ(dialogFilter(), WebPOnly);
    restart();
    ASSERT_NE(box(), nullptr);
    EXPECT_FALSE(box()->isChecked());
    // None of these steps may bring up a message box.
    EXPECT_TRUE(platform.messages.isEmpty());
}

struct FolderCase
{
    const char* name;
    bool checked;
    // Paths relative to the chosen folder, in the order the input list must show them.
    QStringList found; // below the chosen folder
};

// Gives gtest the row's name in failure messages instead of its bytes.
void PrintTo(const FolderCase& row, std::ostream* out)
{
    *out << row.name;
}

class AllPicturesFolderTest : public AllPicturesTest,
                              public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(AllPicturesFolderTest, FolderButtonFindsWhatTheBoxSays)
{
    // `b.JPG` checks that an upper-case extension still matches, `e.txt` and `~f.png` must never
    // be listed, and `sub/d.gif` shows that subfolders are searched.
    for (const char* name : {"a.webp", "b.JPG", "c.png", "e.txt", "~f.png", "sub/d.gif"})
        files.write(QStringLiteral("pics/") + QLatin1String(name), "x");
    const QString pics = files.file(QStringLiteral("pics"));
    QCheckBox* all = box();
    ASSERT_NE(all, nullptr);
    if (GetParam().checked)
        tick(all);
    // The fake folder picker returns this folder when the button asks.
    platform.folderAnswers = {pics};

    click(form1().PushButton3);
    QStringList expected;
    for (const QString& name : GetParam().found)
        expected.append(pics + QLatin1Char('/') + name);
    EXPECT_EQ(ListRows(form1().inputList()), expected);
    // The wait pointer set during the search must be back to the default.
    EXPECT_EQ(form1().mousePointer(), MousePointer::Default);
    EXPECT_TRUE(platform.messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Box, AllPicturesFolderTest,
    ::testing::Values(FolderCase{"Unchecked", false, {QStringLiteral("a.webp")}},
                      FolderCase{"Checked",
                                 true,
                                 {QStringLiteral("a.webp"), QStringLiteral("b.JPG"),
                                  QStringLiteral("c.png"), QStringLiteral("sub/d.gif")}}),
    CaseName());

// A WebP, a JPEG and a PNG found by the folder button, reduced by the real converters and saved
// beside each other as WebP files.
TEST_F(AllPicturesTest, MixedFolderIsReducedAndSavedAsWebPFiles)
{
    const QString in = files.mkdir(QStringLiteral("in"));
    const QString photo = files.file(QStringLiteral("photo.png"));
    // A fixed seed keeps the plasma source the same on every run, so the sizes checked below hold.
    ASSERT_TRUE(RunConvert({QStringLiteral("-seed"), QStringLiteral("3"), QStringLiteral("-size"),
                            QStringLiteral("96x64"), QStringLiteral("plasma:fractal"), photo}));
    ASSERT_TRUE(RunConvert(
        {photo, QStringLiteral("-quality"), QStringLiteral("95"), in + QStringLiteral("/a.webp")}));
    ASSERT_TRUE(RunConvert(
        {photo, QStringLiteral("-quality"), QStringLiteral("95"), in + QStringLiteral("/b.jpg")}));
    ASSERT_TRUE(RunConvert({photo, in + QStringLiteral("/c.png")}));
    QCheckBox* all = box();
    ASSERT_NE(all, nullptr);
    tick(all);
    platform.folderAnswers = {in};
    click(form1().PushButton3);
    // All three of `a.webp`, `b.jpg` and `c.png` are found once the box is ticked.
    ASSERT_EQ(form1().inputList().count(), 3);

    click(form1().PushButton2);
    Form2* results = form2();
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->rows().rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        // Column 2 holds the reduced size or the failure text; the file name is printed when a row
        // fails.
        EXPECT_NE(results->rows().text(row, 2), QStringLiteral("Fail to reduce"))
            << results->rows().text(row, 0).toStdString();
        EXPECT_FALSE(results->rows().isKept(row)) << results->rows().text(row, 0).toStdString();
    }

    const QString out = files.mkdir(QStringLiteral("out"));
    results->Text1->setText(out);
    click(results->PushButton6);
    EXPECT_EQ(platform.messages.size(), 1);
    EXPECT_EQ(platform.messages.value(0).text, QStringLiteral("Done."));
    // Sorted by name, so the expected list is in a fixed order.
    const QStringList saved = QDir(out).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(saved,
              (QStringList{QStringLiteral("a-reduced.webp"), QStringLiteral("b-reduced.webp"),
                           QStringLiteral("c-reduced.webp")}));
    for (const QString& name : saved) {
        QFile file(out + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        int width = 0;
        int height = 0;
        // Decoding each saved file proves it is a WebP, and its size must still be 96x64.
        uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         size_t(bytes.size()), &width, &height);
        EXPECT_NE(pixels, nullptr) << name.toStdString();
        WebPFree(pixels);
        EXPECT_EQ(QSize(width, height), QSize(96, 64)) << name.toStdString();
    }
}
} // namespace
