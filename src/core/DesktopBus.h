#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The name under which the program is known to the desktop: its desktop file is this name with
// ".desktop", and its window owns this name on the session bus.
inline const QString DesktopId = QStringLiteral("app.velmora.Velmora");
inline const QString ApplicationPath = QStringLiteral("/app/velmora/Velmora");
inline const QString LauncherEntryPath = QStringLiteral("/app/velmora/Velmora/LauncherEntry");
// The icon that the package installs into the icon theme and that the desktop entry names.
inline const QString IconName = QStringLiteral("velmora");

// What the program tells the desktop through the session bus: notifications and the progress
// on its launcher entry, which docks and task managers show. Nothing here waits for an answer,
// and without a bus or a service nothing happens.
class DesktopBus
{
public:
    explicit DesktopBus(QDBusConnection bus);

    // A desktop notification (org.freedesktop.Notifications) from the program.
    void notify(const QString& summary, const QString& body);
    // The launcher entry's progress as a fraction from 0 to 1; none hides it.
    void setLauncherProgress(std::optional<double> progress);

private:
    QDBusConnection mBus;
};

// One window for every start of the program by the same user. The first start owns DesktopId
// on the session bus and answers org.freedesktop.Application there; a later start hands its
// paths to it and ends. A first start that does not answer in time, or no bus at all, leaves
// the later start to open a window of its own.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // How long a later start waits for the first one's answer: long enough for a window that is
    // busy on a loaded machine, short enough that a hung one still leaves the new start a window
    // of its own within 2 s.
    static constexpr int HandOverTimeoutMs = 1500;

    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Answers on the bus under DesktopId when no one else does: true when this start is the
    // first. The paths handed over before listen() wait for it.
    bool becomeFirst();
    // From now on handed-over paths are passed on through pathsHandedOver, from the event loop.
    void listen();
    // Hands the paths (none: only raise the window) to the first start; true when it took them.
    bool handOver(const QStringList& paths);

    // Called from the event loop, never while a caller waits for its answer.
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void Activate(const QVariantMap& platformData);

signals:
    // Paths handed over by a later start, and the desktop's data for raising the window.
    void pathsHandedOver(const QStringList& paths, const QVariantMap& platformData);

private:
    void deliverLater();

    QDBusConnection mBus;
    bool mFirst = false;
    bool mListening = false;
    QList<std::pair<QStringList, QVariantMap>> mPending;
};

// org.freedesktop.Application as the desktop and later starts call it.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(SingleInstance* instance);

public slots:
    void Activate(const QVariantMap& platform_data);
    void Open(const QStringList& uris, const QVariantMap& platform_data);
    void ActivateAction(const QString& action_name, const QVariantList& parameter,
                        const QVariantMap& platform_data);

private:
    SingleInstance* mInstance;
};

// The data that lets the first start's window take the focus: the start-up id or activation
// token that the desktop gave this start.
QVariantMap ActivationData();
