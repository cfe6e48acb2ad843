#include "windows/Form1.h"
#include "filelist/Samples.h"
#include "core/SettingsStore.h"
#include "core/FileHelpers.h"
#include "support/AppFixture.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QPushButton>

namespace {
// Runs a program to its end; its exit code, or -1 when it did not end normally.
int run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

class InstallTest : public AppFixture
{
protected:
    InstallTest()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), root.path());
        installed = run(QStringLiteral(VELMORA_CMAKE),
                        {QStringLiteral("--install"), QStringLiteral(VELMORA_BUILD_DIR),
                         QStringLiteral("--prefix"), QStringLiteral("/usr")},
                        env);
        programFolder = root.file(QStringLiteral("usr/lib/velmora"));
    }

    TempTree root;
    int installed = -1;
};

TEST_F(InstallTest, InstalledProgramFindsItsFilesThroughItsOwnFolder)
{
    ASSERT_EQ(installed, 0);
    const QString command = root.file(QStringLiteral("usr/bin/velmora"));
    ASSERT_TRUE(QFileInfo(command).isSymLink());
    EXPECT_EQ(QFileInfo(command).canonicalFilePath(),
              QFileInfo(programFolder + QStringLiteral("/velmora")).canonicalFilePath());

    // The installed command, started with no settings, records the installed samples.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("VELMORA_QUIT_WHEN_SHOWN"), QStringLiteral("1"));
    ASSERT_EQ(run(command, {}, env), 0);
    const QStringList samples =
        RecordedSamples(SettingsStore(config.file(QStringLiteral("Marrowind/Velmora.ini"))));
    ASSERT_GE(samples.size(), 3);
    const QString samplesFolder =
        QFileInfo(programFolder).canonicalFilePath() + QStringLiteral("/Samples/");
    for (const QString& sample : samples) {
        EXPECT_TRUE(sample.startsWith(samplesFolder)) << sample;
        EXPECT_TRUE(IsExistingNormalFile(sample)) << sample;
    }

    // The installed folder gives the window its skin and its hand pointer.
    Form1& window = form1();
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_FALSE(window.styleSheet().isEmpty());
    QTest::mouseMove(window.PushButton2);
    EXPECT_EQ(window.cursor().shape(), Qt::BitmapCursor);
}

TEST_F(InstallTest, DesktopEntryAndIconsPassTheirChecks)
{
    ASSERT_EQ(installed, 0);
    for (int size : {32, 48, 128, 256}) {
        const QImage icon(root.file(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/velmora.png")
                                        .arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size));
    }
    const QString entry = root.file(QStringLiteral("usr/share/applications/app.velmora.Velmora.desktop"));
    const QString metainfo = root.file(QStringLiteral("usr/share/metainfo/app.velmora.Velmora.metainfo.xml"));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    EXPECT_EQ(run(QStringLiteral("desktop-file-validate"), {entry}, env), 0);
    EXPECT_EQ(run(QStringLiteral("appstreamcli"),
                  {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}, env),
              0);
}
} // namespace
