#include "cli/BatchReport.h"
#include "core/FileHelpers.h"
#include "filelist/InputList.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"
#include "results/Saving.h"
#include "support/FakeReduceHost.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"
#include "webp/WebpFacts.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// A list on standard input is read up to 64 MiB: a byte more, and the run ends as a usage error
// before it begins, however the list goes on.
TEST_F(CliTest, StandardInputOverItsLimitIsAUsageError)
{
    // The list comes from a file, written a piece at a time: the test holds none of it, and the
    // program's memory is its own.
    const QString list = tree.file(QStringLiteral("list"));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray piece;
        while (piece.size() < (1 << 20))
            piece += QByteArrayLiteral("in/a.webp\0");
        piece.truncate(1 << 20);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(file.write(piece), piece.size());
        ASSERT_EQ(file.write("x", 1), 1);
    }
    ASSERT_EQ(QFileInfo(list).size(), (64 << 20) + 1);
    QProcess child;
    child.setProcessEnvironment(environment());
    child.setWorkingDirectory(tree.path());
    child.setStandardInputFile(list);
    child.start(Program, {QStringLiteral("-n"), QStringLiteral("-")});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 2);
    EXPECT_EQ(QString::fromLocal8Bit(child.readAllStandardError()),
              QStringLiteral("velmora-cli: standard input holds more than 64 MiB of paths (see "
                             "velmora-cli --help)\n"));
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
    const QString message =
        QString(QLatin1String(GetParam().message))
            .replace(QStringLiteral("MAX"), QString::number(QThread::idealThreadCount() * 4));
    EXPECT_EQ(outcome.err, QStringLiteral("velmora-cli: ") + message +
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
                 "the number of jobs must be a whole number from 1 to MAX"},
        UsageRow{"SameNameWithoutOutput",
                 {QStringLiteral("--same-name"), QStringLiteral("--replace"), QStringLiteral("in")},
                 "--same-name goes with --output"},
        UsageRow{"UnknownConverter",
                 {QStringLiteral("--converter"), QStringLiteral("cwebp"),
                  QStringLiteral("--replace"), QStringLiteral("in")},
                 "the converter must be builtin or imagemagick"},
        UsageRow{"TargetBelowRange",
                 {QStringLiteral("--target-score"), QStringLiteral("0.5"),
                  QStringLiteral("--replace"), QStringLiteral("in")},
                 "the target score must be a number from 0.90 to 0.9999"},
        UsageRow{"TargetNotANumber",
                 {QStringLiteral("--target-score=same"), QStringLiteral("--replace"),
                  QStringLiteral("in")},
                 "the target score must be a number from 0.90 to 0.9999"},
        UsageRow{"TwoTargets",
                 {QStringLiteral("--same-look"), QStringLiteral("--target-score"),
                  QStringLiteral("0.95"), QStringLiteral("--replace"), QStringLiteral("in")},
                 "--same-look and --target-score cannot be used together"},
        UsageRow{"NoFiles", {QStringLiteral("--replace")}, "no FILE or FOLDER given"},
        UsageRow{"UnknownOption",
                 {QStringLiteral("--shrink"), QStringLiteral("--replace"), QStringLiteral("in")},
                 "Unknown option 'shrink'."},
        UsageRow{"OutputWithoutFolder",
                 {QStringLiteral("in"), QStringLiteral("-o")},
                 "Missing value after '-o'."}),
    [](const ::testing::TestParamInfo<UsageRow>& row) { return std::string(row.param.name); });

// The shell's completion offers every long option that --help names, and no other.
TEST_F(CliTest, CompletionOffersEveryOptionOfHelp)
{
    const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    const auto options = [&](const QString& text) {
        QSet<QString> found;
        for (const QRegularExpressionMatch& match : option.globalMatch(text))
            found.insert(match.captured());
        return found;
    };
    const Outcome help = run({QStringLiteral("--help")});
    ASSERT_EQ(help.status, 0);
    QFile completion(QStringLiteral(VELMORA_SOURCE_DIR "/resources/completion/velmora-cli"));
    ASSERT_TRUE(completion.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(completion.readAll());
    // The words offered after a dash: the list given to compgen where the word begins with one.
    const qsizetype offered = script.indexOf(QStringLiteral("if [[ $cur == -* ]]"));
    ASSERT_GE(offered, 0);
    EXPECT_EQ(options(script.mid(offered)), options(QString::fromUtf8(help.out)));
}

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

// Without ImageMagick on the path, WebP stills and a PNG are still reduced by our own converter;
// when ImageMagick is asked to take every file, every file fails with the reason, which says to
// install it. With ImageMagick there, it takes them.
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
    } cases[] = {{"builtin", false, false, false},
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
// No save destroys a file the user still needs: another source of the run, whatever path
// reaches it, is never written, with or without --overwrite.
struct SourceGuardRow
{
    const char* name;
    QStringList pictures;                             // made before the run, relative to the tree
    QList<std::pair<const char*, const char*>> links; // link -> target, relative
    QStringList arguments;
    // Each source named here fails with a reason holding every text given for it.
    QList<std::pair<const char*, QStringList>> failures;
};

void PrintTo(const SourceGuardRow& row, std::ostream* out)
{
    *out << row.name;
}

class CliSourceGuard : public CliTest, public ::testing::WithParamInterface<SourceGuardRow>
{
};

TEST_P(CliSourceGuard, AnotherSourceOfTheRunIsNeverWritten)
{
    const SourceGuardRow& row = GetParam();
    for (const QString& picture : row.pictures)
        ASSERT_FALSE(tree.webp(picture, 96, 64).isEmpty());
    for (const auto& [link, target] : row.links)
        ASSERT_TRUE(QFile::link(tree.file(QLatin1String(target)), tree.file(QLatin1String(link))));
    QMap<QString, QByteArray> before;
    for (const QString& picture : row.pictures)
        before.insert(picture, readAll(tree.file(picture)));

    const Outcome outcome = run(QStringList{QStringLiteral("--json")} + row.arguments);
    EXPECT_EQ(outcome.status, 1) << outcome.out.constData() << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    for (const auto& [source, texts] : row.failures) {
        SCOPED_TRACE(source);
        const QJsonObject file = report.files.value(tree.file(QLatin1String(source)));
        EXPECT_EQ(file.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
        const QString reason = file.value(QStringLiteral("reason")).toString();
        for (const QString& text : texts)
            EXPECT_TRUE(reason.contains(text)) << qPrintable(reason);
    }
    // Every original is as it was, but the ones replaced on purpose.
    for (const QString& picture : row.pictures) {
        if (!row.arguments.contains(QStringLiteral("--replace"))) {
            EXPECT_EQ(readAll(tree.file(picture)), before.value(picture)) << qPrintable(picture);
        }
    }
    EXPECT_TRUE(privateFolderGone());
}

const QString AnotherSource = QStringLiteral("another source of this run");

INSTANTIATE_TEST_SUITE_P(
    , CliSourceGuard,
    ::testing::Values(
        // a.webp's result would replace a-reduced.webp before that file is read.
        SourceGuardRow{
            "ResultNamedAsALaterSource",
            {QStringLiteral("d/a.webp"), QStringLiteral("d/a-reduced.webp")},
            {},
            {QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--overwrite"),
             QStringLiteral("-o"), QStringLiteral("d"), QStringLiteral("d/a.webp"),
             QStringLiteral("d/a-reduced.webp")},
            {{"d/a.webp",
              {AnotherSource, QStringLiteral("d/a.webp"), QStringLiteral("d/a-reduced.webp")}}}},
        // d1/x.webp's result would replace d2/x.webp, which is left alone as the second row.
        SourceGuardRow{
            "SameNameIntoAFolderOfSources",
            {QStringLiteral("d1/x.webp"), QStringLiteral("d2/x.webp")},
            {},
            {QStringLiteral("--overwrite"), QStringLiteral("--same-name"), QStringLiteral("-o"),
             QStringLiteral("d2"), QStringLiteral("d1"), QStringLiteral("d2")},
            {{"d1/x.webp", {AnotherSource, QStringLiteral("d2/x.webp")}},
             {"d2/x.webp",
              {QStringLiteral("another file of this run is saved at the same destination")}}}},
        SourceGuardRow{"ThroughALinkedFolder",
                       {QStringLiteral("in/a.webp"), QStringLiteral("real/a-reduced.webp")},
                       {{"linked", "real"}},
                       {QStringLiteral("--overwrite"), QStringLiteral("-o"),
                        QStringLiteral("linked"), QStringLiteral("in/a.webp"),
                        QStringLiteral("real/a-reduced.webp")},
                       {{"in/a.webp", {AnotherSource, QStringLiteral("real/a-reduced.webp")}}}},
        // One file named twice is one destination, reduced and saved once.
        SourceGuardRow{
            "OneFileInTwoSpellings",
            {QStringLiteral("in/a.webp")},
            {{"again", "in"}},
            {QStringLiteral("--replace"), QStringLiteral("in/a.webp"),
             QStringLiteral("again/a.webp")},
            {{"again/a.webp",
              {QStringLiteral("another file of this run is saved at the same destination")}}}}),
    [](const ::testing::TestParamInfo<SourceGuardRow>& guard) {
        return std::string(guard.param.name);
    });

// A replaced file stays the same file to its owner: a link stays a link and its target is
// reduced, other hard links are told of, the owner and group, mode and extended attributes
// are kept, and a kept original is left alone, the very same file.
TEST_F(CliTest, AReplacedFileStaysTheSameFile)
{
    const QString target = tree.webp(QStringLiteral("in/target.webp"), 96, 64);
    const QString link = tree.file(QStringLiteral("in/link.webp"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString linked = tree.webp(QStringLiteral("in/linked.webp"), 96, 64);
    const QString otherName = tree.file(QStringLiteral("other-name.webp"));
    ASSERT_EQ(
        ::link(QFile::encodeName(linked).constData(), QFile::encodeName(otherName).constData()), 0);
    const QString owned = tree.webp(QStringLiteral("in/owned.webp"), 96, 64);
    const QByteArray targetBefore = readAll(target);
    const QByteArray linkedBefore = readAll(linked);
    const bool root = ::geteuid() == 0;
    // As root the file belongs to another user, with a group the user is not in.
    const uid_t owner = root ? 33 : ::geteuid();
    const gid_t group = root ? 33 : ::getegid();
    ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), owner, group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(owned).constData(), 0604), 0);
    const bool attributes =
        ::setxattr(QFile::encodeName(owned).constData(), "user.velmora.test", "kept", 4, 0) == 0;

    const Outcome outcome =
        run({QStringLiteral("--json"), QStringLiteral("--replace"), link, linked, owned});
    ASSERT_EQ(outcome.status, 0) << outcome.out.constData() << qPrintable(outcome.err);
    const JsonReport report(outcome.out);

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(report.files.value(link).value(QStringLiteral("status")).toString(),
              QStringLiteral("reduced"));
    EXPECT_LT(readAll(target).size(), targetBefore.size());

    const QJsonObject linkedFile = report.files.value(linked);
    EXPECT_EQ(linkedFile.value(QStringLiteral("other_links")).toInt(), 1);
    EXPECT_EQ(linkedFile.value(QStringLiteral("notes")).toArray().first().toString(),
              QStringLiteral("1 other name of the file keeps the old picture"));
    EXPECT_EQ(readAll(otherName), linkedBefore);
    EXPECT_EQ(report.files.value(owned).value(QStringLiteral("other_links")).toInt(), 0);

    struct stat now;
    ASSERT_EQ(::stat(QFile::encodeName(owned).constData(), &now), 0);
    EXPECT_EQ(now.st_uid, owner);
    EXPECT_EQ(now.st_gid, group);
    EXPECT_EQ(now.st_mode & 07777, 0604u);
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(QFile::encodeName(owned).constData(), "user.velmora.test", value,
                             sizeof value),
                  4);
        EXPECT_STREQ(value, "kept");
    }

    // The text line says it too; a kept original with two names is not touched at all.
    // A name may hold what looks like a placeholder of the line's text.
    const QString twice = tree.webp(QStringLiteral("in/twice %1.webp"), 96, 64);
    const QString kept = tree.webp(QStringLiteral("in/kept.webp"), 96, 64);
    for (const QString& file : {twice, kept})
        ASSERT_EQ(::link(QFile::encodeName(file).constData(),
                         QFile::encodeName(file + QStringLiteral(".too")).constData()),
                  0);
    const Outcome line = run({QStringLiteral("--replace"), twice});
    EXPECT_TRUE(line.out.startsWith("reduced  " + QFile::encodeName(twice) + " -> "))
        << line.out.constData();
    EXPECT_TRUE(line.out.contains("; 1 other name of the file keeps the old picture\n"))
        << line.out.constData();
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"), fake("copy.sh")}};
    struct stat keptBefore;
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &keptBefore), 0);
    EXPECT_EQ(run({QStringLiteral("--converter"), QStringLiteral("imagemagick"),
                   QStringLiteral("--replace"), kept})
                  .status,
              0);
    struct stat keptAfter;
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &keptAfter), 0);
    EXPECT_EQ(keptAfter.st_ino, keptBefore.st_ino);
    EXPECT_EQ(keptAfter.st_nlink, 2u);
    if (!root)
        GTEST_SKIP() << "the owner of another user's file is only checked as root";
}

// A converter of the test's own that does what another program might do while the file is
// reduced: touch the source, or write at the destination.
// A converter that stops and uses no processor time any more is ended after the stall limit: its
// file fails with the reason, and the run goes on to the next file.
TEST_F(CliTest, AConverterThatStopsRespondingIsEnded)
{
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"),
                 script(QStringLiteral("stops.sh"),
                        "case \"$(readlink -f -- \"$1\")\" in *hang*) kill -STOP $$;; esac\n"
                        "exec convert \"$@\"\n")},
                {QStringLiteral("VELMORA_STALL_SECONDS"), QStringLiteral("1")}};
    const QString hang = tree.webp(QStringLiteral("in/hang.webp"), 96, 64);
    const QString fine = tree.webp(QStringLiteral("in/fine.webp"), 96, 64);
    const Outcome outcome =
        run({QStringLiteral("--json"), QStringLiteral("--converter"), QStringLiteral("imagemagick"),
             QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-n"), hang, fine});
    EXPECT_EQ(outcome.status, 1) << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    EXPECT_EQ(
        report.files.value(hang).value(QStringLiteral("reason")).toString(),
        QStringLiteral("The converter stopped responding: it used no processor time for 1 s."));
    EXPECT_EQ(report.files.value(fine).value(QStringLiteral("status")).toString(),
              QStringLiteral("reduced"));
    EXPECT_TRUE(privateFolderGone());
}

// A symbolic link made at a destination while the run converts, or an old one turned to another
// file, could lead the save anywhere: it is refused like a file that appeared, and the file it
// leads to stays as it was. Only a link that was there before the run began is followed.
TEST_F(CliTest, ALinkMadeOrTurnedDuringTheRunLeadsNoSaveElsewhere)
{
    const QString victim = tree.write(QStringLiteral("victim.webp"), "precious");
    const QString harmless = tree.write(QStringLiteral("harmless.webp"), "older");
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"),
                 script(QStringLiteral("meddle.sh"),
                        "convert \"$1\" -quality \"$3\" \"$4\" || exit 1\n"
                        "case \"$(readlink -f -- \"$1\")\" in\n"
                        "*linked*) ln -s \"$VICTIM\" \"$MEDDLE_OUT/linked-reduced.webp\";;\n"
                        "*turned*) ln -sfn \"$VICTIM\" \"$MEDDLE_OUT/turned-reduced.webp\";;\n"
                        "*chained*) ln -sfn \"$VICTIM\" \"$MEDDLE_OUT/middle\";;\n"
                        "esac\n")},
                {QStringLiteral("MEDDLE_OUT"), out},
                {QStringLiteral("VICTIM"), victim}};
    const QString linked = tree.webp(QStringLiteral("in/linked.webp"), 96, 64);
    const QString turned = tree.webp(QStringLiteral("in/turned.webp"), 96, 64);
    // An old link that leads through another, which is turned during the run.
    const QString chained = tree.webp(QStringLiteral("in/chained.webp"), 96, 64);
    QDir().mkpath(out);
    const QString chainedDestination = out + QStringLiteral("/chained-reduced.webp");
    const QString harmlessToo = tree.write(QStringLiteral("harmless-too.webp"), "older");
    ASSERT_TRUE(QFile::link(harmlessToo, out + QStringLiteral("/middle")));
    ASSERT_TRUE(QFile::link(out + QStringLiteral("/middle"), chainedDestination));
    const QString linkedDestination = out + QStringLiteral("/linked-reduced.webp");
    const QString turnedDestination = out + QStringLiteral("/turned-reduced.webp");
    ASSERT_TRUE(QFile::link(harmless, turnedDestination));
    const QString changed = QStringLiteral("the destination changed since it was reduced: ");

    for (const bool overwrite : {false, true}) {
        QFile::remove(linkedDestination);
        QStringList arguments{QStringLiteral("--json"),
                              QStringLiteral("--converter"),
                              QStringLiteral("imagemagick"),
                              QStringLiteral("-o"),
                              out,
                              linked};
        if (overwrite)
            arguments << QStringLiteral("--overwrite") << turned << chained;
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 1) << overwrite;
        const JsonReport report(outcome.out);
        EXPECT_EQ(report.files.value(linked).value(QStringLiteral("reason")).toString(),
                  changed + linkedDestination)
            << overwrite;
        if (overwrite) {
            EXPECT_EQ(report.files.value(turned).value(QStringLiteral("reason")).toString(),
                      changed + turnedDestination);
            EXPECT_EQ(report.files.value(chained).value(QStringLiteral("reason")).toString(),
                      changed + chainedDestination);
        }
        EXPECT_EQ(readAll(victim), QByteArray("precious")) << overwrite;
        EXPECT_EQ(readAll(harmless), QByteArray("older"));
        EXPECT_EQ(readAll(harmlessToo), QByteArray("older"));
        EXPECT_EQ(QFileInfo(linkedDestination).symLinkTarget(), victim);
    }
}

TEST_F(CliTest, AFileThatChangedDuringTheRunIsNotOverwritten)
{
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"),
                 script(QStringLiteral("meddle.sh"),
                        "convert \"$1\" -quality \"$3\" \"$4\" || exit 1\n"
                        "case \"$(readlink -f -- \"$1\")\" in\n"
                        "*touched*) touch -m -d 2001-01-01 \"$(readlink -f -- \"$1\")\";;\n"
                        "*restored*) f=$(readlink -f -- \"$1\"); m=$(stat -c %y \"$f\");\n"
                        "  printf X | dd of=\"$f\" bs=1 seek=40 conv=notrunc 2>/dev/null;\n"
                        "  touch -m -d \"$m\" \"$f\";;\n"
                        "*appears*) printf newer > \"$MEDDLE_OUT/appears-reduced.webp\";;\n"
                        "*rewritten*) printf newer > \"$MEDDLE_OUT/rewritten-reduced.webp\";;\n"
                        "esac\n")},
                {QStringLiteral("MEDDLE_OUT"), out}};
    const QString touched = tree.webp(QStringLiteral("in/touched.webp"), 96, 64);
    const QString appears = tree.webp(QStringLiteral("in/appears.webp"), 96, 64);
    const QString rewritten = tree.webp(QStringLiteral("in/rewritten.webp"), 96, 64);
    const QString untouched = tree.webp(QStringLiteral("in/untouched.webp"), 96, 64);
    tree.write(QStringLiteral("out/rewritten-reduced.webp"), "older");
    tree.write(QStringLiteral("out/untouched-reduced.webp"), "older");
    const QByteArray touchedBefore = readAll(touched);
    // Edited with its size and its modification time put back.
    const QString restored = tree.webp(QStringLiteral("in/restored.webp"), 96, 64);
    QByteArray restoredAfter = readAll(restored);
    restoredAfter[40] = 'X';

    const Outcome replaced =
        run({QStringLiteral("--json"), QStringLiteral("--converter"), QStringLiteral("imagemagick"),
             QStringLiteral("--replace"), touched, restored});
    EXPECT_EQ(replaced.status, 1);
    for (const QString& changed : {touched, restored}) {
        EXPECT_EQ(JsonReport(replaced.out)
                      .files.value(changed)
                      .value(QStringLiteral("reason"))
                      .toString(),
                  QStringLiteral("the source changed since it was reduced: ") + changed);
    }
    EXPECT_EQ(readAll(touched), touchedBefore);
    EXPECT_EQ(readAll(restored), restoredAfter);

    const Outcome saved = run({QStringLiteral("--json"), QStringLiteral("--converter"),
                               QStringLiteral("imagemagick"), QStringLiteral("--overwrite"),
                               QStringLiteral("-o"), out, appears, rewritten, untouched});
    EXPECT_EQ(saved.status, 1);
    const JsonReport report(saved.out);
    for (const QString& name : {QStringLiteral("appears"), QStringLiteral("rewritten")}) {
        const QString destination = out + QLatin1Char('/') + name + QStringLiteral("-reduced.webp");
        EXPECT_EQ(
            report.files.value(tree.file(QStringLiteral("in/") + name + QStringLiteral(".webp")))
                .value(QStringLiteral("reason"))
                .toString(),
            QStringLiteral("the destination changed since it was reduced: ") + destination);
        EXPECT_EQ(readAll(destination), QByteArray("newer"));
    }
    // What existed unchanged before the run is replaced, as --overwrite says.
    EXPECT_EQ(report.files.value(untouched).value(QStringLiteral("status")).toString(),
              QStringLiteral("reduced"));
    EXPECT_TRUE(readAll(out + QStringLiteral("/untouched-reduced.webp")).startsWith("RIFF"));
}

// Ctrl-C while saves are queued: every file converted before it is saved whole and reported as
// such, the summary counts them, and the rows not converted are left.
TEST_F(CliTest, AnInterruptSavesWhatWasConverted)
{
    // The first file is slow, and the interrupt comes once a later one was converted: what was
    // converted behind the slow one is saved all the same.
    extraEnv = {
        {QStringLiteral("VELMORA_CONVERT"),
         script(QStringLiteral("interrupt.sh"),
                "case \"$(readlink -f -- \"$1\")\" in\n"
                "*slow*) sleep 30;;\n"
                "*stop*) while [ ! -s \"$DONE\" ]; do sleep 0.05; done\n"
                "  while kill -0 \"$(cat \"$DONE\")\" 2>/dev/null; do sleep 0.05; done\n"
                "  sleep 0.5; kill -INT $PPID; sleep 30;;\n"
                "esac\ncp -- \"$1\" \"$4\"\n"
                "case \"$(readlink -f -- \"$1\")\" in *b002*) echo $$ > \"$DONE\";; esac\n")},
        {QStringLiteral("DONE"), tree.file(QStringLiteral("done"))}};
    tree.write(QStringLiteral("in/a-slow.webp"), TinyWebp());
    for (int i = 0; i < 3; ++i)
        tree.write(QStringLiteral("in/b%1.webp").arg(i, 3, 10, QLatin1Char('0')), TinyWebp());
    tree.write(QStringLiteral("in/stop.webp"), TinyWebp());

    const Outcome outcome =
        run({QStringLiteral("--json"), QStringLiteral("--converter"), QStringLiteral("imagemagick"),
             QStringLiteral("-j"), QStringLiteral("3"), QStringLiteral("-o"), out, in});
    EXPECT_EQ(outcome.status, 130) << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    // Every file has its line: saved whole, or stopped before it was reduced.
    EXPECT_EQ(report.files.size(), 5);
    int saved = 0;
    for (const QJsonObject& file : report.files) {
        const QString source = file.value(QStringLiteral("source")).toString();
        const QString status = file.value(QStringLiteral("status")).toString();
        if (source.endsWith(QStringLiteral("slow.webp")) ||
            source.endsWith(QStringLiteral("stop.webp"))) {
            EXPECT_EQ(status, QStringLiteral("failed")) << qPrintable(source);
            EXPECT_EQ(file.value(QStringLiteral("reason")).toString(),
                      QStringLiteral("Stopped before this file was reduced."));
            continue;
        }
        EXPECT_EQ(status, QStringLiteral("kept"))
            << qPrintable(source) << ": "
            << qPrintable(file.value(QStringLiteral("reason")).toString());
        EXPECT_EQ(readAll(file.value(QStringLiteral("destination")).toString()), TinyWebp())
            << qPrintable(source);
        saved += status == QStringLiteral("kept");
    }
    EXPECT_EQ(saved, 3);
    EXPECT_EQ(report.summary.value(QStringLiteral("saved")).toInt(), saved);
    EXPECT_TRUE(report.summary.value(QStringLiteral("interrupted")).toBool());
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), saved);
    EXPECT_TRUE(privateFolderGone());
}

// Every failure names its cause in words a user acts on, the same on the line and in JSON, and
// nothing is written for it. The converter is a script of the test's own where it stands for
// what a real converter meets (a crash, a limit, a source changed under it).
struct ReasonRow
{
    const char* name;
    // Makes the source in the tree (and the converter, where the row has one) and names it.
    std::function<QString(TempTree&, QList<std::pair<QString, QString>>&)> make;
    // The reason, exactly; TREE stands for the tree's path.
    const char* reason;
};

void PrintTo(const ReasonRow& row, std::ostream* out)
{
    *out << row.name;
}

class CliReasons : public CliTest, public ::testing::WithParamInterface<ReasonRow>
{
};

TEST_P(CliReasons, EachFailureSaysWhy)
{
    const ReasonRow& row = GetParam();
    const QString source = row.make(tree, extraEnv);
    if (source.isEmpty())
        GTEST_SKIP() << "this machine cannot make the case";
    // ImageMagick's place is where a converter of the test's own can stand.
    const Outcome outcome = run({QStringLiteral("--json"), QStringLiteral("--converter"),
                                 QStringLiteral("imagemagick"), QStringLiteral("-o"), out, source});
    EXPECT_EQ(outcome.status, 1) << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    ASSERT_EQ(report.files.size(), 1) << outcome.out.constData();
    const QJsonObject file = report.files.begin().value();
    EXPECT_EQ(file.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    const QString expected =
        QString::fromUtf8(row.reason).replace(QStringLiteral("TREE"), tree.path());
    EXPECT_EQ(file.value(QStringLiteral("reason")).toString().section(QLatin1Char('\n'), 0, 0),
              expected);
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_TRUE(readAll(tree.file(QStringLiteral("converter.log"))).isEmpty());
    // The readable line says the same.
    const Outcome line = run({QStringLiteral("--converter"), QStringLiteral("imagemagick"),
                              QStringLiteral("-o"), out, source});
    EXPECT_TRUE(QString::fromUtf8(line.out).contains(QStringLiteral(": ") + expected))
        << line.out.constData();
}

// A converter of the test's own: what it does, then a copy as a converter that succeeded.
QString converterDoing(TempTree& tree, QList<std::pair<QString, QString>>& env,
                       const QByteArray& body)
{
    const QString path = tree.write(QStringLiteral("converter.sh"), "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    env.append({QStringLiteral("VELMORA_CONVERT"), path});
    return tree.write(QStringLiteral("in/a.webp"), TinyWebp());
}

// Starts of the converter are logged: rows refused before any converter leave the log empty.
QString logged(TempTree& tree, QList<std::pair<QString, QString>>& env, const QString& source)
{
    const QString path =
        tree.write(QStringLiteral("logging.sh"),
                   "#!/bin/sh\necho started >> \"" +
                       QFile::encodeName(tree.file(QStringLiteral("converter.log"))) +
                       "\"\nexec convert \"$@\"\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    env.append({QStringLiteral("VELMORA_CONVERT"), path});
    return source;
}

// A WebP of 38 bytes whose header claims a canvas of the given size.
QByteArray lyingHeader(int width, int height)
{
    QByteArray bytes("RIFF\x1e\0\0\0WEBPVP8X\x0a\0\0\0\x10\0\0\0", 24);
    for (const int side : {width - 1, height - 1})
        bytes.append(char(side & 0xff)).append(char(side >> 8 & 0xff)).append(char(side >> 16));
    return bytes + QByteArray("ALPH\0\0\0\0", 8);
}

INSTANTIATE_TEST_SUITE_P(
    , CliReasons,
    ::testing::Values(
        ReasonRow{"NotFound",
                  [](TempTree& made, auto& env) {
                      return logged(made, env, made.file(QStringLiteral("gone.webp")));
                  },
                  "Not a file that can be reduced: it was not found."},
        ReasonRow{"Fifo",
                  [](TempTree& made, auto& env) {
                      const QString fifo = made.file(QStringLiteral("pipe.webp"));
                      return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0
                                 ? logged(made, env, fifo)
                                 : QString();
                  },
                  "Not a file that can be reduced: it is not a regular file but a FIFO, a device "
                  "or a socket."},
        ReasonRow{"LinkLoop",
                  [](TempTree& made, auto& env) {
                      const QString loop = made.file(QStringLiteral("loop.webp"));
                      QFile::link(loop, loop);
                      return logged(made, env, loop);
                  },
                  "Not a file that can be reduced: its path is a loop of symbolic links."},
        ReasonRow{"PathTooLong",
                  [](TempTree& made, auto& env) {
                      return logged(made, env,
                                    made.path() + QStringLiteral("/x").repeated(2100) +
                                        QStringLiteral(".webp"));
                  },
                  "Not a file that can be reduced: its path is too long."},
        ReasonRow{"UnreadableAsAUser",
                  [](TempTree& made, auto& env) {
                      if (::geteuid() == 0)
                          return QString();
                      const QString locked = made.webp(QStringLiteral("locked.webp"));
                      QFile::setPermissions(locked, QFileDevice::WriteOwner);
                      return logged(made, env, locked);
                  },
                  "Not a file that can be reduced: permission to read it was denied."},
        ReasonRow{"LyingHeader",
                  [](TempTree& made, auto& env) {
                      return logged(
                          made, env,
                          made.write(QStringLiteral("bomb.webp"), lyingHeader(16383, 16383)));
                  },
                  "The picture is too large: 16383 x 16383 pixels, 268,402,689 in all, more than "
                  "the 128,000,000 that the converter's memory holds."},
        ReasonRow{"NotAPicture",
                  [](TempTree& made, auto& env) {
                      Q_UNUSED(env);
                      return made.write(QStringLiteral("notes.webp"), "just some words\n");
                  },
                  "Not a picture: the file does not begin as a WebP, PNG, JPEG or GIF file does."},
        ReasonRow{
            "KilledBySignal",
            [](TempTree& made, auto& env) { return converterDoing(made, env, "kill -SEGV $$\n"); },
            "The converter was killed by signal 11 (SIGSEGV)."},
        ReasonRow{
            "OutOfTime",
            [](TempTree& made, auto& env) { return converterDoing(made, env, "kill -XCPU $$\n"); },
            "The converter ran out of its time (600 s of processor time)."},
        ReasonRow{"OutOfMemory",
                  [](TempTree& made, auto& env) {
                      return converterDoing(
                          made, env, "echo 'convert: memory allocation failed' >&2\nexit 1\n");
                  },
                  "The converter ran out of its memory (2 GiB)."},
        ReasonRow{"ChangedDuringTheRun",
                  [](TempTree& made, auto& env) {
                      return converterDoing(
                          made, env, "printf more >> \"$(readlink -f -- \"$1\")\"\nexit 1\n");
                  },
                  "The source changed during the run."}),
    [](const ::testing::TestParamInfo<ReasonRow>& reason) {
        return std::string(reason.param.name);
    });

// The cost of a hostile file stays bounded: a 2 GB file of nothing (sparse) is turned down
// without the program holding it.
TEST_F(CliTest, AHugeEmptyFileCostsLittleMemory)
{
    const QString huge = tree.file(QStringLiteral("in/huge.webp"));
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(2ll << 30));
    file.close();
    extraEnv = {{QStringLiteral("VELMORA_CLI_RUSAGE"), tree.file(QStringLiteral("usage"))}};
    const Outcome outcome = run({QStringLiteral("--json"), QStringLiteral("-n"), huge});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(JsonReport(outcome.out)
                  .files.value(huge)
                  .value(QStringLiteral("reason"))
                  .toString()
                  .section(QLatin1Char('\n'), 0, 0),
              QStringLiteral(
                  "Not a picture: the file does not begin as a WebP, PNG, JPEG or GIF file does."));
    const QList<QByteArray> usage =
        readAll(tree.file(QStringLiteral("usage"))).trimmed().split(' ');
    ASSERT_EQ(usage.size(), 3) << readAll(tree.file(QStringLiteral("usage"))).constData();
    EXPECT_LT(usage[2].toLongLong(), 64ll << 10) << "peak kilobytes";
}

// An animation of one frame around a still picture of the tree's: the format allows it, and
// libwebp's own tools write it as a still.
QByteArray oneFrameAnimation(const QByteArray& still, int width, int height)
{
    const auto le = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char(value >> (8 * i)));
        return out;
    };
    const auto chunk = [&](const char* fourcc, const QByteArray& payload) {
        return QByteArray(fourcc, 4) + le(quint32(payload.size()), 4) + payload +
               (payload.size() % 2 ? QByteArray(1, '\0') : QByteArray());
    };
    QByteArray frame;
    for (qsizetype at = 12; at + 8 <= still.size();) {
        const quint32 size = quint32(uchar(still[at + 4])) | quint32(uchar(still[at + 5])) << 8 |
                             quint32(uchar(still[at + 6])) << 16 |
                             quint32(uchar(still[at + 7])) << 24;
        const QByteArray fourcc = still.mid(at, 4);
        if (fourcc == "VP8 " || fourcc == "VP8L" || fourcc == "ALPH")
            frame += still.mid(at, 8 + size + size % 2);
        at += 8 + size + size % 2;
    }
    const QByteArray body =
        "WEBP" +
        chunk("VP8X", QByteArray(1, '\x02') + le(0, 3) + le(width - 1, 3) + le(height - 1, 3)) +
        chunk("ANIM", le(0xff0000ffu, 4) + le(3, 2)) +
        chunk("ANMF", le(0, 3) + le(0, 3) + le(width - 1, 3) + le(height - 1, 3) + le(250, 3) +
                          QByteArray(1, '\x02') + frame);
    return "RIFF" + le(quint32(body.size()), 4) + body;
}

// Valid files at the format's limits reduce: a picture 16383 pixels wide, and an animation of
// one frame, which stays an animation with its duration, loop count and background.
TEST_F(CliTest, PicturesAtTheFormatsLimitsReduce)
{
    QByteArray ppm = "P6\n16383 2\n255\n";
    for (int i = 0; i < 16383 * 2 * 3; ++i)
        ppm.append(char((i * 7919) % 251));
    const QString wide = tree.file(QStringLiteral("in/wide.webp"));
    ASSERT_TRUE(RunTool(QStringLiteral("cwebp"),
                        {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("95"),
                         tree.write(QStringLiteral("wide.ppm"), ppm), QStringLiteral("-o"), wide}));
    const QString one = tree.write(
        QStringLiteral("in/one.webp"),
        oneFrameAnimation(readAll(tree.webp(QStringLiteral("frame.webp"), 64, 48)), 64, 48));
    ASSERT_EQ(ReadWebpFacts(readAll(one), WebpDepth::Container).durations, QList<int>{250});

    const Outcome outcome = run({QStringLiteral("--json"), QStringLiteral("-o"), out, wide, one});
    EXPECT_EQ(outcome.status, 0) << outcome.out.constData() << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    EXPECT_EQ(report.files.value(wide).value(QStringLiteral("status")).toString(),
              QStringLiteral("reduced"));
    EXPECT_EQ(report.files.value(one).value(QStringLiteral("status")).toString(),
              QStringLiteral("reduced"));
    const WebpFacts saved =
        ReadWebpFacts(readAll(out + QStringLiteral("/one-reduced.webp")), WebpDepth::Container);
    EXPECT_TRUE(saved.animated);
    EXPECT_EQ(saved.durations, QList<int>{250});
    EXPECT_EQ(saved.loopCount, 3);
    EXPECT_EQ(saved.background, 0xff0000ffu);
}
// --json always ends with its summary: after an output folder that cannot be made, after Ctrl-C
// while the list is still being read, and after standard input that is no list of paths.
TEST_F(CliTest, JsonEndsWithASummaryWhateverHappens)
{
    tree.write(QStringLiteral("in/a.webp"), TinyWebp());
    const QString blocked = tree.write(QStringLiteral("a-file"), "not a folder");
    const Outcome early =
        run({QStringLiteral("--json"), QStringLiteral("-o"), blocked + QStringLiteral("/out"), in});
    EXPECT_EQ(early.status, 1);
    ASSERT_FALSE(jsonLines(early.out).isEmpty());
    EXPECT_EQ(jsonLines(early.out).last().value(QStringLiteral("type")).toString(),
              QStringLiteral("summary"));

    const Outcome longPath =
        run({QStringLiteral("--json"), QStringLiteral("-n"), QStringLiteral("-")},
            QByteArray(5000, 'a') + '\0');
    EXPECT_EQ(longPath.status, 2);
    EXPECT_EQ(longPath.err,
              QStringLiteral("velmora-cli: a path on standard input is longer than 4095 bytes "
                             "(see velmora-cli --help)\n"));
    ASSERT_FALSE(jsonLines(longPath.out).isEmpty());
    EXPECT_EQ(jsonLines(longPath.out).last().value(QStringLiteral("type")).toString(),
              QStringLiteral("summary"));

    // Standard input stays open: the program is still reading the list when the signal comes.
    QProcess child;
    child.setProcessEnvironment(environment());
    child.setWorkingDirectory(tree.path());
    child.start(Program, {QStringLiteral("--json"), QStringLiteral("-n"), QStringLiteral("-")});
    ASSERT_TRUE(child.waitForStarted(10000));
    child.write("in/a.webp");
    ASSERT_TRUE(child.waitForBytesWritten(10000));
    QTest::qWait(300);
    ::kill(static_cast<pid_t>(child.processId()), SIGINT);
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 130);
    const QList<QJsonObject> lines = jsonLines(child.readAllStandardOutput());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.last().value(QStringLiteral("interrupted")).toBool());
}

// VELMORA_JOBS out of range or not a number is told in one line, with what is used instead;
// a good value says nothing.
TEST_F(CliTest, JobsFromTheEnvironmentThatCannotBeUsedAreTold)
{
    tree.write(QStringLiteral("in/a.webp"), TinyWebp());
    const int most = QThread::idealThreadCount() * 4;
    for (const char* value : {"0", "-1", "abc", "99999", "1"}) {
        SCOPED_TRACE(value);
        extraEnv = {{QStringLiteral("VELMORA_CONVERT"), fake("copy.sh")},
                    {QStringLiteral("VELMORA_JOBS"), QLatin1String(value)}};
        const Outcome outcome = run({QStringLiteral("-n"), in});
        EXPECT_EQ(outcome.status, 0);
        if (QByteArray(value) == "1") {
            EXPECT_TRUE(outcome.err.isEmpty()) << qPrintable(outcome.err);
            continue;
        }
        const QRegularExpression told(
            QStringLiteral("^velmora-cli: VELMORA_JOBS=%1 is not a whole number from 1 to %2; "
                           "(\\d+) converters? runs? at once instead\n$")
                .arg(QRegularExpression::escape(QLatin1String(value)))
                .arg(most));
        const QRegularExpressionMatch match = told.match(outcome.err);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(outcome.err);
        EXPECT_EQ(match.captured(1).toInt(),
                  QByteArray(value) == "99999"
                      ? most
                      : ConverterJobsFor({}, QThread::idealThreadCount(), 1ll << 40));
    }
}

// The search of the folders passes over nothing in silence: names that are not UTF-8 are
// reported (standard error and JSON) and make the exit status 1; paths far longer than the
// window's 260 characters are searched; results saved inside a searched folder are never
// searched again.
// A folder deeper than a path may reach is reported as skipped, with the limit, and the run
// ends with 1.
TEST_F(CliTest, AFolderBeyondTheLongestPathIsReported)
{
    int folder = ::open(QFile::encodeName(in).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const QByteArray name(210, 'd');
    for (int depth = 0; depth < 20; ++depth) {
        ASSERT_EQ(::mkdirat(folder, name.constData(), 0700), 0);
        const int deeper = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = deeper;
        ASSERT_GE(folder, 0);
    }
    ::close(folder);

    const Outcome outcome = run({QStringLiteral("--json"), QStringLiteral("-n"), in});
    // Nothing else removes a tree this deep.
    QProcess::execute(QStringLiteral("rm"),
                      {QStringLiteral("-rf"), in + QLatin1Char('/') + QString::fromLatin1(name)});
    EXPECT_EQ(outcome.status, 1) << qPrintable(outcome.err);
    QStringList skipped;
    for (const QJsonObject& line : jsonLines(outcome.out)) {
        if (line.value(QStringLiteral("type")).toString() == QStringLiteral("skipped"))
            skipped << line.value(QStringLiteral("reason")).toString();
    }
    EXPECT_EQ(
        skipped,
        QStringList{QStringLiteral("the folder's path is longer than %1 bytes").arg(PATH_MAX - 1)});
}

TEST_F(CliTest, TheSearchPassesOverNothingInSilence)
{
    extraEnv = {{QStringLiteral("VELMORA_CONVERT"), fake("copy.sh")}};
    QString deep = QStringLiteral("in");
    for (int i = 0; i < 6; ++i)
        deep += QLatin1Char('/') + QString(60, QLatin1Char('a' + i));
    const QString far = tree.write(deep + QStringLiteral("/far.webp"), TinyWebp());
    ASSERT_GT(far.size(), 300);
    const QByteArray odd = QFile::encodeName(in) + "/bad\xff";
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    const int file =
        ::open((QFile::encodeName(in) + "/pic\xfe.webp").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ::close(file);

    const Outcome outcome = run({QStringLiteral("--json"), QStringLiteral("-n"), in});
    EXPECT_EQ(outcome.status, 1) << qPrintable(outcome.err);
    const QList<QJsonObject> lines = jsonLines(outcome.out);
    QStringList skipped;
    for (const QJsonObject& line : lines) {
        if (line.value(QStringLiteral("type")).toString() == QStringLiteral("skipped"))
            skipped << line.value(QStringLiteral("reason")).toString();
    }
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("the folder's name is not valid UTF-8"),
                                    QStringLiteral("the file's name is not valid UTF-8")}));
    EXPECT_EQ(outcome.err.count(QStringLiteral("velmora-cli: skipped ")), 2)
        << qPrintable(outcome.err);
    EXPECT_EQ(lines.last().value(QStringLiteral("skipped")).toInt(), 2);
    EXPECT_TRUE(JsonReport(outcome.out).files.contains(far));

    // Saved into a folder inside the searched one, then searched again: the results stay out.
    const QString results = in + QStringLiteral("/reduced");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Outcome saved = run({QStringLiteral("--json"), QStringLiteral("-o"), results,
                                   QStringLiteral("--overwrite"), in});
        EXPECT_EQ(JsonReport(saved.out).files.size(), 1) << saved.out.constData();
    }
    EXPECT_EQ(QDir(results).entryList(QDir::Files),
              QStringList{QStringLiteral("far-reduced.webp")});
}

} // namespace

namespace {
// What a batch run reports where a save fails or a file is kept: the reason stays with the file.
class CliReasonsTest : public CliTest
{
protected:
    ~CliReasonsTest() override
    {
        if (!mMounted.isEmpty())
            ::umount2(QFile::encodeName(mMounted).constData(), MNT_DETACH);
    }

    // A folder on a tmpfs of its own, full to the last page; empty where none can be mounted.
    QString fullDisk()
    {
        const QString folder = tree.mkdir(QStringLiteral("full"));
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k") != 0)
            return {};
        mMounted = folder;
        QFile filler(folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return {};
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return folder;
    }

    QString mMounted;
};

// The output folder is a full disk: the file that could not be saved is reported failed with
// the disk's reason, nothing is left there, and the run ends with 1.
TEST_F(CliReasonsTest, SaveOntoAFullDiskFailsTheFileAndTheRun)
{
    const QString source = tree.webp(QStringLiteral("in/photo.webp"), 160, 120);
    ASSERT_FALSE(source.isEmpty());
    const QString disk = fullDisk();
    if (disk.isEmpty())
        GTEST_SKIP() << "this system lets the test mount no tmpfs of its own";

    const Outcome outcome = run({QStringLiteral("--json"), QStringLiteral("-o"), disk, source});
    EXPECT_EQ(outcome.status, 1) << qPrintable(outcome.err);
    const JsonReport report(outcome.out);
    const QJsonObject file = report.files.value(source);
    EXPECT_EQ(file.value(QStringLiteral("status")).toString(), QStringLiteral("failed"))
        << outcome.out.constData();
    EXPECT_EQ(file.value(QStringLiteral("reason")).toString(),
              QStringLiteral("No space left on the destination disk: ") + disk +
                  QStringLiteral("/photo-reduced.webp"));
    EXPECT_TRUE(file.value(QStringLiteral("bytes_after")).isNull());
    EXPECT_EQ(report.summary.value(QStringLiteral("failed")).toInt(), 1);
    EXPECT_EQ(report.summary.value(QStringLiteral("reduced")).toInt(), 0);
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("filler")});
    EXPECT_TRUE(privateFolderGone());
}

// The temporary folder is a full disk: every file fails with that reason, not with what a
// converter says when it cannot write.
TEST_F(CliReasonsTest, AFullTemporaryDiskIsSaidSo)
{
    const QString source = tree.webp(QStringLiteral("in/photo.webp"), 160, 120);
    ASSERT_FALSE(source.isEmpty());
    const QString disk = fullDisk();
    if (disk.isEmpty())
        GTEST_SKIP() << "this system lets the test mount no tmpfs of its own";
    extraEnv = {{QStringLiteral("TEMP"), disk}};
    const Outcome outcome = run({QStringLiteral("--json"), QStringLiteral("-o"), out, source});
    EXPECT_EQ(outcome.status, 1) << qPrintable(outcome.err);
    // What the converter said follows on lines of its own.
    EXPECT_EQ(JsonReport(outcome.out)
                  .files.value(source)
                  .value(QStringLiteral("reason"))
                  .toString()
                  .section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("No space left on the temporary disk: ") + disk);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/photo-reduced.webp")));
}

// A picture that the converter only makes bigger is kept, and both reports say why.
TEST_F(CliReasonsTest, KeptFileCarriesItsReasonInBothReports)
{
    const QString png = tree.file(QStringLiteral("graphic.png"));
    ASSERT_TRUE(RunConvert({QStringLiteral("-size"), QStringLiteral("64x64"),
                            QStringLiteral("pattern:checkerboard"), png}));
    const QString source = tree.file(QStringLiteral("in/graphic.webp"));
    ASSERT_TRUE(
        RunTool(QStringLiteral("cwebp"), {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                                          png, QStringLiteral("-o"), source}));

    const Outcome json = run({QStringLiteral("--json"), QStringLiteral("-n"), source});
    ASSERT_EQ(json.status, 0) << qPrintable(json.err);
    const QJsonObject file = JsonReport(json.out).files.value(source);
    ASSERT_EQ(file.value(QStringLiteral("status")).toString(), QStringLiteral("kept"))
        << json.out.constData();
    const QString reason = file.value(QStringLiteral("reason")).toString();
    const QRegularExpression larger(
        QStringLiteral("^Kept the original: the reduced file was \\d+ % larger\\.$"));
    EXPECT_TRUE(larger.match(reason).hasMatch()) << qPrintable(reason);

    const Outcome text = run({QStringLiteral("-o"), QStringLiteral("out"), source});
    ASSERT_EQ(text.status, 0) << qPrintable(text.err);
    const QString destination = tree.file(QStringLiteral("out/graphic-reduced.webp"));
    EXPECT_EQ(QString::fromUtf8(text.out).section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("kept     %1 -> %2  %3 (%4)")
                  .arg(source, destination, ReadableSize(QFileInfo(source).size()), reason));
    EXPECT_EQ(readAll(destination), readAll(source));
}
} // namespace
