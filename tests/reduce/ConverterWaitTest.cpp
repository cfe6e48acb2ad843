#include "reduce/ConverterRunner.h"

#include <QStringList>

#include <gtest/gtest.h>

// The wait through run() itself: a child that takes longer than five seconds makes the display
// count the polls from 0, one by one, and the caption comes back when the child ends.
namespace {
struct RecordingDisplay : ProgressSink
{
    QString text() const override { return texts.isEmpty() ? QString() : texts.last(); }
    void setText(const QString& text) override { texts.append(text); }
    int value() const override { return values.isEmpty() ? 0 : values.last(); }
    void setValue(int value) override { values.append(value); }
    QStringList texts;
    QList<int> values;
};

TEST(ConverterWait, AfterFiveSecondsTheDisplayCountsEachPoll)
{
    RecordingDisplay display;
    const QString caption = QStringLiteral("Processing: a.webp");
    ChildCommand child;
    child.commandLine = QStringLiteral("sh -c \"sleep 6.2\"");
    child.program = QStringLiteral("/bin/sh");
    child.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 6.2")};
    EXPECT_EQ(ConverterRunner().run(child, 0, &display, caption, 50, 2), 0);

    ASSERT_GE(display.texts.size(), 2);
    EXPECT_EQ(display.texts.last(), caption);
    const QStringList counted = display.texts.mid(0, display.texts.size() - 1);
    // A poll every 100 ms: about twelve counted polls between 5 and 6.2 seconds.
    EXPECT_GE(counted.size(), 9);
    EXPECT_LE(counted.size(), 14);
    for (qsizetype i = 0; i < counted.size(); ++i)
        EXPECT_EQ(counted[i], caption + QStringLiteral(", Please wait.. %1").arg(i));
    // The value moves only at the start of the count and then every 150 polls.
    EXPECT_EQ(display.values, QList<int>{50});
}
} // namespace
