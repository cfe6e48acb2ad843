#include "core/ErrorTrap.h"
#include "core/Vendor.h"
#include "filelist/Samples.h"
#include "reduce/ReduceRun.h"
#include "support/AppFixture.h"
#include "support/Translation.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/ListView.h"
#include "windows/ProgressBar.h"
#include "windows/QtPlatform.h"
#include "windows/ShownTexts.h"
#include "windows/WindowLook.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>

namespace {
QPalette DarkPalette()
{
    QPalette dark;
    const QColor text(0xe0, 0xe0, 0xe0);
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    return dark;
}

// The most frequent colour of an area: the background a caption is drawn on.
QColor Background(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    return QColor::fromRgb(most);
}

QColor Average(const QImage& image, const QRect& area)
{
    double r = 0, g = 0, b = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
        }
    const double n = double(area.width()) * area.height();
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

// The contrast of a caption: its background against the pixel that stands out most from it,
// which is a pixel of the text in its full colour.
double CaptionContrast(const QImage& image, const QRect& area)
{
    const QColor background = Background(image, area);
    double most = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            most = std::max(most, ContrastRatio(QColor::fromRgb(image.pixel(x, y)), background));
    return most;
}

struct Caption
{
    QString name;
    QWidget* widget;
    QRect area; // in the widget's coordinates
};

// Where each control of a window draws its caption.
QList<Caption> Captions(QWidget& window)
{
    QList<Caption> captions;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (qobject_cast<QPushButton*>(w)) {
            captions.append({name, w, w->rect().adjusted(4, 4, -4, -4)});
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.lineWidth = 1;
            option.textAlignment = box->alignment();
            option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            captions.append({name, w,
                             box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                          QStyle::SC_GroupBoxLabel, box)});
        } else if (auto* option = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton style;
            style.initFrom(option);
            style.text = option->text();
            captions.append(
                {name, w,
                 option->style()->subElementRect(QStyle::SE_RadioButtonContents, &style, option)});
        } else if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w)) {
            captions.append({name, w, w->rect().adjusted(2, 2, -2, -2)});
        } else if (qobject_cast<QProgressBar*>(w)) {
            captions.append({name, w, w->rect().adjusted(3, 3, -3, -3)});
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            captions.append(
                {name + QStringLiteral(" header"), w, header->rect().adjusted(3, 2, -3, -2)});
        }
    }
    return captions;
}

enum class Look
{
    Light,
    Dark,
    DarkAfterStart
};

struct LookCase
{
    const char* name;
    Look look;
};

void PrintTo(const LookCase& row, std::ostream* out)
{
    *out << row.name;
}

class LookTest : public AppFixture, public ::testing::WithParamInterface<LookCase>
{
protected:
    ~LookTest() override { QApplication::setPalette(mSaved); }

    // Both windows shown under the row's palette.
    std::pair<Form1*, Form2*> windows()
    {
        const QPalette light = QApplication::style()->standardPalette();
        QApplication::setPalette(GetParam().look == Look::Dark ? DarkPalette() : light);
        Form1& main = form1();
        main.resultsWindow();
        Form2* results = form2();
        results->showModeless();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(results));
        if (GetParam().look == Look::DarkAfterStart)
            QApplication::setPalette(DarkPalette());
        return {&main, results};
    }

    QPalette mSaved = QApplication::palette();
};

TEST_P(LookTest, EveryCaptionIsReadableAndBothWindowsLookAlike)
{
    const auto [main, results] = windows();
    // The number boxes are read while they count: unchecked, they are faded on purpose.
    main->Check2->setChecked(true);
    main->Check3->setChecked(true);
    QColor buttonFaces[2];
    int index = 0;
    for (QWidget* window : {static_cast<QWidget*>(main), static_cast<QWidget*>(results)}) {
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QList<Caption> captions = Captions(*window);
        EXPECT_GE(captions.size(), 8);
        for (const Caption& caption : captions) {
            const QRect area(caption.widget->mapTo(window, caption.area.topLeft()),
                             caption.area.size());
            const double contrast = CaptionContrast(image, area & image.rect());
            EXPECT_GE(contrast, 4.5)
                << qPrintable(window->objectName() + QLatin1Char('.') + caption.name)
                << " has a contrast of " << contrast;
        }
        const QWidget* button = window->findChild<QPushButton*>(
            window == main ? QStringLiteral("PushButton2") : QStringLiteral("PushButton6"));
        // A strip at the left, inside the border, where no caption is drawn.
        buttonFaces[index++] = Average(
            image, QRect(button->mapTo(window, QPoint(3, 3)), QSize(6, button->height() - 6)));
    }
    // The two windows' buttons share one face: the white look under a light palette, a dark
    // one under a dark palette.
    EXPECT_LE(ContrastRatio(buttonFaces[0], buttonFaces[1]), 1.05)
        << qPrintable(buttonFaces[0].name() + QLatin1Char(' ') + buttonFaces[1].name());
    if (GetParam().look == Look::Light)
        EXPECT_GE(buttonFaces[0].lightness(), 225) << qPrintable(buttonFaces[0].name());
    else
        EXPECT_LE(buttonFaces[0].lightness(), 90) << qPrintable(buttonFaces[0].name());
}

// Inside a frame the controls stand on the frame's own ground: no patch of another colour
// behind a label, a check box, an option button or the slider, whatever the frame's ground is
// (the styles tint it).
void ExpectEvenFrames(QWidget& window)
{
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int frames = 0;
    for (QGroupBox* frame : window.findChildren<QGroupBox*>()) {
        ++frames;
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect inside =
            frame->style()
                ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, frame)
                .adjusted(2, 2, -2, -2);
        const QColor ground =
            Background(image, QRect(frame->mapTo(&window, inside.topLeft()), inside.size()));
        for (QWidget* control : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A text field, a number box's too, and a push button have faces of their own.
            if (qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractSpinBox*>(control) ||
                qobject_cast<QPushButton*>(control))
                continue;
            const QRect area = control->geometry() & inside;
            const QColor behind =
                Background(image, QRect(frame->mapTo(&window, area.topLeft()), area.size()));
            EXPECT_EQ(behind.name(), ground.name())
                << qPrintable(window.objectName() + QLatin1Char('.') + frame->objectName() +
                              QLatin1Char('.') + control->objectName());
        }
    }
    EXPECT_GE(frames, 1);
}

TEST_P(LookTest, ControlsInAFrameStandOnItsGround)
{
    for (const bool skinned : {true, false}) {
        if (!skinned) {
            restart();
            programFolder = files.path();
        }
        SCOPED_TRACE(skinned ? "with the skin" : "without the skin");
        const auto [main, results] = windows();
        ExpectEvenFrames(*main);
        ExpectEvenFrames(*results);
    }
}

// Right of its last column a list's header goes on to the list's right edge, drawn as a
// column of its own: the header's face there is that of the last column.
TEST_P(LookTest, ListHeadersReachTheListsRightEdge)
{
    const auto [main, results] = windows();
    for (ListView* list : {main->ListView1, results->ListView1}) {
        QHeaderView* header = list->header();
        const int last = header->logicalIndex(header->count() - 1);
        const int end = header->sectionViewportPosition(last) + header->sectionSize(last);
        ASSERT_LT(end + 8, header->width()) << "no room right of the last column";
        const QImage image = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Inside the last column, right of its caption, and near the header's right end.
        for (int y = 0; y < image.height(); ++y) {
            const QColor column = QColor::fromRgb(image.pixel(end - 4, y));
            const QColor edge = QColor::fromRgb(image.pixel(image.width() - 3, y));
            EXPECT_LE(ContrastRatio(column, edge), 1.05)
                << qPrintable(list->window()->objectName()) << " header, row " << y << ": "
                << qPrintable(column.name()) << " in the last column, " << qPrintable(edge.name())
                << " at the edge";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, LookTest,
                         ::testing::Values(LookCase{"Light", Look::Light},
                                           LookCase{"Dark", Look::Dark},
                                           LookCase{"DarkAfterStart", Look::DarkAfterStart}),
                         CaseName());

// How far an indicator stands out from the background it is drawn on: the contrast that the
// most contrasting of its pixels reach, as many of them as half a line round its edge holds.
// A faint outline or fill stays below 3:1 however bright one pixel of it is.
double IndicatorContrast(const QImage& image, const QRect& area, const QColor& background)
{
    QList<double> contrasts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            contrasts.append(ContrastRatio(QColor::fromRgb(image.pixel(x, y)), background));
    const qsizetype enough = std::min<qsizetype>(contrasts.size(), area.width() + area.height());
    std::nth_element(contrasts.begin(), contrasts.begin() + (enough - 1), contrasts.end(),
                     std::greater<>());
    return contrasts[enough - 1];
}

// The indicators are told from the pixels under the two dark palettes.
using DarkLookTest = LookTest;

TEST_P(DarkLookTest, EveryIndicatorStandsOutFromItsBackground)
{
    const auto [main, results] = windows();
    int indicators = 0;
    // As the windows start, then with every check box turned over and every option button that
    // was off turned on: each indicator is seen checked and unchecked.
    for (int pass = 0; pass < 2; ++pass) {
        for (QWidget* window : {static_cast<QWidget*>(main), static_cast<QWidget*>(results)}) {
            const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
                const bool check = qobject_cast<QCheckBox*>(button);
                if (!check && !qobject_cast<QRadioButton*>(button))
                    continue;
                QStyleOptionButton option;
                option.initFrom(button);
                option.text = button->text();
                const QRect indicator = button->style()->subElementRect(
                    check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option,
                    button);
                const QColor background =
                    Background(image, QRect(button->mapTo(window, QPoint(0, 0)), button->size()));
                const double contrast = IndicatorContrast(
                    image, QRect(button->mapTo(window, indicator.topLeft()), indicator.size()),
                    background);
                EXPECT_GE(contrast, 3.0)
                    << qPrintable(window->objectName() + QLatin1Char('.') + button->objectName())
                    << (button->isChecked() ? " checked" : " unchecked") << " has a contrast of "
                    << contrast << " against " << qPrintable(background.name());
                ++indicators;
            }
        }
        if (pass == 0) {
            for (QWidget* window : {static_cast<QWidget*>(main), static_cast<QWidget*>(results)}) {
                for (QCheckBox* box : window->findChildren<QCheckBox*>())
                    box->setChecked(!box->isChecked());
                const QList<QRadioButton*> options = window->findChildren<QRadioButton*>();
                for (QRadioButton* option : options)
                    if (!option->isChecked())
                        option->setChecked(true);
            }
        }
    }
    EXPECT_EQ(indicators, 14);
}

// The results list shows no selection: the row that Return or a double-click opens is marked
// by the list alone.
TEST_P(DarkLookTest, CurrentResultRowStandsOut)
{
    const auto [main, results] = windows();
    for (int i = 0; i < 3; ++i) {
        const int row = results->addRow(files.file(QStringLiteral("picture %1.webp").arg(i)));
        results->setSubItem(row, 1, QStringLiteral("10 KB"));
        results->setSubItem(row, 2, QStringLiteral("4 KB"));
    }
    results->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(results));
    ListView* list = results->ListView1;
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    const QModelIndex current = list->currentIndex();
    ASSERT_TRUE(current.isValid());
    ASSERT_TRUE(list->hasFocus());

    const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background = Background(image, image.rect());
    const QRect row =
        list->visualRect(current.siblingAtColumn(0))
            .united(list->visualRect(current.siblingAtColumn(list->header()->count() - 1)));
    // The row's top and bottom edges, where its text never reaches, carry its mark.
    QHash<QRgb, int> counts;
    for (const int y : {row.top(), row.bottom()})
        for (int x = row.left(); x <= row.right(); ++x)
            ++counts[image.pixel(x, y)];
    const QRgb edge = std::max_element(counts.cbegin(), counts.cend()).key();
    const double contrast = ContrastRatio(QColor::fromRgb(edge), background);
    EXPECT_GE(contrast, 3.0) << "the current row's edge " << qPrintable(QColor(edge).name())
                             << " has a contrast of " << contrast << " against "
                             << qPrintable(background.name());
}

INSTANTIATE_TEST_SUITE_P(Palettes, DarkLookTest,
                         ::testing::Values(LookCase{"Dark", Look::Dark},
                                           LookCase{"DarkAfterStart", Look::DarkAfterStart}),
                         CaseName());

using AccessTest = AppFixture;

TEST_F(AccessTest, EveryControlHasAnAccessibleName)
{
    Form1& main = form1();
    main.resultsWindow();
    Form2& results = *form2();
    results.showModeless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&results));
    for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&results)}) {
        int controls = 0;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            const bool control = w->focusPolicy() != Qt::NoFocus || qobject_cast<QProgressBar*>(w);
            if (!control || !w->isVisibleTo(window))
                continue;
            ++controls;
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(access, nullptr) << qPrintable(w->objectName());
            EXPECT_FALSE(access->text(QAccessible::Name).trimmed().isEmpty())
                << qPrintable(window->objectName() + QLatin1Char('.') + w->objectName())
                << " has no accessible name";
        }
        EXPECT_GE(controls, window == &main ? 9 : 7);
    }
    // Captions made of signs get words.
    EXPECT_EQ(results.PushButton7->accessibleName(), QStringLiteral("Choose output folder"));
    EXPECT_EQ(results.PushButton8->accessibleName(), QStringLiteral("Back"));
}

using HelpBoxTest = AppFixture;

// The help that the Help button asks for, shown in the real platform's box, which wraps it: the
// web address at its end is drawn whole on its last line, as wide as the address.
TEST_F(HelpBoxTest, WrappedHelpKeepsItsWebAddressOnOneLine)
{
    click(form1().PushButton5);
    ASSERT_EQ(platform.messages.size(), 1);
    const ScriptedPlatform::Message help = platform.messages[0];
    ASSERT_TRUE(help.text.endsWith(Vendor::ContactPage));

    QImage drawn;
    QFontMetrics metrics(QApplication::font());
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        answer.stop();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            drawn = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
            metrics = label->fontMetrics();
        }
        box->accept();
    });
    answer.start();
    QtPlatform real;
    real.messageBox(help.text, help.buttons, help.icon, help.title);
    ASSERT_FALSE(drawn.isNull());

    // The lines of text, as bands of rows with ink in them, and the ink's extent in each.
    const int ground = qGray(Background(drawn, drawn.rect()).rgb());
    struct Line
    {
        int left = INT_MAX;
        int right = -1;
    };
    QList<Line> lines;
    bool inLine = false;
    for (int y = 0; y < drawn.height(); ++y) {
        Line row;
        for (int x = 0; x < drawn.width(); ++x)
            if (std::abs(qGray(drawn.pixel(x, y)) - ground) > 96) {
                row.left = std::min(row.left, x);
                row.right = std::max(row.right, x);
            }
        if (row.right < 0) {
            inLine = false;
            continue;
        }
        if (!inLine)
            lines.append(row);
        inLine = true;
        lines.last().left = std::min(lines.last().left, row.left);
        lines.last().right = std::max(lines.last().right, row.right);
    }
    ASSERT_GE(lines.size(), 2) << "the box did not wrap the help";
    EXPECT_GE(lines.last().right - lines.last().left + 1,
              metrics.horizontalAdvance(Vendor::ContactPage) - 4);
}

// The height of a caption's first letter, from its left stem, read from the pixels: for "P" and
// "L" the height of a capital.
int FirstLetterHeight(const QImage& image, const QRect& area)
{
    const int ground = qGray(Background(image, area).rgb());
    const auto ink = [&](int x, int y) { return std::abs(qGray(image.pixel(x, y)) - ground) > 96; };
    for (int x = area.left(); x < area.right(); ++x) {
        int top = -1;
        int bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (ink(x, y) || ink(x + 1, y)) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        if (top >= 0)
            return bottom - top + 1;
    }
    return 0;
}

class DesktopFontTest : public AppFixture
{
protected:
    // A desktop whose font is larger than the windows' own captions, as many are.
    DesktopFontTest()
    {
        QFont larger = mSaved;
        larger.setPointSizeF(14);
        QApplication::setFont(larger);
    }
    ~DesktopFontTest() override { QApplication::setFont(mSaved); }

    QFont mSaved = QApplication::font();
};

// The progress bar's text is written as large as the window's captions, not in the desktop's
// larger font: its "P" stands as tall as the "L" of "Low".
TEST_F(DesktopFontTest, ProgressBarWritesInTheWindowsFont)
{
    Form1& main = form1();
    const QImage image = main.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect bar = main.ProgressBar1->geometry().adjusted(3, 3, -3, -3);
    const QRect low(main.Label1[0]->mapTo(&main, QPoint(0, 0)), main.Label1[0]->size());
    const int capital = FirstLetterHeight(image, low);
    EXPECT_GE(capital, 8);
    EXPECT_EQ(FirstLetterHeight(image, bar), capital);
}

using KeyboardTest = AppFixture;

TEST_F(KeyboardTest, ReturnAndEnterClickTheFocusedButton)
{
    Form1& main = form1();
    main.PushButton5->setFocus();
    QTest::keyClick(main.PushButton5, Qt::Key_Return);
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_TRUE(platform.messages[0].text.startsWith(HelpText));

    main.resultsWindow();
    Form2& results = *form2();
    results.showModeless();
    main.hide();
    QTest::keyClick(results.PushButton8, Qt::Key_Enter);
    EXPECT_TRUE(results.isHidden());
    EXPECT_TRUE(main.isVisible());
}

TEST_F(KeyboardTest, SliderShowsItsValueAsATipWhileItMoves)
{
    Form1& main = form1();
    main.activateWindow();
    main.Slider1->setFocus();
    QTest::keyClick(main.Slider1, Qt::Key_Right);
    EXPECT_EQ(main.Slider1->value(), 51);
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("51"));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("51"));

    main.Slider1->setSliderDown(true);
    main.Slider1->setSliderPosition(73);
    main.Slider1->setSliderDown(false);
    EXPECT_EQ(main.Slider1->toolTip(), QStringLiteral("73"));
}

TEST(ShownTexts, EveryTextHandedToTheWindowsIsMarkedForTranslation)
{
    const QStringList marked = MarkedShownTexts();
    for (const QString& text :
         {ListViewToolTip, AddFilesTitle, AddFilesFilter, AllPicturesFilter, SelectFolderPrompt,
          HelpText, TooManyFiles, FolderDoesNotExist, SaveDone, SelectFolderTitle, FailToReduce,
          NoFilesAdded, ProgressBarIdleText, ErrorReportTitle, SampleQuestion, StopQuestion,
          StoppedBeforeReduced, PressEscapeToStop})
        EXPECT_TRUE(marked.contains(text)) << qPrintable(text);
}
} // namespace

namespace {
using TranslationTest = AppFixture;

// The windows' own texts and the texts handed up from the engine are shown translated when a
// translation is installed; the tests see English everywhere else.
// Records the text of every progress bar label that a widget's style draws.
class DrawnLabels : public QProxyStyle
{
public:
    explicit DrawnLabels(QWidget* widget)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), mWidget(widget)
    {
        widget->setStyle(this);
    }
    ~DrawnLabels() override { mWidget->setStyle(nullptr); }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
            bar && element == CE_ProgressBarLabel)
            texts.append(bar->text);
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable QStringList texts;

private:
    QWidget* mWidget;
};

TEST_F(TranslationTest, InstalledTranslationReachesWindowsAndShownTexts)
{
    if (!HasLrelease())
        GTEST_SKIP() << "lrelease (qt6-l10n-tools) is not installed";
    const QString qm = files.file(QStringLiteral("velmora_de.qm"));
    ASSERT_TRUE(CompileTranslation(
        qm, TsFile("de", TsMessage("Form1", "Start Reducing", "Verkleinern") +
                             TsMessage("Form2", "&lt; Back",
                                       "&lt; Zur\xc3\xbc"
                                       "ck") +
                             TsMessage("Shown", "Fail to reduce", "Nicht verkleinert") +
                             TsMessage("Shown", "Preview", "Datei") +
                             TsMessage("Shown", "Processing: ", "Bearbeite: "))));
    QTranslator translator;
    ASSERT_TRUE(translator.load(qm));
    QCoreApplication::installTranslator(&translator);
    Form1& main = form1();
    main.resultsWindow();
    Form2& results = *form2();
    results.addRow(QStringLiteral("/a/b.webp"));
    results.setSubItem(0, 2, FailToReduce);
    main.progressDisplay().setText(QStringLiteral("Processing: b.webp"));
    // A bar of its own, without the skin's rules, whose style draws its label itself.
    ProgressBar bar;
    DrawnLabels drawn(&bar);
    bar.display().setText(QStringLiteral("Processing: b.webp"));
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(main.PushButton2->text(), QStringLiteral("Verkleinern"));
    EXPECT_EQ(results.PushButton8->text(), QString::fromUtf8("< Zur\xc3\xbc"
                                                             "ck"));
    EXPECT_EQ(results.rows().text(0, 2), QStringLiteral("Nicht verkleinert"));
    // The bar draws what it was given a moment later: the text that the style is asked to draw.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            bar.grab();
            return drawn.texts.contains(QStringLiteral("Bearbeite: b.webp"));
        },
        2000))
        << drawn.texts.join(QLatin1Char('|'));
    EXPECT_FALSE(drawn.texts.contains(QStringLiteral("Processing: b.webp")));
    EXPECT_EQ(main.ProgressBar1->text(), QStringLiteral("Bearbeite: b.webp"));
    // The engine's own record stays in English.
    EXPECT_EQ(main.progressDisplay().text(), QStringLiteral("Processing: b.webp"));
}
} // namespace
