// JPEG, PNG and GIF pictures through the batch program: each becomes a checked WebP file that shows
// what the original shows, upright, with what it carries over; a damaged one fails, and an
// original is never replaced.
#include "cli/CliRun.h"
#include "support/TempTree.h"
#include "webp/WebpFacts.h"
#include "webp/WebpPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Returns an empty array when the file cannot be opened, so later comparisons fail instead of
// reading a missing file.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    // In a void helper, ASSERT_TRUE ends only this helper on failure. The caller continues, but
    // the test is already marked failed.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// JPEG segment lengths are 16-bit big-endian. The cast to quint16 keeps only values from 0 to
// 65535.
QByteArray Big16(int value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian<quint16>(quint16(value), bytes.data());
    return bytes;
}

// A JPEG marker segment with its payload.
QByteArray Segment(uchar marker, const QByteArray& payload)
{
    // The length field counts itself and the payload but not the 0xFF marker pair: a 10-byte
    // payload gives a length of 12.
    return QByteArray("\xff", 1) + char(marker) + Big16(int(payload.size()) + 2) + payload;
}

// An EXIF block whose first directory holds the orientation alone.
QByteArray ExifWithOrientation(int orientation)
{
    QByteArray tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
    // The orientation goes in as a single byte, which holds every value from 1 to 8, and seven
    // zero bytes close the block.
    tiff += char(orientation);
    tiff += QByteArray(7, '\0');
    return tiff;
}

// The JPEG with the segments put in right after its start.
QByteArray WithSegments(const QByteArray& jpeg, const QByteArray& segments)
{
    // The first two bytes are the JPEG start-of-image marker, and everything the encoder wrote
    // after it follows the inserted segments.
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// A picture that shows which way is up: a gradient with a red corner at its top left.
QString Upright(TempTree& tree, const QString& name, const QStringList& options = {})
{
    // A 48x32 navy-to-khaki gradient with a red 12x8 block at the top left, so any turn or flip
    // moves the block to another corner.
    const QString path = tree.file(name);
    // Extra options come before the output path; path is appended last because + binds tighter
    // than <<.
    return RunConvert(QStringList{QStringLiteral("-size"), QStringLiteral("48x32"),
                                  QStringLiteral("gradient:navy-khaki"), QStringLiteral("-fill"),
                                  QStringLiteral("red"), QStringLiteral("-draw"),
                                  QStringLiteral("rectangle 0,0 11,7")} +
                          options
                      << path)
               ? path
               : QString();
}

// The mean difference per channel between a decoded frame and a picture ImageMagick decodes,
// both unpremultiplied over black.
double MeanDifference(const WebpPicture& picture, int frame, const QImage& reference)
{
    // Wraps the frame's premultiplied RGBA bytes without copying, so picture must stay alive while
    // shown is used, which holds for this call.
    const QImage shown(reinterpret_cast<const uchar*>(picture.frames[frame].constData()),
                       picture.width, picture.height, picture.width * 4,
                       QImage::Format_RGBA8888_Premultiplied);
    const QImage other = reference.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // A size mismatch returns 1e9, far above every threshold the tests use, so a picture of the
    // wrong size or turn always fails.
    if (other.size() != shown.size())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            // Alpha counts as well, so the divisor is four channels per pixel; a frame that lost
            // its transparency shows up here.
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
        }
    }
    return sum / (4.0 * shown.width() * shown.height());
}

// What ImageMagick makes of a picture (with options such as -auto-orient), as PNG pictures,
// one per frame.
QList<QImage> Reference(TempTree& tree, const QString& source, const QStringList& options)
{
    // ImageMagick replaces %d with the frame index, giving name-0.png, name-1.png and so on in the
    // tree.
    const QString pattern = tree.file(QFileInfo(source).fileName() + QStringLiteral("-%d.png"));
    QList<QImage> frames;
    // PNG32 forces 8-bit RGBA output, so every frame loads with an alpha channel.
    if (!RunConvert(QStringList{source} + options << QStringLiteral("PNG32:") + pattern))
        return frames;
    // Loads frames in index order until the first index with no loadable file. An empty list means
    // the conversion failed.
    for (int i = 0;; ++i) {
        const QImage image(QString(pattern).replace(QStringLiteral("%d"), QString::number(i)));
        if (image.isNull())
            break;
        frames.append(image);
    }
    return frames;
}

// Every orientation that a camera writes: the WebP stands upright as ImageMagick turns the
// JPEG, and its EXIF says 1.
TEST(Formats, AJpegIsTurnedUprightByItsOrientation)
{
    TempTree tree;
    // Saved at quality 95 so the source adds little loss of its own before the WebP is compared.
    const QString plain = Upright(tree, QStringLiteral("plain.jpg"),
                                  {QStringLiteral("-quality"), QStringLiteral("95")});
    ASSERT_FALSE(plain.isEmpty());
    const QString out = tree.mkdir(QStringLiteral("out"));
    QStringList sources;
    // Makes one copy for each EXIF orientation from 1 to 8, each with an APP1 (0xE1) segment
    // holding the Exif header and block right after the JPEG's start.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString source = tree.file(QStringLiteral("o%1.jpg").arg(orientation));
        WriteAll(source,
                 WithSegments(ReadAll(plain), Segment(0xe1, QByteArray("Exif\0\0", 6) +
                                                                ExifWithOrientation(orientation))));
        sources << source;
    }
    // All eight go through one run, and each output is named after its source with -reduced.webp.
    const CliRun ran = RunCli(
        tree, QStringList{QStringLiteral("-q"), QStringLiteral("95"), QStringLiteral("-o"), out} +
                  sources);
    ASSERT_EQ(ran.exitCode, 0) << qPrintable(ran.errors);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QString saved = out + QStringLiteral("/o%1-reduced.webp").arg(orientation);
        const WebpPicture picture = DecodeWebpFile(saved);
        ASSERT_TRUE(picture.valid()) << qPrintable(saved);
        const QList<QImage> upright =
            Reference(tree, sources[orientation - 1], {QStringLiteral("-auto-orient")});
        ASSERT_EQ(upright.size(), 1);
        // Orientations 5 to 8 include a quarter turn, so 48x32 becomes 32x48.
        EXPECT_EQ(QSize(picture.width, picture.height),
                  orientation >= 5 ? QSize(32, 48) : QSize(48, 32));
        EXPECT_LT(MeanDifference(picture, 0, upright[0]), 4.0);
        const WebpFacts facts = ReadWebpFacts(ReadAll(saved), WebpDepth::Container);
        // The orientation is already applied to the pixels, so the carried EXIF must say 1, or a
        // viewer would turn the picture a second time.
        EXPECT_EQ(ExifOrientation(facts.exif), 1);
    }
}

// The kinds of JPEG, PNG and GIF: each WebP shows what ImageMagick shows of its original (a
// lossless one the very pixels).
TEST(Formats, EveryKindShowsWhatItsOriginalShows)
{
    TempTree tree;
    // name is also the file name and picks the format by its extension. options are the
    // ImageMagick options for making it, quality is passed to -q, and most is the largest mean
    // difference allowed.
    struct Kind
    {
        const char* name;
        QStringList options;
        const char* quality;
        double most;
    };
    // The PNG and GIF kinds run at quality 100 and allow only 0.5, close to an exact match. The
    // JPEG kinds allow 4 or 6.
    const Kind kinds[] = {
        {"cmyk.jpg",
         {QStringLiteral("-colorspace"), QStringLiteral("CMYK"), QStringLiteral("-quality"),
          QStringLiteral("95")},
         "95",
         6.0},
        {"progressive.jpg",
         {QStringLiteral("-interlace"), QStringLiteral("JPEG"), QStringLiteral("-quality"),
          QStringLiteral("90")},
         "95",
         4.0},
        {"rgba.png",
         {QStringLiteral("-alpha"), QStringLiteral("set"), QStringLiteral("-channel"),
          QStringLiteral("A"), QStringLiteral("-fx"), QStringLiteral("i/w"),
          QStringLiteral("+channel"), QStringLiteral("-define"),
          QStringLiteral("png:color-type=6")},
         "100",
         0.5},
        {"sixteen.png", {QStringLiteral("-depth"), QStringLiteral("16")}, "100", 0.5},
        {"palette.png",
         {QStringLiteral("-transparent"), QStringLiteral("red"), QStringLiteral("-colors"),
          QStringLiteral("16"), QStringLiteral("PNG8:")},
         "100",
         0.5},
        {"grey.png", {QStringLiteral("-colorspace"), QStringLiteral("Gray")}, "100", 0.5},
        {"still.gif", {}, "100", 0.5},
    };
    const QString out = tree.mkdir(QStringLiteral("out"));
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QStringList options = kind.options;
        // A format given as a prefix goes before the name.
        const bool prefixed = !options.isEmpty() && options.last().endsWith(QLatin1Char(':'));
        // For palette.png this takes PNG8: off the options and puts it right before the path, so
        // ImageMagick writes an 8-bit palette PNG.
        const QString prefix = prefixed ? options.takeLast() : QString();
        const QString path = tree.file(QLatin1String(kind.name));
        ASSERT_TRUE(
            RunConvert(QStringList{QStringLiteral("-size"), QStringLiteral("48x32"),
                                   QStringLiteral("gradient:navy-khaki"), QStringLiteral("-fill"),
                                   QStringLiteral("red"), QStringLiteral("-draw"),
                                   QStringLiteral("rectangle 0,0 11,7")} +
                           options
                       << prefix + path));
        const CliRun ran = RunCli(tree, {QStringLiteral("-q"), QLatin1String(kind.quality),
                                         QStringLiteral("-o"), out, path});
        // One result per input, and its status must be reduced; otherwise the reason is shown.
        ASSERT_EQ(ran.files.size(), 1);
        EXPECT_EQ(ran.files[0].value(QStringLiteral("status")).toString(),
                  QStringLiteral("reduced"))
            << qPrintable(ran.files[0].value(QStringLiteral("reason")).toString());
        const QString saved =
            out + QLatin1Char('/') + QFileInfo(path).completeBaseName() + "-reduced.webp";
        const WebpPicture picture = DecodeWebpFile(saved);
        ASSERT_TRUE(picture.valid()) << qPrintable(saved);
        // With no options, the reference is the original as ImageMagick decodes it.
        const QList<QImage> shown = Reference(tree, path, {});
        ASSERT_EQ(shown.size(), 1);
        EXPECT_LT(MeanDifference(picture, 0, shown[0]), kind.most);
    }
}

// What a JPEG carries over goes into its WebP byte for byte: the colour profile, the EXIF (which
// already says 1) and the XMP.
TEST(Formats, AJpegCarriesItsProfileExifAndXmp)
{
    TempTree tree;
    const QString plain = Upright(tree, QStringLiteral("plain.jpg"));
    ASSERT_FALSE(plain.isEmpty());
    const QByteArray profile = QByteArray("a colour profile of the test's own ").repeated(6);
    const QByteArray exif = ExifWithOrientation(1);
    const QByteArray xmp("<x:xmpmeta>where</x:xmpmeta>");
    const QString source = tree.file(QStringLiteral("tagged.jpg"));
    // Three segments after the start: an APP1 with the EXIF, an APP1 with the XMP after its
    // namespace header, and an APP2 with the ICC profile marked as chunk 1 of 1.
    WriteAll(source, WithSegments(
                         ReadAll(plain),
                         Segment(0xe1, QByteArray("Exif\0\0", 6) + exif) +
                             Segment(0xe1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmp) +
                             Segment(0xe2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + profile)));
    const QString out = tree.mkdir(QStringLiteral("out"));
    // No -q is given, so the program's default quality applies.
    const CliRun ran = RunCli(tree, {QStringLiteral("-o"), out, source});
    ASSERT_EQ(ran.exitCode, 0) << qPrintable(ran.errors);
    const WebpFacts facts =
        ReadWebpFacts(ReadAll(out + QStringLiteral("/tagged-reduced.webp")), WebpDepth::Container);
    EXPECT_TRUE(facts.whole()) << qPrintable(facts.damage);
    EXPECT_EQ(facts.icc, profile);
    // The EXIF already says 1, so nothing in it needs changing, and it must arrive byte for byte.
    EXPECT_EQ(facts.exif, exif);
    EXPECT_EQ(facts.xmp, xmp);
}

// An animated GIF becomes an animated WebP with its frames, their timing and its loop count.
TEST(Formats, AnAnimatedGifKeepsItsFramesTimingAndLoops)
{
    TempTree tree;
    const QString gif = tree.file(QStringLiteral("moving.gif"));
    // Three 64x48 frames: a gradient, the same with a red square, then that with a lime circle.
    // -delay 20 is in hundredths of a second and -loop 3 sets the loop count. -layers optimize
    // stores the later frames as changed parts only.
    ASSERT_TRUE(RunConvert({QStringLiteral("-delay"),
                            QStringLiteral("20"),
                            QStringLiteral("-size"),
                            QStringLiteral("64x48"),
                            QStringLiteral("gradient:navy-khaki"),
                            QStringLiteral("("),
                            QStringLiteral("-clone"),
                            QStringLiteral("0"),
                            QStringLiteral("-fill"),
                            QStringLiteral("red"),
                            QStringLiteral("-draw"),
                            QStringLiteral("rectangle 10,10 30,30"),
                            QStringLiteral(")"),
                            QStringLiteral("("),
                            QStringLiteral("-clone"),
                            QStringLiteral("1"),
                            QStringLiteral("-fill"),
                            QStringLiteral("lime"),
                            QStringLiteral("-draw"),
                            QStringLiteral("circle 45,30 45,40"),
                            QStringLiteral(")"),
                            QStringLiteral("-loop"),
                            QStringLiteral("3"),
                            QStringLiteral("-layers"),
                            QStringLiteral("optimize"),
                            gif}));
    const QString out = tree.mkdir(QStringLiteral("out"));
    const CliRun ran =
        RunCli(tree, {QStringLiteral("-q"), QStringLiteral("95"), QStringLiteral("-o"), out, gif});
    ASSERT_EQ(ran.exitCode, 0) << qPrintable(ran.errors);
    const QString saved = out + QStringLiteral("/moving-reduced.webp");
    const WebpPicture picture = DecodeWebpFile(saved);
    ASSERT_TRUE(picture.valid());
    // -coalesce rebuilds each frame as the full picture shown at that moment, which is what a
    // decoded WebP frame holds.
    const QList<QImage> frames = Reference(tree, gif, {QStringLiteral("-coalesce")});
    ASSERT_EQ(picture.frames.size(), frames.size());
    // A GIF delay of 20 hundredths of a second is 200 ms per frame.
    EXPECT_EQ(picture.durations, (QList<int>{200, 200, 200}));
    for (qsizetype i = 0; i < frames.size(); ++i)
        EXPECT_LT(MeanDifference(picture, int(i), frames[i]), 4.0) << "frame " << i;
    const WebpFacts facts = ReadWebpFacts(ReadAll(saved), WebpDepth::Container);
    EXPECT_EQ(facts.loopCount, 3);

    // The same look of a GIF of many colours: no lossy quality reaches it, a lossless WebP does
    // and is smaller than the GIF.
    const QString colourful = tree.file(QStringLiteral("colourful.gif"));
    // A 240x160 fractal cut to 64 colours, plus a second frame with a blue rectangle, looping
    // forever with 80 ms frames.
    ASSERT_TRUE(RunConvert({QStringLiteral("-seed"),
                            QStringLiteral("3"),
                            QStringLiteral("-delay"),
                            QStringLiteral("8"),
                            QStringLiteral("-size"),
                            QStringLiteral("240x160"),
                            QStringLiteral("plasma:fractal"),
                            QStringLiteral("-colors"),
                            QStringLiteral("64"),
                            QStringLiteral("("),
                            QStringLiteral("-clone"),
                            QStringLiteral("0"),
                            QStringLiteral("-fill"),
                            QStringLiteral("blue"),
                            QStringLiteral("-draw"),
                            QStringLiteral("rectangle 60,20 100,60"),
                            QStringLiteral(")"),
                            QStringLiteral("-loop"),
                            QStringLiteral("0"),
                            QStringLiteral("-layers"),
                            QStringLiteral("optimize"),
                            colourful}));
    // --same-look alone with -n; the run must still report the file as reduced.
    const CliRun look =
        RunCli(tree, {QStringLiteral("--same-look"), QStringLiteral("-n"), colourful});
    ASSERT_EQ(look.files.size(), 1);
    EXPECT_EQ(look.files[0].value(QStringLiteral("status")).toString(), QStringLiteral("reduced"))
        << qPrintable(look.files[0].value(QStringLiteral("reason")).toString());
    // The look score must reach 0.99, and the new size must be below the GIF's.
    EXPECT_GE(look.files[0].value(QStringLiteral("score")).toDouble(), 0.99);
    EXPECT_LT(look.files[0].value(QStringLiteral("bytes_after")).toInteger(),
              QFileInfo(colourful).size());
}

// A JPEG or PNG cut short is damaged: nothing is made up for what is missing and nothing is
// written. A PNG whose header claims 16383 x 16383 pixels in a few bytes is refused from its
// header.
TEST(Formats, DamagedAndOversizedPicturesFailAndWriteNothing)
{
    TempTree tree;
    const QString jpeg = Upright(tree, QStringLiteral("whole.jpg"));
    const QString png = Upright(tree, QStringLiteral("whole.png"));
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(png.isEmpty());
    // chopped(200) drops the last 200 bytes, cutting off the end of each file.
    const QString cutJpeg = tree.write(QStringLiteral("in/cut.jpg"), ReadAll(jpeg).chopped(200));
    const QString cutPng = tree.write(QStringLiteral("in/short.png"), ReadAll(png).chopped(200));
    // A PNG header, a few bytes of image data and its end; no checksum is checked before the
    // header's size is.
    QByteArray header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x3f\xff\0\0\x3f\xff\x08\x06\0\0\0", 29);
    header += QByteArray(4, '\0') + QByteArray("\0\0\0\x08IDAT\x78\x9c\x63\0\0\0\0\0", 16) +
              QByteArray(4, '\0') + QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    const QString bomb = tree.write(QStringLiteral("in/bomb.png"), header);
    const QString out = tree.mkdir(QStringLiteral("out"));
    // Three inputs in one run, each getting its own result in ran.files.
    const CliRun ran = RunCli(tree, {QStringLiteral("-o"), out, cutJpeg, cutPng, bomb});
    // Exit status 1 because files failed.
    EXPECT_EQ(ran.exitCode, 1);
    ASSERT_EQ(ran.files.size(), 3);
    // The two cut files get the damaged reason; the oversized one fails with a reason of its own.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ran.files[i].value(QStringLiteral("reason")).toString(),
                  QStringLiteral("The original file is damaged: it does not decode whole."));
    }
    EXPECT_EQ(ran.files[2].value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_TRUE(
        ran.files[2].value(QStringLiteral("reason")).toString().contains(QStringLiteral("16383")))
        << qPrintable(ran.files[2].value(QStringLiteral("reason")).toString());
    // Hidden entries are counted too, so no partial output may be left behind.
    EXPECT_TRUE(QDir(out).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// --replace puts a JPEG's WebP beside it and leaves the JPEG as it was; a WebP of that name that
// is not from the run is left alone unless --overwrite. --all-pictures finds the pictures of a
// folder in any letter case.
TEST(Formats, ReplaceWritesBesideTheOriginalAndAllPicturesFindsThem)
{
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    // The capital .JPG makes --all-pictures match extensions in any letter case.
    const QString jpeg = Upright(tree, QStringLiteral("in/photo.JPG"));
    ASSERT_FALSE(jpeg.isEmpty());
    const QByteArray before = ReadAll(jpeg);
    // --replace without -o writes photo.webp into the JPEG's own folder.
    const CliRun first = RunCli(tree, {QStringLiteral("--replace"), jpeg});
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.errors);
    EXPECT_EQ(ReadAll(jpeg), before);
    const QString beside = tree.file(QStringLiteral("in/photo.webp"));
    EXPECT_TRUE(DecodeWebpFile(beside).valid());
    // The second run finds photo.webp already there, so it fails with exit 1 and the destination
    // reason.
    const CliRun again = RunCli(tree, {QStringLiteral("--replace"), jpeg});
    EXPECT_EQ(again.exitCode, 1);
    ASSERT_EQ(again.files.size(), 1);
    EXPECT_EQ(again.files[0].value(QStringLiteral("reason")).toString(),
              QStringLiteral("the destination exists (--overwrite replaces it)"));
    // --overwrite lets the run replace that WebP, and the JPEG still stays byte for byte as
    // before.
    EXPECT_EQ(
        RunCli(tree, {QStringLiteral("--replace"), QStringLiteral("--overwrite"), jpeg}).exitCode,
        0);
    EXPECT_EQ(ReadAll(jpeg), before);

    ASSERT_FALSE(Upright(tree, QStringLiteral("in/b.Png")).isEmpty());
    ASSERT_FALSE(Upright(tree, QStringLiteral("in/c.gif")).isEmpty());
    tree.write(QStringLiteral("in/notes.txt"), "not a picture");
    // Runs with -n on the in folder and returns the sorted file names of the sources reported, so
    // the order of the folder listing does not matter.
    const auto found = [&](const QStringList& options) {
        QStringList sources;
        for (const QJsonObject& file :
             RunCli(tree,
                    options + QStringList{QStringLiteral("-n"), tree.file(QStringLiteral("in"))})
                 .files)
            sources << QFileInfo(file.value(QStringLiteral("source")).toString()).fileName();
        sources.sort();
        return sources;
    };
    // Without --all-pictures, the only source found is photo.webp, the WebP written above.
    EXPECT_EQ(found({}), QStringList{QStringLiteral("photo.webp")});
    // With --all-pictures, the .JPG, .Png and .gif are found as well; notes.txt never is.
    EXPECT_EQ(found({QStringLiteral("--all-pictures")}),
              (QStringList{QStringLiteral("b.Png"), QStringLiteral("c.gif"),
                           QStringLiteral("photo.JPG"), QStringLiteral("photo.webp")}));
}
} // namespace
