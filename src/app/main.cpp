/*
 * Starts the Qt application with its names set, creates a QtPlatform, and shows a fixed 400 by 200
 * label window until the event loop ends.
 */
#include "app/QtPlatform.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Marrowind"));
    QtPlatform platform;
    QLabel window(QStringLiteral("Velmora"));
    window.setWindowTitle(QStringLiteral("Velmora"));
    window.resize(400, 200);
    window.show();
    return QApplication::exec();
}
