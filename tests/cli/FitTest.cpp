// Pictures made to fit, through the batch program: at most so many bytes (read from the saved
// file), a largest side, and no camera data.
#include "cli/CliRun.h"
#include "support/TempTree.h"
#include "webp/Similarity.h"
#include "webp/WebpFacts.h"
#include "webp/WebpPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Builds a picture with ImageMagick from the given recipe and writes it into the tree under name.
// The seed of 11 goes first, so plasma:fractal and noise draw the same pixels on every run and
// byte sizes and caps stay repeatable. An empty string stands for a failed conversion, and callers
// turn it into a fatal assertion.
QString Converted(TempTree& tree, const QString& name, const QStringList& recipe)
{
    const QString path = tree.file(name);
    // + binds tighter than <<, so the recipe follows the seed and the output path is appended
    // last, where ImageMagick expects the file to write.
    return RunConvert(QStringList{QStringLiteral("-seed"), QStringLiteral("11")} + recipe << path)
               ? path
               : QString();
}

// A fractal photo, lightly blurred, then given Gaussian noise and saved at quality 92. The noise
// keeps lossy encoding from shrinking it much, so a cap below its size forces the quality down.
QString NoisyPhoto(TempTree& tree, const QString& name, const QString& size)
{
    return Converted(tree, name,
                     {QStringLiteral("-size"), size, QStringLiteral("plasma:fractal"),
                      QStringLiteral("-blur"), QStringLiteral("0x1"), QStringLiteral("-attenuate"),
                      QStringLiteral("0.3"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
                      QStringLiteral("-quality"), QStringLiteral("92")});
}

// Two frames over a canvas: a photo, then the same photo with a square changed in it, which
// libwebp stores as a smaller frame at an offset.
QString Animation(TempTree& tree, const QString& name, const QString& size)
{
    // Both frames are written as PNG next to the animation's own path, so they stay lossless until
    // img2webp encodes them.
    const QString first = tree.file(name + QStringLiteral(".0.png"));
    const QString second = tree.file(name + QStringLiteral(".1.png"));
    // The second frame is the first with a crimson rectangle drawn in. If either conversion fails,
    // an empty path is returned before img2webp runs.
    if (!RunConvert({QStringLiteral("-seed"), QStringLiteral("11"), QStringLiteral("-size"), size,
                     QStringLiteral("plasma:fractal"), QStringLiteral("-blur"),
                     QStringLiteral("0x2"), first}) ||
        !RunConvert({first, QStringLiteral("-fill"), QStringLiteral("crimson"),
                     QStringLiteral("-draw"), QStringLiteral("rectangle 60,40 140,100"), second}))
        return QString();
    const QString path = tree.file(name);
    // -loop 0 loops the animation endlessly and -d 120 gives each frame 120 ms. -lossy -q 92 keeps
    // the result a lossy animation that a cap can shrink.
    return RunTool(QStringLiteral("img2webp"),
                   {QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-lossy"),
                    QStringLiteral("-q"), QStringLiteral("92"), QStringLiteral("-d"),
                    QStringLiteral("120"), first, second, QStringLiteral("-o"), path})
               ? path
               : QString();
}

// One parameter of FitTest: a display name, a function that writes the source into the test's own
// tree and returns its path, and a share.
struct Kind
{
    const char* name;
    // Returns an empty string when the source cannot be made.
    std::function<QString(TempTree&)> make;
    // The cap as a share of the source's size.
    double share;
};

// Lets Google Test print a parameter by its name in failure messages instead of dumping the
// struct's bytes.
void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

// Every kind writes to in/source.webp, but each test instance makes its own TempTree, so the kinds
// never share a file.
const Kind Kinds[] = {
    {"NoisyPhoto",
     [](TempTree& tree) {
         return NoisyPhoto(tree, QStringLiteral("in/source.webp"), QStringLiteral("256x192"));
     },
     0.4},
    {"FlatGraphic",
     [](TempTree& tree) {
         // A white canvas with one navy rectangle, saved at quality 95: flat areas and few
         // colours, against the noisy photo above.
         return Converted(tree, QStringLiteral("in/source.webp"),
                          {QStringLiteral("-size"), QStringLiteral("192x128"),
                           QStringLiteral("xc:white"), QStringLiteral("-fill"),
                           QStringLiteral("navy"), QStringLiteral("-draw"),
                           QStringLiteral("rectangle 20,20 120,90"), QStringLiteral("-quality"),
                           QStringLiteral("95")});
     },
     0.7},
    {"Animation",
     [](TempTree& tree) {
         return Animation(tree, QStringLiteral("in/source.webp"), QStringLiteral("200x150"));
     },
     0.5},
    {"LosslessGraphicWithAlpha",
     [](TempTree& tree) {
         // A photo fading to transparent: lossless, it is far larger than any lossy copy.
         return Converted(
             tree, QStringLiteral("in/source.webp"),
             {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("plasma:fractal"),
              QStringLiteral("("), QStringLiteral("-size"), QStringLiteral("160x120"),
              QStringLiteral("gradient:white-black"), QStringLiteral(")"), QStringLiteral("-alpha"),
              QStringLiteral("off"), QStringLiteral("-compose"), QStringLiteral("copy_opacity"),
              QStringLiteral("-composite"), QStringLiteral("-define"),
              QStringLiteral("webp:lossless=true")});
     },
     0.5},
    // Already small enough: nothing to give up.
    {"AlreadyUnderTheCap",
     [](TempTree& tree) {
         // Heavily blurred and saved at quality 30. With a share of 2.0 the cap is twice the
         // source, and the test still requires the output to be no bigger than the source.
         return Converted(tree, QStringLiteral("in/source.webp"),
                          {QStringLiteral("-size"), QStringLiteral("128x96"),
                           QStringLiteral("plasma:fractal"), QStringLiteral("-blur"),
                           QStringLiteral("0x3"), QStringLiteral("-quality"),
                           QStringLiteral("30")});
     },
     2.0},
};

// Value-parameterised fixture: each Kind below becomes one instance of the test.
class FitTest : public ::testing::TestWithParam<Kind>
{
};

// Every kind of picture fits its cap, by the saved file's own size, is no bigger than its source,
// and the line says so; with the same look as well, the score it reports is the score the saved
// file has.
TEST_P(FitTest, EveryOutputFitsItsCapAndItsScoreIsAsReported)
{
    // Everything the test writes lives in this tree. The in folder must exist before make writes
    // into it.
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    const QString source = GetParam().make(tree);
    ASSERT_FALSE(source.isEmpty());
    const qint64 sourceBytes = QFileInfo(source).size();
    // The cap is the source size times the share, truncated, but never below 64; 63 is a usage
    // error in BadLimitsAreUsageErrors. For example, a 10000-byte NoisyPhoto with share 0.4 gets a
    // cap of 4000 bytes.
    const qint64 cap = std::max<qint64>(64, qint64(double(sourceBytes) * GetParam().share));
    // The same source is fitted twice, once with the cap alone and once also holding the look.
    // Each pass writes into its own folder, so the two outputs do not collide.
    for (const bool look : {false, true}) {
        SCOPED_TRACE(look ? "with the same look" : "a cap alone");
        const QString folder = tree.mkdir(look ? QStringLiteral("look") : QStringLiteral("cap"));
        QStringList arguments{QStringLiteral("--max-bytes"),
                              QString::number(cap),
                              QStringLiteral("--same-name"),
                              QStringLiteral("-o"),
                              folder,
                              source};
        // --same-look goes in front of the other options, and the cap stays the same for both
        // passes.
        if (look)
            arguments.prepend(QStringLiteral("--same-look"));
        const CliRun ran = RunCli(tree, arguments);
        // On failure the message shows the program's error output and the reason from its line, so
        // a miss explains itself.
        ASSERT_EQ(ran.exitCode, 0)
            << qPrintable(ran.errors)
            << qPrintable(ran.line().value(QStringLiteral("reason")).toString());
        // --same-name keeps the source's file name, so the output is found as source.webp in the
        // chosen folder.
        const QString saved = folder + QStringLiteral("/source.webp");
        // The size is read from the saved file itself. A missing file gives 0, which fails the
        // next check.
        const qint64 savedBytes = QFileInfo(saved).size();
        EXPECT_GT(savedBytes, 0);
        EXPECT_LE(savedBytes, cap);
        EXPECT_LE(savedBytes, sourceBytes);
        // The reported bytes_after must equal the size of the file actually written.
        EXPECT_EQ(ran.line().value(QStringLiteral("bytes_after")).toInteger(), savedBytes);
        EXPECT_TRUE(ran.line().value(QStringLiteral("max_bytes_met")).toBool());
        const WebpPicture original = DecodeWebpFile(source);
        const WebpPicture reduced = DecodeWebpFile(saved);
        ASSERT_TRUE(reduced.valid());
        // A fit may lower quality but must keep the frame count: the two-frame animation stays two
        // frames.
        EXPECT_EQ(reduced.frames.size(), original.frames.size());
        // Within the four decimals shown: the window decodes a picture with alpha premultiplied.
        if (look && ran.line().value(QStringLiteral("score")).isDouble()) {
            // A similarity that cannot be computed becomes -1, far outside the tolerance, so it
            // fails instead of passing unnoticed.
            EXPECT_NEAR(ran.line().value(QStringLiteral("score")).toDouble(),
                        PictureSimilarity(original, reduced).value_or(-1), 1e-4);
        }
    }
}

// The generator names each instance after its Kind, e.g.
// Kinds/FitTest.EveryOutputFitsItsCapAndItsScoreIsAsReported/NoisyPhoto. Google Test needs these
// names to be unique and made of letters, digits and underscores, which every name in Kinds is.
INSTANTIATE_TEST_SUITE_P(Kinds, FitTest, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                             return std::string(kind.param.name);
                         });

// A cap too small for the lowest quality allowed fails with both figures, and nothing is saved.
TEST(Fit, ACapTooSmallFailsWithBothFiguresAndLeavesNothing)
{
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    const QString source =
        NoisyPhoto(tree, QStringLiteral("in/photo.webp"), QStringLiteral("256x192"));
    ASSERT_FALSE(source.isEmpty());
    const QString folder = tree.mkdir(QStringLiteral("out"));
    const CliRun ran =
        RunCli(tree, {QStringLiteral("-q"), QStringLiteral("20"), QStringLiteral("--max-bytes"),
                      QStringLiteral("1K"), QStringLiteral("-o"), folder, source});
    // Exit status 1 marks a file that failed, unlike status 2 for a usage error in
    // BadLimitsAreUsageErrors.
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.line().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_FALSE(ran.line().value(QStringLiteral("max_bytes_met")).toBool());
    // The reason must name the cap and the quality floor and end with the size reached in KB. The
    // expression is anchored at both ends, so no extra wording passes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^does not fit in 1 KB at quality 20 or above: "
                                                  "[0-9]+ KB$"))
                    .match(ran.line().value(QStringLiteral("reason")).toString())
                    .hasMatch())
        << qPrintable(ran.line().value(QStringLiteral("reason")).toString());
    // Hidden entries are counted too, so a leftover temporary file would also fail the check.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A picture larger than the largest side is scaled down to fit, keeping its aspect; a smaller one
// keeps its size. An animation is scaled frame by frame on its whole canvas: every frame shows
// the original's frame scaled down.
TEST(Fit, LargestSideKeepsTheAspectNeverEnlargesAndScalesEveryFrame)
{
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    // A source path and the size the output must have after --max-side 150.
    struct Case
    {
        QString source;
        QSize expected;
    };
    // The largest side becomes 150 and the other side follows in proportion, rounded. 300x200
    // gives 150x100, and 201x300 gives 100.5 by 150, rounded to 101x150. The 200x150 animation
    // gives 150 by 112.5, rounded to 150x113. 120x90 is already within 150, so it keeps its size.
    const Case cases[] = {
        {NoisyPhoto(tree, QStringLiteral("in/wide.webp"), QStringLiteral("300x200")), {150, 100}},
        {NoisyPhoto(tree, QStringLiteral("in/tall.webp"), QStringLiteral("201x300")), {101, 150}},
        {NoisyPhoto(tree, QStringLiteral("in/small.webp"), QStringLiteral("120x90")), {120, 90}},
        {Animation(tree, QStringLiteral("in/moving.webp"), QStringLiteral("200x150")), {150, 113}},
    };
    // All cases write into one folder; --same-name keeps their outputs under their distinct source
    // names.
    const QString folder = tree.mkdir(QStringLiteral("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        // Checked inside the loop so the trace names the case whose source could not be made.
        ASSERT_FALSE(c.source.isEmpty());
        const CliRun ran =
            RunCli(tree, {QStringLiteral("--max-side"), QStringLiteral("150"),
                          QStringLiteral("--same-name"), QStringLiteral("-o"), folder, c.source});
        ASSERT_EQ(ran.exitCode, 0)
            << qPrintable(ran.line().value(QStringLiteral("reason")).toString());
        const QString saved = folder + QLatin1Char('/') + QFileInfo(c.source).fileName();
        const WebpPicture original = DecodeWebpFile(c.source);
        const WebpPicture reduced = DecodeWebpFile(saved);
        ASSERT_TRUE(reduced.valid());
        EXPECT_EQ(QSize(reduced.width, reduced.height), c.expected);
        // The width and height the program reports must agree with the decoded file.
        EXPECT_EQ(ran.line().value(QStringLiteral("width")).toInt(), c.expected.width());
        EXPECT_EQ(ran.line().value(QStringLiteral("height")).toInt(), c.expected.height());
        ASSERT_EQ(reduced.frames.size(), original.frames.size());
        // Durations are compared as whole lists, so each frame keeps its own timing, in order.
        EXPECT_EQ(reduced.durations, original.durations);
        // Each frame against the original's scaled down: the same picture, only smaller.
        for (qsizetype i = 0; i < original.frames.size(); ++i) {
            // The reference is the original's full decoded frame, scaled to the expected size with
            // smooth filtering. Aspect is ignored here because the expected size already holds the
            // rounding.
            const QImage before =
                QImage(reinterpret_cast<const uchar*>(original.frames[i].constData()),
                       original.width, original.height, original.width * 4,
                       QImage::Format_RGBA8888_Premultiplied)
                    .scaled(c.expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // This QImage constructor wraps the decoded bytes without copying them, so reduced
            // must outlive it, which it does within this loop body.
            const QImage after(reinterpret_cast<const uchar*>(reduced.frames[i].constData()),
                               reduced.width, reduced.height, reduced.width * 4,
                               QImage::Format_RGBA8888_Premultiplied);
            double difference = 0;
            for (int y = 0; y < after.height(); ++y) {
                for (int x = 0; x < after.width(); ++x) {
                    const QColor a = before.pixelColor(x, y);
                    const QColor b = after.pixelColor(x, y);
                    difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                  std::abs(a.blue() - b.blue());
                }
            }
            // The mean absolute difference per colour channel over all pixels must stay below 6
            // out of 255, with alpha left out. For example, a total of 270000 over 150x100 pixels
            // gives 270000 / 45000 = 6, which fails.
            EXPECT_LT(difference / (3.0 * after.width() * after.height()), 6.0) << "frame " << i;
        }
    }
}

// Without camera data the result carries no EXIF and no XMP, but the colour profile byte for
// byte; even a source that would otherwise be kept as it is does not keep its camera data, nor
// does it grow: its own picture is saved without them.
TEST(Fit, StrippingLeavesOutCameraDataAndKeepsTheColourProfile)
{
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    // The profile is plain repeated text, so comparing bytes shows whether it was carried
    // unchanged.
    const QByteArray profile = QByteArray("a colour profile of the test's own ").repeated(8);
    const QString icc = tree.write(QStringLiteral("profile.icc"), profile);
    const QString exif = tree.write(QStringLiteral("exif.bin"), "Exif\0\0MM\0*\0\0\0\x08\0\0");
    const QString xmp = tree.write(QStringLiteral("xmp.xml"), "<x:xmpmeta>where</x:xmpmeta>");
    // Each quality gets its own bare source, tagged copies and output folder, all named after the
    // quality.
    const QStringList qualities{QStringLiteral("92"), QStringLiteral("5")};
    for (const QString& quality : qualities) {
        SCOPED_TRACE(quality.toStdString());
        const QString bare =
            Converted(tree, QStringLiteral("bare%1.webp").arg(quality),
                      {QStringLiteral("-size"), QStringLiteral("160x120"),
                       QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), quality});
        ASSERT_FALSE(bare.isEmpty());
        QString with = bare;
        // Each webpmux -set run adds one chunk and writes a new file from the previous result.
        // After the loop, with is the source that carries the profile, the EXIF and the XMP.
        for (const auto& [kind, file] : {std::pair{QStringLiteral("icc"), icc},
                                         {QStringLiteral("exif"), exif},
                                         {QStringLiteral("xmp"), xmp}}) {
            const QString next = tree.file(QStringLiteral("in/%1-%2.webp").arg(kind, quality));
            ASSERT_TRUE(RunTool(QStringLiteral("webpmux"), {QStringLiteral("-set"), kind, file,
                                                            with, QStringLiteral("-o"), next}));
            with = next;
        }
        const QString folder = tree.mkdir(QStringLiteral("out") + quality);
        // The run has a quality floor of 50 and strips camera data; --same-name lets the output be
        // found under the tagged source's name.
        const CliRun ran =
            RunCli(tree, {QStringLiteral("-q"), QStringLiteral("50"),
                          QStringLiteral("--strip-camera-data"), QStringLiteral("--same-name"),
                          QStringLiteral("-o"), folder, with});
        ASSERT_EQ(ran.exitCode, 0)
            << qPrintable(ran.line().value(QStringLiteral("reason")).toString());
        EXPECT_EQ(ran.line().value(QStringLiteral("camera_data")).toString(),
                  QStringLiteral("removed"));
        QFile saved(folder + QLatin1Char('/') + QFileInfo(with).fileName());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        // Removing the camera data must not cost a file larger than the tagged source.
        EXPECT_LE(bytes.size(), QFileInfo(with).size());
        // Reading at container depth finds the ICC, EXIF and XMP chunks. whole() must hold, and
        // otherwise damage says what is wrong.
        const WebpFacts facts = ReadWebpFacts(bytes, WebpDepth::Container);
        EXPECT_TRUE(facts.whole()) << qPrintable(facts.damage);
        EXPECT_EQ(facts.icc, profile);
        EXPECT_TRUE(facts.exif.isEmpty());
        EXPECT_TRUE(facts.xmp.isEmpty());
    }
}

// What the run carries over, a fit keeps: a source that cannot stay as it is (scaled down) keeps
// its colour profile, EXIF and XMP byte for byte, still or animation, and one that already fits
// the cap stays as it is where no quality from the floor up would fit.
TEST(Fit, MetadataIsCarriedAndASourceThatFitsIsKept)
{
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    const QByteArray profile = QByteArray("a colour profile of the test's own ").repeated(8);
    // The explicit length of 16 keeps the embedded zero bytes, which a plain C string would cut
    // off at the first one.
    const QByteArray exifBytes("Exif\0\0II*\0\x08\0\0\0\0\0", 16);
    const QByteArray xmpBytes("<x:xmpmeta>where</x:xmpmeta>");
    const QString icc = tree.write(QStringLiteral("profile.icc"), profile);
    const QString exif = tree.write(QStringLiteral("exif.bin"), exifBytes);
    const QString xmp = tree.write(QStringLiteral("xmp.xml"), xmpBytes);
    // Tags a picture by chaining webpmux runs, naming each step after its chunk kind and name.
    // EXPECT_TRUE is used because Google Test's ASSERT macros cannot appear in a lambda that
    // returns a value; a failure still marks the test failed.
    const auto tagged = [&](const QString& bare, const QString& name) {
        QString with = bare;
        for (const auto& [kind, file] : {std::pair{QStringLiteral("icc"), icc},
                                         {QStringLiteral("exif"), exif},
                                         {QStringLiteral("xmp"), xmp}}) {
            const QString next = tree.file(QStringLiteral("in/%1-%2").arg(kind, name));
            EXPECT_TRUE(RunTool(QStringLiteral("webpmux"), {QStringLiteral("-set"), kind, file,
                                                            with, QStringLiteral("-o"), next}));
            with = next;
        }
        return with;
    };
    // The still is saved at quality 10, at the tree root; only its tagged copies go into in.
    const QString still = tagged(Converted(tree, QStringLiteral("low.webp"),
                                           {QStringLiteral("-size"), QStringLiteral("200x150"),
                                            QStringLiteral("plasma:fractal"),
                                            QStringLiteral("-quality"), QStringLiteral("10")}),
                                 QStringLiteral("still.webp"));
    const QString moving =
        tagged(Animation(tree, QStringLiteral("moving.webp"), QStringLiteral("200x150")),
               QStringLiteral("moving.webp"));
    const QString folder = tree.mkdir(QStringLiteral("out"));
    for (const QString& source : {still, moving}) {
        SCOPED_TRACE(source.toStdString());
        // --max-side 120 makes both 200x150 sources too large to stay as they are. Each is
        // therefore re-encoded and must still carry all three chunks unchanged.
        const CliRun ran =
            RunCli(tree, {QStringLiteral("-q"), QStringLiteral("95"), QStringLiteral("--max-side"),
                          QStringLiteral("120"), QStringLiteral("--same-name"),
                          QStringLiteral("-o"), folder, source});
        ASSERT_EQ(ran.exitCode, 0)
            << qPrintable(ran.line().value(QStringLiteral("reason")).toString());
        QFile saved(folder + QLatin1Char('/') + QFileInfo(source).fileName());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const WebpFacts facts = ReadWebpFacts(saved.readAll(), WebpDepth::Container);
        EXPECT_EQ(facts.icc, profile);
        EXPECT_EQ(facts.exif, exifBytes);
        EXPECT_EQ(facts.xmp, xmpBytes);
    }
    // At its own size the low-quality still fits; quality 95 does not.
    const qint64 bytes = QFileInfo(still).size();
    const CliRun ran =
        RunCli(tree, {QStringLiteral("-q"), QStringLiteral("95"), QStringLiteral("--max-bytes"),
                      QString::number(bytes), QStringLiteral("-n"), still});
    EXPECT_EQ(ran.exitCode, 0) << qPrintable(ran.line().value(QStringLiteral("reason")).toString());
    // A status of kept shows the source was left as it is rather than re-encoded.
    EXPECT_EQ(ran.line().value(QStringLiteral("status")).toString(), QStringLiteral("kept"));
    EXPECT_TRUE(ran.line().value(QStringLiteral("max_bytes_met")).toBool());
    // No note may claim that quality 95 was reached within the cap, since the kept file was not
    // encoded at 95.
    EXPECT_FALSE(ran.line()
                     .value(QStringLiteral("notes"))
                     .toArray()
                     .contains(QStringLiteral("At most %1 bytes: quality 95").arg(bytes)));
}

// The cap counts what the run adds after the converter: an EXIF that starts with "Exif\0\0" is
// carried with that start, six bytes more than the converter wrote of it.
TEST(Fit, TheCapCountsTheMetadataTheRunCarries)
{
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    // A noisy photo that webpmux then tags with the EXIF, written to in/tagged.webp.
    const QString bare = NoisyPhoto(tree, QStringLiteral("bare.webp"), QStringLiteral("200x150"));
    const QString exif =
        tree.write(QStringLiteral("exif.bin"), QByteArray("Exif\0\0II*\0\x08\0\0\0\0\0", 16));
    const QString source = tree.file(QStringLiteral("in/tagged.webp"));
    ASSERT_TRUE(RunTool(QStringLiteral("webpmux"), {QStringLiteral("-set"), QStringLiteral("exif"),
                                                    exif, bare, QStringLiteral("-o"), source}));
    // The converter's own output at quality 60, and a cap three bytes over it.
    const QString direct = tree.file(QStringLiteral("direct.webp"));
    ASSERT_TRUE(RunTool(QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-encode"),
                        {source, QStringLiteral("-quality"), QStringLiteral("60"), direct}));
    // For example, if the direct file is 5000 bytes, the cap is 5003. Carrying the EXIF with its
    // six extra bytes would make that same encode 5006, so the run can only stay within the cap if
    // it counts those bytes, with -q 30 as its floor.
    const qint64 cap = QFileInfo(direct).size() + 3;
    const CliRun ran =
        RunCli(tree, {QStringLiteral("-q"), QStringLiteral("30"), QStringLiteral("--max-bytes"),
                      QString::number(cap), QStringLiteral("-n"), source});
    EXPECT_EQ(ran.exitCode, 0) << qPrintable(ran.line().value(QStringLiteral("reason")).toString());
    // Only the reported size is checked against the cap; the file is not read here.
    EXPECT_LE(ran.line().value(QStringLiteral("bytes_after")).toInteger(), cap);
}

// Limits that cannot be met are usage errors: one line, exit status 2.
TEST(Fit, BadLimitsAreUsageErrors)
{
    TempTree tree;
    // Each option set must be rejected: 0 and 63 are below the smallest cap, -5K is negative, 12Q
    // has an unknown unit and 1KM has two. 15 and 16384 are refused as sides, wide is not a
    // number, +20 carries a sign, and 1 K has a space before its unit.
    const QStringList bad[] = {
        {QStringLiteral("--max-bytes"), QStringLiteral("0")},
        {QStringLiteral("--max-bytes"), QStringLiteral("63")},
        {QStringLiteral("--max-bytes"), QStringLiteral("-5K")},
        {QStringLiteral("--max-bytes"), QStringLiteral("12Q")},
        {QStringLiteral("--max-bytes"), QStringLiteral("1KM")},
        {QStringLiteral("--max-side"), QStringLiteral("15")},
        {QStringLiteral("--max-side"), QStringLiteral("16384")},
        {QStringLiteral("--max-side"), QStringLiteral("wide")},
        {QStringLiteral("--max-side"), QStringLiteral("+20")},
        {QStringLiteral("--max-bytes"), QStringLiteral("1 K")},
    };
    for (const QStringList& options : bad) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const CliRun ran = RunCli(
            tree, options + QStringList{QStringLiteral("-n"), tree.file(QStringLiteral("a.webp"))});
        EXPECT_EQ(ran.exitCode, 2);
        // Exactly one newline in the error output: the usage error is reported on a single line.
        EXPECT_EQ(ran.errors.count(QLatin1Char('\n')), 1) << qPrintable(ran.errors);
    }
}
} // namespace
