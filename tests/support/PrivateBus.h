#pragma once

#include "support/TempTree.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QVariantMap>

// A session bus of one test's own: a dbus-daemon that only this test talks to, gone with the
// object. Its configuration starts no services.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    // Empty when dbus-daemon could not be started.
    QString address() const { return mAddress; }
    // A new connection to the bus under a name of the test's own.
    QDBusConnection connect(const QString& name);
    // Whether someone owns the name on the bus.
    bool hasOwner(const QString& service);

private:
    TempTree mFolder;
    QProcess mDaemon;
    QString mAddress;
    QStringList mConnections;
};

// A desktop of the test's own on a bus: it answers as the notification service and records
// every notification, and records every launcher-entry update that is sent.
class DesktopListener : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    struct Update
    {
        QString appUri;
        QVariantMap properties;
    };

    // Owns the notification service only when asked to.
    DesktopListener(QDBusConnection bus, bool notificationService);

    QList<Notification> notifications;
    QList<Update> updates;

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout);

private slots:
    void launcherEntryUpdated(const QString& appUri, const QVariantMap& properties);

private:
    QDBusConnection mBus;
};
