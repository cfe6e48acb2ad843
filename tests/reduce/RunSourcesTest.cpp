// What a run's saves may replace: another source never, a file that merely has a number a source
// had is no source, and a link is followed only when it was there before the run began.
#include "reduce/RunSources.h"

#include "support/TempTree.h"

#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct stat statusOf(const QString& path, bool ownLink = false)
{
    struct stat status
    {
    };
    const QByteArray native = QFile::encodeName(path);
    EXPECT_EQ(ownLink ? ::lstat(native.constData(), &status) : ::stat(native.constData(), &status),
              0)
        << qPrintable(path);
    return status;
}

TEST(RunSources, AnotherSourceIsKnownByItsFileNotByItsNumberAlone)
{
    TempTree tree;
    const QString p10 = tree.write(QStringLiteral("p10.webp"), "ten");
    const QString p13 = tree.write(QStringLiteral("p13.webp"), "thirteen");
    const RunSources sources = [&] {
        RunSources made;
        made.addSource(p10, statusOf(p10));
        made.addSource(p13, statusOf(p13));
        return made;
    }();
    EXPECT_EQ(sources.refusal(-1, p13, p10, statusOf(p10)).description,
              p13 + QStringLiteral(" would replace ") + p10 +
                  QStringLiteral(", another source of this run; both are left as they are"));
    // Another process replaced p10, and the file system gave its number to a new p13.
    struct stat recycled = statusOf(p10);
    ::clock_gettime(CLOCK_REALTIME, &recycled.st_ctim);
    EXPECT_EQ(sources.refusal(-1, p10, p13, recycled).description,
              QStringLiteral("the destination changed since it was reduced: ") + p13);
}

TEST(RunSources, OnlyALinkFromBeforeTheRunIsFollowed)
{
    TempTree tree;
    const QString target = tree.write(QStringLiteral("target.webp"), "x");
    if (statusOf(target).st_ctim.tv_nsec == 0)
        GTEST_SKIP() << "this file system keeps whole seconds only";
    const QString before = tree.file(QStringLiteral("before.webp"));
    ASSERT_TRUE(QFile::link(target, before));
    // The file system's clock ticks coarsely: the run begins in a later tick than the first
    // link, and the second comes in a later one still.
    struct timespec pause
    {
        0, 20'000'000
    };
    ::nanosleep(&pause, nullptr);
    const RunSources sources;
    ::nanosleep(&pause, nullptr);
    const QString after = tree.file(QStringLiteral("after.webp"));
    ASSERT_TRUE(QFile::link(target, after));
    EXPECT_EQ(sources.linkRefusal(before, statusOf(before, true)).description, QString());
    EXPECT_EQ(sources.linkRefusal(after, statusOf(after, true)).description,
              QStringLiteral("the destination changed since it was reduced: ") + after);
}
// Two names of one file, both in the run: the save that replaces the first name changes the
// file's count of names, and so its status change time, but the second name's save goes ahead.
TEST(RunSources, ASaveUnderOneNameLeavesTheOtherNameItsOwn)
{
    TempTree tree;
    const QString a = tree.write(QStringLiteral("a.webp"), "picture");
    const QString b = tree.file(QStringLiteral("b.webp"));
    ASSERT_TRUE(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()) == 0);
    RunSources sources;
    sources.setReadAs(0, a, statusOf(a));
    sources.setReadAs(1, b, statusOf(b));
    const QString reduced = tree.write(QStringLiteral("reduced"), "smaller");
    ASSERT_EQ(::rename(QFile::encodeName(reduced).constData(), QFile::encodeName(a).constData()),
              0);
    EXPECT_EQ(sources.refusal(1, b, b, statusOf(b)).description, QString());
}
} // namespace
