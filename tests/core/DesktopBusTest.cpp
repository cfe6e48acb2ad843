/*
 * Checks the program's desktop messaging on a private message bus started for each test.
 * DesktopBus sends notifications and launcher progress, which a DesktopListener on a second
 * connection records. SingleInstance claims the program's bus name so that a later start can hand
 * its paths over to the first. Replies arrive asynchronously, so the tests wait with
 * QTest::qWaitFor or a QSignalSpy rather than checking at once. A bus that cannot be reached must
 * leave every call harmless, and there both SingleInstance queries answer false.
 */
#include "core/DesktopBus.h"

#include "support/DesktopEntry.h"
#include "support/PrivateBus.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
TEST(DesktopBus, NotificationAndLauncherEntryReachTheDesktopWithTheirNumbers)
{
    PrivateBus bus;
    // Every later connection goes through this address, so the test stops here rather than failing
    // on each call that follows.
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon (package dbus-daemon) did not start";
    // The listener has its own connection, so the program's messages really cross the bus. With
    // true it takes notifications; the second test passes false and gets none.
    DesktopListener desktop(bus.connect(QStringLiteral("desktop")), true);
    DesktopBus program(bus.connect(QStringLiteral("program")));

    program.notify(QStringLiteral("Reducing finished"),
                   QStringLiteral("2 of 3 files reduced, 12345 bytes saved."));
    // Delivery is asynchronous, so the test polls for up to five seconds until the first
    // notification arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.notifications.isEmpty(); }, 5000));
    const DesktopListener::Notification& shown = desktop.notifications.first();
    EXPECT_EQ(shown.appName, QStringLiteral("Velmora"));
    // The icon that the desktop entry names, which the package installs under that name.
    ASSERT_FALSE(DesktopEntryValue(QStringLiteral("Icon")).isEmpty());
    // The notification names its icon by the exact text the desktop entry's Icon key holds, so the
    // two must change together.
    EXPECT_EQ(shown.appIcon, DesktopEntryValue(QStringLiteral("Icon")));
    EXPECT_EQ(shown.summary, QStringLiteral("Reducing finished"));
    EXPECT_EQ(shown.body, QStringLiteral("2 of 3 files reduced, 12345 bytes saved."));
    EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("app.velmora.Velmora"));

    program.setLauncherProgress(0.25);
    program.setLauncherProgress(1.0);
    // An empty optional hides the bar: the update carries progress 0.0 with progress-visible
    // false, as the third expected pair says.
    program.setLauncherProgress(std::nullopt);
    // All three updates must arrive, in the order they were sent, since each index is checked
    // against its own pair.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.updates.size() == 3; }, 5000));
    const QList<std::pair<double, bool>> expected{{0.25, true}, {1.0, true}, {0.0, false}};
    for (int i = 0; i < 3; ++i) {
        const DesktopListener::Update& update = desktop.updates[i];
        EXPECT_EQ(update.appUri, QStringLiteral("application://app.velmora.Velmora.desktop"));
        EXPECT_DOUBLE_EQ(update.properties.value(QStringLiteral("progress")).toDouble(),
                         expected[i].first)
            << i;
        EXPECT_EQ(update.properties.value(QStringLiteral("progress-visible")).toBool(),
                  expected[i].second)
            << i;
    }
}

// No notification service on the bus, or no bus at all: nothing is shown, nothing waits and
// nothing fails, and a start is always the first.
TEST(DesktopBus, WithoutAServiceOrABusNothingHappens)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    DesktopListener desktop(bus.connect(QStringLiteral("desktop")), false);
    DesktopBus program(bus.connect(QStringLiteral("program")));
    program.notify(QStringLiteral("s"), QStringLiteral("b"));
    program.setLauncherProgress(0.5);
    // The launcher update still arrives, which shows that the missing notification service neither
    // blocks nor breaks the call after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.updates.size() == 1; }, 5000));
    EXPECT_TRUE(desktop.notifications.isEmpty());

    // Connecting to a socket path that does not exist gives a connection that reports itself as
    // not connected, rather than throwing.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/velmora-bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    DesktopBus alone(none);
    alone.notify(QStringLiteral("s"), QStringLiteral("b"));
    alone.setLauncherProgress(0.5);
    SingleInstance instance(none);
    // Without a bus no name can be owned, so this start does not count as first, and there is
    // nobody to hand paths to.
    EXPECT_FALSE(instance.becomeFirst());
    EXPECT_FALSE(instance.handOver({QStringLiteral("/a.webp")}));
    // Qt keeps a named connection registered until it is removed by that name, so the failed one
    // is dropped here.
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

// Only one start owns the program's name; a later one finds it taken, and the name is free
// again once the first has gone.
TEST(SingleInstance, TheFirstStartOwnsTheNameUntilItGoes)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    {
        SingleInstance first(bus.connect(QStringLiteral("first")));
        ASSERT_TRUE(first.becomeFirst());
        // hasOwner asks the private bus itself, so the claim is seen from outside the connection
        // that owns it.
        EXPECT_TRUE(bus.hasOwner(DesktopId));
        SingleInstance second(bus.connect(QStringLiteral("second")));
        EXPECT_FALSE(second.becomeFirst());

        // What a later start sends arrives as paths once the window listens, after the answer.
        QSignalSpy handed(&first, &SingleInstance::pathsHandedOver);
        // Open is called directly, as a later start would over the bus. The percent-escapes decode
        // to a space and a #, and the https address yields no path, so one entry is left.
        first.Open({QStringLiteral("file:///in/a%20b%23c.webp"), QStringLiteral("https://x/y")},
                   {{QStringLiteral("activation-token"), QStringLiteral("t")}});
        // Nothing is emitted before listen(), even after waiting 100 ms.
        EXPECT_FALSE(handed.wait(100));
        first.listen();
        // The paths do not come out inside listen() itself; the spy fills only once the event loop
        // runs.
        EXPECT_TRUE(handed.isEmpty());
        ASSERT_TRUE(handed.wait(5000));
        EXPECT_EQ(handed.size(), 1);
        EXPECT_EQ(handed[0][0].toStringList(), QStringList{QStringLiteral("/in/a b#c.webp")});
        // The platform data map passes through as it came, so the activation token reaches the
        // receiver.
        EXPECT_EQ(handed[0][1].toMap().value(QStringLiteral("activation-token")).toString(),
                  QStringLiteral("t"));
    }
    // Once first and second are gone, the bus frees the name; the release is asynchronous, so the
    // test polls for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bus.hasOwner(DesktopId); }, 5000));
    SingleInstance third(bus.connect(QStringLiteral("third")));
    EXPECT_TRUE(third.becomeFirst());
}
} // namespace
