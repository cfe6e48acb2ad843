#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    // Test discovery runs this binary without ctest's environment, and there is no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings written by a test never reach the real user's configuration.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // The run finds its converters beside the program; the tests' programs lie elsewhere.
    if (qEnvironmentVariableIsEmpty("VELMORA_ANIMATE"))
        qputenv("VELMORA_ANIMATE", VELMORA_ANIMATE_PATH);
    if (qEnvironmentVariableIsEmpty("VELMORA_ENCODE"))
        qputenv("VELMORA_ENCODE", VELMORA_ENCODE_PATH);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
