#include "support/TempTree.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

namespace {
const QString Encoder = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-encode");

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An EXIF block as cameras write it: a TIFF header and a first directory with the resolution,
// its unit and the orientation, which ImageMagick rewrites, and a tag it leaves alone.
QByteArray tiffExif(bool bigEndian)
{
    QByteArray exif;
    const auto put16 = [&](quint16 value) {
        char bytes[2];
        bigEndian ? qToBigEndian(value, bytes) : qToLittleEndian(value, bytes);
        exif.append(bytes, 2);
    };
    const auto put32 = [&](quint32 value) {
        char bytes[4];
        bigEndian ? qToBigEndian(value, bytes) : qToLittleEndian(value, bytes);
        exif.append(bytes, 4);
    };
    exif.append(bigEndian ? "MM" : "II");
    put16(42);
    put32(8);
    const quint32 rationals = 8 + 2 + 5 * 12 + 4;
    put16(5);
    for (const quint16 tag : {0x011a, 0x011b}) {
        put16(tag);
        put16(5);
        put32(1);
        put32(tag == 0x011a ? rationals : rationals + 8);
    }
    put16(0x0112); // orientation: rotated
    put16(3);
    put32(1);
    put16(6);
    put16(0);
    put16(0x0128); // resolution unit: centimetres
    put16(3);
    put32(1);
    put16(3);
    put16(0);
    put16(0x0131); // software
    put16(2);
    put32(4);
    exif.append("vel", 4);
    put32(0);
    put32(300);
    put32(1);
    put32(150);
    put32(2);
    return exif;
}

// Makes a source in the tree from the picture "picture.png" and returns its path.
using Recipe = std::function<QString(TempTree&)>;

QString cwebp(TempTree& tree, const QStringList& options)
{
    const QString out = tree.file(QStringLiteral("source.webp"));
    return RunTool(
               QStringLiteral("cwebp"),
               QStringList{QStringLiteral("-quiet")} + options +
                   QStringList{tree.file(QStringLiteral("picture.png")), QStringLiteral("-o"), out})
               ? out
               : QString();
}

// Sets metadata chunks on a source, one after the other.
QString withChunks(TempTree& tree, const QString& source,
                   const QList<std::pair<const char*, QByteArray>>& chunks)
{
    QString current = source;
    for (const auto& [kind, bytes] : chunks) {
        const QString data = tree.write(QStringLiteral("chunk.") + QLatin1String(kind), bytes);
        const QString next = tree.file(QStringLiteral("with-%1.webp").arg(QLatin1String(kind)));
        if (!RunTool(QStringLiteral("webpmux"), {QStringLiteral("-set"), QLatin1String(kind), data,
                                                 current, QStringLiteral("-o"), next}))
            return {};
        current = next;
    }
    return current;
}

struct Source
{
    const char* name;
    // ImageMagick's description of the picture the source is made from.
    QStringList picture;
    Recipe make;
};

void PrintTo(const Source& source, std::ostream* out)
{
    *out << source.name;
}

QStringList plasma(const char* size, const char* seed)
{
    return {QStringLiteral("-seed"), QLatin1String(seed), QStringLiteral("-size"),
            QLatin1String(size), QStringLiteral("plasma:fractal")};
}

// The same plasma, with an alpha that rises from left to right and a fully transparent strip.
QStringList withAlpha(const char* size, const char* seed)
{
    return plasma(size, seed) + QStringList{QStringLiteral("-alpha"),   QStringLiteral("set"),
                                            QStringLiteral("-channel"), QStringLiteral("A"),
                                            QStringLiteral("-fx"),      QStringLiteral("i<8?0:i/w"),
                                            QStringLiteral("+channel")};
}

class EncodeTest : public ::testing::TestWithParam<Source>
{
};

// What convert and velmora-encode write for the source at the quality; empty on a failure.
std::pair<QByteArray, QByteArray> encodeBoth(const TempTree& tree, const QString& source,
                                             int quality)
{
    const QString theirs = tree.file(QStringLiteral("convert.webp"));
    const QString ours = tree.file(QStringLiteral("encode.webp"));
    const QString q = QString::number(quality);
    QFile::remove(theirs);
    QFile::remove(ours);
    if (!RunConvert({source, QStringLiteral("-quality"), q, theirs}) ||
        !RunTool(Encoder, {source, QStringLiteral("-quality"), q, ours}))
        return {};
    return {contents(theirs), contents(ours)};
}

// For every kind of WebP still, velmora-encode writes the very bytes that ImageMagick's convert
// writes at the same quality, metadata included.
TEST_P(EncodeTest, WritesTheBytesOfImageMagick)
{
    TempTree tree;
    ASSERT_TRUE(
        RunConvert(GetParam().picture + QStringList{tree.file(QStringLiteral("picture.png"))}));
    const QString source = GetParam().make(tree);
    ASSERT_FALSE(source.isEmpty());
    for (const int quality : {1, 50, 75, 100}) {
        SCOPED_TRACE(quality);
        const auto [expected, written] = encodeBoth(tree, source, quality);
        ASSERT_GT(expected.size(), 0);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the bytes differ";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, EncodeTest,
    ::testing::Values(
        Source{"Lossy", plasma("96x64", "1"),
               [](TempTree& dir) {
                   return cwebp(dir, {QStringLiteral("-q"), QStringLiteral("80")});
               }},
        Source{"Lossless", plasma("96x64", "2"),
               [](TempTree& dir) { return cwebp(dir, {QStringLiteral("-lossless")}); }},
        Source{"LossyWithAlpha", withAlpha("64x48", "3"),
               [](TempTree& dir) {
                   return cwebp(dir, {QStringLiteral("-q"), QStringLiteral("70")});
               }},
        Source{"LosslessWithAlpha", withAlpha("64x48", "4"),
               [](TempTree& dir) { return cwebp(dir, {QStringLiteral("-lossless")}); }},
        // Colours kept under fully transparent pixels, which the encoder may change.
        Source{"LosslessExactUnderTransparency", withAlpha("64x48", "5"),
               [](TempTree& dir) {
                   return cwebp(dir, {QStringLiteral("-lossless"), QStringLiteral("-exact")});
               }},
        Source{"OnePixel",
               {QStringLiteral("-size"), QStringLiteral("1x1"), QStringLiteral("xc:#336699")},
               [](TempTree& dir) {
                   return cwebp(dir, {QStringLiteral("-q"), QStringLiteral("90")});
               }},
        Source{"OddSides", plasma("37x23", "6"),
               [](TempTree& dir) {
                   return cwebp(dir, {QStringLiteral("-q"), QStringLiteral("60")});
               }},
        Source{"Grey",
               plasma("40x30", "7") +
                   QStringList{QStringLiteral("-colorspace"), QStringLiteral("gray")},
               [](TempTree& dir) {
                   return cwebp(dir, {QStringLiteral("-q"), QStringLiteral("75")});
               }},
        Source{"WrittenByImageMagick", withAlpha("50x40", "8"),
               [](TempTree& dir) {
                   const QString out = dir.file(QStringLiteral("source.webp"));
                   return RunConvert({dir.file(QStringLiteral("picture.png")),
                                      QStringLiteral("-quality"), QStringLiteral("60"), out})
                              ? out
                              : QString();
               }},
        // ImageMagick keeps the ICC profile, drops the XMP and rewrites the EXIF's resolution,
        // unit and orientation.
        Source{"IccExifXmp", plasma("64x48", "9"),
               [](TempTree& dir) {
                   return withChunks(
                       dir, cwebp(dir, {QStringLiteral("-q"), QStringLiteral("80")}),
                       {{"icc", QByteArray("a colour profile of our own, 37 bytes")},
                        {"exif", tiffExif(false)},
                        {"xmp", QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>")}});
               }},
        Source{"BigEndianExifOnLossless", plasma("48x32", "10"),
               [](TempTree& dir) {
                   return withChunks(dir, cwebp(dir, {QStringLiteral("-lossless")}),
                                     {{"exif", tiffExif(true)}});
               }},
        // An EXIF that begins as in a JPEG loses that start and is otherwise left alone.
        Source{"ExifWithItsJpegStart", withAlpha("48x32", "11"),
               [](TempTree& dir) {
                   return withChunks(dir, cwebp(dir, {QStringLiteral("-q"), QStringLiteral("50")}),
                                     {{"exif", QByteArray("Exif\0\0", 6) + tiffExif(false)}});
               }},
        // Only what the container's size says is the picture.
        Source{"BytesAfterTheContainer", plasma("40x30", "12"),
               [](TempTree& dir) {
                   const QString source = cwebp(dir, {QStringLiteral("-q"), QStringLiteral("80")});
                   QFile file(source);
                   return file.open(QIODevice::Append) && file.write("trailing bytes") == 14
                              ? source
                              : QString();
               }}),
    [](const ::testing::TestParamInfo<Source>& row) { return std::string(row.param.name); });

// An EXIF whose first directory ImageMagick's own parser reads in its own way (here an
// orientation given as undefined bytes) can come out with other EXIF bytes than ImageMagick's:
// the picture is the same, and so is the file's size. (The run puts the original's EXIF into
// every output anyway.)
TEST(Encode, OddExifKeepsThePictureAndTheSizeOfImageMagicksOutput)
{
    TempTree tree;
    ASSERT_TRUE(
        RunConvert(plasma("64x48", "13") + QStringList{tree.file(QStringLiteral("picture.png"))}));
    const QString source = withChunks(
        tree, cwebp(tree, {QStringLiteral("-q"), QStringLiteral("80")}),
        {{"exif", QByteArray::fromHex("45786966000049492a00080000000200120107000100000032000000"
                                      "28010000010000005000000000000000")}});
    ASSERT_FALSE(source.isEmpty());
    for (const int quality : {1, 50, 75, 100}) {
        SCOPED_TRACE(quality);
        const auto [expected, written] = encodeBoth(tree, source, quality);
        EXPECT_LE(std::abs(written.size() - expected.size()), expected.size() * 5 / 1000);
        const std::optional<double> score =
            PictureSimilarity(DecodeWebpPicture(expected), DecodeWebpPicture(written));
        ASSERT_TRUE(score.has_value());
        EXPECT_GE(*score, 0.999);
    }
}

// Sources that cannot be encoded fail with a reason and leave no output.
TEST(Encode, RefusesWhatIsNotAWebpStill)
{
    TempTree tree;
    const QString animation =
        tree.animatedWebp(QStringLiteral("animation.webp"),
                          {QStringLiteral("red"), QStringLiteral("blue")}, {100, 100});
    ASSERT_FALSE(animation.isEmpty());
    QByteArray cut = contents(tree.webp(QStringLiteral("whole.webp")));
    cut.chop(cut.size() / 2);
    const struct
    {
        QString source;
        const char* reason;
    } cases[] = {
        {tree.write(QStringLiteral("png.webp"),
                    contents(tree.file(QStringLiteral("whole.webp"))).replace(8, 4, "WEBQ")),
         "not a WebP picture"},
        {tree.write(QStringLiteral("cut.webp"), cut), "ends before its container does"},
        {animation, "an animation"},
        {tree.file(QStringLiteral("missing.webp")), "No such file or directory"},
    };
    for (const auto& [source, reason] : cases) {
        SCOPED_TRACE(source.toStdString());
        const QString out = tree.file(QStringLiteral("out.webp"));
        QProcess encoder;
        encoder.start(Encoder, {source, QStringLiteral("-quality"), QStringLiteral("50"), out});
        ASSERT_TRUE(encoder.waitForFinished(30000));
        EXPECT_EQ(encoder.exitCode(), 1);
        EXPECT_TRUE(encoder.readAllStandardError().contains(reason));
        EXPECT_FALSE(QFile::exists(out));
    }
}
} // namespace
