#include "core/FileHelpers.h"
#include "filelist/InputList.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"
#include "results/Saving.h"
#include "support/FakeReduceHost.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
const QString Program = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli");

struct Outcome
{
    int status = -1;
    QByteArray out;
    QString err;
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A process that has ended but was not yet reaped counts as gone.
bool running(const QByteArray& pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(QLatin1String(pid)));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// The JSON objects of the output, one per line.
QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

// The file objects by source, and the summary.
struct JsonReport
{
    explicit JsonReport(const QByteArray& out)
    {
        for (const QJsonObject& object : jsonLines(out)) {
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
                files.insert(object.value(QStringLiteral("source")).toString(), object);
            else
                summary = object;
        }
    }
    QHash<QString, QJsonObject> files;
    QJsonObject summary;
};

// Every file below a folder with its bytes, so that a test can tell that nothing changed.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder,
                    QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, QFileInfo(path).isDir() ? QByteArray("<dir>") : readAll(path));
    }
    return files;
}

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        temp = tree.mkdir(QStringLiteral("temp"));
        in = tree.mkdir(QStringLiteral("in"));
        out = tree.file(QStringLiteral("out"));
    }

    QString fake(const char* name) const
    {
        return QStringLiteral(VELMORA_FAKES_DIR "/") + QLatin1String(name);
    }

    // A shell script of the test's own as the converter.
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = tree.write(name, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TEMP"), temp);
        for (const auto& [name, value] : extraEnv)
            env.insert(name, value);
        return env;
    }

    Outcome run(const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess child;
        child.setProcessEnvironment(environment());
        child.setWorkingDirectory(tree.path());
        child.start(Program, arguments);
        Outcome outcome;
        if (!child.waitForStarted(10000))
            return outcome;
        child.write(input);
        child.closeWriteChannel();
        if (child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit)
            outcome.status = child.exitCode();
        outcome.out = child.readAllStandardOutput();
        outcome.err = QString::fromLocal8Bit(child.readAllStandardError());
        return outcome;
    }

    bool privateFolderGone() const { return QDir(temp).isEmpty(); }

    TempTree tree;
    QString temp;
    QString in;
    QString out;
    QList<std::pair<QString, QString>> extraEnv;
};

// The option sets: where a.webp's result goes (relative to the tree; empty: nowhere), and
// the options besides the folder "in".
struct OptionRow
{
    const char* name;
    QStringList arguments;
    const char* destinationOfA;
    const char* destinationOfB;
};

class CliOptionSets : public CliTest, public ::testing::WithParamInterface<OptionRow>
{
};

// A folder with pictures where hidden folders, hidden files and "~" names are passed over, as
// "Add All WebP File(s) In Folder" passes them over; names with a space and any letter case of
// the extension are found.
TEST_P(CliOptionSets, EveryFileIsReducedWrittenAndReportedFieldByField)
{
    const OptionRow& row = GetParam();
    const QString a = tree.webp(QStringLiteral("in/a.webp"), 96, 64);
    const QString b = tree.webp(QStringLiteral("in/deeper/b c.WEBP"), 64, 48);
    tree.webp(QStringLiteral("in/.cache/hidden.webp"));
    tree.webp(QStringLiteral("in/~temp.webp"));
    tree.webp(QStringLiteral("in/.dot.webp"));
    tree.write(QStringLiteral("in/notes.txt"), "not a picture");
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    const QByteArray aBefore = readAll(a);
    const QByteArray bBefore = readAll(b);
    const QFileInfo aInfo(a);
    ::chmod(QFile::encodeName(a).constData(), 0640);
    const QDateTime aTime = aInfo.lastModified();

    const Outcome outcome = run(row.arguments + QStringList{QStringLiteral("--json"), in});
    ASSERT_EQ(outcome.status, 0) << qPrintable(outcome.err);
    // Standard error is no terminal: no progress line, nor anything else.
    EXPECT_TRUE(outcome.err.isEmpty()) << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    ASSERT_EQ(report.files.keys().size(), 2) << outcome.out.constData();
    const bool dryRun = row.arguments.contains(QStringLiteral("-n"));
    const int quality = row.arguments.contains(QStringLiteral("-q")) ? 30 : 50;
    for (const auto& [source, before, relative] :
         {std::tuple{a, aBefore, row.destinationOfA}, std::tuple{b, bBefore, row.destinationOfB}}) {
        SCOPED_TRACE(source.toStdString());
        ASSERT_TRUE(report.files.contains(source));
        const QJsonObject file = report.files.value(source);
        const QString destination = *relative ? tree.file(QLatin1String(relative)) : QString();
        EXPECT_EQ(file.value(QStringLiteral("destination")).toString(), destination);
        EXPECT_EQ(file.value(QStringLiteral("status")).toString(), QStringLiteral("reduced"));
        EXPECT_EQ(file.value(QStringLiteral("quality")).toInt(), quality);
        EXPECT_EQ(file.value(QStringLiteral("bytes_before")).toInteger(), before.size());
        const qint64 after = file.value(QStringLiteral("bytes_after")).toInteger();
        EXPECT_GT(after, 0);
        EXPECT_LT(after, before.size());
        if (!dryRun) {
            const QByteArray written = readAll(destination);
            EXPECT_EQ(written.size(), after);
            EXPECT_TRUE(written.startsWith("RIFF"));
        }
    }
    const QJsonObject& summary = report.summary;
    EXPECT_EQ(summary.value(QStringLiteral("files")).toInt(), 2);
    EXPECT_EQ(summary.value(QStringLiteral("reduced")).toInt(), 2);
    EXPECT_EQ(summary.value(QStringLiteral("kept")).toInt(), 0);
    EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), 0);
    qint64 saved = 0;
    for (const QJsonObject& file : report.files)
        saved += file.value(QStringLiteral("bytes_before")).toInteger() -
                 file.value(QStringLiteral("bytes_after")).toInteger();
    EXPECT_EQ(summary.value(QStringLiteral("bytes_saved")).toInteger(), saved);
    EXPECT_EQ(summary.value(QStringLiteral("dry_run")).toBool(), dryRun);

    if (row.arguments.contains(QStringLiteral("--replace"))) {
        // The originals were replaced, keeping their mode and date.
        const QFileInfo replaced(a);
        EXPECT_NE(readAll(a), aBefore);
        EXPECT_EQ(replaced.permissions(), aInfo.permissions());
        EXPECT_EQ(replaced.lastModified(), aTime);
    } else {
        EXPECT_EQ(readAll(a), aBefore);
        EXPECT_EQ(readAll(b), bBefore);
    }
    if (dryRun) {
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    EXPECT_TRUE(privateFolderGone());
}

INSTANTIATE_TEST_SUITE_P(
    , CliOptionSets,
    ::testing::Values(
        OptionRow{"OutputFolderWithSuffix",
                  {QStringLiteral("-o"), QStringLiteral("out")},
                  "out/a-reduced.webp",
                  "out/b c-reduced.WEBP"},
        OptionRow{"OutputFolderSameNameOneJob",
                  {QStringLiteral("--output=out"), QStringLiteral("--same-name"),
                   QStringLiteral("-j"), QStringLiteral("1")},
                  "out/a.webp",
                  "out/b c.WEBP"},
        OptionRow{"OutputFolderTwoJobsQuality30",
                  {QStringLiteral("-o"), QStringLiteral("out/made/deep"), QStringLiteral("-j2"),
                   QStringLiteral("-q"), QStringLiteral("30")},
                  "out/made/deep/a-reduced.webp",
                  "out/made/deep/b c-reduced.WEBP"},
        OptionRow{"Replace", {QStringLiteral("--replace")}, "in/a.webp", "in/deeper/b c.WEBP"},
        OptionRow{"DryRun", {QStringLiteral("-n")}, "", ""},
        OptionRow{"DryRunNamesWhereItWouldWrite",
                  {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("out")},
                  "out/a-reduced.webp",
                  "out/b c-reduced.WEBP"}),
    [](const ::testing::TestParamInfo<OptionRow>& row) { return std::string(row.param.name); });

// Names with spaces, a newline and a leading dash, from standard input and after "--"; the
// readable report has a line per file and a summary.
TEST_F(CliTest, StandardInputAndOddNamesAreTakenAsGiven)
{
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"), fake("copy.sh")}};
    const QStringList names = {QStringLiteral("with space.webp"), QStringLiteral("new\nline.webp"),
                               QStringLiteral("-dash.webp"), QStringLiteral("--double.webp")};
    QByteArray input;
    for (const QString& name : names) {
        tree.write(QStringLiteral("in/") + name, TinyWebp());
        input += QFile::encodeName(QStringLiteral("in/") + name) + '\0';
    }
    tree.write(QStringLiteral("-lead.webp"), TinyWebp());

    const Outcome outcome =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("--same-name"),
             QStringLiteral("-"), QStringLiteral("--"), QStringLiteral("-lead.webp")},
            input);
    ASSERT_EQ(outcome.status, 0) << qPrintable(outcome.err);
    for (const QString& name : names + QStringList{QStringLiteral("-lead.webp")})
        EXPECT_EQ(readAll(tree.file(QStringLiteral("out/") + name)), TinyWebp()) << name;
    // The copying converter's output is no smaller: every file is kept, and the summary ends.
    const QString text = QString::fromUtf8(outcome.out);
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("kept     ") + tree.file(QStringLiteral("in/with space.webp")) +
        QStringLiteral(" -> ") + tree.file(QStringLiteral("out/with space.webp"))))
        << qPrintable(text);
    EXPECT_EQ(text.count(QStringLiteral("kept     ")), 5) << qPrintable(text);
    EXPECT_TRUE(
        text.contains(QStringLiteral("\n5 files: 0 reduced, 5 kept, 0 failed; 0 bytes saved; ")))
        << qPrintable(text);
}

struct UsageRow
{
    const char* name;
    QStringList arguments;
    const char* message;
};

class CliUsageErrors : public CliTest, public ::testing::WithParamInterface<UsageRow>
{
};

TEST_P(CliUsageErrors, ExitTwoWithOneClearLineAndNothingWritten)
{
    tree.webp(QStringLiteral("in/a.webp"));
    const auto before = snapshot(tree.path());
    const Outcome outcome = run(GetParam().arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.out.isEmpty());
    EXPECT_EQ(outcome.err, QStringLiteral("velmora-cli: ") + QLatin1String(GetParam().message) +
                               QStringLiteral(" (see velmora-cli --help)\n"));
    EXPECT_EQ(snapshot(tree.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    , CliUsageErrors,
    ::testing::Values(
        UsageRow{"NoDestination",
                 {QStringLiteral("in")},
                 "say where the results go: --output DIR or --replace"},
        UsageRow{"BothDestinations",
                 {QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("--replace"),
                  QStringLiteral("in")},
                 "--output and --replace cannot be used together"},
        UsageRow{"QualityZero",
                 {QStringLiteral("-q"), QStringLiteral("0"), QStringLiteral("--replace"),
                  QStringLiteral("in")},
                 "the quality must be a whole number from 1 to 100"},
        UsageRow{
            "QualityAboveHundred",
            {QStringLiteral("--quality=101"), QStringLiteral("--replace"), QStringLiteral("in")},
            "the quality must be a whole number from 1 to 100"},
        UsageRow{"QualityNotANumber",
                 {QStringLiteral("-q"), QStringLiteral("high"), QStringLiteral("--replace"),
                  QStringLiteral("in")},
                 "the quality must be a whole number from 1 to 100"},
        UsageRow{"JobsZero",
                 {QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("--replace"),
                  QStringLiteral("in")},
                 "the number of jobs must be a whole number from 1"},
        UsageRow{"SameNameWithoutOutput",
                 {QStringLiteral("--same-name"), QStringLiteral("--replace"), QStringLiteral("in")},
                 "--same-name goes with --output"},
        UsageRow{"UnknownConverter",
                 {QStringLiteral("--converter"), QStringLiteral("cwebp"),
                  QStringLiteral("--replace"), QStringLiteral("in")},
                 "the converter must be builtin or imagemagick"},
        UsageRow{"NoFiles", {QStringLiteral("--replace")}, "no FILE or FOLDER given"},
        UsageRow{"UnknownOption",
                 {QStringLiteral("--shrink"), QStringLiteral("--replace"), QStringLiteral("in")},
                 "Unknown option 'shrink'."},
        UsageRow{"OutputWithoutFolder",
                 {QStringLiteral("in"), QStringLiteral("-o")},
                 "Missing value after '-o'."}),
    [](const ::testing::TestParamInfo<UsageRow>& row) { return std::string(row.param.name); });

TEST_F(CliTest, HelpAndVersionNeedNothingElse)
{
    const Outcome version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, QByteArray("velmora-cli " VELMORA_VERSION "\n"));
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--quality", "--output", "--same-name", "--replace", "--overwrite",
                               "--jobs", "--dry-run", "--json", "--quiet", "FILE|FOLDER..."})
        EXPECT_TRUE(help.out.contains(option)) << option;
}

// An existing file at the destination is left alone, and its source fails, unless --overwrite
// is given; two sources with one destination: the second fails.
TEST_F(CliTest, TakenDestinationsFailWithTheirReason)
{
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"), fake("copy.sh")}};
    const QString a = tree.write(QStringLiteral("in/a.webp"), TinyWebp());
    const QString twin = tree.write(QStringLiteral("in/other/a.webp"), TinyWebp());
    const QString fresh = tree.write(QStringLiteral("in/fresh.webp"), TinyWebp());
    const QString existing = tree.write(QStringLiteral("out/a.webp"), "the user's own file");
    const QStringList arguments = {QStringLiteral("--json"),
                                   QStringLiteral("-o"),
                                   QStringLiteral("out"),
                                   QStringLiteral("--same-name"),
                                   a,
                                   twin,
                                   fresh};

    const Outcome refused = run(arguments);
    EXPECT_EQ(refused.status, 1);
    JsonReport report(refused.out);
    EXPECT_EQ(report.files.value(a).value(QStringLiteral("status")).toString(),
              QStringLiteral("failed"));
    EXPECT_EQ(report.files.value(a).value(QStringLiteral("reason")).toString(),
              QStringLiteral("the destination exists (--overwrite replaces it)"));
    EXPECT_EQ(report.files.value(twin).value(QStringLiteral("reason")).toString(),
              QStringLiteral("another file of this run is saved at the same destination"));
    EXPECT_EQ(report.files.value(fresh).value(QStringLiteral("status")).toString(),
              QStringLiteral("kept"));
    EXPECT_EQ(readAll(existing), QByteArray("the user's own file"));
    EXPECT_EQ(readAll(tree.file(QStringLiteral("out/fresh.webp"))), TinyWebp());
    EXPECT_EQ(report.summary.value(QStringLiteral("failed")).toInt(), 2);

    const Outcome replaced = run(arguments + QStringList{QStringLiteral("--overwrite")});
    EXPECT_EQ(replaced.status, 1);
    report = JsonReport(replaced.out);
    EXPECT_EQ(report.files.value(a).value(QStringLiteral("status")).toString(),
              QStringLiteral("kept"));
    EXPECT_EQ(readAll(existing), TinyWebp());
    EXPECT_EQ(report.files.value(twin).value(QStringLiteral("reason")).toString(),
              QStringLiteral("another file of this run is saved at the same destination"));
    EXPECT_TRUE(privateFolderGone());
}

// A converter that fails on one file: that file is reported with what the converter said, the
// others are still written, and the exit status is 1. ImageMagick (a fake) takes every file.
TEST_F(CliTest, AFailingConverterFailsItsFileOnly)
{
    extraEnv = {
        {QStringLiteral("VELMORA_CONVERT"),
         script(QStringLiteral("fails-on-bad.sh"),
                "case \"$(readlink -f -- \"$1\")\" in *bad*) echo 'cannot decode this' >&2; "
                "exit 3;; esac\ncp -- \"$1\" \"$4\"\n")}};
    const QString good = tree.write(QStringLiteral("in/1-good.webp"), TinyWebp());
    const QString bad = tree.write(QStringLiteral("in/2-bad.webp"), TinyWebp());
    const QString last = tree.write(QStringLiteral("in/3-last.webp"), TinyWebp());
    const Outcome outcome =
        run({QStringLiteral("--json"), QStringLiteral("-j"), QStringLiteral("2"),
             QStringLiteral("--converter"), QStringLiteral("imagemagick"), QStringLiteral("-o"),
             QStringLiteral("out"), in});
    EXPECT_EQ(outcome.status, 1) << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    const QJsonObject failed = report.files.value(bad);
    EXPECT_EQ(failed.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(failed.value(QStringLiteral("reason")).toString(),
              QStringLiteral("cannot decode this"));
    EXPECT_TRUE(failed.value(QStringLiteral("bytes_after")).isNull());
    EXPECT_FALSE(QFileInfo::exists(tree.file(QStringLiteral("out/2-bad-reduced.webp"))));
    EXPECT_EQ(readAll(tree.file(QStringLiteral("out/1-good-reduced.webp"))), TinyWebp());
    EXPECT_EQ(readAll(tree.file(QStringLiteral("out/3-last-reduced.webp"))), TinyWebp());
    EXPECT_EQ(report.summary.value(QStringLiteral("failed")).toInt(), 1);
    EXPECT_EQ(report.summary.value(QStringLiteral("kept")).toInt(), 2);
    Q_UNUSED(good);
    Q_UNUSED(last);
}

// Without ImageMagick on the path, WebP stills are still reduced by our own converter, and a
// picture that is not WebP fails with the reason, which says to install it; when ImageMagick is
// asked to take every file, every file fails so. With ImageMagick there, it takes the PNG.
TEST_F(CliTest, PicturesThatAreNotWebpNeedImageMagickOnThePath)
{
    const QString still = tree.write(QStringLiteral("in/still.webp"), TinyWebp());
    const QString png = tree.file(QStringLiteral("in/png.webp"));
    ASSERT_TRUE(RunConvert({QStringLiteral("-size"), QStringLiteral("32x24"),
                            QStringLiteral("plasma:fractal"), QStringLiteral("png:") + png}));
    const QByteArray pngBefore = readAll(png);
    const QString path = qEnvironmentVariable("PATH");
    const struct
    {
        const char* converter;
        bool imageMagickOnPath;
        bool stillFails;
        bool pngFails;
    } cases[] = {{"builtin", false, false, true},
                 {"imagemagick", false, true, true},
                 {"builtin", true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.converter) + (c.imageMagickOnPath ? " with" : " without"));
        extraEnv = {{QStringLiteral("PATH"), c.imageMagickOnPath ? path : tree.path()}};
        const Outcome outcome =
            run({QStringLiteral("--json"), QStringLiteral("-n"), QStringLiteral("--converter"),
                 QLatin1String(c.converter), still, png});
        EXPECT_EQ(outcome.status, c.stillFails || c.pngFails ? 1 : 0) << qPrintable(outcome.err);
        const JsonReport report(outcome.out);
        for (const auto& [source, fails] : {std::pair{still, c.stillFails}, {png, c.pngFails}}) {
            const QJsonObject file = report.files.value(source);
            EXPECT_EQ(file.value(QStringLiteral("status")).toString() == QStringLiteral("failed"),
                      fails)
                << qPrintable(source);
            if (fails) {
                EXPECT_EQ(file.value(QStringLiteral("reason")).toString(), ConverterMissing);
            }
        }
    }
    EXPECT_EQ(readAll(still), TinyWebp());
    EXPECT_EQ(readAll(png), pngBefore);
}

// Ctrl-C in the middle of a run with slow converters: exit 130, no converter left, the files
// saved before are whole, no partial file anywhere, the private folder gone.
TEST_F(CliTest, InterruptEndsTheRunCleanly)
{
    const QString log = tree.file(QStringLiteral("converters.log"));
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"), fake("record-and-sleep.sh")},
                {QStringLiteral("VELMORA_FAKE_LOG"), log}};
    for (int i = 0; i < 8; ++i)
        tree.write(QStringLiteral("in/%1.webp").arg(i), i < 2 ? "0.1\n" : "30\n");

    QProcess child;
    child.setProcessEnvironment(environment());
    child.setWorkingDirectory(tree.path());
    child.start(Program, {QStringLiteral("--json"), QStringLiteral("-j"), QStringLiteral("2"),
                          QStringLiteral("-o"), QStringLiteral("out"), in});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Both quick files are saved and the slow ones have started.
    QElapsedTimer clock;
    clock.start();
    const auto ready = [&] {
        return readAll(log).count("start 30") == 2 &&
               QFileInfo::exists(out + QStringLiteral("/1-reduced.webp"));
    };
    while (!ready() && clock.elapsed() < 20000)
        QThread::msleep(20);
    ASSERT_TRUE(ready()) << readAll(log).constData();
    ::kill(static_cast<pid_t>(child.processId()), SIGINT);
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 130);

    const QList<QJsonObject> lines = jsonLines(child.readAllStandardOutput());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().value(QStringLiteral("interrupted")).toBool());
    // Every converter and its sleeper is gone; a killed process is given a moment to be
    // scheduled once more.
    for (const QByteArray& line : readAll(log).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && (words[0] == "start" || words[0] == "sleeper")) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !running(words[2]); }, 5000))
                << line.constData();
        }
    }
    EXPECT_TRUE(privateFolderGone());
    // Only whole results: the two quick files (their originals, as the fake's picture is no
    // smaller), nothing half-written beside them.
    const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(written,
              (QStringList{QStringLiteral("0-reduced.webp"), QStringLiteral("1-reduced.webp")}));
    for (const QString& name : written)
        EXPECT_EQ(readAll(out + QLatin1Char('/') + name), QByteArray("0.1\n")) << name;
}

// The batch program writes the bytes that the window's run and save write for the same source
// at the same quality: both go through the same run and the same save.
TEST_F(CliTest, OutputEqualsTheWindowsSavedFile)
{
    const QString source = tree.webp(QStringLiteral("in/photo.webp"), 120, 80);
    ASSERT_FALSE(source.isEmpty());
    const Outcome outcome = run({QStringLiteral("-q"), QStringLiteral("35"), QStringLiteral("-o"),
                                 QStringLiteral("out"), source});
    ASSERT_EQ(outcome.status, 0) << qPrintable(outcome.err);

    ScriptedPlatform platform;
    platform.env[QStringLiteral("TEMP")] = temp;
    InputList list;
    list.add(source);
    FakeReduceHost host;
    host.quality = 35;
    ConverterRunner runner;
    ReduceRun run(platform, host, list, runner, QStringLiteral("Velmora"));
    run.PushButton2_Click();
    ASSERT_EQ(host.results.colFiles.size(), 1);
    const QString saved = tree.file(QStringLiteral("window/photo-reduced.webp"));
    QDir().mkpath(QFileInfo(saved).path());
    SaveReducedFile(host.results.colFiles[0], source, saved, false);
    const QByteArray windowBytes = readAll(saved);
    ASSERT_FALSE(windowBytes.isEmpty());
    EXPECT_EQ(readAll(tree.file(QStringLiteral("out/photo-reduced.webp"))), windowBytes);
}

// On a terminal one line of standard error shows the progress and is rewritten in place; it is
// wiped before each file's line, and -Q turns it off. `script` gives the program a terminal.
TEST_F(CliTest, ProgressLineOnATerminalOnly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        GTEST_SKIP() << "script (util-linux) is not installed";
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"), fake("copy.sh")}};
    tree.write(QStringLiteral("in/a.webp"), TinyWebp());
    tree.write(QStringLiteral("in/b.webp"), TinyWebp());
    const auto onTerminal = [&](const QString& options) {
        QProcess child;
        child.setProcessEnvironment(environment());
        child.setWorkingDirectory(tree.path());
        child.start(QStringLiteral("script"),
                    {QStringLiteral("-qfec"),
                     Program + QLatin1Char(' ') + options + QStringLiteral(" in"),
                     QStringLiteral("/dev/null")});
        EXPECT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0);
        return QString::fromUtf8(child.readAllStandardOutput());
    };
    const QString shown = onTerminal(QStringLiteral("-o shown"));
    const QRegularExpression line(QStringLiteral(
        "\\r1/2  50%  [0-9,.]+ (bytes|MB) saved  [0-9]+:[0-9]{2} left\\x1b\\[K\\r\\x1b\\[Kkept "));
    EXPECT_TRUE(line.match(shown).hasMatch()) << qPrintable(shown);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("\r0/2  0%  0 bytes saved  --:-- left")))
        << qPrintable(shown);
    const QString quiet = onTerminal(QStringLiteral("-Q -o quiet"));
    EXPECT_FALSE(quiet.contains(QStringLiteral(" left"))) << qPrintable(quiet);
    EXPECT_TRUE(quiet.contains(QStringLiteral("2 files: 0 reduced, 2 kept, 0 failed")));
}

TEST_F(CliTest, LinksQtCoreOnly)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {Program});
    ASSERT_TRUE(ldd.waitForFinished(10000));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    EXPECT_TRUE(libraries.contains(QStringLiteral("libQt6Core")));
    for (const char* gui : {"libQt6Gui", "libQt6Widgets", "libX11", "libGL", "libxcb"})
        EXPECT_FALSE(libraries.contains(QLatin1String(gui))) << gui;
}
} // namespace
