/*
 * Runs the built program as a child process and reads what it prints. The runs check how arguments
 * become list rows, what help, version and error runs print, which translation is loaded, and how
 * a second start hands its paths to a first. The velmora helper gives each run its own settings
 * folder, working folder, bus, and a display or none. OneWindowTest adds a private session bus and
 * starts a first instance. It waits for that instance to own its bus name before any second start.
 */
#include "support/PrivateBus.h"
#include "support/TempTree.h"
#include "support/Translation.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <signal.h>

namespace {
struct Outcome
{
    // Stays -1 when the child does not finish within the wait or ends by a signal, so a hang fails
    // the status checks.
    int status = -1;
    QString out;
    QString err;
};

// A session bus that no one answers on: a start of the program in a test never finds a window
// of the person who runs the tests.
const QString NoBus = QStringLiteral("unix:path=/nonexistent/velmora-test-bus");

// Runs the built program with the arguments, in a folder, with settings of its own.
Outcome velmora(const QStringList& arguments, const QString& folder, const QString& config,
                bool display = true,
                const QString& program = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora"),
                const QString& language = QString(), const QString& bus = NoBus)
{
    // Starts from the test's own environment and overrides only what would tie the run to the
    // user's session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    // All three locale variables get the same value, so whichever one is read first names the
    // requested language.
    if (!language.isEmpty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            env.insert(QLatin1String(name), language);
    }
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    // With this set to rows, the tests expect the window's rows on standard output, one path per
    // line, and the run to end by itself.
    env.insert(QStringLiteral("VELMORA_QUIT_WHEN_SHOWN"), QStringLiteral("rows"));
    // The offscreen platform lets a window open with no screen. Without a display,
    // QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY are all removed.
    if (display) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(folder);
    child.start(program, arguments);
    Outcome outcome;
    if (child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit)
        outcome.status = child.exitCode();
    outcome.out = QString::fromLocal8Bit(child.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(child.readAllStandardError());
    return outcome;
}

class CommandLineTest : public ::testing::Test
{
protected:
    Outcome run(const QStringList& arguments, bool display = true)
    {
        // The test's file tree is the working folder, so relative arguments such as notes.txt
        // resolve inside it.
        return velmora(arguments, files.path(), config.path(), display);
    }

    TempTree files;
    TempTree config;
};

TEST_F(CommandLineTest, FilesAndFoldersAreAddedAsADropWouldAddThem)
{
    const QString single = files.write(QStringLiteral("notes.txt"), "not a picture");
    files.write(QStringLiteral("album/b.webp"), "b");
    files.write(QStringLiteral("album/deeper/c.png"), "c");
    // Names starting with a tilde or a dot are left out when the folder is expanded, so album
    // yields only b.webp and deeper/c.png.
    files.write(QStringLiteral("album/~skipped.webp"), "~");
    files.write(QStringLiteral("album/.hidden.webp"), "h");
    const QString album = files.file(QStringLiteral("album"));

    // A relative path counts from the current folder; a file URL names its file; "--" lets a
    // name begin with a dash.
    const QString dashed = files.write(QStringLiteral("-dash.webp"), "d");
    // The expected rows follow argument order: notes.txt, then the folder's files, then the URL of
    // the same file again as a duplicate, then the dashed name after "--".
    const Outcome outcome =
        run({QStringLiteral("notes.txt"), album, QUrl::fromLocalFile(single).toString(),
             QStringLiteral("--"), QStringLiteral("-dash.webp")});
    ASSERT_EQ(outcome.status, 0) << qPrintable(outcome.err);
    EXPECT_EQ(outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{single, album + QStringLiteral("/b.webp"),
                           album + QStringLiteral("/deeper/c.png"), single, dashed}));
}

// Addresses as file managers hand them over name their files; an empty argument adds nothing.
TEST_F(CommandLineTest, FileAddressesInEveryFormAndEmptyArguments)
{
    const QString spaced = files.write(QStringLiteral("a b.webp"), "a");
    const QString hash = files.write(QStringLiteral("c#d.webp"), "c");
    const QString question = files.write(QStringLiteral("e?f.webp"), "e");
    const QString plain = files.write(QStringLiteral("g.webp"), "g");
    const QString root = files.path();
    const Outcome outcome =
        run({QString(), QStringLiteral("file://localhost") + root + QStringLiteral("/a%20b.webp"),
             QStringLiteral("file:") + plain, QStringLiteral("FILE://") + hash,
             QStringLiteral("file://") + question,
             QStringLiteral("file://") + root + QStringLiteral("/c%23d.webp"),
             QStringLiteral("File:") + root + QStringLiteral("/e%3Ff.webp")});
    ASSERT_EQ(outcome.status, 0) << qPrintable(outcome.err);
    EXPECT_EQ(outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{spaced, plain, hash, question, hash, question}));
    EXPECT_EQ(outcome.err.count(QStringLiteral("velmora: empty argument ignored\n")), 1)
        << qPrintable(outcome.err);
    EXPECT_FALSE(outcome.err.contains(QStringLiteral("no such file"))) << qPrintable(outcome.err);
}

TEST_F(CommandLineTest, MissingPathIsToldAndAddedAsADropWouldAddIt)
{
    const QString kept = files.write(QStringLiteral("kept.webp"), "k");
    // A missing relative name is still added, as an absolute path in the working folder, ahead of
    // the existing file. Only a message on standard error tells of it, and the status stays 0.
    const Outcome outcome = run({QStringLiteral("gone.webp"), kept});
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, files.file(QStringLiteral("gone.webp")) + QLatin1Char('\n') + kept +
                               QLatin1Char('\n'));
    EXPECT_TRUE(
        outcome.err.contains(QStringLiteral("velmora: no such file or folder: gone.webp\n")))
        << qPrintable(outcome.err);
}

TEST_F(CommandLineTest, HelpAndVersionPrintWithoutAWindowOrADisplay)
{
    const Outcome help = run({QStringLiteral("--help")}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("[FILE|FOLDER]...")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--version")));
    EXPECT_TRUE(help.err.isEmpty()) << qPrintable(help.err);

    const Outcome version = run({QStringLiteral("--version")}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, QStringLiteral("velmora " VELMORA_VERSION "\n"));

    // "--help-all" keeps its word: Qt's options, the toolkit's among them, follow ours.
    const Outcome helpAll = run({QStringLiteral("--help-all")}, false);
    EXPECT_EQ(helpAll.status, 0);
    EXPECT_TRUE(helpAll.out.contains(QStringLiteral("[FILE|FOLDER]...")));
    EXPECT_TRUE(helpAll.out.contains(QStringLiteral("--platform <platformName[:options]>")))
        << qPrintable(helpAll.out);
    EXPECT_TRUE(helpAll.out.contains(QStringLiteral("--qwindowtitle")));
    EXPECT_FALSE(help.out.contains(QStringLiteral("--platform")));

    const Outcome wrong = run({QStringLiteral("--no-such-option")}, false);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.out.isEmpty());
}

TEST_F(CommandLineTest, WithoutADisplayOneLineSaysSoAndTheExitStatusIsOne)
{
    const Outcome outcome = run({}, false);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, QStringLiteral("velmora: no display found: start Velmora from a desktop "
                                          "session or set DISPLAY.\n"));
    EXPECT_TRUE(outcome.out.isEmpty());
}

TEST_F(CommandLineTest, TranslationOfTheSystemLocaleIsLoadedFromTheProgramFolder)
{
    if (!HasLrelease())
        GTEST_SKIP() << "lrelease (qt6-l10n-tools) is not installed";
    // A program folder of its own: the program, and a German translation beside it.
    const QString program = files.mkdir(QStringLiteral("program"));
    // The copy, not the build folder's program, has the translations folder beside it, so the
    // German text can only come from there.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM_DIR "/velmora"),
                            program + QStringLiteral("/velmora")));
    files.mkdir(QStringLiteral("program/translations"));
    ASSERT_TRUE(CompileTranslation(program + QStringLiteral("/translations/velmora_de.qm"),
                                   TsFile("de", TsMessage("main", "Makes WebP images smaller.",
                                                          "Macht WebP-Bilder kleiner."))));

    const QString command = program + QStringLiteral("/velmora");
    const Outcome german = velmora({QStringLiteral("--help")}, files.path(), config.path(), false,
                                   command, QStringLiteral("de_DE.UTF-8"));
    // de_DE gets the German help line; en_GB, with only a German file present, gets the
    // untranslated English line.
    EXPECT_TRUE(german.out.contains(QStringLiteral("Macht WebP-Bilder kleiner.")))
        << qPrintable(german.out);
    const Outcome english = velmora({QStringLiteral("--help")}, files.path(), config.path(), false,
                                    command, QStringLiteral("en_GB.UTF-8"));
    EXPECT_TRUE(english.out.contains(QStringLiteral("Makes WebP images smaller.")))
        << qPrintable(english.out);
}

// Two real starts of the program on a session bus of the test's own.
class OneWindowTest : public CommandLineTest
{
protected:
    // The first start, which stays until a later one hands it paths, then prints its rows.
    void startFirst(const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // This start waits for a handover, and the test expects it to then print its rows and end.
        env.insert(QStringLiteral("VELMORA_QUIT_AFTER_HANDOVER"), QStringLiteral("rows"));
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(files.path());
        first.start(QStringLiteral(VELMORA_PROGRAM_DIR "/velmora"), arguments);
        ASSERT_TRUE(first.waitForStarted(10000));
        // Until the first start owns its name, a second start would find no one to hand to and
        // open its own window, so the test waits up to 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return bus.hasOwner(QStringLiteral("app.velmora.Velmora")); }, 20000))
            << "the first start never took its name on the bus";
    }

    Outcome second(const QStringList& arguments)
    {
        return velmora(arguments, files.path(), config.path(), true,
                       QStringLiteral(VELMORA_PROGRAM_DIR "/velmora"), QString(), bus.address());
    }

    void TearDown() override
    {
        // A first start still running, even one left stopped by SIGSTOP, is killed and waited for,
        // so no process outlives its test.
        if (first.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
            ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
            first.waitForFinished(10000);
        }
    }

    PrivateBus bus;
    QProcess first;
};

TEST_F(OneWindowTest, SecondStartHandsItsPathsToTheFirstWindowAndEnds)
{
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon (package dbus-daemon) did not start";
    const QString a = files.write(QStringLiteral("a.webp"), "a");
    const QString odd = files.write(QStringLiteral("b #1 %20 zoë.webp"), "b");
    files.write(QStringLiteral("album/c.webp"), "c");
    startFirst({a});

    // The odd name, with '#', a literal %20 and a non-ASCII letter, is a plain relative name, not
    // an address, and must arrive unchanged.
    const Outcome handed = second({QStringLiteral("b #1 %20 zoë.webp"), QStringLiteral("album")});
    EXPECT_EQ(handed.status, 0) << qPrintable(handed.err);
    // An empty standard output means the second start printed no rows of its own: it handed its
    // paths over and ended.
    EXPECT_TRUE(handed.out.isEmpty())
        << "the second start opened a window of its own: " << qPrintable(handed.out)
        << qPrintable(handed.err);

    // The first start prints its own argument first, then the handed file, then the folder's one
    // file, in argument order.
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(first.readAllStandardOutput())
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{a, odd, files.file(QStringLiteral("album/c.webp"))}));
}

// A first start that hangs (stopped with SIGSTOP) or is gone (killed) never keeps a later start
// from opening its own window.
TEST_F(OneWindowTest, HungOrKilledFirstStartLeavesTheSecondItsOwnWindow)
{
    ASSERT_FALSE(bus.address().isEmpty());
    const QString a = files.write(QStringLiteral("a.webp"), "a");
    const QString b = files.write(QStringLiteral("b.webp"), "b");
    startFirst({a});
    // A stopped first start still owns the name but cannot answer, so the second start must give
    // up on it and open its own window with b.
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);

    const Outcome beside = second({b});
    EXPECT_EQ(beside.status, 0) << qPrintable(beside.err);
    EXPECT_EQ(beside.out, b + QLatin1Char('\n'));

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    ASSERT_TRUE(first.waitForFinished(10000));
    // Waits until the bus drops the dead owner's name, so the last start meets no owner at all.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !bus.hasOwner(QStringLiteral("app.velmora.Velmora")); }, 10000));
    const Outcome after = second({b});
    EXPECT_EQ(after.status, 0) << qPrintable(after.err);
    EXPECT_EQ(after.out, b + QLatin1Char('\n'));
}
} // namespace
