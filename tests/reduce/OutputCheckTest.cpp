#include "reduce/OutputCheck.h"

#include "filelist/InputList.h"
#include "reduce/ReduceRun.h"
#include "support/Demuxed.h"
#include "support/FakeReduceHost.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <webp/demux.h>

// The output check on real files: sources made with ImageMagick, img2webp and webpmux, and what
// converters make of them, some touched up with webpmux the way a faulty converter would leave
// them. What the check reads off the files decides, not facts written by hand.
namespace {
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString AnimationConverter = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-animate");
// A background colour other than the encoders' own white, as webpmux takes it: A,R,G,B.
const QString OtherBackground = QStringLiteral("255,40,90,160");

// The pictures every case below draws from, made once.
class Pictures
{
public:
    static Pictures& get()
    {
        static Pictures pictures;
        return pictures;
    }
    QString path(const char* name) const { return tree.file(QString::fromLatin1(name)); }
    QByteArray metadata(const char* kind) const
    {
        return *kind ? contents(path(kind)) : QByteArray();
    }
    // Why the pictures could not be made; empty once they were.
    QString problem;

private:
    Pictures() { make(); }

    bool run(const char* program, const QStringList& arguments)
    {
        if (RunTool(QString::fromLatin1(program), arguments))
            return true;
        problem =
            QString::fromLatin1(program) + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        return false;
    }
    bool webpmux(const QStringList& arguments, const char* input, const char* output)
    {
        return run("webpmux",
                   arguments + QStringList{path(input), QStringLiteral("-o"), path(output)});
    }
    bool animate(const char* source, const char* output)
    {
        return run(qPrintable(AnimationConverter),
                   {path(source), QStringLiteral("-quality"), QStringLiteral("50"), path(output)});
    }
    // A frame of photo-like noise with a white bar at a place of its own.
    bool frame(const QString& name, int seed, int bar)
    {
        return run("convert",
                   {QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"),
                    QStringLiteral("96x64"), QStringLiteral("plasma:fractal"),
                    QStringLiteral("-fill"), QStringLiteral("white"), QStringLiteral("-draw"),
                    QStringLiteral("rectangle %1,10 %2,54").arg(bar).arg(bar + 14),
                    path(qPrintable(name))});
    }

    void make()
    {
        // An animation of four frames with durations of their own, looping three times; the
        // same with a background colour of its own. Lossless, so that a lossy output is smaller.
        QStringList frames{QStringLiteral("-loop"), QStringLiteral("3"),
                           QStringLiteral("-lossless")};
        const int durations[] = {80, 160, 240, 80};
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("bar%1.png").arg(i);
            if (!frame(name, 3, i * 20))
                return;
            frames << QStringLiteral("-d") << QString::number(durations[i])
                   << path(qPrintable(name));
        }
        if (!run("img2webp", frames + QStringList{QStringLiteral("-o"), path("anim.webp")}) ||
            !webpmux({QStringLiteral("-set"), QStringLiteral("bgcolor"), OtherBackground},
                     "anim.webp", "anim-bg.webp"))
            return;
        // Frames put together by webpmux, which keeps a frame that repeats the one before it
        // (img2webp would merge them): A A B, and A C B.
        for (const auto& [name, seed] :
             {std::pair{"a", 11}, std::pair{"b", 12}, std::pair{"c", 13}}) {
            const QString png = QString::fromLatin1(name) + QStringLiteral(".png");
            if (!frame(png, seed, 40) ||
                !run("cwebp",
                     {QStringLiteral("-quiet"), QStringLiteral("-lossless"), path(qPrintable(png)),
                      QStringLiteral("-o"),
                      path(qPrintable(QString::fromLatin1(name) + QStringLiteral(".webp")))}))
                return;
        }
        const auto sequence = [&](const char* first, const char* second, const char* output) {
            return run("webpmux", {QStringLiteral("-frame"), path("a.webp"), QStringLiteral("+100"),
                                   QStringLiteral("-frame"), path(first), QStringLiteral("+100"),
                                   QStringLiteral("-frame"), path(second), QStringLiteral("+100"),
                                   QStringLiteral("-loop"), QStringLiteral("0"),
                                   QStringLiteral("-o"), path(output)});
        };
        if (!sequence("a.webp", "b.webp", "repeats.webp") ||
            !sequence("c.webp", "b.webp", "changes.webp"))
            return;
        // A and B with durations of the test's choice, lossy: what a converter that merges
        // frames writes.
        const auto twoFrames = [&](int first, int second, const char* output) {
            return run("img2webp",
                       {QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-lossy"),
                        QStringLiteral("-d"), QString::number(first), path("a.png"),
                        QStringLiteral("-d"), QString::number(second), path("b.png"),
                        QStringLiteral("-o"), path(output)});
        };
        if (!twoFrames(200, 100, "ab-200-100.webp") || !twoFrames(100, 200, "ab-100-200.webp"))
            return;

        // Converters' outputs: the animation converter's own, and the same gone wrong.
        if (!animate("anim.webp", "anim-out.webp") ||
            !animate("anim-bg.webp", "anim-bg-out.webp") ||
            !animate("repeats.webp", "repeats-out.webp") ||
            !webpmux({QStringLiteral("-duration"), QStringLiteral("100")}, "anim-out.webp",
                     "anim-retimed.webp") ||
            !webpmux({QStringLiteral("-set"), QStringLiteral("loop"), QStringLiteral("0")},
                     "anim-out.webp", "anim-no-loop.webp") ||
            !webpmux({QStringLiteral("-set"), QStringLiteral("bgcolor"), OtherBackground},
                     "anim-out.webp", "anim-other-background.webp"))
            return;

        // Metadata of each kind, and a photo that carries one kind only.
        tree.write(QStringLiteral("icc"), QByteArray("an ICC profile of our own ").repeated(8));
        tree.write(QStringLiteral("exif"), QByteArray::fromHex("49492a00080000000000") + "velmora");
        tree.write(QStringLiteral("xmp"),
                   "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/"
                   "1999/02/22-rdf-syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/"
                   "elements/1.1/' dc:creator='Ann'/></rdf:RDF></x:xmpmeta>");
        if (!webpmux({QStringLiteral("-set"), QStringLiteral("xmp"), path("xmp")}, "anim-out.webp",
                     "anim-tagged.webp") ||
            !webpmux({QStringLiteral("-set"), QStringLiteral("exif"), path("exif")},
                     "anim-tagged.webp", "anim-tagged.webp") ||
            !run("convert", {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                             QStringLiteral("240x160"), QStringLiteral("plasma:fractal"),
                             path("photo.png")}) ||
            !run("cwebp", {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("95"),
                           path("photo.png"), QStringLiteral("-o"), path("photo.webp")}) ||
            !run("cwebp", {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("30"),
                           path("photo.png"), QStringLiteral("-o"), path("photo-out.webp")}))
            return;
        for (const char* kind : {"icc", "exif", "xmp"}) {
            const QByteArray tagged = QByteArray("photo-") + kind + ".webp";
            if (!webpmux({QStringLiteral("-set"), QString::fromLatin1(kind), path(kind)},
                         "photo.webp", tagged.constData()))
                return;
        }
    }

    TempTree tree;
};

struct Pair
{
    const char* name;
    const char* source;
    const char* output;
    bool reduced;
    const char* detail = "";   // a failure's whole text
    const char* metadata = ""; // the one kind of metadata that the source carries
};

void PrintTo(const Pair& row, std::ostream* out)
{
    *out << row.name;
}

const char* const Timing = "The reduced animation's frames or durations differ.";
const char* const LoopLost = "The reduced animation loops 0 times, the original 3 (0: always).";

class OutputCheckPairs : public ::testing::TestWithParam<Pair>
{
};

// The check decides on what it reads off both files; an output it takes carries the source's
// metadata, every chunk byte for byte, and none that the source lacks.
TEST_P(OutputCheckPairs, RejectsExactlyWhatDoesNotShowTheSource)
{
    const Pair& c = GetParam();
    const Pictures& pictures = Pictures::get();
    ASSERT_EQ(pictures.problem, QString());
    TempTree work;
    const QString output =
        work.write(QStringLiteral("output.webp"), contents(pictures.path(c.output)));
    ASSERT_FALSE(output.isEmpty());

    const OutputVerdict verdict = CheckOutput(pictures.path(c.source), output, {}, true);

    if (!c.reduced) {
        EXPECT_EQ(verdict.kind, OutputVerdict::Kind::Failed);
        EXPECT_EQ(verdict.detail, QString::fromUtf8(c.detail));
        return;
    }
    EXPECT_EQ(verdict.kind, OutputVerdict::Kind::Reduced) << verdict.detail;
    const Demuxed result = demux(contents(output));
    ASSERT_TRUE(result.ok);
    const QByteArray kind(c.metadata);
    EXPECT_EQ(result.icc, pictures.metadata(kind == "icc" ? "icc" : ""));
    EXPECT_EQ(result.exif, pictures.metadata(kind == "exif" ? "exif" : ""));
    EXPECT_EQ(result.xmp, pictures.metadata(kind == "xmp" ? "xmp" : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutputCheckPairs,
    ::testing::Values(
        Pair{"AnimationConvertersOwnOutput", "anim.webp", "anim-out.webp", true},
        Pair{"EveryFrameRetimed", "anim.webp", "anim-retimed.webp", false, Timing},
        Pair{"LoopCountLost", "anim.webp", "anim-no-loop.webp", false, LoopLost},
        Pair{"OtherBackground", "anim.webp", "anim-other-background.webp", false,
             "The reduced animation has another background colour."},
        Pair{"OwnBackgroundKept", "anim-bg.webp", "anim-bg-out.webp", true},
        Pair{"RepeatedFramesMerged", "repeats.webp", "repeats-out.webp", true},
        Pair{"RepeatedFramesMergedByHand", "repeats.webp", "ab-200-100.webp", true},
        Pair{"MergedAtTheWrongMoment", "repeats.webp", "ab-100-200.webp", false, Timing},
        Pair{"DifferentFramesMerged", "changes.webp", "ab-200-100.webp", false, Timing},
        Pair{"AddedMetadataGoes", "anim.webp", "anim-tagged.webp", true},
        Pair{"IccOnly", "photo-icc.webp", "photo-out.webp", true, "", "icc"},
        Pair{"ExifOnly", "photo-exif.webp", "photo-out.webp", true, "", "exif"},
        Pair{"XmpOnly", "photo-xmp.webp", "photo-out.webp", true, "", "xmp"}),
    CaseName());

// The same through a whole run: the animation converter (the real one, or a fake that writes a
// prepared output) makes the working copy, and the run's row says what the check decided.
struct RunCase
{
    const char* name;
    const char* source;
    const char* written; // what a fake converter writes; empty: the real animation converter
    bool reduced;
    const char* detail = ""; // a failed row's tool tip
};

void PrintTo(const RunCase& row, std::ostream* out)
{
    *out << row.name;
}

class OneFileRun : public ::testing::Test
{
protected:
    OneFileRun() { platform.env[QStringLiteral("TEMP")] = temp.path(); }

    // Runs over one source at a quality; the run's one row.
    FakeResults::Row reduce(const QString& source, int quality)
    {
        list.add(source);
        host.quality = quality;
        ReduceRun run(platform, host, list, runner, QStringLiteral("Velmora"));
        run.PushButton2_Click();
        EXPECT_EQ(host.results.rows.size(), 1);
        return host.results.rows.value(0);
    }
    QString workingCopy() const { return host.results.colFiles.value(0); }

    ScriptedPlatform platform;
    TempTree temp;
    TempTree scripts;
    InputList list;
    FakeReduceHost host;
    ConverterRunner runner;
};

class OutputCheckInARun : public OneFileRun, public ::testing::WithParamInterface<RunCase>
{
};

TEST_P(OutputCheckInARun, RowSaysWhatTheCheckDecided)
{
    const RunCase& c = GetParam();
    const Pictures& pictures = Pictures::get();
    ASSERT_EQ(pictures.problem, QString());
    if (*c.written) {
        const QString fake = scripts.write(
            QStringLiteral("animate.sh"),
            "#!/bin/sh\ncp -- '" + QFile::encodeName(pictures.path(c.written)) + "' \"$4\"\n");
        ASSERT_TRUE(QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner));
        platform.env[QStringLiteral("VELMORA_ANIMATE")] = fake;
    }
    const QString source = pictures.path(c.source);
    const FakeResults::Row row = reduce(source, 50);

    EXPECT_EQ(row.after != FailToReduce, c.reduced) << row.detail;
    if (!c.reduced) {
        EXPECT_EQ(row.detail, QString::fromUtf8(c.detail));
        return;
    }
    EXPECT_FALSE(row.kept) << row.detail;
    // The working copy shows what the source shows, as libwebp reads both.
    const Demuxed original = demux(contents(source));
    const Demuxed copy = demux(contents(workingCopy()));
    ASSERT_TRUE(copy.ok);
    EXPECT_EQ(copy.loop, original.loop);
    EXPECT_EQ(copy.background, original.background);
    const auto total = [](const QList<int>& durations) {
        return std::accumulate(durations.begin(), durations.end(), 0);
    };
    EXPECT_EQ(total(copy.durations), total(original.durations));
    EXPECT_TRUE(copy.icc.isEmpty() && copy.exif.isEmpty() && copy.xmp.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Converters, OutputCheckInARun,
    ::testing::Values(
        RunCase{"Animation", "anim.webp", "", true},
        RunCase{"AnimationWithItsOwnBackground", "anim-bg.webp", "", true},
        // The converter merges the repeated frame; the check takes that.
        RunCase{"AnimationWithARepeatedFrame", "repeats.webp", "", true},
        RunCase{"ConverterRetimesTheFrames", "anim.webp", "anim-retimed.webp", false, Timing},
        RunCase{"ConverterLosesTheLoopCount", "anim.webp", "anim-no-loop.webp", false, LoopLost},
        RunCase{"ConverterAddsMetadata", "anim.webp", "anim-tagged.webp", true}),
    CaseName());

// The slider's quality reaches the animation converter: a low quality gives a smaller file than
// a high one, and each gives what the converter itself makes at that quality.
TEST_F(OneFileRun, AnimationConverterIsGivenTheQuality)
{
    const Pictures& pictures = Pictures::get();
    ASSERT_EQ(pictures.problem, QString());
    const QString source = pictures.path("anim.webp");
    QList<qint64> sizes;
    for (const int quality : {10, 90}) {
        SCOPED_TRACE(quality);
        list.clear();
        const FakeResults::Row row = reduce(source, quality);
        ASSERT_NE(row.after, FailToReduce) << row.detail;
        ASSERT_FALSE(row.kept) << row.detail;
        const QString direct = scripts.file(QStringLiteral("direct-%1.webp").arg(quality));
        ASSERT_TRUE(RunTool(AnimationConverter, {source, QStringLiteral("-quality"),
                                                 QString::number(quality), direct}));
        EXPECT_EQ(contents(workingCopy()), contents(direct));
        sizes.append(QFileInfo(workingCopy()).size());
    }
    EXPECT_LT(sizes[0], sizes[1]);
}
} // namespace
