#include "windows/Form1.h"
#include "windows/QtPlatform.h"
#include "core/FileHelpers.h"
#include "core/SettingsStore.h"
#include "reduce/WorkFolder.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marrowind"));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("app.velmora.Velmora"));

    QtPlatform platform;
    // Working copies that a killed run left behind go at the next start.
    WorkFolder::RemoveAbandoned(TempFolder(platform));
    SettingsStore settings;
    Form1 window(platform, settings, QCoreApplication::applicationDirPath());
    window.move(window.screen()->availableGeometry().center() - window.rect().center());
    window.show();
    // Lets a benchmark time the start-up: the program ends as soon as its window is shown.
    if (qEnvironmentVariableIsSet("VELMORA_QUIT_WHEN_SHOWN"))
        QTimer::singleShot(0, &app, [&platform] { platform.endProgram(); });
    return QApplication::exec();
}
