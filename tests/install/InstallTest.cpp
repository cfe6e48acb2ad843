#include "core/FileHelpers.h"
#include "core/SettingsStore.h"
#include "filelist/Samples.h"
#include "support/AppFixture.h"
#include "support/TempTree.h"
#include "windows/Form1.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace {
struct Outcome
{
    int status = -1; // -1 when the program did not end normally
    QString out;
    QString err;
};

// Runs a program to its end in a folder, within the time given.
Outcome run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
            const QString& folder = QString(), int minutes = 2)
{
    QProcess child;
    child.setProcessEnvironment(env);
    if (!folder.isEmpty())
        child.setWorkingDirectory(folder);
    child.start(program, arguments);
    Outcome outcome;
    if (!child.waitForFinished(minutes * 60000) || child.exitStatus() != QProcess::NormalExit) {
        child.kill();
        child.waitForFinished();
    } else {
        outcome.status = child.exitCode();
    }
    outcome.out = QString::fromLocal8Bit(child.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(child.readAllStandardError());
    return outcome;
}

class InstallTest : public AppFixture
{
protected:
    // Installs with cmake into a staging root under /usr.
    void installWithCMake()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), root.path());
        const Outcome installed =
            run(QStringLiteral(VELMORA_CMAKE),
                {QStringLiteral("--install"), QStringLiteral(VELMORA_BUILD_DIR),
                 QStringLiteral("--prefix"), QStringLiteral("/usr")},
                env);
        ASSERT_EQ(installed.status, 0) << qPrintable(installed.err);
    }

    // The installed command is a real program in bin that takes its files from share/velmora:
    // started with no settings, it records the installed samples; the windows get the skin and
    // the hand pointer from there.
    void expectProgramUsesItsDataFolder()
    {
        const QString command = root.file(QStringLiteral("usr/bin/velmora"));
        const QFileInfo info(command);
        ASSERT_TRUE(info.isFile() && info.isExecutable() && !info.isSymLink())
            << qPrintable(command);
        EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("usr/lib/velmora"))));
        // The animation converter lies in the program's private folder of libexec.
        EXPECT_TRUE(QFileInfo(root.file(QStringLiteral("usr/libexec/velmora/velmora-animate")))
                        .isExecutable());
        const QString dataFolder = root.file(QStringLiteral("usr/share/velmora"));
        for (const char* file : {"x/o.cjs", "HAND-M.CUR", "drag.ico", "Samples"})
            EXPECT_TRUE(QFileInfo::exists(dataFolder + QLatin1Char('/') + QLatin1String(file)))
                << file;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("VELMORA_QUIT_WHEN_SHOWN"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/velmora-test-bus"));
        ASSERT_EQ(run(command, {}, env).status, 0);
        const QStringList samples =
            RecordedSamples(SettingsStore(config.file(QStringLiteral("Marrowind/Velmora.ini"))));
        ASSERT_GE(samples.size(), 3);
        const QString samplesFolder =
            QFileInfo(dataFolder).canonicalFilePath() + QStringLiteral("/Samples/");
        for (const QString& sample : samples) {
            EXPECT_TRUE(sample.startsWith(samplesFolder)) << sample;
            EXPECT_TRUE(IsExistingNormalFile(sample)) << sample;
        }

        programFolder = dataFolder;
        Form1& window = form1();
        EXPECT_TRUE(platform.messages.isEmpty());
        EXPECT_FALSE(window.styleSheet().isEmpty());
        QTest::mouseMove(window.PushButton2);
        EXPECT_EQ(window.cursor().shape(), Qt::BitmapCursor);
    }

    // The installed batch program runs without a display and finds the converters in its
    // private folder: an animated source is reduced and keeps its frames, and a still is
    // reduced by its worker.
    void expectBatchProgramWorks()
    {
        const QString command = root.file(QStringLiteral("usr/bin/velmora-cli"));
        ASSERT_TRUE(QFileInfo(command).isExecutable()) << qPrintable(command);
        for (const char* converter : {"velmora-animate", "velmora-encode"})
            EXPECT_TRUE(QFileInfo(root.file(QStringLiteral("usr/libexec/velmora/") +
                                            QLatin1String(converter)))
                            .isExecutable());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "VELMORA_ANIMATE", "VELMORA_ENCODE"})
            env.remove(QLatin1String(name));
        TempTree pictures;
        const QString frames = pictures.file(QStringLiteral("frames.webp"));
        QStringList stills;
        for (const char* name : {"1.png", "2.png"}) {
            stills.append(pictures.file(QLatin1String(name)));
            ASSERT_TRUE(RunConvert({QStringLiteral("-size"), QStringLiteral("48x32"),
                                    QStringLiteral("plasma:fractal"), stills.last()}));
        }
        ASSERT_EQ(
            run(QStringLiteral("img2webp"),
                QStringList{QStringLiteral("-lossy"), QStringLiteral("-q"), QStringLiteral("95"),
                            QStringLiteral("-d"), QStringLiteral("200")} +
                    stills + QStringList{QStringLiteral("-o"), frames},
                env)
                .status,
            0);
        const QString still = pictures.file(QStringLiteral("still.webp"));
        ASSERT_TRUE(
            RunConvert({stills.first(), QStringLiteral("-quality"), QStringLiteral("95"), still}));
        const Outcome reduced =
            run(command,
                {QStringLiteral("-o"), pictures.file(QStringLiteral("out")), frames, still}, env);
        ASSERT_EQ(reduced.status, 0) << qPrintable(reduced.out + reduced.err);
        const QString written = pictures.file(QStringLiteral("out/frames-reduced.webp"));
        EXPECT_TRUE(QFileInfo(written).isFile()) << qPrintable(reduced.out);
        EXPECT_TRUE(QFileInfo(pictures.file(QStringLiteral("out/still-reduced.webp"))).isFile())
            << qPrintable(reduced.out);

        // Without ImageMagick, as on a server that did not install it: the still and a PNG are
        // reduced all the same, by our own converter; asked to give them to ImageMagick, each
        // fails with the reason, which says to install it.
        const QString png = pictures.file(QStringLiteral("png.webp"));
        ASSERT_TRUE(RunConvert({stills.first(), QStringLiteral("png:") + png}));
        QProcessEnvironment server = env;
        server.insert(QStringLiteral("PATH"), pictures.file(QStringLiteral("out")));
        server.remove(QStringLiteral("VELMORA_CONVERT"));
        const Outcome alone =
            run(command, {QStringLiteral("--json"), QStringLiteral("-n"), still, png}, server);
        EXPECT_EQ(alone.status, 0) << qPrintable(alone.out + alone.err);
        const Outcome asked =
            run(command,
                {QStringLiteral("--json"), QStringLiteral("-n"), QStringLiteral("--converter"),
                 QStringLiteral("imagemagick"), still, png},
                server);
        EXPECT_EQ(asked.status, 1) << qPrintable(asked.out + asked.err);
        EXPECT_EQ(asked.out.count(QStringLiteral("\"status\":\"failed\"")), 2)
            << qPrintable(asked.out);
        EXPECT_TRUE(asked.out.contains(ConverterMissing)) << qPrintable(asked.out);
        const Outcome identify = run(QStringLiteral("identify"), {written}, env);
        EXPECT_EQ(identify.out.count(QLatin1Char('\n')), 2) << qPrintable(identify.out);
    }

    TempTree root;
};

TEST_F(InstallTest, InstalledProgramFindsItsFilesInTheDataFolder)
{
    ASSERT_NO_FATAL_FAILURE(installWithCMake());
    expectProgramUsesItsDataFolder();
    expectBatchProgramWorks();
    for (const char* file : {"usr/share/man/man1/velmora.1", "usr/share/man/man1/velmora-cli.1",
                             "usr/share/bash-completion/completions/velmora-cli"})
        EXPECT_TRUE(QFileInfo(root.file(QLatin1String(file))).isFile()) << file;
}

TEST_F(InstallTest, DesktopEntryOpensFilesAndPassesItsChecks)
{
    ASSERT_NO_FATAL_FAILURE(installWithCMake());
    for (int size : {32, 48, 128, 256}) {
        const QImage icon(
            root.file(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/velmora.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size));
    }
    const QString entry =
        root.file(QStringLiteral("usr/share/applications/app.velmora.Velmora.desktop"));
    const QString metainfo =
        root.file(QStringLiteral("usr/share/metainfo/app.velmora.Velmora.metainfo.xml"));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Outcome entryCheck = run(QStringLiteral("desktop-file-validate"), {entry}, env);
    EXPECT_EQ(entryCheck.status, 0) << qPrintable(entryCheck.out + entryCheck.err);
    const Outcome metainfoCheck =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}, env);
    EXPECT_EQ(metainfoCheck.status, 0) << qPrintable(metainfoCheck.out + metainfoCheck.err);

    // "Open with" hands the chosen files to the command, which adds them as a drop would.
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=velmora %F")));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=image/webp;")));
}

// The package is built the Debian way, from a copy of the sources, exactly as a packager
// would; lintian must find nothing to warn about, and the program unpacked from it must find
// its files. The build compiles the program once more with Debian's flags but without tests or
// the benchmark, which keeps it to a couple of minutes on two cores.
TEST_F(InstallTest, DebianPackageBuildsCleanAndItsProgramFindsItsFiles)
{
    for (const char* tool : {"dpkg-buildpackage", "dh", "lintian", "fakeroot"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool
                         << " is not installed (scripts/setup installs it); the Debian "
                            "package is not built";
    }
    TempTree work;
    const QString source = work.mkdir(QStringLiteral("velmora"));
    const QDir project(QStringLiteral(VELMORA_SOURCE_DIR));
    for (const char* entry : {"CMakeLists.txt", "LICENSE", "README.md", "debian", "doc",
                              "resources", "src", "translations"}) {
        const QString from = project.filePath(QLatin1String(entry));
        const QString to = source + QLatin1Char('/') + QLatin1String(entry);
        const QStringList copy =
            QFileInfo(from).isDir()
                ? QStringList{QStringLiteral("-E"), QStringLiteral("copy_directory"), from, to}
                : QStringList{QStringLiteral("-E"), QStringLiteral("copy"), from, to};
        ASSERT_EQ(run(QStringLiteral(VELMORA_CMAKE), copy, QProcessEnvironment::systemEnvironment())
                      .status,
                  0)
            << entry;
    }
    // Left-overs of a package build in the working tree stay out of the copy.
    for (const char* left : {"debian/velmora", "debian/velmora-cli", "debian/tmp"})
        QDir(source + QLatin1Char('/') + QLatin1String(left)).removeRecursively();
    QDir(source + QStringLiteral("/debian/.debhelper")).removeRecursively();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEB_BUILD_OPTIONS"), QStringLiteral("parallel=2"));
    const Outcome built =
        run(QStringLiteral("dpkg-buildpackage"),
            {QStringLiteral("-b"), QStringLiteral("-us"), QStringLiteral("-uc")}, env, source, 20);
    ASSERT_EQ(built.status, 0) << qPrintable(built.err.right(4000));

    const QStringList changes = QDir(work.path())
                                    .entryList({QStringLiteral("velmora_*_amd64.changes"),
                                                QStringLiteral("velmora_*.changes")},
                                               QDir::Files);
    ASSERT_FALSE(changes.isEmpty());
    const Outcome lint = run(
        QStringLiteral("lintian"),
        {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), work.file(changes.first())},
        env, work.path());
    EXPECT_EQ(lint.status, 0) << qPrintable(lint.out + lint.err);
    EXPECT_FALSE(lint.out.contains(QStringLiteral("E: "))) << qPrintable(lint.out);
    EXPECT_FALSE(lint.out.contains(QStringLiteral("W: "))) << qPrintable(lint.out);

    // Two packages: the window, and the batch program with the animation converter that both
    // use. Each holds its own files only; the batch program's needs no graphical library.
    const QStringList debs =
        QDir(work.path()).entryList({QStringLiteral("velmora_*.deb")}, QDir::Files);
    const QStringList cliDebs =
        QDir(work.path()).entryList({QStringLiteral("velmora-cli_*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1);
    ASSERT_EQ(cliDebs.size(), 1);
    const auto contents = [&](const QString& deb) {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), work.file(deb)}, env).out;
    };
    const auto field = [&](const QString& deb, const char* name) {
        return run(QStringLiteral("dpkg-deb"),
                   {QStringLiteral("-f"), work.file(deb), QLatin1String(name)}, env)
            .out;
    };
    const QString windowFiles = contents(debs.first());
    const QString cliFiles = contents(cliDebs.first());
    for (const char* file :
         {"./usr/bin/velmora-cli", "./usr/libexec/velmora/velmora-animate",
          "./usr/libexec/velmora/velmora-encode", "./usr/share/man/man1/velmora-cli.1.gz",
          "./usr/share/bash-completion/completions/velmora-cli",
          "./usr/share/doc/velmora-cli/copyright"}) {
        EXPECT_TRUE(cliFiles.contains(QLatin1String(file))) << file;
        EXPECT_FALSE(windowFiles.contains(QLatin1String(file))) << file;
    }
    for (const char* file :
         {"./usr/bin/velmora\n", "./usr/share/velmora/", "./usr/share/applications/"}) {
        EXPECT_FALSE(cliFiles.contains(QLatin1String(file))) << file;
    }
    // The batch program's package needs Qt Core, libwebp and the small JPEG, PNG and GIF
    // libraries (besides the C and C++ runtime), and ImageMagick only when asked to convert with
    // it: it is suggested.
    const QString cliDepends = field(cliDebs.first(), "Depends");
    EXPECT_TRUE(cliDepends.contains(QStringLiteral("libqt6core6"))) << qPrintable(cliDepends);
    EXPECT_TRUE(cliDepends.contains(QStringLiteral("libwebp"))) << qPrintable(cliDepends);
    for (const QString& dependency : cliDepends.split(QLatin1Char(','))) {
        const QString name = dependency.trimmed().section(QLatin1Char(' '), 0, 0);
        const bool allowed = name.startsWith(QStringLiteral("libqt6core6")) ||
                             name.startsWith(QStringLiteral("libwebp")) ||
                             QStringList{QStringLiteral("libc6"), QStringLiteral("libgcc-s1"),
                                         QStringLiteral("libstdc++6"),
                                         QStringLiteral("libjpeg62-turbo"),
                                         QStringLiteral("libpng16-16"), QStringLiteral("libgif7")}
                                 .contains(name);
        EXPECT_TRUE(allowed) << qPrintable(name) << " in " << qPrintable(cliDepends);
    }
    // A server gets no ImageMagick, with its X11 libraries and fonts, unless it asks for it.
    EXPECT_TRUE(field(cliDebs.first(), "Recommends").trimmed().isEmpty());
    EXPECT_TRUE(field(cliDebs.first(), "Suggests").contains(QStringLiteral("imagemagick")));
    EXPECT_TRUE(field(debs.first(), "Depends").contains(QStringLiteral("velmora-cli (= ")));

    for (const QString& deb : debs + cliDebs) {
        const Outcome unpacked = run(QStringLiteral("dpkg-deb"),
                                     {QStringLiteral("-x"), work.file(deb), root.path()}, env);
        ASSERT_EQ(unpacked.status, 0) << qPrintable(unpacked.err);
    }
    // Qt's own dialogs speak the user's language when Qt's translations are there.
    EXPECT_EQ(field(debs.first(), "Recommends").trimmed(), QStringLiteral("qt6-translations-l10n"));
    for (const char* file : {"usr/share/doc/velmora/copyright", "usr/share/man/man1/velmora.1.gz",
                             "usr/share/applications/app.velmora.Velmora.desktop"})
        EXPECT_TRUE(QFileInfo::exists(root.file(QLatin1String(file)))) << file;
    expectBatchProgramWorks();
    // Debian's hardening reached both programs: position independent, relocations read-only
    // and bound at once, and the stack protector in use.
    for (const char* name : {"usr/bin/velmora", "usr/bin/velmora-cli"}) {
        SCOPED_TRACE(name);
        const QString program = root.file(QLatin1String(name));
        const Outcome header = run(QStringLiteral("readelf"),
                                   {QStringLiteral("-h"), QStringLiteral("-d"),
                                    QStringLiteral("-l"), QStringLiteral("-W"), program},
                                   env);
        ASSERT_EQ(header.status, 0) << qPrintable(header.err);
        EXPECT_TRUE(header.out.contains(QStringLiteral("DYN ("))) << "not position independent";
        EXPECT_TRUE(header.out.contains(QStringLiteral("GNU_RELRO")));
        EXPECT_TRUE(header.out.contains(QStringLiteral("BIND_NOW")));
        const Outcome symbols =
            run(QStringLiteral("readelf"),
                {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), program}, env);
        EXPECT_TRUE(symbols.out.contains(QStringLiteral("__stack_chk_fail")));
    }
    expectProgramUsesItsDataFolder();
}
} // namespace
