/*
 * Checks SettingsStore, which keeps named string settings in the file given to its constructor.
 * Most tests drop one store and open another on the same file, so values are proven written and
 * not merely held. getSetting returns its default only for absent keys, and saveSetting throws
 * Failure when the file cannot be written. Writing a value the file already holds leaves the file
 * untouched.
 */
#include "core/SettingsStore.h"

#include "core/ErrorTrap.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <utility>

#include <gtest/gtest.h>

namespace {
TEST(SettingsStore, KeepsAbsentEmptyAndWrittenValuesApartAcrossRestarts)
{
    TempTree config;
    const QString file = config.file(QStringLiteral("Velmora.ini"));
    {
        SettingsStore store(file);
        // Before any write the key is absent, so the default comes back and contains() says no.
        EXPECT_EQ(store.getSetting(QStringLiteral("Slider1"), QStringLiteral("50")),
                  QStringLiteral("50"));
        EXPECT_FALSE(store.contains(QStringLiteral("Slider1")));
        // An empty value is stored as present, which is not the same as an absent key.
        store.saveSetting(QStringLiteral("Output Folder"), QString());
        store.saveSetting(QStringLiteral("Slider1"), QStringLiteral("64"));
        // Quotes, a space, a pipe and a non-ASCII letter must all come back unchanged after a
        // reopen.
        store.saveSetting(QStringLiteral("LastFolderDot"), QStringLiteral("/home/zoë/\"a b\"|x"));
    }
    SettingsStore restarted(file);
    // The stored empty value wins over the default.
    EXPECT_EQ(restarted.getSetting(QStringLiteral("Output Folder"), QStringLiteral("/desk/")),
              QString());
    EXPECT_TRUE(restarted.contains(QStringLiteral("Output Folder")));
    EXPECT_EQ(restarted.getSetting(QStringLiteral("Slider1"), QStringLiteral("50")),
              QStringLiteral("64"));
    EXPECT_EQ(restarted.getSetting(QStringLiteral("LastFolderDot")),
              QStringLiteral("/home/zoë/\"a b\"|x"));
    // A key that only starts with LastFolder does not make LastFolder present; keys match whole.
    EXPECT_FALSE(restarted.contains(QStringLiteral("LastFolder")));
}

TEST(SettingsStore, ScrambledCodesSurviveTheRoundTrip)
{
    TempTree config;
    QString every;
    // Codes 1 to 255 in one value: every control and Latin-1 code except zero.
    for (char16_t code = 1; code <= 0xff; ++code)
        every += QChar(code);
    // Each store is a temporary, so the read below goes through a new object and therefore through
    // the file.
    SettingsStore(config.file(QStringLiteral("s.ini"))).saveSetting(QStringLiteral("Snapshot"), every);
    EXPECT_EQ(SettingsStore(config.file(QStringLiteral("s.ini"))).getSetting(QStringLiteral("Snapshot")),
              every);
}

TEST(SettingsStore, UnwritableStoreFailsTheWriteAndStillReadsDefaults)
{
    TempTree config;
    // A folder where the file should be can be neither read nor written, even by root.
    const QString blocked = config.mkdir(QStringLiteral("Velmora.ini"));
    // Opening a store on an unusable path does not throw; only the write does.
    SettingsStore store(blocked);
    EXPECT_EQ(store.getSetting(QStringLiteral("Slider1"), QStringLiteral("50")),
              QStringLiteral("50"));
    EXPECT_THROW(store.saveSetting(QStringLiteral("Slider1"), QStringLiteral("70")), Failure);
}
} // namespace

namespace {
TEST(SettingsStore, DamagedFileIsReadAsWellAsPossibleAndLaterWritesSucceedQuietly)
{
    TempTree config;
    // Valid lines first, then stray bytes, an unclosed section header, an unterminated quote, an
    // empty key, bare brackets and two NULs. The explicit length of 72 counts every byte of the
    // literal, so the NULs and the text after them reach the file instead of ending the data.
    const QString file = config.write(
        QStringLiteral("Velmora.ini"),
        QByteArray("[Velmora]\nSlider1=64\n\x01\xff[Velmora\nLastFolder=\"unterminated\n=\n[[[\n"
                   "\0\0garbage",
                   72));
    SettingsStore store(file);
    // The valid value before the damage is still read.
    EXPECT_EQ(store.getSetting(QStringLiteral("Slider1"), QStringLiteral("50")),
              QStringLiteral("64"));
    EXPECT_NO_THROW(store.saveSetting(QStringLiteral("Slider1"), QStringLiteral("70")));
    EXPECT_NO_THROW(store.saveSetting(QStringLiteral("Output Folder"), QStringLiteral("/out/")));
    SettingsStore restarted(file);
    // After the writes, a new store reads both values back cleanly.
    EXPECT_EQ(restarted.getSetting(QStringLiteral("Slider1")), QStringLiteral("70"));
    EXPECT_EQ(restarted.getSetting(QStringLiteral("Output Folder")), QStringLiteral("/out/"));
}
} // namespace

namespace {
TEST(SettingsStore, WriteThatFailedOnceDoesNotMakeLaterWritesFail)
{
    TempTree config;
    // A folder in the file's place refuses the first write; then it goes away.
    const QString file = config.mkdir(QStringLiteral("Velmora.ini"));
    SettingsStore store(file);
    // The first write fails against the folder. Removing the folder must let the same store write
    // the next time, so a failure leaves no lasting state behind.
    EXPECT_THROW(store.saveSetting(QStringLiteral("Slider1"), QStringLiteral("70")), Failure);
    ASSERT_TRUE(QDir(file).removeRecursively());
    EXPECT_NO_THROW(store.saveSetting(QStringLiteral("Slider1"), QStringLiteral("71")));
    EXPECT_EQ(SettingsStore(file).getSetting(QStringLiteral("Slider1")), QStringLiteral("71"));
}
} // namespace

namespace {
// A write of the value the file holds leaves the file as it is; the file is read as it stands,
// so a value that another program wrote meanwhile is still written over.
TEST(SettingsStore, WritesOnlyWhatTheFileDoesNotHold)
{
    TempTree config;
    const QString file = config.file(QStringLiteral("Velmora.ini"));
    SettingsStore store(file);
    store.saveSetting(QStringLiteral("LastFolder"), QStringLiteral("/pics/a"));
    const auto identity = [&] {
        // Pairs the inode with the modification time; a rewrite changes the time, and a file that
        // is replaced gets a new inode.
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
        // Seconds and nanoseconds are combined into one count, so writes within the same second
        // still differ.
        return std::pair(info.st_ino, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1'000'000'000LL);
    };
    const auto written = identity();
    store.saveSetting(QStringLiteral("LastFolder"), QStringLiteral("/pics/a"));
    // Writing the held value again leaves both the inode and the time as they were.
    EXPECT_EQ(identity(), written);

    // Another program's write, of another length so that the change shows in the size too.
    QFile other(file);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A different value of a different length, written without the store.
    ASSERT_GT(other.write("[Velmora]\nLastFolder=/elsewhere/b\n"), 0);
    other.close();
    store.saveSetting(QStringLiteral("LastFolder"), QStringLiteral("/pics/a"));
    // A fresh store reads the store's value, so the write compared against the file's present
    // content and not against what it wrote last time.
    EXPECT_EQ(SettingsStore(file).getSetting(QStringLiteral("LastFolder")), QStringLiteral("/pics/a"));
    EXPECT_NE(identity(), written);
}
} // namespace
