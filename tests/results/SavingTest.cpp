#include "results/Saving.h"

#include "core/ErrorTrap.h"
#include "support/TempTree.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
struct NameCase
{
    const char* name;
    const char* input;
    const char* withSuffix;
    const char* withoutSuffix;
};

void PrintTo(const NameCase& row, std::ostream* out)
{
    *out << row.name;
}

class OutputFileNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(OutputFileNameTest, FollowsTheNamingRule)
{
    const QString input = QString::fromUtf8(GetParam().input);
    EXPECT_EQ(OutputFileName(input, true), QString::fromUtf8(GetParam().withSuffix));
    EXPECT_EQ(OutputFileName(input, false), QString::fromUtf8(GetParam().withoutSuffix));
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputFileNameTest,
    ::testing::Values(NameCase{"Plain", "/in/a.webp", "a-reduced.webp", "a.webp"},
                      NameCase{"TwoDots", "/in/b.c.webp", "b.c-reduced.webp", "b.c.webp"},
                      NameCase{"DoubleDot", "/in/a..webp", "a.-reduced.webp", "a..webp"},
                      NameCase{"UpperCase", "/in/A.WEBP", "A-reduced.WEBP", "A.WEBP"},
                      NameCase{"OnlyExtension", "/in/.webp", "-reduced.webp", ".webp"},
                      NameCase{"TrailingDot", "/in/a.", "a-reduced.", "a."},
                      NameCase{"DotInFolderOnly", "/in.d/a.webp", "a-reduced.webp", "a.webp"},
                      NameCase{"NonAscii", "/in/фото.webp", "фото-reduced.webp", "фото.webp"}),
    CaseName());

TEST(OutputFileName, NameWithoutADotHasNoOutputName)
{
    EXPECT_THROW(OutputFileName(QStringLiteral("/in.d/picture"), true), Failure);
    EXPECT_THROW(OutputFileName(QStringLiteral("/in.d/picture"), false), Failure);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The home folder of a test: HOME and the user-dirs configuration point into a folder of its own
// for as long as the object lives.
class OwnHome
{
public:
    OwnHome()
        : mHome(qgetenv("HOME")), mConfig(qgetenv("XDG_CONFIG_HOME")),
          mHadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(tree.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tree.mkdir(QStringLiteral(".config"))));
    }
    ~OwnHome()
    {
        qputenv("HOME", mHome);
        if (mHadConfig)
            qputenv("XDG_CONFIG_HOME", mConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    TempTree tree;

private:
    QByteArray mHome;
    QByteArray mConfig;
    bool mHadConfig;
};

struct DesktopCase
{
    const char* name;
    QStringList folders; // made below the home folder
    const char* expected;  // below the home folder
};

void PrintTo(const DesktopCase& row, std::ostream* out)
{
    *out << row.name;
}

class DesktopFolderTest : public ::testing::TestWithParam<DesktopCase>
{
};

TEST_P(DesktopFolderTest, IsAFolderThatExists)
{
    OwnHome home;
    for (const QString& folder : GetParam().folders)
        home.tree.mkdir(folder);
    EXPECT_EQ(DesktopFolder(), home.tree.path() + QLatin1Char('/') +
                                   QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Homes, DesktopFolderTest,
    ::testing::Values(
        DesktopCase{"Desktop", {QStringLiteral("Desktop"), QStringLiteral("Pictures")}, "Desktop/"},
        DesktopCase{"PicturesWithoutADesktop", {QStringLiteral("Pictures")}, "Pictures/"},
        DesktopCase{"HomeWithNeither", {}, ""}),
    CaseName());

TEST(CopyFileReplacing, ReplacesTheDestinationOrLeavesItAsItWas)
{
    TempTree tree;
    const QString source = tree.write(QStringLiteral("work.webp"), "reduced");
    const QString destination = tree.write(QStringLiteral("out/a.webp"), "original");

    CopyFileReplacing(source, destination);
    EXPECT_EQ(contents(destination), QByteArray("reduced"));
    EXPECT_EQ(contents(source), QByteArray("reduced"));

    tree.write(QStringLiteral("out/a.webp"), "original");
    EXPECT_THROW(CopyFileReplacing(tree.file(QStringLiteral("gone.webp")), destination), Failure);
    EXPECT_EQ(contents(destination), QByteArray("original"));

    ASSERT_TRUE(QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    EXPECT_THROW(CopyFileReplacing(source, destination), Failure);
    EXPECT_EQ(contents(destination), QByteArray("original"));

    EXPECT_THROW(CopyFileReplacing(source, tree.file(QStringLiteral("no/such/folder/a.webp"))),
                 Failure);
    EXPECT_THROW(CopyFileReplacing(source, tree.file(QStringLiteral("out"))), Failure);
}
} // namespace
