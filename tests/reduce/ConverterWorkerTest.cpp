#include "reduce/ConverterWorker.h"

#include "reduce/ReduceAgain.h"
#include "support/FakeReduceHost.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QFile>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
const QString Encoder = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-encode");

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A lossy WebP picture of the given size, which takes a while to encode without loss: a photo,
// or noise, which takes longer still.
QString photo(TempTree& tree, const QString& name, const char* size, bool noise = false)
{
    const QString png = tree.file(name + QStringLiteral(".png"));
    const QString webp = tree.file(name + QStringLiteral(".webp"));
    const QStringList picture = noise ? QStringList{QStringLiteral("xc:"), QStringLiteral("+noise"),
                                                    QStringLiteral("Random")}
                                      : QStringList{QStringLiteral("plasma:fractal")};
    if (!RunConvert(QStringList{QStringLiteral("-seed"), QStringLiteral("5"),
                                QStringLiteral("-size"), QLatin1String(size)} +
                    picture + QStringList{png}) ||
        !RunTool(QStringLiteral("cwebp"), {QStringLiteral("-quiet"), QStringLiteral("-q"),
                                           QStringLiteral("90"), png, QStringLiteral("-o"), webp}))
        return {};
    return webp;
}

class ConverterWorkerTest : public ::testing::Test
{
protected:
    ConverterWorkerTest()
    {
        ChildCommand command;
        command.program = Encoder;
        command.workingDirectory = out.path();
        command.errorFile = out.file(QStringLiteral("errors.txt"));
        worker = std::make_unique<ConverterWorker>(runner, command);
    }
    ~ConverterWorkerTest() override
    {
        for (const int fd : std::as_const(opened))
            ::close(fd);
    }

    // Hands a source over and waits for its end: the file's status.
    int convert(const QString& source, int quality, const QString& output)
    {
        opened.append(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
        file = worker->convert(opened.last(), quality, output);
        return runner.wait(*file);
    }

    TempTree sources;
    TempTree out;
    RecordingRunner runner;
    std::unique_ptr<ConverterWorker> worker;
    std::shared_ptr<ConverterChild> file;
    QList<int> opened;
};

// One process converts file after file, each into the bytes that velmora-encode writes for it
// alone; the limit on processor time holds for each file, not for all of them together.
TEST_F(ConverterWorkerTest, ConvertsFileAfterFileInOneProcessEachWithinItsOwnLimit)
{
    worker->cpuSecondsPerFile = 1;
    const QString source = photo(sources, QStringLiteral("photo"), "800x500");
    ASSERT_FALSE(source.isEmpty());
    const QString alone = out.file(QStringLiteral("alone.webp"));
    ASSERT_TRUE(
        RunTool(Encoder, {source, QStringLiteral("-quality"), QStringLiteral("100"), alone}));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QString output = QStringLiteral("out%1.webp").arg(i);
        ASSERT_EQ(convert(source, 100, output), 0) << qPrintable(file->detail());
        EXPECT_TRUE(contents(out.file(output)) == contents(alone));
    }
    ASSERT_EQ(runner.commands.size(), 1);
    EXPECT_EQ(runner.commands[0].arguments, QStringList{QStringLiteral("--worker")});
}

// A file that cannot be converted fails with the worker's reason, and the same worker takes
// the next one.
TEST_F(ConverterWorkerTest, FileThatCannotBeConvertedFailsAloneWithItsReason)
{
    QByteArray cut = contents(photo(sources, QStringLiteral("photo"), "64x48"));
    cut.chop(cut.size() / 2);
    EXPECT_EQ(convert(sources.write(QStringLiteral("cut.webp"), cut), 50, QStringLiteral("a.webp")),
              1);
    EXPECT_TRUE(contents(out.file(QStringLiteral("errors.txt")))
                    .contains("velmora-encode: the file ends before its container does"));
    EXPECT_FALSE(QFile::exists(out.file(QStringLiteral("a.webp"))));
    EXPECT_EQ(convert(sources.file(QStringLiteral("photo.webp")), 50, QStringLiteral("b.webp")), 0);
    EXPECT_EQ(runner.commands.size(), 1);
}

// A file that takes more processor time than a file may is stopped there: it fails with the
// reason, and the next file gets a new worker.
TEST_F(ConverterWorkerTest, FileOverItsProcessorTimeFailsAloneAndTheNextGetsANewWorker)
{
    worker->cpuSecondsPerFile = 1;
    const QString large = photo(sources, QStringLiteral("large"), "2400x1600", true);
    ASSERT_FALSE(large.isEmpty());
    EXPECT_EQ(convert(large, 100, QStringLiteral("large-out.webp")), -1);
    EXPECT_EQ(file->detail(),
              QStringLiteral("The converter took more than 1 s of processor time for this file."));
    EXPECT_EQ(convert(photo(sources, QStringLiteral("small"), "64x48"), 50,
                      QStringLiteral("small-out.webp")),
              0);
    EXPECT_EQ(runner.commands.size(), 2);
}
} // namespace

// A worker asked to keep its source decoded gives, file after file, the bytes that a fresh
// velmora-encode gives: for the very same bytes again, for other bytes under the same name, and
// after a lossless encoding that clears the colour under transparent pixels. Two threads a file
// change nothing either, on even sides or odd, nor a request without an output that readies the
// source ahead and writes nothing.
TEST_F(ConverterWorkerTest, KeptSourceGivesTheBytesOfAFreshConversion)
{
    worker->keepSource = true;
    worker->threadsPerFile = 2;
    // Transparent on its left, with the plasma's colours kept under the transparency.
    const QString png = sources.file(QStringLiteral("clear.png"));
    const QString clear = sources.file(QStringLiteral("clear.webp"));
    ASSERT_TRUE(
        RunConvert({QStringLiteral("-seed"), QStringLiteral("3"), QStringLiteral("-size"),
                    QStringLiteral("96x64"), QStringLiteral("plasma:fractal"), QStringLiteral("("),
                    QStringLiteral("+clone"), QStringLiteral("-fx"), QStringLiteral("i<40?0:1"),
                    QStringLiteral(")"), QStringLiteral("-alpha"), QStringLiteral("off"),
                    QStringLiteral("-compose"), QStringLiteral("copy_opacity"),
                    QStringLiteral("-composite"), png}));
    ASSERT_TRUE(RunTool(QStringLiteral("cwebp"),
                        {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                         QStringLiteral("-exact"), png, QStringLiteral("-o"), clear}));
    const QString photoPath = photo(sources, QStringLiteral("photo"), "320x200");
    ASSERT_FALSE(photoPath.isEmpty());
    // Odd sides: the last row and column of colour stand alone.
    const QString odd = photo(sources, QStringLiteral("odd"), "161x103");
    ASSERT_FALSE(odd.isEmpty());
    const QString source = sources.file(QStringLiteral("source.webp"));
    const struct
    {
        QString from;
        int quality;
        bool ahead = false;
    } steps[] = {{clear, 100},    {clear, 50},     {clear, 50}, {photoPath, 50},
                 {photoPath, 75}, {odd, 60, true}, {odd, 60},   {odd, 1}};
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(i);
        sources.write(QStringLiteral("source.webp"), contents(step.from));
        if (step.ahead) {
            const QStringList before = out.entries();
            ASSERT_EQ(convert(source, step.quality, QString()), 0) << qPrintable(file->detail());
            EXPECT_EQ(out.entries(), before);
            ++i;
            continue;
        }
        const QString alone = out.file(QStringLiteral("alone%1.webp").arg(i));
        ASSERT_TRUE(RunTool(
            Encoder, {source, QStringLiteral("-quality"), QString::number(step.quality), alone}));
        const QString output = QStringLiteral("kept%1.webp").arg(i);
        ASSERT_EQ(convert(source, step.quality, output), 0) << qPrintable(file->detail());
        EXPECT_TRUE(contents(out.file(output)) == contents(alone));
        ++i;
    }
    EXPECT_EQ(runner.commands.size(), 1);
}

// The compare window has the converter decode an original ahead. A change of that original asked
// meanwhile waits for it instead of ending it, and then gets the copy that a fresh conversion
// gives, from that same worker; a change of another original ends it and does not wait.
TEST(ReduceAgainAheadTest, AChangeOfTheOriginalDecodedAheadWaitsForItAndOfAnotherDoesNot)
{
    TempTree files;
    const QString photo1 = photo(files, QStringLiteral("photo1"), "1200x800");
    const QString photo2 = photo(files, QStringLiteral("photo2"), "1000x700", true);
    ASSERT_FALSE(photo1.isEmpty());
    ASSERT_FALSE(photo2.isEmpty());
    const struct
    {
        QString ahead;
        QString changed;
        int workers;
    } cases[] = {{photo1, photo1, 1}, {photo1, photo2, 2}};
    for (const auto& change : cases) {
        SCOPED_TRACE(change.workers);
        const QString alone = files.file(QStringLiteral("alone.webp"));
        ASSERT_TRUE(RunTool(
            Encoder, {change.changed, QStringLiteral("-quality"), QStringLiteral("50"), alone}));
        ScriptedPlatform platform;
        platform.env[QStringLiteral("TEMP")] = files.path();
        RecordingRunner runner;
        TempTree run;
        ReduceAgain again(platform, runner, StillConverter::Builtin, run.path());
        const QString work = run.file(QStringLiteral("work.webp"));
        std::optional<ReduceAgainResult> made;
        again.prepare(change.ahead);
        again.start({change.changed, work, 50},
                    [&](const ReduceAgainResult& result) { made = result; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return made.has_value(); }, 60000));
        EXPECT_TRUE(made->reduced) << qPrintable(made->detail);
        EXPECT_TRUE(contents(work) == contents(alone));
        EXPECT_EQ(runner.commands.size(), change.workers);
    }
}
