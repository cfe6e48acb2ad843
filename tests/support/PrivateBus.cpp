/*
 * Runs a private dbus-daemon for one test and records what a program sends to the desktop over it.
 * PrivateBus writes a session configuration into its own temporary folder, starts the daemon and
 * reads back its address. Connections are then opened by name and are closed before the daemon is
 * killed. DesktopListener sits on one such connection as the notification service and as a
 * listener for launcher-entry signals.
 */
#include "support/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QFile>

namespace {
const char* Configuration =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
} // namespace

PrivateBus::PrivateBus()
{
    // The %1 in the configuration becomes the folder, so the daemon's socket lives there and goes
    // away with the TempTree.
    const QString config =
        mFolder.write(QStringLiteral("session.conf"),
                      QString::fromLatin1(Configuration).arg(mFolder.path()).toUtf8());
    mDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!mDaemon.waitForStarted(10000))
        return;
    // Waits until a whole address line has been printed, giving up after 10 seconds without new
    // output.
    while (!mDaemon.canReadLine() && mDaemon.waitForReadyRead(10000)) {
    }
    mAddress = QString::fromUtf8(mDaemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    // Each named connection is dropped before the daemon is killed.
    for (const QString& name : std::as_const(mConnections))
        QDBusConnection::disconnectFromBus(name);
    mDaemon.kill();
    mDaemon.waitForFinished(10000);
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    // Names are per process, so each bus gives its own.
    const QString unique = name + QLatin1Char('@') + mFolder.path();
    mConnections.append(unique);
    return QDBusConnection::connectToBus(mAddress, unique);
}

bool PrivateBus::hasOwner(const QString& service)
{
    QDBusConnection bus = connect(QStringLiteral("owner-check"));
    // Returns false when the bus could not be reached.
    return bus.isConnected() && bus.interface()->isServiceRegistered(service).value();
}

DesktopListener::DesktopListener(QDBusConnection bus, bool notificationService)
    : mBus(std::move(bus))
{
    if (notificationService) {
        mBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                            QDBusConnection::ExportAllSlots);
        mBus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    mBus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                 QStringLiteral("Update"), this, SLOT(launcherEntryUpdated(QString, QVariantMap)));
}

uint DesktopListener::Notify(const QString& app_name, uint, const QString& app_icon,
                             const QString& summary, const QString& body, const QStringList&,
                             const QVariantMap& hints, int)
{
    notifications.append({app_name, app_icon, summary, body, hints});
    // The returned id is the count so far, so ids run 1, 2, 3 in the order the notifications
    // arrive.
    return static_cast<uint>(notifications.size());
}

void DesktopListener::launcherEntryUpdated(const QString& appUri, const QVariantMap& properties)
{
    updates.append({appUri, properties});
}
