/*
 * Checks the fixed layout of the main window and the results window against tables of expected
 * values read back from the live widgets. Each Control row runs as its own parameterised case. In
 * each case checkControl finds the widget by object name and compares its parent, geometry and the
 * caption that caption() reads. It then checks font, background and label alignment only where the
 * row asks. tabChain presses Tab from a starting control until focus comes back to it, and
 * FirstLetterFoot scans a grabbed image of a frame so two labels' baselines can be compared.
 */
#include "windows/Form1.h"

#include "windows/ListView.h"
#include "windows/ProgressBar.h"
#include "windows/Form2.h"
#include "support/AppFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

// The fixed layout of both windows, read from the live widgets: where each control sits, what
// it says, its font, alignment and background, the columns of the lists and the Tab chain.
namespace {
// Unchecked skips the background check, White expects plain white, and DialogFace expects the
// application palette's Button colour as it is at run time.
enum class Back { Unchecked, White, DialogFace };

// One expected control; a zero size, Back::Unchecked or an empty alignment each switches the
// matching check off, so a row claims only what matters for that control.
struct Control
{
    const char* name;
    const char* container; // the object name of the parent widget
    QRect geometry;        // pixels, within the container
    const char* caption;   // a list gives its column headers, separated by "|"
    double points;         // Arial bold at this size; 0 when the control has no font of its own
    Back back;
    Qt::Alignment align;   // horizontal alignment of a label; none when not checked
};

// gtest calls this to name a parameter in failure output, so a failing case shows the control's
// name instead of a byte dump of the struct.
void PrintTo(const Control& row, std::ostream* out)
{
    *out << row.name;
}

// Tries each widget kind in turn and returns the text of the first match; a widget that matches
// none gives an empty string, which is what the rows expect for Slider1 and Text1.
QString caption(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* frame = qobject_cast<QGroupBox*>(widget))
        return frame->title();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    // A spin box's text() includes its prefix and suffix, so "500 KB" checks the value and its
    // unit together.
    if (auto* number = qobject_cast<QSpinBox*>(widget))
        return number->text();
    if (auto* bar = dynamic_cast<ProgressBar*>(widget))
        return bar->text();
    // A list's caption is its header labels joined by "|", e.g. "Preview|Size Before|Size After"
    // for three columns; a single column gives its label with no separator.
    if (auto* list = qobject_cast<ListView*>(widget)) {
        QStringList headers;
        // Sections are counted on the header but labels are read from the model, so both must
        // report the same columns for the caption to be whole.
        for (int i = 0; i < list->header()->count(); ++i)
            headers.append(list->model()->headerData(i, Qt::Horizontal).toString());
        return headers.join(QLatin1Char('|'));
    }
    return {};
}

// An ASSERT here returns only from this helper, so a missing widget or parent ends this row's
// checks while the calling test still records the failure.
void checkControl(QWidget& window, const Control& row)
{
    // findChild searches all descendants, so a control inside a frame is found from the window;
    // the next checks then confirm which widget is its direct parent.
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(widget, nullptr);
    ASSERT_NE(widget->parentWidget(), nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(row.container));
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(caption(widget), QString::fromUtf8(row.caption));
    // Sizes such as 11.25 are fractional, hence the double comparison; a row with 0 makes no claim
    // about the font.
    if (row.points > 0) {
        EXPECT_EQ(widget->font().family(), QStringLiteral("Arial"));
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), row.points);
        EXPECT_TRUE(widget->font().bold());
    }
    if (row.back != Back::Unchecked) {
        // DialogFace is compared with the application palette's Button colour, so the test follows
        // whichever style is active instead of a fixed value.
        const QColor expected = row.back == Back::White
                                    ? QColor(Qt::white)
                                    : QApplication::palette().color(QPalette::Button);
        // A control inside a frame takes the colour but shows the frame's ground, which the
        // style may tint, instead of filling its own rectangle.
        EXPECT_EQ(widget->autoFillBackground(),
                  qobject_cast<QGroupBox*>(widget->parentWidget()) == nullptr);
        EXPECT_EQ(widget->palette().color(QPalette::Window), expected);
    }
    // An empty alignment converts to false and skips this block; masking with AlignHorizontal_Mask
    // drops the vertical bits, so AlignRight|AlignVCenter still matches AlignRight.
    if (row.align) {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, row.align);
    }
}

// The names of the controls that Tab visits from the first one, once round the window.
QStringList tabChain(QWidget& window, QWidget* first)
{
    // Focus changes and key clicks only take effect in an active window; without the wait the Tab
    // keys could reach no window at all.
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    first->setFocus(Qt::TabFocusReason);
    // A number box hands the focus to its text field: the box is named.
    const auto focused = [] {
        QWidget* widget = QApplication::focusWidget();
        QWidget* owner = widget->parentWidget();
        // When the focused widget is its parent's focus proxy, the parent (the spin box) is
        // reported; otherwise the focused widget itself.
        return owner && owner->focusProxy() == widget ? owner : widget;
    };
    QStringList names{focused()->objectName()};
    // At most twenty Tab presses, so a chain that never returns to the first control ends with a
    // long list that fails the comparison instead of looping forever.
    for (int i = 0; i < 20; ++i) {
        // Tab goes to whatever holds focus now, which for a spin box is its inner text field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        names.append(focused()->objectName());
        // The first control is appended again before stopping, so a full round names it at both
        // ends of the list.
        if (focused() == first)
            break;
    }
    return names;
}

class LayoutTest : public AppFixture
{
protected:
    // Without the skin file the main window keeps its white look.
    LayoutTest() { programFolder = files.path(); }
};

// Each Control row runs as a separate case with a fresh fixture and window.
class Form1LayoutTest : public LayoutTest, public ::testing::WithParamInterface<Control>
{
};

TEST_P(Form1LayoutTest, ControlKeepsItsPlaceCaptionAndFont)
{
    Form1& window = form1();
    // The window size is checked in every case, so a resized window fails every control's case,
    // not one alone.
    EXPECT_EQ(window.size(), QSize(536, 561));
    checkControl(window, GetParam());
}

// The empty alignment used by rows that make no alignment claim.
constexpr Qt::Alignment None{};

// Geometry is relative to the container: Slider1 at (42, 15) is inside Frame1, which itself sits
// at (8, 306) in Form1.
INSTANTIATE_TEST_SUITE_P(
    Controls, Form1LayoutTest,
    ::testing::Values(
        Control{"ListView1", "Form1", {8, 42, 520, 169}, " WebP File(s)", 9, Back::Unchecked, None},
        Control{"ProgressBar1", "Form1", {8, 526, 520, 27}, "Progress Bar", 0, Back::Unchecked, None},
        Control{"PushButton5", "Form1", {8, 8, 520, 27}, "Help", 11.25, Back::Unchecked, None},
        Control{"PushButton1", "Form1", {8, 217, 256, 27}, "Add WebP File(s)", 11.25,
                Back::Unchecked, None},
        Control{"PushButton3", "Form1", {272, 217, 256, 27}, "Add All WebP File(s) In Folder",
                11.25, Back::Unchecked, None},
        Control{"PushButton7", "Form1", {8, 251, 256, 27}, "Clear List", 11.25, Back::Unchecked,
                None},
        Control{"PushButton8", "Form1", {272, 251, 256, 27}, "Load Sample/Example Files", 11.25,
                Back::Unchecked, None},
        Control{"PushButton2", "Form1", {8, 491, 520, 27}, "Start Reducing", 11.25,
                Back::Unchecked, None},
        Control{"Check5", "Form1", {8, 282, 520, 22}, "Also JPEG, PNG and GIF pictures", 9,
                Back::White, None},
        Control{"Frame1", "Form1", {8, 306, 520, 75}, "Quality", 9, Back::White, None},
        Control{"Slider1", "Frame1", {42, 15, 435, 33}, "", 0, Back::Unchecked, None},
        Control{"Label1_1", "Frame1", {481, 21, 25, 15}, "High", 9, Back::White, Qt::AlignRight},
        Control{"Label1_0", "Frame1", {12, 21, 24, 15}, "Low", 9, Back::White, Qt::AlignLeft},
        Control{"Check1", "Frame1", {42, 50, 435, 19}, "Smallest file that looks the same", 9,
                Back::White, None},
        Control{"Frame2", "Form1", {8, 389, 520, 94}, "Fit", 9, Back::White, None},
        Control{"Check2", "Frame2", {42, 18, 150, 22}, "At most", 9, Back::White, None},
        Control{"Spin1", "Frame2", {200, 18, 120, 22}, "500 KB", 9, Back::Unchecked, None},
        Control{"Check3", "Frame2", {42, 42, 150, 22}, "Largest side", 9, Back::White, None},
        Control{"Spin2", "Frame2", {200, 42, 120, 22}, "1920 px", 9, Back::Unchecked, None},
        Control{"Check4", "Frame2", {42, 66, 435, 22}, "Remove camera data (EXIF, XMP)", 9,
                Back::White, None}),
    CaseName());

TEST_F(LayoutTest, MainWindowIsWhiteWithItsColumnAndTabChain)
{
    Form1& window = form1();
    EXPECT_TRUE(window.autoFillBackground());
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::white));
    // The single column takes 467 of the list's 520 pixels.
    EXPECT_EQ(window.ListView1->header()->sectionSize(0), 467);
    EXPECT_EQ(window.ListView1->toolTip(), ListViewToolTip);
    // A number box takes the focus only while its box is checked.
    EXPECT_EQ(tabChain(window, window.ListView1),
              (QStringList{QStringLiteral("ListView1"), QStringLiteral("PushButton5"),
                           QStringLiteral("PushButton1"), QStringLiteral("PushButton3"),
                           QStringLiteral("PushButton7"), QStringLiteral("PushButton8"),
                           QStringLiteral("Check5"), QStringLiteral("PushButton2"),
                           QStringLiteral("Slider1"),
                           QStringLiteral("Check1"), QStringLiteral("Check2"),
                           QStringLiteral("Check3"), QStringLiteral("Check4"),
                           QStringLiteral("ListView1")}));
    // Checking both boxes lets the spin boxes take focus, so the next chain visits each right
    // after its box: Check2, Spin1, Check3, Spin2.
    window.Check2->setChecked(true);
    window.Check3->setChecked(true);
    // Starting from Check1 also shows that the chain wraps from Check4 back to ListView1.
    EXPECT_EQ(tabChain(window, window.Check1),
              (QStringList{QStringLiteral("Check1"), QStringLiteral("Check2"),
                           QStringLiteral("Spin1"), QStringLiteral("Check3"),
                           QStringLiteral("Spin2"), QStringLiteral("Check4"),
                           QStringLiteral("ListView1"), QStringLiteral("PushButton5"),
                           QStringLiteral("PushButton1"), QStringLiteral("PushButton3"),
                           QStringLiteral("PushButton7"), QStringLiteral("PushButton8"),
                           QStringLiteral("Check5"), QStringLiteral("PushButton2"),
                           QStringLiteral("Slider1"),
                           QStringLiteral("Check1")}));
}

// The lowest row of a caption's first letter that is drawn, read from the pixels: for "Low"
// and "High" the foot of the L and of the H's left stem, which stand on the baseline.
int FirstLetterFoot(const QImage& image, const QRect& area)
{
    // Every pixel colour in the area is counted so that the most common one, taken as the
    // background, can be found.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    // max_element over QHash iterators compares the stored counts, so this picks the colour with
    // the highest count and keeps its grey level.
    const int ground = qGray(std::max_element(counts.cbegin(), counts.cend()).key());
    // A pixel counts as ink when its grey level differs from the background by more than 96 of
    // 255, which leaves faint anti-aliased edges out.
    const auto ink = [&](int x, int y) { return std::abs(qGray(image.pixel(x, y)) - ground) > 96; };
    // Columns run left to right and each is scanned bottom up, so the first hit is the lowest ink
    // in the leftmost inked column: the foot of the first letter's stem.
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.bottom(); y >= area.top(); --y)
            if (ink(x, y) || ink(x + 1, y))
                return y;
    // -1 when nothing in the area differs enough from the background.
    return -1;
}

TEST_F(LayoutTest, LowAndHighShareABaseline)
{
    Form1& window = form1();
    // The grab is in Frame1's own coordinates, the same ones the labels' geometry uses since both
    // labels are its children; RGB32 makes pixel() return plain colour values.
    const QImage image = window.Frame1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int low = FirstLetterFoot(image, window.Label1[0]->geometry());
    const int high = FirstLetterFoot(image, window.Label1[1]->geometry());
    // The foot must lie below the label's top edge, which also rules out -1.
    EXPECT_GT(low, window.Label1[0]->y());
    // Equal rows mean the left-aligned "Low" and the right-aligned "High" stand on one baseline.
    EXPECT_EQ(low, high);
}

class Form2LayoutTest : public LayoutTest, public ::testing::WithParamInterface<Control>
{
protected:
    // Asks the main window for the results window through its ReduceHost interface, then shows it
    // and waits until it is exposed, so geometry and focus are checked on a laid-out window.
    Form2& results()
    {
        static_cast<ReduceHost&>(form1()).resultsWindow();
        form2()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form2()));
        return *form2();
    }
};

TEST_P(Form2LayoutTest, ControlKeepsItsPlaceCaptionAndFont)
{
    Form2& window = results();
    // The results window is checked at 536 by 390 in every case, like the main window above.
    EXPECT_EQ(window.size(), QSize(536, 390));
    checkControl(window, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Controls, Form2LayoutTest,
    ::testing::Values(
        Control{"ListView1", "Form2", {8, 8, 520, 209}, "Preview|Size Before|Size After", 9,
                Back::Unchecked, None},
        Control{"Frame3", "Form2", {8, 220, 520, 69}, "Output Filename", 9, Back::DialogFace,
                None},
        Control{"Option3", "Frame3", {16, 20, 209, 17}, "Save x.webp as x-reduced.webp", 9,
                Back::DialogFace, None},
        Control{"Option4", "Frame3", {16, 43, 193, 17}, "Save x.webp as x.webp", 9,
                Back::DialogFace, None},
        Control{"Frame1", "Form2", {8, 293, 520, 54}, "Save File(s) To This Folder", 9,
                Back::DialogFace, None},
        Control{"Text1", "Frame1", {16, 20, 436, 23}, "", 9, Back::Unchecked, None},
        Control{"PushButton7", "Frame1", {464, 20, 40, 23}, "...", 11.25, Back::Unchecked, None},
        Control{"PushButton8", "Form2", {8, 355, 248, 27}, "< Back", 11.25, Back::Unchecked, None},
        Control{"PushButton6", "Form2", {264, 355, 264, 27}, "Save Results", 11.25,
                Back::Unchecked, None}),
    CaseName());

// A plain test on the parameterised fixture: it runs once and uses no parameter.
TEST_F(Form2LayoutTest, ResultsWindowHasTheDialogFaceItsColumnsAndTabChain)
{
    Form2& window = results();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(window.palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Button));
    // The three columns take 333 + 87 + 87 = 507 of the list's 520 pixels.
    EXPECT_EQ(window.ListView1->header()->sectionSize(0), 333);
    EXPECT_EQ(window.ListView1->header()->sectionSize(1), 87);
    EXPECT_EQ(window.ListView1->header()->sectionSize(2), 87);
    // A long path keeps its end, the file's name, in view.
    EXPECT_EQ(window.ListView1->textElideMode(), Qt::ElideMiddle);
    // Option3 is the default choice; only the checked radio button of a group is a Tab stop, which
    // is why Option4 never appears in the chain.
    EXPECT_TRUE(window.Option3->isChecked());
    // The chain ends at Option3, the checked button, before wrapping back to ListView1.
    EXPECT_EQ(tabChain(window, window.ListView1),
              (QStringList{QStringLiteral("ListView1"), QStringLiteral("Text1"),
                           QStringLiteral("PushButton7"), QStringLiteral("PushButton8"),
                           QStringLiteral("PushButton6"), QStringLiteral("Option3"),
                           QStringLiteral("ListView1")}));
}
} // namespace
