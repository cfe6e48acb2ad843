#include "support/AppFixture.h"
#include "support/Demuxed.h"
#include "windows/CompareView.h"
#include "windows/CompareWindow.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/ListView.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

// The main window's "Fit" frame: kept in the settings, handed to the run, and what the results
// and the compare window then say of each file.
namespace {
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FitTest : public AppFixture
{
protected:
    // On its box, as a person clicks it.
    void tick(QCheckBox* box)
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    // Types a number over the box's own and confirms it with Return.
    static void typeNumber(QSpinBox* box, const QString& digits)
    {
        QLineEdit* field = box->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, digits);
        QTest::keyClick(field, Qt::Key_Return);
    }

    QString setting(const QString& key) { return settings().getSetting(key); }
};

TEST_F(FitTest, FrameIsStoredRestoredAndGivesTheRunItsFit)
{
    Form1& first = form1();
    for (QCheckBox* box : {first.Check2, first.Check3, first.Check4})
        EXPECT_FALSE(box->isChecked()) << qPrintable(box->objectName());
    EXPECT_FALSE(first.Spin1->isEnabled());
    EXPECT_FALSE(first.Spin2->isEnabled());
    EXPECT_EQ(first.Spin1->text(), QStringLiteral("500 KB"));
    EXPECT_EQ(first.Spin2->text(), QStringLiteral("1920 px"));
    EXPECT_FALSE(first.fit().any());

    tick(first.Check2);
    ASSERT_TRUE(first.Spin1->isEnabled());
    typeNumber(first.Spin1, QStringLiteral("100"));
    // A cap, as the same look, makes the slider the lowest quality allowed.
    EXPECT_EQ(first.Slider1->toolTip(), QStringLiteral("Lowest quality allowed: 50"));
    tick(first.Check3);
    ASSERT_TRUE(first.Spin2->isEnabled());
    typeNumber(first.Spin2, QStringLiteral("640"));
    tick(first.Check4);
    EXPECT_EQ(setting(FitAtMostKey), QStringLiteral("1"));
    EXPECT_EQ(setting(FitAtMostKBKey), QStringLiteral("100"));
    EXPECT_EQ(setting(FitLargestSideKey), QStringLiteral("1"));
    EXPECT_EQ(setting(FitLargestSidePixelsKey), QStringLiteral("640"));
    EXPECT_EQ(setting(RemoveCameraDataKey), QStringLiteral("1"));
    restart();

    Form1& main = form1();
    EXPECT_TRUE(main.Check2->isChecked());
    EXPECT_TRUE(main.Check3->isChecked());
    EXPECT_TRUE(main.Check4->isChecked());
    EXPECT_TRUE(main.Spin1->isEnabled());
    EXPECT_TRUE(main.Spin2->isEnabled());
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("Lowest quality allowed: 50"));
    const WorkerProtocol::Fit fit = main.fit();
    EXPECT_EQ(fit.maxBytes, 100 * 1024);
    EXPECT_EQ(fit.maxSide, 640);
    EXPECT_EQ(fit.stripCameraData, 1);

    // Unchecked, a box's number stays for the next time but no longer counts.
    tick(main.Check3);
    EXPECT_FALSE(main.Spin2->isEnabled());
    EXPECT_EQ(main.Spin2->value(), 640);
    EXPECT_EQ(main.fit().maxSide, 0);
    EXPECT_EQ(main.fit().maxBytes, 100 * 1024);
    EXPECT_EQ(setting(FitLargestSideKey), QStringLiteral("0"));
    tick(main.Check2);
    EXPECT_EQ(main.fit().maxBytes, 0);
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("50"));

    // A stored number that is none leaves the box's own; one out of range is brought within it.
    settings().saveSetting(FitAtMostKBKey, QStringLiteral("lots"));
    settings().saveSetting(FitLargestSidePixelsKey, QStringLiteral("99999"));
    restart();
    EXPECT_EQ(form1().Spin1->value(), DefaultAtMostKB);
    EXPECT_EQ(form1().Spin2->value(), WorkerProtocol::MostMaxSide);
}

// All three at once, with the same look, through the real window and converters: a noisy photo
// of 640x480 with a colour profile and camera data, at most 4 KB and 200 pixels.
TEST_F(FitTest, ARunFitsTheFileAndTheResultsAndTheCompareWindowSaySo)
{
    const QString png = files.file(QStringLiteral("photo.png"));
    // Noise in blocks of four pixels, so that it stays when the photo is scaled down: the look
    // then needs more bytes than the cap gives.
    ASSERT_TRUE(RunConvert({QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                            QStringLiteral("160x120"), QStringLiteral("plasma:fractal"),
                            QStringLiteral("-attenuate"), QStringLiteral("1.0"),
                            QStringLiteral("+noise"), QStringLiteral("Gaussian"),
                            QStringLiteral("-scale"), QStringLiteral("640x480"), png}));
    const QString plain = files.file(QStringLiteral("plain.webp"));
    ASSERT_TRUE(
        RunTool(QStringLiteral("cwebp"), {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                                          png, QStringLiteral("-o"), plain}));
    const QString icc = files.write(QStringLiteral("profile.icc"),
                                    QByteArray("an ICC profile of our own ").repeated(8));
    const QString exif = files.write(QStringLiteral("exif.bin"),
                                     QByteArray::fromHex("49492a00080000000000") + "velmora");
    const QString xmp =
        files.write(QStringLiteral("xmp.xml"), "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>");
    const QString source = files.file(QStringLiteral("photo.webp"));
    ASSERT_TRUE(RunTool(QStringLiteral("webpmux"), {QStringLiteral("-set"), QStringLiteral("icc"),
                                                    icc, plain, QStringLiteral("-o"), source}));
    for (const auto& [kind, chunk] :
         {std::pair{QStringLiteral("exif"), exif}, std::pair{QStringLiteral("xmp"), xmp}})
        ASSERT_TRUE(RunTool(QStringLiteral("webpmux"), {QStringLiteral("-set"), kind, chunk, source,
                                                        QStringLiteral("-o"), source}));
    const Demuxed original = demux(contents(source));
    ASSERT_FALSE(original.exif.isEmpty());
    ASSERT_FALSE(original.xmp.isEmpty());

    Form1& main = form1();
    main.Slider1->setValue(10);
    main.Check1->setChecked(true);
    main.Check2->setChecked(true);
    main.Spin1->setValue(4);
    main.Check3->setChecked(true);
    main.Spin2->setValue(200);
    main.Check4->setChecked(true);
    constexpr qint64 Cap = 4 * 1024;
    Form2& results = reduceFiles({source});
    ASSERT_EQ(results.rows().rowCount(), 1);
    ASSERT_NE(results.rows().text(0, 2), FailToReduce) << qPrintable(results.rows().detail(0));
    EXPECT_LE(results.rows().bytes(0, 2).value_or(Cap + 1), Cap);

    // The note of what was done leads; the look, which the cap did not let the file reach,
    // follows with the quality that fits and its score.
    const QStringList tip =
        results.rows().index(0, 2).data(Qt::ToolTipRole).toString().split(QLatin1Char('\n'));
    ASSERT_GE(tip.size(), 2);
    const QRegularExpressionMatch note =
        QRegularExpression(QStringLiteral("^Scaled to 200\u00d7150; at most 4 KB: quality "
                                          "(\\d+); camera data removed$"))
            .match(tip[0]);
    ASSERT_TRUE(note.hasMatch()) << qPrintable(tip[0]);
    const QString quality = note.captured(1);
    // Above the slider's 10: the cap picks the highest quality that fits.
    ASSERT_GT(quality.toInt(), 10);
    const QRegularExpressionMatch look =
        QRegularExpression(QStringLiteral("^Quality used: %1 to fit, the same look was not "
                                          "reached \\(score 0\\.(9[0-8]|[0-8]\\d)\\d\\d\\)$")
                               .arg(quality))
            .match(tip[1]);
    EXPECT_TRUE(look.hasMatch()) << qPrintable(tip[1]);

    // The saved file: within the cap and the largest side, the aspect kept, no camera data, the
    // colour profile as it was.
    const QString out = files.mkdir(QStringLiteral("out"));
    results.Text1->setText(out);
    click(results.PushButton6);
    const QByteArray saved = contents(out + QStringLiteral("/photo-reduced.webp"));
    EXPECT_LE(saved.size(), Cap);
    const Demuxed copy = demux(saved);
    ASSERT_TRUE(copy.ok);
    EXPECT_EQ(copy.width, 200);
    EXPECT_EQ(copy.height, 150);
    EXPECT_TRUE(copy.exif.isEmpty());
    EXPECT_TRUE(copy.xmp.isEmpty());
    EXPECT_EQ(copy.icc, original.icc);

    // The compare window scores the copy against the original scaled down to its size, shows
    // both at that size and says both sizes and the note.
    results.openCompare(0);
    ASSERT_NE(results.compareWindow(), nullptr);
    CompareWindow& compare = *results.compareWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return compare.picturesDrawn(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return compare.similarity->text() != QStringLiteral("Similarity: measuring..."); },
        30000));
    ASSERT_TRUE(compare.score().has_value()) << qPrintable(compare.similarity->text());
    EXPECT_GT(*compare.score(), 0.5);
    EXPECT_LT(*compare.score(), 1.0);
    EXPECT_TRUE(compare.similarity->text().startsWith(QStringLiteral("Similarity: 0.")))
        << qPrintable(compare.similarity->text());
    EXPECT_EQ(compare.sizes->text(),
              QStringLiteral("Original: %1, 640\u00d7480    Reduced: %2, 200\u00d7150")
                  .arg(results.rows().text(0, 1), results.rows().text(0, 2)));
    EXPECT_EQ(compare.fitNote->text(), tip[0]);
    EXPECT_EQ(
        compare.quality->text(),
        QStringLiteral("Quality used: %1 to fit, the same look was not reached").arg(quality));
    EXPECT_EQ((compare.view->pictureRect().size() / compare.view->scale()).toSize(),
              QSize(200, 150));

    // Made again at another quality, the copy fits as the run's did.
    QSignalSpy made(&compare, &CompareWindow::madeAgainShown);
    compare.qualityBox->setValue(10);
    ASSERT_TRUE(made.wait(60000));
    ASSERT_NE(results.rows().text(0, 2), FailToReduce) << qPrintable(results.rows().detail(0));
    const Demuxed again = demux(contents(results.mColFiles[0]));
    EXPECT_EQ(again.width, 200);
    EXPECT_EQ(again.height, 150);
    EXPECT_TRUE(again.exif.isEmpty());
    EXPECT_LE(QFile(results.mColFiles[0]).size(), Cap);
    EXPECT_TRUE(results.rows()
                    .index(0, 2)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("Scaled to 200\u00d7150; at most 4 KB: quality ")));
}
} // namespace
