/*
 * Talks to the desktop over a D-Bus connection. DesktopBus sends notifications and launcher
 * progress. SingleInstance lets the first start own the application's bus name, so later starts
 * hand their paths to it. The first start calls becomeFirst, connects to pathsHandedOver and calls
 * listen; a later start calls handOver. Incoming Open and Activate calls, arriving through
 * ApplicationAdaptor, queue paths in mPending, and these are emitted from the event loop only once
 * listen has run.
 */
#include "core/DesktopBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>
#include <QUrl>

namespace {
const QString ApplicationInterface = QStringLiteral("org.freedesktop.Application");
} // namespace

DesktopBus::DesktopBus(QDBusConnection bus) : mBus(std::move(bus)) {}

void DesktopBus::notify(const QString& summary, const QString& body)
{
    if (!mBus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), DesktopId}};
    // Arguments follow the Notify call: replace id 0 asks for a new notification, the empty list
    // means no actions, and -1 leaves the expiry to the server. The call is asynchronous and its
    // answer is ignored.
    call << QStringLiteral("Velmora") << 0u << IconName << summary << body << QStringList()
         << hints << -1;
    mBus.asyncCall(call);
}

void DesktopBus::setLauncherProgress(std::optional<double> progress)
{
    if (!mBus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(
        LauncherEntryPath, QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"));
    // With no value, the bar is hidden and its progress is sent as 0.
    const QVariantMap properties{{QStringLiteral("progress"), progress.value_or(0.0)},
                                 {QStringLiteral("progress-visible"), progress.has_value()}};
    update << QStringLiteral("application://") + DesktopId + QStringLiteral(".desktop")
           << properties;
    mBus.send(update);
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent), mBus(std::move(bus))
{
}

SingleInstance::~SingleInstance()
{
    // Only the start that owned the name gives it back.
    if (mFirst) {
        mBus.unregisterObject(ApplicationPath);
        mBus.unregisterService(DesktopId);
    }
}

bool SingleInstance::becomeFirst()
{
    if (!mBus.isConnected() || !mBus.interface())
        return false;
    // The object answers before the name is ours, so a later start never finds the name
    // without it.
    new ApplicationAdaptor(this);
    if (!mBus.registerObject(ApplicationPath, this))
        return false;
    // DontQueueService makes the request fail at once when another process owns the name, rather
    // than waiting for it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        mBus.interface()->registerService(DesktopId, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    mFirst = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    // Losing the name also removes the object, so this start answers no Open or Activate calls.
    if (!mFirst)
        mBus.unregisterObject(ApplicationPath);
    return mFirst;
}

bool SingleInstance::handOver(const QStringList& paths)
{
    if (!mBus.isConnected())
        return false;
    QDBusMessage call;
    if (paths.isEmpty()) {
        call = QDBusMessage::createMethodCall(DesktopId, ApplicationPath, ApplicationInterface,
                                              QStringLiteral("Activate"));
        call << ActivationData();
    } else {
        QStringList uris;
        for (const QString& path : paths)
            uris.append(QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
        call = QDBusMessage::createMethodCall(DesktopId, ApplicationPath, ApplicationInterface,
                                              QStringLiteral("Open"));
        call << uris << ActivationData();
    }
    // A hung first start must not keep this one from opening a window of its own.
    call.setAutoStartService(false);
    // Blocks for up to HandOverTimeoutMs; an error reply or a timeout returns false.
    const QDBusMessage answer = mBus.call(call, QDBus::Block, HandOverTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Open(const QStringList& uris, const QVariantMap& platformData)
{
    QStringList paths;
    for (const QString& uri : uris) {
        // Strict parsing refuses malformed URIs, and only file URIs become paths. Others are
        // dropped, so a call may queue an empty list.
        const QUrl url = QUrl::fromEncoded(uri.toLatin1(), QUrl::StrictMode);
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    // Entries are queued even before listen, so paths handed over during startup wait instead of
    // being lost.
    mPending.append({paths, platformData});
    deliverLater();
}

void SingleInstance::listen()
{
    mListening = true;
    deliverLater();
}

// The caller has its answer before the paths are added: a folder scan takes its time.
void SingleInstance::deliverLater()
{
    if (!mListening || mPending.isEmpty())
        return;
    // A zero-delay timer drains every pending entry in arrival order; a later timer scheduled by
    // another call finds the queue empty.
    QTimer::singleShot(0, this, [this] {
        while (!mPending.isEmpty()) {
            const auto [paths, platformData] = mPending.takeFirst();
            emit pathsHandedOver(paths, platformData);
        }
    });
}

void SingleInstance::Activate(const QVariantMap& platformData)
{
    // Activation is an Open with no paths, so it reaches pathsHandedOver as an empty list.
    Open({}, platformData);
}

ApplicationAdaptor::ApplicationAdaptor(SingleInstance* instance)
    : QDBusAbstractAdaptor(instance), mInstance(instance)
{
}

void ApplicationAdaptor::Activate(const QVariantMap& platform_data)
{
    mInstance->Activate(platform_data);
}

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap& platform_data)
{
    mInstance->Open(uris, platform_data);
}

void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&,
                                        const QVariantMap& platform_data)
{
    // Named actions are not told apart; each one only activates.
    mInstance->Activate(platform_data);
}

QVariantMap ActivationData()
{
    QVariantMap data;
    // Only variables that are set and non-empty go into the data, each under its own key.
    for (const auto& [key, variable] : {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                                        std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            data.insert(QLatin1String(key), value);
    }
    return data;
}
