#include "reduce/FileSize.h"
#include "support/AppFixture.h"
#include "windows/CompareView.h"
#include "windows/CompareWindow.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/ListView.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <sys/stat.h>

// One row made again from the compare window, through the real windows, converters and check.
namespace {
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ReduceAgainTest : public AppFixture
{
protected:
    // A noisy photo, lossy at quality 95: every quality below gives other bytes and another score.
    QString photo(const QString& name)
    {
        const QString png = files.file(name + QStringLiteral(".png"));
        EXPECT_TRUE(
            RunConvert({QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                        QStringLiteral("240x160"), QStringLiteral("plasma:fractal"),
                        QStringLiteral("-attenuate"), QStringLiteral("0.5"),
                        QStringLiteral("+noise"), QStringLiteral("Gaussian"), png}));
        const QString webp = files.file(name);
        EXPECT_TRUE(RunTool(QStringLiteral("cwebp"),
                            {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("95"),
                             png, QStringLiteral("-o"), webp}));
        return webp;
    }

    // What ImageMagick makes of the source at a quality, as the saved file must be.
    QByteArray direct(const QString& source, int quality)
    {
        const QString out = files.file(QStringLiteral("direct-%1.webp").arg(quality));
        EXPECT_TRUE(
            RunConvert({source, QStringLiteral("-quality"), QString::number(quality), out}));
        return contents(out);
    }

    // The files reduced by the real run at a quality, through the dialog and "Start Reducing".
    Form2& reduce(const QStringList& paths, int quality)
    {
        form1().Slider1->setValue(quality);
        return reduceFiles(paths);
    }

    // The compare window on a row, opened with a double-click, its pictures and score shown.
    CompareWindow& compare(Form2& results, int row)
    {
        const QPoint at = results.ListView1->visualRect(results.listIndex(row)).center();
        QTest::mouseDClick(results.ListView1->viewport(), Qt::LeftButton, {}, at);
        CompareWindow* window = results.compareWindow();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->picturesDrawn(); }, 30000));
        return *window;
    }

    // Waits until the copy at `quality` is drawn and scored.
    static bool waitCopy(CompareWindow& window, int quality)
    {
        return QTest::qWaitFor(
            [&] { return window.shownQuality() == quality && window.score().has_value(); }, 60000);
    }

    static QString toolTip(Form2& results, int row)
    {
        return results.rows().index(row, 2).data(Qt::ToolTipRole).toString();
    }

    // Saves the results as x-reduced.webp into a folder of the test's own.
    QString save(Form2& results)
    {
        const QString out = files.mkdir(QStringLiteral("out"));
        results.Text1->setText(out);
        click(results.PushButton6);
        return out;
    }
};

TEST_F(ReduceAgainTest, ANewQualityMakesTheCopyThatTheRowShowsAndSaves)
{
    const QString source = photo(QStringLiteral("photo.webp"));
    Form2& results = reduce({source}, 40);
    CompareWindow& window = compare(results, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.score().has_value(); }, 30000));
    const double before = *window.score();
    EXPECT_EQ(window.qualityBox->value(), 40);
    EXPECT_TRUE(window.qualityBox->isEnabled());

    QTest::keyClick(&window, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(window.qualityBox->value(), 50);
    // The last copy stays shown, with its quality, until the new one is ready.
    EXPECT_EQ(window.shownQuality(), 40);
    EXPECT_TRUE(window.view->showsReduced());
    ASSERT_TRUE(waitCopy(window, 50));
    EXPECT_GT(*window.score(), before);

    const qint64 size = QFileInfo(results.mColFiles[0]).size();
    EXPECT_EQ(results.rows().text(0, 2), FormatFileSize(size));
    EXPECT_EQ(results.rows().bytes(0, 2), size);
    EXPECT_EQ(results.rows().quality(0), 50);
    EXPECT_TRUE(toolTip(results, 0).contains(QStringLiteral("Quality used: 50")))
        << toolTip(results, 0).toStdString();
    EXPECT_EQ(window.sizes->text(), QStringLiteral("Original: %1    Reduced: %2")
                                        .arg(results.rows().text(0, 1), FormatFileSize(size)));
    EXPECT_EQ(window.quality->text(), QStringLiteral("Quality used: 50"));

    // Leaving the window keeps that copy, and the save writes it.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    const QString out = save(results);
    EXPECT_EQ(contents(out + QStringLiteral("/photo-reduced.webp")), direct(source, 50));
    EXPECT_EQ(results.rows().text(0, 2), FormatFileSize(size));
}

// What a screen reader reads of the box, its name and value, follows every key.
TEST_F(ReduceAgainTest, KeysStepTheQualityAndAScreenReaderReadsIt)
{
    const QString source = photo(QStringLiteral("photo.webp"));
    Form2& results = reduce({source}, 40);
    CompareWindow& window = compare(results, 0);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window.qualityBox);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->valueInterface(), nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Quality"));
    EXPECT_EQ(face->valueInterface()->currentValue().toInt(), 40);

    struct Press
    {
        bool inBox;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int quality;
    };
    for (const Press& press : {Press{false, Qt::Key_Up, Qt::NoModifier, 41},
                               Press{false, Qt::Key_Down, Qt::NoModifier, 40},
                               Press{false, Qt::Key_Down, Qt::ShiftModifier, 30},
                               Press{false, Qt::Key_Up, Qt::ShiftModifier, 40},
                               Press{true, Qt::Key_Up, Qt::ShiftModifier, 50},
                               Press{true, Qt::Key_Down, Qt::NoModifier, 49}}) {
        if (press.inBox)
            window.qualityBox->setFocus();
        QTest::keyClick(press.inBox ? QApplication::focusWidget() : &window, press.key,
                        press.modifiers);
        EXPECT_EQ(window.qualityBox->value(), press.quality);
        EXPECT_EQ(face->valueInterface()->currentValue().toInt(), press.quality);
    }
    // Only the last of the quick changes is made and shown.
    ASSERT_TRUE(waitCopy(window, 49));
    EXPECT_EQ(results.rows().quality(0), 49);
}

TEST_F(ReduceAgainTest, TwoQuickChangesShowOnlyTheLastOnesResult)
{
    const QString source = photo(QStringLiteral("photo.webp"));
    Form2& results = reduce({source}, 40);
    CompareWindow& window = compare(results, 0);
    QList<int> shown;
    QObject::connect(&window, &CompareWindow::picturesShown,
                     [&] { shown.append(window.shownQuality()); });
    QSignalSpy outcomes(&window, &CompareWindow::madeAgainShown);
    window.qualityBox->setValue(30);
    window.qualityBox->setValue(70);
    ASSERT_TRUE(waitCopy(window, 70));
    // Time for a copy at 30 to come, were it still coming.
    QTest::qWait(300);
    EXPECT_EQ(shown, QList<int>{70});
    EXPECT_EQ(outcomes.count(), 1);
    EXPECT_EQ(results.rows().quality(0), 70);
    EXPECT_EQ(contents(results.mColFiles[0]), direct(source, 70));
}

// A copy that comes out larger keeps the original, and the window then shows the original on
// the right as well, not the larger copy that the converter made: the score is exactly 1.
TEST_F(ReduceAgainTest, ACopyKeptAsTheOriginalShowsTheOriginal)
{
    const QString source = files.file(QStringLiteral("low.webp"));
    ASSERT_TRUE(RunConvert({photo(QStringLiteral("photo.webp")), QStringLiteral("-quality"),
                            QStringLiteral("20"), source}));
    Form2& results = reduce({source}, 10);
    CompareWindow& window = compare(results, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.score().has_value(); }, 30000));
    EXPECT_LT(*window.score(), 1.0);

    window.qualityBox->setValue(90);
    ASSERT_TRUE(waitCopy(window, 90));
    EXPECT_EQ(contents(results.mColFiles[0]), contents(source));
    EXPECT_EQ(*window.score(), 1.0);
}

// "Same look" on a noisy photo that the run left visibly different: the copy made scores at
// least 0.99 as the window measures it, and the row and the window say the quality chosen.
TEST_F(ReduceAgainTest, SameLookMakesACopyThatScoresAtLeastTheTarget)
{
    // A grey one, stored without loss: in colour, libwebp's halved colour planes keep every
    // lossy copy of such a photo below 0.99, and the original would be kept.
    const QString source = files.file(QStringLiteral("photo.webp"));
    ASSERT_TRUE(RunConvert(
        {QStringLiteral("-size"), QStringLiteral("240x160"), QStringLiteral("plasma:fractal"),
         QStringLiteral("-blur"), QStringLiteral("0x1"), QStringLiteral("-attenuate"),
         QStringLiteral("0.2"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
         QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-quality"),
         QStringLiteral("100"), source}));
    Form2& results = reduce({source}, 20);
    CompareWindow& window = compare(results, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.score().has_value(); }, 30000));
    ASSERT_LT(*window.score(), 0.99);

    QSignalSpy outcomes(&window, &CompareWindow::madeAgainShown);
    click(window.sameLookButton);
    EXPECT_TRUE(window.quality->text().endsWith(QStringLiteral("finding the same look...")));
    ASSERT_TRUE(outcomes.wait(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.score().has_value(); }, 30000));
    EXPECT_GE(*window.score(), 0.99);
    const int chosen = results.rows().quality(0);
    EXPECT_GT(chosen, 20);
    EXPECT_LT(chosen, 100);
    EXPECT_EQ(window.qualityBox->value(), chosen);
    EXPECT_EQ(window.shownQuality(), chosen);
    EXPECT_EQ(window.quality->text(),
              QStringLiteral("Quality used: %1, chosen for the same look").arg(chosen));
    EXPECT_TRUE(
        toolTip(results, 0)
            .startsWith(QStringLiteral("Quality used: %1, chosen for the same look").arg(chosen)))
        << toolTip(results, 0).toStdString();
    EXPECT_LT(QFileInfo(results.mColFiles[0]).size(), QFileInfo(source).size());

    // A quality of the user's afterwards is no longer "chosen for the same look".
    QTest::keyClick(&window, Qt::Key_Up);
    ASSERT_TRUE(waitCopy(window, chosen + 1));
    EXPECT_EQ(window.quality->text(), QStringLiteral("Quality used: %1").arg(chosen + 1));
    EXPECT_TRUE(toolTip(results, 0).startsWith(QStringLiteral("Quality used: %1").arg(chosen + 1)));
    EXPECT_FALSE(toolTip(results, 0).contains(QStringLiteral("same look")));
}

// ImageMagick takes the stills here, as the setting says, through a converter that refuses
// quality 40: the row that failed at 40 is made at 45, and a later try at 40 keeps the copy.
TEST_F(ReduceAgainTest, AFailedRowIsTriedAgainAtAnotherQuality)
{
    settings().saveSetting(StillConverterKey, ImageMagickName);
    const QString refuses = files.write(
        QStringLiteral("refuses-40.sh"),
        "#!/bin/sh\nif [ \"$3\" = 40 ]; then echo 'quality 40 refused' >&2; exit 1; fi\n"
        "exec convert \"$@\"\n");
    ASSERT_EQ(::chmod(QFile::encodeName(refuses).constData(), 0755), 0);
    platform.env[QStringLiteral("VELMORA_CONVERT")] = refuses;
    const QString source = photo(QStringLiteral("photo.webp"));
    Form2& results = reduce({source}, 40);
    ASSERT_EQ(results.rows().text(0, 2), QStringLiteral("Fail to reduce"));
    EXPECT_TRUE(toolTip(results, 0).contains(QStringLiteral("quality 40 refused")));

    const QPoint at = results.ListView1->visualRect(results.listIndex(0)).center();
    QTest::mouseDClick(results.ListView1->viewport(), Qt::LeftButton, {}, at);
    CompareWindow& window = *results.compareWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.picturesDrawn(); }, 30000));
    EXPECT_FALSE(window.view->showsReduced());
    EXPECT_TRUE(window.reason->text().contains(QStringLiteral("quality 40 refused")));

    // A quality typed in the box counts once it is complete.
    QSignalSpy outcomes(&window, &CompareWindow::madeAgainShown);
    window.qualityBox->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("45"));
    EXPECT_EQ(outcomes.count(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitCopy(window, 45));
    EXPECT_TRUE(window.view->showsReduced());
    EXPECT_FALSE(window.reason->isVisible());
    const QByteArray made = contents(results.mColFiles[0]);
    EXPECT_EQ(made, direct(source, 45));
    EXPECT_EQ(results.rows().text(0, 2), FormatFileSize(made.size()));
    EXPECT_FALSE(toolTip(results, 0).contains(QStringLiteral("refused")));

    // A try that fails leaves the row and its copy as they were, and says why.
    outcomes.clear();
    window.qualityBox->setValue(40);
    ASSERT_TRUE(outcomes.wait(60000));
    EXPECT_EQ(window.shownQuality(), 45);
    EXPECT_EQ(window.reason->text(), QStringLiteral("Not made at quality 40: quality 40 refused"));
    EXPECT_EQ(contents(results.mColFiles[0]), made);
    EXPECT_EQ(results.rows().quality(0), 45);
    EXPECT_EQ(results.rows().text(0, 2), FormatFileSize(made.size()));

    QTest::keyClick(&window, Qt::Key_Escape);
    const QString out = save(results);
    EXPECT_EQ(contents(out + QStringLiteral("/photo-reduced.webp")), made);
}
} // namespace
