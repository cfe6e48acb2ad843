#include "reduce/ReduceRun.h"

#include "filelist/InputList.h"
#include "support/FakeReduceHost.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QDir>

#include <gtest/gtest.h>

// A row that names a file relative to the working folder, beginning with a character that the
// converter would take for an option or a list file, still reaches the converter as that file.
namespace {
struct RelativeSource
{
    const char* name;
    const char* file;
};

void PrintTo(const RelativeSource& row, std::ostream* out)
{
    *out << row.name;
}

class RelativeSourceTest : public ::testing::TestWithParam<RelativeSource>
{
protected:
    RelativeSourceTest() : mBefore(QDir::currentPath()) {}
    ~RelativeSourceTest() override { QDir::setCurrent(mBefore); }

private:
    QString mBefore;
};

TEST_P(RelativeSourceTest, IsReadAsAFile)
{
    TempTree sources;
    TempTree temp;
    const QString file = QString::fromUtf8(GetParam().file);
    sources.webp(file);
    ASSERT_TRUE(QDir::setCurrent(sources.path()));
    ScriptedPlatform platform;
    platform.env[QStringLiteral("TEMP")] = temp.path();
    InputList list;
    list.add(file);
    FakeReduceHost host;
    ConverterRunner runner;
    ReduceRun(platform, host, list, runner, QStringLiteral("Velmora")).PushButton2_Click();

    ASSERT_EQ(host.results.rows.size(), 1);
    EXPECT_NE(host.results.rows[0].after, QStringLiteral("Fail to reduce"));
    ASSERT_EQ(host.results.colFiles.size(), 1);
    EXPECT_EQ(ImageSize(host.results.colFiles[0]), QStringLiteral("48x32"));
    EXPECT_TRUE(platform.messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, RelativeSourceTest,
                         ::testing::Values(RelativeSource{"LeadingDash", "-quality.webp"},
                                           RelativeSource{"LeadingAt", "@list.webp"}),
                         CaseName());
} // namespace
