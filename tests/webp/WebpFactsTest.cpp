/*
 * Checks WebpFacts: what is read from a WebP file's bytes, the verdict CompareWebp gives when a
 * reduced output is held against its source, and the metadata CarryMetadata moves between files.
 * CompareWebp must accept an output that shows the same frames at the same moments, repeated
 * frames merged into one included, and otherwise give a reason that starts with what differs.
 * ReadWebpFacts must call a file damaged when its RIFF sizes disagree with its length, when a
 * chunk runs past the end, or when its bitstream does not decode, even inside a container whose
 * sizes were made to agree. LooksAnimated and CanvasPixels read only a file's first bytes.
 */
#include "webp/WebpFacts.h"

#include "support/TempTree.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
// A 96x64 animation looping 3 times on a white background; each duration is one frame, and repeats
// marks a frame as the same as the one before it.
WebpFacts animation(QList<int> durations, QList<bool> repeats = {})
{
    WebpFacts facts;
    facts.webp = true;
    facts.width = 96;
    facts.height = 64;
    facts.animated = true;
    facts.loopCount = 3;
    facts.background = 0xFFFFFFFF;
    facts.durations = std::move(durations);
    facts.sameAsPrevious = std::move(repeats);
    return facts;
}

struct CompareCase
{
    const char* name;
    WebpFacts source;
    WebpFacts output;
    const char* verdict; // the start of the reason; "" when the output shows the same
};

void PrintTo(const CompareCase& row, std::ostream* out)
{
    *out << row.name;
}

class CompareWebpTest : public ::testing::TestWithParam<CompareCase>
{
};

TEST_P(CompareWebpTest, OutputShowsWhatTheSourceShows)
{
    const CompareCase& c = GetParam();
    const QString verdict = CompareWebp(c.source, c.output);
    // An empty expected verdict means the output must be accepted with an empty string; otherwise
    // only the start of the reason is checked, so the detail after it may vary.
    if (*c.verdict)
        EXPECT_TRUE(verdict.startsWith(QString::fromUtf8(c.verdict))) << verdict.toStdString();
    else
        EXPECT_EQ(verdict, QString());
}

// Copies the facts, applies one change and returns the copy; the captureless lambdas in the table
// convert to the function pointer it takes.
WebpFacts with(WebpFacts facts, void (*change)(WebpFacts&))
{
    change(facts);
    return facts;
}

// MergedRepeatedFrames passes because two 80 ms frames marked as repeats become one 160 ms frame
// and the last frame still starts at 160 ms; with the same timing but no repeat marks, the merge
// hides a change and is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareWebpTest,
    ::testing::Values(
        CompareCase{"SameTiming", animation({80, 160, 240, 80}), animation({80, 160, 240, 80}), ""},
        // ImageMagick 6 moves every duration on by one frame.
        CompareCase{"ShiftedDurations", animation({80, 160, 240, 80}),
                    animation({160, 240, 80, 160}), "The reduced animation's frames"},
        CompareCase{"MergedRepeatedFrames", animation({80, 80, 160}, {false, true, false}),
                    animation({160, 160}), ""},
        CompareCase{"MergedDifferentFrames", animation({80, 80, 160}, {false, false, false}),
                    animation({160, 160}), "The reduced animation's frames"},
        CompareCase{"AFrameTooMany", animation({80, 80}), animation({80, 80, 10}),
                    "The reduced animation's frames"},
        CompareCase{"LoopCountLost", animation({80}),
                    with(animation({80}), [](WebpFacts& f) { f.loopCount = 0; }),
                    "The reduced animation loops 0 times, the original 3"},
        CompareCase{"OtherBackground", animation({80}),
                    with(animation({80}), [](WebpFacts& f) { f.background = 0; }),
                    "The reduced animation has another background"},
        CompareCase{"OtherCanvas", animation({80}),
                    with(animation({80}), [](WebpFacts& f) { f.width = 95; }),
                    "The reduced picture is 95x64 pixels, the original 96x64."},
        CompareCase{"AnimationLost", animation({80, 80}),
                    with(animation({0}), [](WebpFacts& f) { f.animated = false; }),
                    "The reduced file lost the animation."},
        CompareCase{"DamagedOutput", animation({80}),
                    with(animation({80}), [](WebpFacts& f) { f.damage = QStringLiteral("x"); }),
                    "The converter wrote a damaged WebP file."},
        // A PNG named .webp is held to its size only.
        CompareCase{"ForeignSourceSameSize",
                    with(animation({}), [](WebpFacts& f) { f.webp = false, f.animated = false; }),
                    with(animation({0}), [](WebpFacts& f) { f.animated = false; }), ""}),
    CaseName());

struct ContainerCase
{
    const char* name;
    QByteArray bytes;
    const char* damage; // "" for a whole file
};

void PrintTo(const ContainerCase& row, std::ostream* out)
{
    *out << row.name;
}

class ContainerTest : public ::testing::TestWithParam<ContainerCase>
{
};

TEST_P(ContainerTest, WholeOnlyWhenTheSizesAgree)
{
    const ContainerCase& c = GetParam();
    // Frames depth goes as far as decoding, which BitstreamBroken needs; Container depth stops
    // short of it, as the cut test shows.
    const WebpFacts facts = ReadWebpFacts(c.bytes, WebpDepth::Frames);
    if (*c.damage)
        EXPECT_TRUE(facts.damage.startsWith(QString::fromUtf8(c.damage)))
            << facts.damage.toStdString();
    else
        EXPECT_EQ(facts.damage, QString());
}

// Takes a copy, so each case changes its own bytes of TinyWebp.
QByteArray patched(QByteArray bytes, int at, char value)
{
    bytes[at] = value;
    return bytes;
}

// TinyWebp is 36 bytes. The RIFF size at byte 4 counts what follows the first 8 bytes, so setting
// its low byte to 0x1a claims 26 + 8 = 34 bytes. The first chunk's size sits at byte 16 and its
// data from byte 20, so a size of 0x20 asks for bytes 20 to 51 of 36. Zeroing byte 20 spoils only
// the bitstream.
INSTANTIATE_TEST_SUITE_P(
    Files, ContainerTest,
    ::testing::Values(
        ContainerCase{"Whole", TinyWebp(), ""},
        ContainerCase{"TrailingChunk", TinyWebp() + QByteArray("JUNK\4\0\0\0abcd", 12),
                      "the container says 36 bytes, the file has 48"},
        ContainerCase{"SizeFieldShort", patched(TinyWebp(), 4, 0x1a),
                      "the container says 34 bytes"},
        ContainerCase{"ChunkRunsPastTheEnd", patched(TinyWebp(), 16, 0x20),
                      "a chunk runs past the end"},
        ContainerCase{"BitstreamBroken", patched(TinyWebp(), 20, 0x00), "libwebp cannot read"},
        ContainerCase{"NotWebp", QByteArray("\x89PNG\r\n\x1a\n"), "not a WebP file"}),
    CaseName());

// A lossy picture whose bitstream is cut while every size field is made to agree: the container
// is whole and the demuxer takes it, but its picture does not decode, even where only the last
// row of macroblocks lacks its bytes.
struct CutCase
{
    const char* name;
    int width;
    int height;
    int keptPercent; // of the bitstream
    int cutBytes;    // further bytes cut off its end
};

void PrintTo(const CutCase& row, std::ostream* out)
{
    *out << row.name;
}

class CutBitstreamTest : public ::testing::TestWithParam<CutCase>
{
};

TEST_P(CutBitstreamTest, InAWholeContainerDoesNotDecode)
{
    const CutCase& c = GetParam();
    TempTree tree;
    QFile file(tree.webp(QStringLiteral("photo.webp"), c.width, c.height));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // The file must be a simple lossy one: its first chunk, 'VP8 ', starts at byte 12, with its
    // size at 16 and its bitstream from 20.
    ASSERT_EQ(bytes.mid(12, 4), QByteArray("VP8 "));
    ASSERT_EQ(ReadWebpFacts(bytes, WebpDepth::Frames).damage, QString());
    const auto putLe32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    // Keeps keptPercent of the bitstream less cutBytes and rounds down to an even count, as RIFF
    // chunk data is padded to even length; with a 1000-byte bitstream, Half keeps 500 bytes and
    // LastBytes 1000 - 16 = 984.
    const int payload = ((int(bytes.size()) - 20) * c.keptPercent / 100 - c.cutBytes) & ~1;
    bytes.truncate(20 + payload);
    // Both size fields are rewritten to match the cut, the chunk's to the payload and the RIFF
    // size to the length less its first 8 bytes, so only decoding can find the damage.
    putLe32(16, quint32(payload));
    putLe32(4, quint32(bytes.size() - 8));
    EXPECT_TRUE(ReadWebpFacts(bytes, WebpDepth::Container).whole());
    EXPECT_EQ(ReadWebpFacts(bytes, WebpDepth::Frames).damage,
              QStringLiteral("its picture does not decode"));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutBitstreamTest,
    ::testing::Values(CutCase{"Half", 160, 120, 50, 0}, CutCase{"LastBytes", 160, 120, 100, 16},
                      CutCase{"LastBytesOddHeight", 96, 33, 100, 16},
                      CutCase{"LastBytesOneRowPastAMacroblock", 96, 17, 100, 16}),
    CaseName());

TEST(CarryMetadata, TheSourcesChunksByteForByteAndNoOthers)
{
    WebpFacts source;
    source.webp = true;
    // Three distinct pieces of known bytes, 42 of them for the ICC profile, so each must come back
    // unchanged.
    source.icc = QByteArray("profile bytes ").repeated(3);
    source.exif = QByteArray::fromHex("49492a00080000000000");
    source.xmp = QByteArray("<x:xmpmeta/>");
    const QByteArray carried = CarryMetadata(TinyWebp(), source);
    const WebpFacts facts = ReadWebpFacts(carried, WebpDepth::Frames);
    ASSERT_TRUE(facts.whole()) << facts.damage.toStdString();
    EXPECT_EQ(facts.icc, source.icc);
    EXPECT_EQ(facts.exif, source.exif);
    EXPECT_EQ(facts.xmp, source.xmp);
    // The picture itself stays TinyWebp's 1x1 one.
    EXPECT_EQ(facts.width, 1);

    // Carrying from a source without metadata takes the output's own away.
    const WebpFacts bare = ReadWebpFacts(CarryMetadata(carried, WebpFacts{}), WebpDepth::Frames);
    ASSERT_TRUE(bare.whole());
    EXPECT_TRUE(bare.icc.isEmpty() && bare.exif.isEmpty() && bare.xmp.isEmpty());
}

TEST(LooksAnimated, ReadsTheAnimationFlagOfTheHeader)
{
    // A 21-byte head: the RIFF header, a VP8X chunk header at byte 12, and at byte 20 the first
    // byte of its flags; 0x02 there reads as animated, 0x10 does not, and TinyWebp is not
    // animated.
    QByteArray head = QByteArray("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0", 20) + '\x02';
    EXPECT_TRUE(LooksAnimated(head));
    head[20] = '\x10';
    EXPECT_FALSE(LooksAnimated(head));
    EXPECT_FALSE(LooksAnimated(TinyWebp()));
}

// The first 32 bytes of each kind of WebP file give its canvas; anything else gives 0.
TEST(CanvasPixels, EachKindOfHeaderGivesItsCanvas)
{
    TempTree tree;
    const QString lossless = tree.file(QStringLiteral("lossless.webp"));
    // Lossless, so this file starts with a VP8L chunk; all three files share the odd size 301x77.
    ASSERT_TRUE(RunTool(QStringLiteral("convert"),
                        {QStringLiteral("-size"), QStringLiteral("301x77"),
                         QStringLiteral("gradient:red-blue"), QStringLiteral("-define"),
                         QStringLiteral("webp:lossless=true"), lossless}));
    // Only the first 32 bytes are read; a file that cannot be opened gives an empty head, which
    // the chunk check then fails.
    const auto head = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.read(32) : QByteArray();
    };
    const QList<std::pair<QByteArray, const char*>> files{
        {head(tree.webp(QStringLiteral("lossy.webp"), 301, 77)), "VP8 "},
        {head(lossless), "VP8L"},
        {head(tree.animatedWebp(QStringLiteral("extended.webp"),
                                {QStringLiteral("red"), QStringLiteral("blue")}, {100, 100}, 301,
                                77)),
         "VP8X"}};
    for (const auto& [bytes, chunk] : files) {
        ASSERT_EQ(bytes.mid(12, 4), QByteArray(chunk));
        // 301 * 77 = 23177 for each kind of header.
        EXPECT_EQ(CanvasPixels(bytes), 301 * 77) << chunk;
    }
    EXPECT_EQ(CanvasPixels(TinyWebp()), 1);
    // 29 bytes of the same extended header are too few and give 0, as does a PNG signature padded
    // with zeros to 32 bytes.
    EXPECT_EQ(CanvasPixels(files.first().first.left(29)), 0);
    EXPECT_EQ(CanvasPixels(QByteArray("\x89PNG\r\n\x1a\n").leftJustified(32, '\0')), 0);
}
} // namespace
