#include "support/AppFixture.h"
#include "windows/Form1.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>

// The main window's "Fit" frame: kept in the settings and handed to the run.
namespace {
class FitTest : public AppFixture
{
protected:
    // On its box, as a person clicks it.
    void tick(QCheckBox* box)
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    // Types a number over the box's own and confirms it with Return.
    static void typeNumber(QSpinBox* box, const QString& digits)
    {
        QLineEdit* field = box->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, digits);
        QTest::keyClick(field, Qt::Key_Return);
    }

    QString setting(const QString& key) { return settings().getSetting(key); }
};

TEST_F(FitTest, FrameIsStoredRestoredAndGivesTheRunItsFit)
{
    Form1& first = form1();
    for (QCheckBox* box : {first.Check2, first.Check3, first.Check4})
        EXPECT_FALSE(box->isChecked()) << qPrintable(box->objectName());
    EXPECT_FALSE(first.Spin1->isEnabled());
    EXPECT_FALSE(first.Spin2->isEnabled());
    EXPECT_EQ(first.Spin1->text(), QStringLiteral("500 KB"));
    EXPECT_EQ(first.Spin2->text(), QStringLiteral("1920 px"));
    EXPECT_FALSE(first.fit().any());

    tick(first.Check2);
    ASSERT_TRUE(first.Spin1->isEnabled());
    typeNumber(first.Spin1, QStringLiteral("100"));
    // A cap, as the same look, makes the slider the lowest quality allowed.
    EXPECT_EQ(first.Slider1->toolTip(), QStringLiteral("Lowest quality allowed: 50"));
    tick(first.Check3);
    ASSERT_TRUE(first.Spin2->isEnabled());
    typeNumber(first.Spin2, QStringLiteral("640"));
    tick(first.Check4);
    EXPECT_EQ(setting(FitAtMostKey), QStringLiteral("1"));
    EXPECT_EQ(setting(FitAtMostKBKey), QStringLiteral("100"));
    EXPECT_EQ(setting(FitLargestSideKey), QStringLiteral("1"));
    EXPECT_EQ(setting(FitLargestSidePixelsKey), QStringLiteral("640"));
    EXPECT_EQ(setting(RemoveCameraDataKey), QStringLiteral("1"));
    restart();

    Form1& main = form1();
    EXPECT_TRUE(main.Check2->isChecked());
    EXPECT_TRUE(main.Check3->isChecked());
    EXPECT_TRUE(main.Check4->isChecked());
    EXPECT_TRUE(main.Spin1->isEnabled());
    EXPECT_TRUE(main.Spin2->isEnabled());
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("Lowest quality allowed: 50"));
    const WorkerProtocol::Fit fit = main.fit();
    EXPECT_EQ(fit.maxBytes, 100 * 1024);
    EXPECT_EQ(fit.maxSide, 640);
    EXPECT_EQ(fit.stripCameraData, 1);

    // Unchecked, a box's number stays for the next time but no longer counts.
    tick(main.Check3);
    EXPECT_FALSE(main.Spin2->isEnabled());
    EXPECT_EQ(main.Spin2->value(), 640);
    EXPECT_EQ(main.fit().maxSide, 0);
    EXPECT_EQ(main.fit().maxBytes, 100 * 1024);
    EXPECT_EQ(setting(FitLargestSideKey), QStringLiteral("0"));
    tick(main.Check2);
    EXPECT_EQ(main.fit().maxBytes, 0);
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("50"));

    // A stored number that is none leaves the box's own; one out of range is brought within it.
    settings().saveSetting(FitAtMostKBKey, QStringLiteral("lots"));
    settings().saveSetting(FitLargestSidePixelsKey, QStringLiteral("99999"));
    restart();
    EXPECT_EQ(form1().Spin1->value(), DefaultAtMostKB);
    EXPECT_EQ(form1().Spin2->value(), WorkerProtocol::MostMaxSide);
}
} // namespace
