/*
 * Checks WebpPicture decoding, the similarity score and its bands against pictures made on the fly
 * in a TempTree. Still and animated WebP files decode to RGBA frames with a duration per frame,
 * and FrameAt and FrameStart map moments onto those durations. PictureSimilarity is checked on
 * lossless copies of one seeded plasma picture, so any score below 1.0 comes only from what a test
 * does to it: a drawn rectangle, lossy encoding, another scaling filter, or a changed or moved
 * frame. Pictures it cannot compare get no score, and BandTest pins the cut-offs between the three
 * bands and their wording.
 */
#include "support/TempTree.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
// The pixel at (x, y) of a frame as 0xRRGGBBAA.
quint32 pixel(const WebpPicture& picture, int frame, int x, int y)
{
    // Frames are tightly packed rows of four bytes per pixel, so the pixel starts at (y * width +
    // x) * 4; for (5, 5) in a 30-pixel-wide frame that is (5 * 30 + 5) * 4 = 620. The qsizetype
    // cast widens the product before multiplying.
    const auto* bytes = reinterpret_cast<const uchar*>(picture.frames[frame].constData()) +
                        (qsizetype(y) * picture.width + x) * 4;
    // Bytes are taken in R, G, B, A order with the first one highest, so opaque red reads
    // 0xff0000ff whatever the host byte order.
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
}

TEST(WebpPicture, StillAndAnimatedFilesDecodeToEveryFrameWithItsTiming)
{
    TempTree files;
    const QString still = files.webp(QStringLiteral("still.webp"), 64, 40);
    ASSERT_FALSE(still.isEmpty());
    const WebpPicture one = DecodeWebpFile(still);
    ASSERT_TRUE(one.valid()) << qPrintable(one.error);
    EXPECT_EQ(one.width, 64);
    EXPECT_EQ(one.height, 40);
    EXPECT_FALSE(one.animated());
    // A still picture has one frame with duration 0, and that frame holds width * height * 4
    // bytes: 64 * 40 * 4 = 10240.
    EXPECT_EQ(one.durations, QList<int>{0});
    EXPECT_EQ(one.frames[0].size(), 64 * 40 * 4);
    EXPECT_FALSE(one.hasTransparency());

    // Three 30x20 frames of solid colour, shown for 80, 120 and 200 ms.
    const QString moving =
        files.animatedWebp(QStringLiteral("moving.webp"),
                           {QStringLiteral("red"), QStringLiteral("lime"), QStringLiteral("blue")},
                           {80, 120, 200}, 30, 20);
    ASSERT_FALSE(moving.isEmpty());
    const WebpPicture three = DecodeWebpFile(moving);
    ASSERT_TRUE(three.valid()) << qPrintable(three.error);
    ASSERT_EQ(three.frames.size(), 3);
    EXPECT_EQ(three.durations, (QList<int>{80, 120, 200}));
    // Points from the corner (0, 0) to the far corner (29, 19) each read their own frame's opaque
    // colour.
    EXPECT_EQ(pixel(three, 0, 5, 5), 0xff0000ffu);
    EXPECT_EQ(pixel(three, 1, 29, 19), 0x00ff00ffu);
    EXPECT_EQ(pixel(three, 2, 0, 0), 0x0000ffffu);
    // The moment a frame shows, and when it begins.
    EXPECT_EQ(FrameAt(three, 0), 0);
    // Frames start at 0, 80 and 80 + 120 = 200 ms and the animation ends at 400, so 79 is still
    // frame 0, 80 is frame 1, 399 is frame 2, and a moment past the end, such as 5000, stays on
    // the last frame.
    EXPECT_EQ(FrameAt(three, 79), 0);
    EXPECT_EQ(FrameAt(three, 80), 1);
    EXPECT_EQ(FrameAt(three, 399), 2);
    EXPECT_EQ(FrameAt(three, 5000), 2);
    EXPECT_EQ(FrameStart(three, 2), 200);
}

TEST(WebpPicture, DamagedOrMissingFilesSayWhy)
{
    TempTree files;
    const QString still = files.webp(QStringLiteral("still.webp"), 64, 40);
    QFile file(still);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    // Garbage, the first half of a real file and no bytes at all must each give an invalid picture
    // with a reason.
    for (const QByteArray& bytes :
         {QByteArray("junk"), whole.left(whole.size() / 2), QByteArray()}) {
        const WebpPicture picture = DecodeWebpPicture(bytes);
        EXPECT_FALSE(picture.valid());
        EXPECT_FALSE(picture.error.isEmpty());
    }
    // A path that was never written gives this exact message rather than a decoding error.
    EXPECT_EQ(DecodeWebpFile(files.file(QStringLiteral("gone.webp"))).error,
              QStringLiteral("The file cannot be read."));
}

// Each test gets its own TempTree member, and picture() writes its files there.
class SimilarityTest : public ::testing::Test
{
protected:
    // A photo-like picture, stored losslessly so that only what a test does to it differs.
    QString picture(const QString& name, const QStringList& change = {},
                    const QString& size = QStringLiteral("160x120"))
    {
        // The fixed seed makes every call draw the same fractal, so two files with the same change
        // are equal pixel for pixel; the extra arguments in change come after the drawing and
        // before the lossless output options.
        QStringList arguments{QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                              size, QStringLiteral("plasma:fractal")};
        arguments << change << QStringLiteral("-define") << QStringLiteral("webp:lossless=true")
                  << files.file(name);
        // An empty path means the tool failed; callers assert on it or let decoding fail.
        return RunConvert(arguments) ? files.file(name) : QString();
    }

    TempTree files;
};

TEST_F(SimilarityTest, IdenticalIsTheMaximumAndADamagedCopyIsVisiblyDifferent)
{
    const QString original = picture(QStringLiteral("original.webp"));
    const QString same = picture(QStringLiteral("same.webp"));
    const QString damaged =
        picture(QStringLiteral("damaged.webp"),
                {QStringLiteral("-fill"), QStringLiteral("black"), QStringLiteral("-draw"),
                 QStringLiteral("rectangle 20,20 100,90")});
    ASSERT_FALSE(damaged.isEmpty());
    const QString lossy = files.file(QStringLiteral("lossy.webp"));
    // The same picture re-encoded at quality 90: lossy, so a little different, but without
    // deliberate damage.
    ASSERT_TRUE(RunConvert({original, QStringLiteral("-quality"), QStringLiteral("90"), lossy}));

    const WebpPicture a = DecodeWebpFile(original);
    const std::optional<double> identical = PictureSimilarity(a, DecodeWebpFile(same));
    ASSERT_TRUE(identical);
    // Identical pixels give exactly 1.0, not just a near value, and ScoreText shows it with four
    // decimals.
    EXPECT_EQ(*identical, 1.0);
    EXPECT_EQ(ScoreText(*identical), QStringLiteral("1.0000"));
    EXPECT_EQ(BandOf(*identical), SimilarityBand::NoVisibleDifference);

    const std::optional<double> broken = PictureSimilarity(a, DecodeWebpFile(damaged));
    ASSERT_TRUE(broken);
    // The black rectangle from (20, 20) to (100, 90) covers 81 * 71 = 5751 of 19200 pixels, about
    // 30% of the picture, enough to fall in the Visible band.
    EXPECT_EQ(BandOf(*broken), SimilarityBand::Visible) << *broken;

    // A good lossy copy lies between the two, and below the top score shown.
    const std::optional<double> good = PictureSimilarity(a, DecodeWebpFile(lossy));
    ASSERT_TRUE(good);
    EXPECT_LT(*good, 1.0);
    EXPECT_GT(*good, *broken);
    // The lossy score must not round up to 1.0000 at four decimals, so the text shown tells it
    // apart from an identical copy.
    EXPECT_NE(ScoreText(*good), QStringLiteral("1.0000"));
}

// A tall picture is measured in bands side by side: damage in its last band counts as much.
TEST_F(SimilarityTest, DamageAnywhereInATallPictureCounts)
{
    // 600 rows at 80 wide; the damage covers rows 450 to 599, the last quarter of the height,
    // across the full width.
    const QString size = QStringLiteral("80x600");
    const WebpPicture a = DecodeWebpFile(picture(QStringLiteral("a.webp"), {}, size));
    const WebpPicture same = DecodeWebpFile(picture(QStringLiteral("same.webp"), {}, size));
    const WebpPicture damaged =
        DecodeWebpFile(picture(QStringLiteral("damaged.webp"),
                               {QStringLiteral("-fill"), QStringLiteral("black"),
                                QStringLiteral("-draw"), QStringLiteral("rectangle 0,450 79,599")},
                               size));
    ASSERT_TRUE(damaged.valid());
    // Comparing the optional with 1.0 also fails when no score is given.
    EXPECT_EQ(PictureSimilarity(a, same), 1.0);
    const std::optional<double> score = PictureSimilarity(a, damaged);
    ASSERT_TRUE(score);
    EXPECT_EQ(BandOf(*score), SimilarityBand::Visible) << *score;
}

TEST_F(SimilarityTest, PicturesThatCannotBeComparedHaveNoScore)
{
    const WebpPicture a = DecodeWebpFile(picture(QStringLiteral("a.webp")));
    // Smaller, but not the original scaled down: its aspect is another.
    const WebpPicture squashed = DecodeWebpFile(files.webp(QStringLiteral("small.webp"), 80, 80));
    // 160x120 is 4:3 and 80x80 is 1:1, so the smaller picture is not a scaled copy and gets no
    // score.
    EXPECT_FALSE(PictureSimilarity(a, squashed));
    const WebpPicture larger = DecodeWebpFile(files.webp(QStringLiteral("large.webp"), 320, 240));
    // A copy larger than the original gets no score either.
    EXPECT_FALSE(PictureSimilarity(a, larger));
    EXPECT_FALSE(PictureSimilarity(a, DecodeWebpPicture("junk")));
    // Frame bytes cut to 100, far fewer than 160 * 120 * 4 = 76800, must give a false result.
    EXPECT_FALSE(LookAlike(a.frames[0], a.frames[0].left(100), a.width, a.height, false));
}

// A copy scaled down to fit is compared with the original scaled down alike: libwebp's rescaler,
// which cwebp's -resize uses too, so a lossless copy scaled by cwebp scores the maximum, while
// one scaled by another filter, or damaged, does not.
TEST_F(SimilarityTest, ACopyScaledDownToFitIsComparedWithTheOriginalScaledAlike)
{
    const QString png = files.file(QStringLiteral("original.png"));
    // Noise on top of the fractal makes neighbouring pixels differ, so different scaling filters
    // give different pixels.
    ASSERT_TRUE(RunConvert({QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                            QStringLiteral("320x240"), QStringLiteral("plasma:fractal"),
                            QStringLiteral("-attenuate"), QStringLiteral("0.5"),
                            QStringLiteral("+noise"), QStringLiteral("Gaussian"), png}));
    // Encodes its input losslessly with cwebp, extra options before the input, and decodes the
    // result; a failed encode is recorded and the file then decodes as invalid.
    const auto lossless = [&](const QString& from, const QString& name, const QStringList& more) {
        const QString webp = files.file(name);
        EXPECT_TRUE(RunTool(QStringLiteral("cwebp"),
                            QStringList{QStringLiteral("-quiet"), QStringLiteral("-lossless")}
                                << more << from << QStringLiteral("-o") << webp));
        return DecodeWebpFile(webp);
    };
    const WebpPicture a = lossless(png, QStringLiteral("original.webp"), {});
    const WebpPicture resized =
        lossless(png, QStringLiteral("resized.webp"),
                 {QStringLiteral("-resize"), QStringLiteral("200"), QStringLiteral("150")});
    ASSERT_TRUE(resized.valid());
    ASSERT_EQ(resized.width, 200);

    const WebpPicture scaled = ScaledPicture(a, 200, 150);
    ASSERT_TRUE(scaled.valid()) << qPrintable(scaled.error);
    EXPECT_EQ(scaled.width, 200);
    EXPECT_EQ(scaled.height, 150);
    // ScaledPicture must match cwebp's -resize byte for byte, which is why the comparison below
    // reaches exactly 1.0.
    EXPECT_EQ(scaled.frames[0], resized.frames[0]);
    EXPECT_EQ(PictureSimilarity(a, resized), 1.0);

    const QString sampledPng = files.file(QStringLiteral("sampled.png"));
    ASSERT_TRUE(
        RunConvert({png, QStringLiteral("-sample"), QStringLiteral("200x150"), sampledPng}));
    const std::optional<double> sampled =
        PictureSimilarity(a, lossless(sampledPng, QStringLiteral("sampled.webp"), {}));
    ASSERT_TRUE(sampled);
    EXPECT_LT(*sampled, 1.0);

    const QString damagedPng = files.file(QStringLiteral("damaged.png"));
    ASSERT_TRUE(
        RunConvert({png, QStringLiteral("-scale"), QStringLiteral("200x150"),
                    QStringLiteral("-fill"), QStringLiteral("black"), QStringLiteral("-draw"),
                    QStringLiteral("rectangle 20,20 120,100"), damagedPng}));
    const std::optional<double> damaged =
        PictureSimilarity(a, lossless(damagedPng, QStringLiteral("damaged.webp"), {}));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(BandOf(*damaged), SimilarityBand::Visible) << *damaged;
}

// The reduced animation is compared frame by frame at the same moments, and its worst frame
// counts: one changed frame of three is enough to make the score visible.
TEST_F(SimilarityTest, AnimationScoresItsWorstFrame)
{
    const QStringList colours{QStringLiteral("red"), QStringLiteral("lime"),
                              QStringLiteral("blue")};
    const WebpPicture a =
        DecodeWebpFile(files.animatedWebp(QStringLiteral("a.webp"), colours, {100, 100, 100}));
    const WebpPicture same =
        DecodeWebpFile(files.animatedWebp(QStringLiteral("same.webp"), colours, {100, 100, 100}));
    // Only the last colour differs from the original: white in place of blue.
    const WebpPicture changed = DecodeWebpFile(files.animatedWebp(
        QStringLiteral("changed.webp"),
        {QStringLiteral("red"), QStringLiteral("lime"), QStringLiteral("white")}, {100, 100, 100}));
    ASSERT_EQ(a.frames.size(), 3);
    EXPECT_EQ(PictureSimilarity(a, same), 1.0);
    const std::optional<double> score = PictureSimilarity(a, changed);
    ASSERT_TRUE(score);
    EXPECT_EQ(BandOf(*score), SimilarityBand::Visible);
}

// A reduced animation that merged two identical frames is compared at the moments shown: the
// original's second frame with the reduced file's first, which is on show then, and its third
// with the reduced file's second. (img2webp would merge the original's repeated frame too, so
// webpmux puts it together.)
TEST_F(SimilarityTest, MergedFramesAreComparedAtTheMomentsShown)
{
    // Solid 48x32 frames of each colour, encoded losslessly one by one so that webpmux can join
    // them.
    for (const char* colour : {"red", "blue"}) {
        const QString png = files.file(QLatin1String(colour) + QStringLiteral(".png"));
        ASSERT_TRUE(RunConvert({QStringLiteral("-size"), QStringLiteral("48x32"),
                                QStringLiteral("xc:") + QLatin1String(colour), png}));
        ASSERT_TRUE(RunTool(QStringLiteral("cwebp"),
                            {QStringLiteral("-quiet"), QStringLiteral("-lossless"), png,
                             QStringLiteral("-o"),
                             files.file(QLatin1String(colour) + QStringLiteral(".webp"))}));
    }
    const QString original = files.file(QStringLiteral("original.webp"));
    // Red, red, blue at 100 ms each, shown from 0, 100 and 200 ms.
    ASSERT_TRUE(RunTool(QStringLiteral("webpmux"),
                        {QStringLiteral("-frame"), files.file(QStringLiteral("red.webp")),
                         QStringLiteral("+100"), QStringLiteral("-frame"),
                         files.file(QStringLiteral("red.webp")), QStringLiteral("+100"),
                         QStringLiteral("-frame"), files.file(QStringLiteral("blue.webp")),
                         QStringLiteral("+100"), QStringLiteral("-o"), original}));
    const WebpPicture a = DecodeWebpFile(original);
    // Red for 200 ms then blue for 100: the same colours at the same moments with one frame fewer.
    const WebpPicture merged = DecodeWebpFile(
        files.animatedWebp(QStringLiteral("merged.webp"),
                           {QStringLiteral("red"), QStringLiteral("blue")}, {200, 100}));
    ASSERT_EQ(a.frames.size(), 3);
    ASSERT_EQ(merged.frames.size(), 2);
    EXPECT_EQ(PictureSimilarity(a, merged), 1.0);
    // Merged at the wrong moment: blue shows from 100 ms on, where the original is still red.
    const WebpPicture early = DecodeWebpFile(files.animatedWebp(
        QStringLiteral("early.webp"), {QStringLiteral("red"), QStringLiteral("blue")}, {100, 200}));
    const std::optional<double> score = PictureSimilarity(a, early);
    ASSERT_TRUE(score);
    EXPECT_EQ(BandOf(*score), SimilarityBand::Visible) << *score;
}

// One row of the band table: a test name, a score, and the band and words expected for it.
struct BandCase
{
    const char* name;
    double ssim;
    SimilarityBand band;
    const char* words;
};

class BandTest : public ::testing::TestWithParam<BandCase>
{
};

TEST_P(BandTest, ScoreFallsInItsBand)
{
    // BandOf must pick the band, and BandWords must give that band's words.
    EXPECT_EQ(BandOf(GetParam().ssim), GetParam().band);
    EXPECT_EQ(BandWords(BandOf(GetParam().ssim)), QString::fromUtf8(GetParam().words));
}

// The cases sit on either side of each cut-off: 0.99 is the lowest score with no visible
// difference and 0.9899 is already slight; 0.97 is still slight and 0.9499 is visible.
INSTANTIATE_TEST_SUITE_P(
    Bands, BandTest,
    ::testing::Values(
        BandCase{"Identical", 1.0, SimilarityBand::NoVisibleDifference, "no visible difference"},
        BandCase{"LowestUnseen", 0.99, SimilarityBand::NoVisibleDifference,
                 "no visible difference"},
        BandCase{"HighestSlight", 0.9899, SimilarityBand::Slight, "slight difference"},
        BandCase{"LowestSlight", 0.97, SimilarityBand::Slight, "slight difference"},
        BandCase{"HighestVisible", 0.9499, SimilarityBand::Visible, "visible difference"},
        BandCase{"Unrelated", 0.1, SimilarityBand::Visible, "visible difference"}),
    CaseName());
} // namespace
