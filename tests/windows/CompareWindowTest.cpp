#include "windows/CompareWindow.h"

#include "support/AppFixture.h"
#include "webp/Similarity.h"
#include "windows/CompareView.h"
#include "windows/Form2.h"
#include "windows/ListView.h"
#include "windows/WindowLook.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QWheelEvent>
#include <QWindow>

namespace {
class CompareTest : public AppFixture
{
protected:
    // The results window, shown, with no rows yet.
    Form2& results()
    {
        Form2* window = form2();
        if (!window) {
            form1().resultsWindow();
            window = form2();
        }
        window->showModeless();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *window;
    }

    // A lossless picture of one colour, or of ImageMagick's plasma when no colour is given.
    QString picture(const QString& name, const QString& colour, int width, int height,
                    const QStringList& change = {})
    {
        QStringList arguments{QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("-size"),
                              QStringLiteral("%1x%2").arg(width).arg(height),
                              colour.isEmpty() ? QStringLiteral("plasma:fractal")
                                               : QStringLiteral("xc:") + colour};
        arguments << change << QStringLiteral("-define") << QStringLiteral("webp:lossless=true")
                  << files.file(name);
        EXPECT_TRUE(RunConvert(arguments)) << qPrintable(name);
        return files.file(name);
    }

    // A results row as a run leaves it.
    int addRow(Form2& window, const QString& original, const QString& reduced, int quality = 40)
    {
        const int row = window.addRow(original);
        window.setSubItem(row, 1, QStringLiteral("10 KB"));
        window.setSubItem(row, 2, QStringLiteral("4 KB"));
        window.appendColFile(reduced);
        window.setQuality(row, quality);
        return row;
    }

    int addFailedRow(Form2& window, const QString& original, const QString& detail)
    {
        const int row = window.addRow(original);
        window.setSubItem(row, 1, QStringLiteral("10 KB"));
        window.setSubItem(row, 2, FailToReduce);
        window.setFailureDetail(row, detail);
        window.appendColFile(files.file(QStringLiteral("never-written.webp")));
        window.setQuality(row, 40);
        return row;
    }

    // Waits until the window has drawn the pictures of its row.
    static void waitShown(CompareWindow& compare)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return compare.picturesDrawn(); }, 20000));
    }

    static void waitScore(CompareWindow& compare)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return compare.score().has_value(); }, 20000));
    }

    static QColor drawnAt(CompareView* view, QPoint point)
    {
        return view->grab().toImage().pixelColor(point);
    }

    static QPoint rowCentre(Form2& window, int row)
    {
        return window.ListView1->visualRect(window.listIndex(row)).center();
    }
};

TEST_F(CompareTest, OpensOnADoubleClickAndOnReturnAndEscapeClosesIt)
{
    Form2& window = results();
    const QString a = picture(QStringLiteral("a.webp"), QStringLiteral("blue"), 60, 40);
    const QString b = picture(QStringLiteral("b.webp"), QStringLiteral("red"), 60, 40);
    addRow(window, a, a);
    addRow(window, b, b);
    EXPECT_EQ(window.ListView1->toolTip(),
              QStringLiteral("Double-click a file to compare it with its original."));
    EXPECT_EQ(window.compareWindow(), nullptr);

    QTest::mouseDClick(window.ListView1->viewport(), Qt::LeftButton, {}, rowCentre(window, 1));
    CompareWindow* compare = window.compareWindow();
    ASSERT_NE(compare, nullptr);
    EXPECT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->row(), 1);
    waitShown(*compare);
    EXPECT_EQ(compare->fileName->text(), QStringLiteral("b.webp (2 of 2)"));
    EXPECT_EQ(compare->sizes->text(), QStringLiteral("Original: 10 KB    Reduced: 4 KB"));
    EXPECT_EQ(compare->quality->text(), QStringLiteral("Quality used: 40"));

    QTest::keyClick(compare, Qt::Key_Escape);
    EXPECT_FALSE(compare->isVisible());
    EXPECT_TRUE(compare->heldRows().isEmpty());

    window.ListView1->setFocus();
    window.ListView1->setCurrentIndex(window.listIndex(0));
    QTest::keyClick(window.ListView1, Qt::Key_Return);
    EXPECT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->row(), 0);
    waitShown(*compare);
    // The results window itself is as it was.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.rows().rowCount(), 2);
}

// The original is drawn left of the divider and the reduced picture right of it, at one zoom
// and one pan; in a dark palette the area around the picture is dark too.
TEST_F(CompareTest, DividerAndZoomActOnBothSides)
{
    QApplication::setPalette(QPalette(QColor(0x30, 0x30, 0x30)));
    Form2& window = results();
    const QString blue = picture(QStringLiteral("blue.webp"), QStringLiteral("blue"), 1200, 900);
    const QString lime = picture(QStringLiteral("lime.webp"), QStringLiteral("lime"), 1200, 900);
    addRow(window, blue, lime);
    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    CompareView* view = compare.view;
    EXPECT_TRUE(view->isFit());
    EXPECT_LT(view->scale(), 1.0);
    EXPECT_FALSE(compare.pauseButton->isVisible());
    const QRectF picture = view->pictureRect();
    EXPECT_TRUE(QRectF(view->rect()).contains(picture.adjusted(1, 1, -1, -1)));

    const int y = view->height() / 2;
    const int split = view->dividerX();
    EXPECT_EQ(drawnAt(view, {split - 30, y}), QColor(Qt::blue));
    EXPECT_EQ(drawnAt(view, {split + 30, y}), QColor(Qt::green));
    // Around a picture that does not fill the view: the palette's base colour.
    const QPoint outside = picture.left() > 2 ? QPoint(1, y) : QPoint(split - 30, 1);
    ASSERT_FALSE(picture.contains(outside));
    EXPECT_EQ(drawnAt(view, outside), view->palette().color(QPalette::Base));
    EXPECT_TRUE(IsDarkPalette(view->palette()) ||
                view->palette().color(QPalette::Base).lightness() < 128);

    // The mouse drags the divider to the left: the place it left now shows the reduced side.
    QTest::mousePress(view, Qt::LeftButton, {}, {split, y});
    QTest::mouseMove(view, {split - 120, y});
    QTest::mouseRelease(view, Qt::LeftButton, {}, {split - 120, y});
    EXPECT_NEAR(view->dividerX(), split - 120, 1);
    EXPECT_EQ(drawnAt(view, {split - 30, y}), QColor(Qt::green));
    EXPECT_EQ(drawnAt(view, {split - 150, y}), QColor(Qt::blue));
    // And the keys move it back.
    QTest::keyClick(&compare, Qt::Key_Right);
    EXPECT_GT(view->dividerX(), split - 120);

    // 100 %: pixel for pixel; Fit again with F.
    QTest::keyClick(&compare, Qt::Key_1);
    EXPECT_FALSE(view->isFit());
    EXPECT_EQ(view->scale(), 1.0);
    EXPECT_EQ(view->pictureRect().size(), QSizeF(1200, 900));
    QTest::keyClick(&compare, Qt::Key_F);
    EXPECT_TRUE(view->isFit());
    EXPECT_EQ(view->pictureRect(), picture);

    // The wheel zooms about the pointer: the picture point under it stays under it.
    const QPointF pointer(view->width() * 0.3, view->height() * 0.4);
    const QPointF before = view->pictureAt(pointer);
    const double scale = view->scale();
    QWheelEvent wheel(pointer, view->mapToGlobal(pointer), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_NEAR(view->scale(), scale * 1.25, 1e-9);
    EXPECT_FALSE(view->isFit());
    EXPECT_NEAR(view->pictureAt(pointer).x(), before.x(), 0.01);
    EXPECT_NEAR(view->pictureAt(pointer).y(), before.y(), 0.01);

    // Dragging away from the divider pans both sides alike.
    const QRectF zoomed = view->pictureRect();
    QTest::mousePress(view, Qt::LeftButton, {}, {40, 40});
    QTest::mouseMove(view, {70, 50});
    QTest::mouseRelease(view, Qt::LeftButton, {}, {70, 50});
    EXPECT_EQ(view->pictureRect().topLeft(), zoomed.topLeft() + QPointF(30, 10));
    EXPECT_EQ(drawnAt(view, {view->dividerX() - 20, y}), QColor(Qt::blue));
    EXPECT_EQ(drawnAt(view, {view->dividerX() + 20, y}), QColor(Qt::green));

    for (QWidget* control : compare.findChildren<QWidget*>()) {
        if (control->isVisible() && control->focusPolicy() != Qt::NoFocus) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << qPrintable(control->objectName());
        }
    }
    QApplication::setPalette(QPalette());
}

TEST_F(CompareTest, PageDownReachesTheNextRowAndStopsAtTheLast)
{
    Form2& window = results();
    for (const char* colour : {"red", "lime", "blue"}) {
        const QString path = picture(QString::fromLatin1(colour) + QStringLiteral(".webp"),
                                     QString::fromLatin1(colour), 50, 30);
        addRow(window, path, path);
    }
    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    EXPECT_FALSE(compare.previousButton->isEnabled());

    QTest::keyClick(&compare, Qt::Key_PageDown);
    EXPECT_EQ(compare.row(), 1);
    waitShown(compare);
    EXPECT_EQ(drawnAt(compare.view, compare.view->rect().center() - QPoint(10, 0)),
              QColor(Qt::green));
    QTest::keyClick(&compare, Qt::Key_PageDown);
    EXPECT_EQ(compare.row(), 2);
    waitShown(compare);
    // Only the pictures of the row shown and of the one met next are kept.
    EXPECT_FALSE(compare.heldRows().contains(0));
    EXPECT_LE(compare.heldRows().size(), 2);
    EXPECT_FALSE(compare.nextButton->isEnabled());
    QTest::keyClick(&compare, Qt::Key_PageDown);
    EXPECT_EQ(compare.row(), 2);
    EXPECT_TRUE(compare.isVisible());

    QTest::keyClick(&compare, Qt::Key_PageUp);
    EXPECT_EQ(compare.row(), 1);
    waitShown(compare);
    EXPECT_EQ(compare.fileName->text(), QStringLiteral("lime.webp (2 of 3)"));
}

TEST_F(CompareTest, ScoreOfIdenticalPicturesIsTheMaximumAndOfADamagedCopyIsVisible)
{
    Form2& window = results();
    const QString original = picture(QStringLiteral("photo.webp"), {}, 200, 150);
    const QString copy = files.file(QStringLiteral("copy.webp"));
    ASSERT_TRUE(QFile::copy(original, copy));
    const QString damaged =
        picture(QStringLiteral("damaged.webp"), {}, 200, 150,
                {QStringLiteral("-fill"), QStringLiteral("white"), QStringLiteral("-draw"),
                 QStringLiteral("rectangle 30,30 150,120")});
    addRow(window, original, copy, 75);
    addRow(window, original, damaged, 75);

    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    waitScore(compare);
    EXPECT_EQ(*compare.score(), 1.0);
    EXPECT_EQ(compare.similarity->text(),
              QStringLiteral("Similarity: 1.0000, no visible difference"));

    QTest::keyClick(&compare, Qt::Key_PageDown);
    waitShown(compare);
    waitScore(compare);
    EXPECT_EQ(BandOf(*compare.score()), SimilarityBand::Visible) << *compare.score();
    EXPECT_TRUE(compare.similarity->text().endsWith(QStringLiteral(", visible difference")))
        << compare.similarity->text();
    EXPECT_EQ(compare.quality->text(), QStringLiteral("Quality used: 75"));
}

// A score that finishes after Page Down belongs to the row it was computed for, never to the row
// shown by then. Page Down comes as soon as row 0's score has been started (the row after it is
// then decoded ahead), before the window has heard of its end: row 0 is a damaged copy, row 1 an
// identical one.
TEST_F(CompareTest, ScoreThatFinishesAfterPageDownStaysWithItsRow)
{
    Form2& window = results();
    const QString first = picture(QStringLiteral("first.webp"), {}, 200, 150);
    const QString damaged =
        picture(QStringLiteral("damaged.webp"), {}, 200, 150,
                {QStringLiteral("-fill"), QStringLiteral("white"), QStringLiteral("-draw"),
                 QStringLiteral("rectangle 30,30 150,120")});
    const QString second = picture(QStringLiteral("second.webp"), QStringLiteral("teal"), 200, 150);
    addRow(window, first, damaged);
    addRow(window, second, second);

    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    bool pagedDown = false;
    bool scoredBefore = true;
    // Each try comes through the event queue, so that the score's end, which comes the same way
    // once the score has started, is heard of after it.
    std::function<void()> pageDown = [&] {
        if (!compare.heldRows().contains(1)) {
            QMetaObject::invokeMethod(&compare, pageDown, Qt::QueuedConnection);
            return;
        }
        scoredBefore = compare.score().has_value();
        QTest::keyClick(&compare, Qt::Key_PageDown);
        pagedDown = true;
    };
    QObject::connect(
        &compare, &CompareWindow::picturesShown, &compare,
        [&](int row) {
            if (row == 0 && !pagedDown)
                pageDown();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pagedDown; }, 20000));
    EXPECT_FALSE(scoredBefore);
    ASSERT_EQ(compare.row(), 1);

    waitShown(compare);
    waitScore(compare);
    EXPECT_EQ(*compare.score(), 1.0);
    EXPECT_EQ(compare.similarity->text(),
              QStringLiteral("Similarity: 1.0000, no visible difference"));
    // Row 0 kept its own score.
    QTest::keyClick(&compare, Qt::Key_PageUp);
    waitShown(compare);
    waitScore(compare);
    EXPECT_EQ(BandOf(*compare.score()), SimilarityBand::Visible) << *compare.score();
}

// Both sides play in step: after every frame period each side shows the same frame, here a
// colour of its own per frame. Space pauses both.
TEST_F(CompareTest, AnimationSidesStayInStepAndSpacePausesBoth)
{
    Form2& window = results();
    const QStringList colours{QStringLiteral("red"), QStringLiteral("lime"), QStringLiteral("blue"),
                              QStringLiteral("yellow")};
    const QStringList reducedColours{QStringLiteral("#e00000"), QStringLiteral("#00e000"),
                                     QStringLiteral("#0000e0"), QStringLiteral("#e0e000")};
    const QString original =
        files.animatedWebp(QStringLiteral("original.webp"), colours, {40, 40, 40, 40}, 80, 60);
    const QString reduced = files.animatedWebp(QStringLiteral("reduced.webp"), reducedColours,
                                               {40, 40, 40, 40}, 80, 60);
    ASSERT_FALSE(original.isEmpty());
    ASSERT_FALSE(reduced.isEmpty());
    addRow(window, original, reduced);
    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    EXPECT_TRUE(compare.pauseButton->isVisible());

    CompareView* view = compare.view;
    const int y = view->height() / 2 - 20;
    QSignalSpy steps(&compare, &CompareWindow::frameStepped);
    for (int n = 1; n <= 6; ++n) {
        ASSERT_TRUE(steps.wait(5000));
        ASSERT_EQ(steps.size(), n);
        EXPECT_EQ(compare.originalFrame(), n % 4);
        EXPECT_EQ(compare.reducedFrame(), n % 4);
        EXPECT_EQ(drawnAt(view, {view->dividerX() - 5, y}), QColor(colours[n % 4])) << n;
        EXPECT_EQ(drawnAt(view, {view->dividerX() + 5, y}), QColor(reducedColours[n % 4])) << n;
    }

    QTest::keyClick(&compare, Qt::Key_Space);
    EXPECT_TRUE(compare.isPaused());
    EXPECT_EQ(compare.pauseButton->text(), QStringLiteral("Play"));
    const int frame = compare.originalFrame();
    EXPECT_FALSE(steps.wait(300));
    EXPECT_EQ(compare.originalFrame(), frame);
    QTest::keyClick(&compare, Qt::Key_Space);
    EXPECT_FALSE(compare.isPaused());
    EXPECT_TRUE(steps.wait(5000));
}

TEST_F(CompareTest, FailedRowShowsTheOriginalAloneWithTheReason)
{
    Form2& window = results();
    const QString original = picture(QStringLiteral("a.webp"), QStringLiteral("blue"), 90, 60);
    const QString good = picture(QStringLiteral("b.webp"), QStringLiteral("red"), 90, 60);
    addRow(window, good, good);
    const int row =
        addFailedRow(window, original, QStringLiteral("convert: improper image header"));

    QTest::mouseDClick(window.ListView1->viewport(), Qt::LeftButton, {}, rowCentre(window, row));
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    EXPECT_FALSE(compare.view->showsReduced());
    EXPECT_TRUE(compare.reason->isVisible());
    EXPECT_EQ(compare.reason->text(), QStringLiteral("convert: improper image header"));
    EXPECT_FALSE(compare.similarity->isVisible());
    EXPECT_EQ(compare.sizes->text(), QStringLiteral("Original: 10 KB    Reduced: Fail to reduce"));
    // The original fills both halves of the divider's old place.
    const QPoint centre = compare.view->rect().center();
    EXPECT_EQ(drawnAt(compare.view, centre + QPoint(10, 0)), QColor(Qt::blue));
    EXPECT_EQ(drawnAt(compare.view, centre - QPoint(10, 0)), QColor(Qt::blue));

    // The row before it shows both sides again.
    QTest::keyClick(&compare, Qt::Key_PageUp);
    waitShown(compare);
    EXPECT_TRUE(compare.view->showsReduced());
    EXPECT_FALSE(compare.reason->isVisible());
}

// The whole way: a real run at quality 30, then a double-click on its row.
TEST_F(CompareTest, RowOfARealRunShowsItsQualitySizesAndScore)
{
    const QString photo = files.webp(QStringLiteral("photo.webp"), 160, 120);
    Form1& main = form1();
    main.Slider1->setValue(30);
    platform.fileDialogAnswers.push_back({photo});
    click(main.PushButton1);
    click(main.PushButton2);
    Form2& window = *form2();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.rows().rowCount(), 1);
    ASSERT_NE(window.rows().text(0, 2), FailToReduce);
    EXPECT_EQ(window.rows().quality(0), 30);

    QTest::mouseDClick(window.ListView1->viewport(), Qt::LeftButton, {}, rowCentre(window, 0));
    ASSERT_NE(window.compareWindow(), nullptr);
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    waitScore(compare);
    EXPECT_TRUE(compare.view->showsReduced());
    EXPECT_EQ(compare.quality->text(), QStringLiteral("Quality used: 30"));
    EXPECT_EQ(compare.sizes->text(), QStringLiteral("Original: %1    Reduced: %2")
                                         .arg(window.rows().text(0, 1), window.rows().text(0, 2)));
    EXPECT_LT(*compare.score(), 1.0);
    EXPECT_GT(*compare.score(), 0.0);

    // Back to the main window: the working copies go, and the compare window with them.
    click(window.PushButton8);
    EXPECT_FALSE(compare.isVisible());
}

TEST_F(CompareTest, NewRunClosesTheWindowAndLetsItsPicturesGo)
{
    Form2& window = results();
    const QString a = picture(QStringLiteral("a.webp"), QStringLiteral("blue"), 60, 40);
    addRow(window, a, a);
    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    window.clearRows();
    EXPECT_FALSE(compare.isVisible());
    EXPECT_TRUE(compare.heldRows().isEmpty());
}
} // namespace

namespace {
QString spoken(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// What a screen reader hears of each value: the value itself, not only what it stands for; and
// the zoom, which shows beside the buttons. Buttons that cannot act are disabled and look it.
TEST_F(CompareTest, ScreenReaderHearsTheValuesAndTheZoom)
{
    Form2& window = results();
    const QString original = picture(QStringLiteral("photo.webp"), {}, 200, 150);
    const QString damaged =
        picture(QStringLiteral("damaged.webp"), {}, 200, 150,
                {QStringLiteral("-fill"), QStringLiteral("white"), QStringLiteral("-draw"),
                 QStringLiteral("rectangle 30,30 150,120")});
    addRow(window, original, damaged, 75);
    addRow(window, damaged, damaged, 75);
    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    waitShown(compare);
    waitScore(compare);

    EXPECT_EQ(spoken(compare.fileName), QStringLiteral("File: photo.webp, 1 of 2"));
    EXPECT_EQ(spoken(compare.sizes), QStringLiteral("Original: 10 KB, Reduced: 4 KB"));
    EXPECT_EQ(spoken(compare.quality), QStringLiteral("Quality used: 75"));
    EXPECT_EQ(
        spoken(compare.similarity),
        QStringLiteral("Similarity: %1, visible difference").arg(ScoreText(*compare.score())));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(compare.similarity)
                     ->text(QAccessible::Description)
                     .isEmpty());

    auto* zoom = compare.findChild<QLabel*>(QStringLiteral("zoom"));
    ASSERT_NE(zoom, nullptr);
    EXPECT_TRUE(zoom->isVisible());
    EXPECT_EQ(zoom->text(), QStringLiteral("Fit"));
    EXPECT_EQ(spoken(zoom), QStringLiteral("Zoom: Fit"));
    click(compare.actualSizeButton);
    EXPECT_EQ(zoom->text(), QStringLiteral("100 %"));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&compare, Qt::Key_Plus);
    EXPECT_EQ(zoom->text(), QStringLiteral("244 %"));
    EXPECT_EQ(spoken(zoom), QStringLiteral("Zoom: 244 %"));
    QTest::keyClick(&compare, Qt::Key_F);
    EXPECT_EQ(zoom->text(), QStringLiteral("Fit"));

    // "< Previous" on the first file is disabled and drawn as such; on the second it is not.
    EXPECT_FALSE(compare.previousButton->isEnabled());
    const QImage disabled = compare.previousButton->grab().toImage();
    QTest::keyClick(&compare, Qt::Key_PageDown);
    waitShown(compare);
    EXPECT_TRUE(compare.previousButton->isEnabled());
    EXPECT_FALSE(compare.nextButton->isEnabled());
    EXPECT_NE(compare.previousButton->grab().toImage(), disabled);
    EXPECT_EQ(spoken(compare.fileName), QStringLiteral("File: damaged.webp, 2 of 2"));
    waitScore(compare);
    EXPECT_EQ(spoken(compare.similarity),
              QStringLiteral("Similarity: 1.0000, no visible difference"));
}

// The window opens within the screen's free area, at most 90 % of it, centred over the results
// window that owns it, and remembers the size the user gave it. This test also runs in a child
// of its own under a 1600x1000 screen at scale 1 and 2 (below).
TEST_F(CompareTest, OpensWithinTheScreenCentredOverTheResults)
{
    Form2& window = results();
    const QString a = picture(QStringLiteral("a.webp"), QStringLiteral("blue"), 60, 40);
    addRow(window, a, a);
    const QScreen* screen = window.screen();
    ASSERT_NE(screen, nullptr);
    const QString expected = qEnvironmentVariable("VELMORA_EXPECTED_SCREEN");
    if (!expected.isEmpty()) {
        const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
        EXPECT_EQ(QStringLiteral("%1x%2@%3")
                      .arg(pixels.width())
                      .arg(pixels.height())
                      .arg(screen->devicePixelRatio()),
                  expected);
    }
    const QRect area = screen->availableGeometry();
    const auto expectInside = [&](const CompareWindow& compare) {
        EXPECT_TRUE(area.contains(compare.frameGeometry()))
            << area.width() << "x" << area.height() << " " << compare.frameGeometry().x() << ","
            << compare.frameGeometry().y() << " " << compare.frameGeometry().width() << "x"
            << compare.frameGeometry().height();
        EXPECT_LE(compare.width(), area.width() * 9 / 10);
        EXPECT_LE(compare.height(), area.height() * 9 / 10);
    };

    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&compare));
    expectInside(compare);
    const QPoint offset = compare.frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    ASSERT_NE(compare.windowHandle(), nullptr);
    EXPECT_EQ(compare.windowHandle()->transientParent(), window.windowHandle());
    // The window does not grow past the screen by its own content either.
    EXPECT_LE(compare.minimumSizeHint().width(), area.width() * 9 / 10);
    EXPECT_LE(compare.minimumSizeHint().height(), area.height() * 9 / 10);

    // A size of the user's comes back at the next opening, also with the results elsewhere.
    compare.resize(600, 380);
    QTest::keyClick(&compare, Qt::Key_Escape);
    EXPECT_EQ(settings().getSetting(QStringLiteral("CompareSize")), QStringLiteral("600x380"));
    window.move(area.topLeft());
    window.openCompare(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&compare));
    EXPECT_EQ(compare.size(), QSize(600, 380));
    expectInside(compare);

    // A size kept from a larger screen is cut to this one.
    compare.close();
    settings().saveSetting(QStringLiteral("CompareSize"), QStringLiteral("5000x4000"));
    window.openCompare(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&compare));
    expectInside(compare);
}

// From the first key after opening, the keys act on the picture, not on the quality box; the
// box takes keys once the user goes to it and gives them back with Escape or Return. The
// controls of the header keep their places whatever the score's words. Under X11 the window
// manager is told that the window belongs to the results window (this test runs again in a
// child on a virtual display, below).
TEST_F(CompareTest, KeysActOnThePictureFromTheFirstAndTheWindowBelongsToTheResults)
{
    Form2& window = results();
    const QString blue = picture(QStringLiteral("blue.webp"), QStringLiteral("blue"), 1200, 900);
    const QString lime = picture(QStringLiteral("lime.webp"), QStringLiteral("lime"), 1200, 900);
    addRow(window, blue, blue);
    addRow(window, blue, lime);
    addFailedRow(window, blue, QStringLiteral("damaged"));
    if (qEnvironmentVariableIsSet("VELMORA_EXPECT_X11")) {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    window.openCompare(0);
    CompareWindow& compare = *window.compareWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&compare));
    waitShown(compare);
    QWindow* shown = compare.windowHandle();
    const int boxPlace = compare.qualityBox->x();
    const int sameLookPlace = compare.sameLookButton->x();
    const auto expectStill = [&](const char* when) {
        QApplication::processEvents();
        compare.layout()->activate();
        EXPECT_EQ(compare.qualityBox->x(), boxPlace) << when;
        EXPECT_EQ(compare.sameLookButton->x(), sameLookPlace) << when;
    };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(shown, k, modifiers);
        QApplication::processEvents();
    };

    EXPECT_EQ(compare.zoom->text(), QStringLiteral("Fit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return compare.view->hasFocus(); }, 5000));
    const int quality = compare.qualityBox->value();
    key(Qt::Key_1);
    EXPECT_EQ(compare.zoom->text(), QStringLiteral("100 %"));
    key(Qt::Key_Plus);
    EXPECT_EQ(compare.zoom->text(), QStringLiteral("125 %"));
    key(Qt::Key_Minus);
    key(Qt::Key_F);
    EXPECT_EQ(compare.zoom->text(), QStringLiteral("Fit"));
    const int divider = compare.view->dividerX();
    key(Qt::Key_Left);
    EXPECT_LT(compare.view->dividerX(), divider);
    EXPECT_EQ(compare.qualityBox->value(), quality);
    EXPECT_EQ(compare.qualityBox->text(), QString::number(quality));

    // The user tabs to the box and types; Escape forgets it and gives the keys back.
    compare.qualityBox->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return compare.qualityBox->hasFocus(); }, 5000));
    key(Qt::Key_7);
    EXPECT_EQ(compare.qualityBox->text(), QStringLiteral("7"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(compare.isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return compare.qualityBox->text() == QString::number(quality); }, 5000))
        << qPrintable(compare.qualityBox->text());
    EXPECT_EQ(QApplication::focusWidget(), compare.view);
    key(Qt::Key_1);
    EXPECT_EQ(compare.zoom->text(), QStringLiteral("100 %"));

    // The score's words change from row to row, a failed row has none: nothing moves.
    waitScore(compare);
    expectStill("no visible difference");
    key(Qt::Key_PageDown);
    EXPECT_EQ(QApplication::focusWidget(), compare.view);
    waitScore(compare);
    EXPECT_TRUE(compare.similarity->text().endsWith(QStringLiteral("visible difference")));
    expectStill("visible difference");
    key(Qt::Key_PageDown);
    waitShown(compare);
    expectStill("failed row");

    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(compare.winId()),
                     QStringLiteral("WM_TRANSIENT_FOR"), QStringLiteral("_NET_WM_WINDOW_TYPE"),
                     QStringLiteral("_MOTIF_WM_HINTS")});
        ASSERT_TRUE(xprop.waitForFinished(20000));
        const QString said = QString::fromLocal8Bit(xprop.readAllStandardOutput());
        EXPECT_TRUE(said.contains(QStringLiteral("WM_TRANSIENT_FOR(WINDOW): window id # 0x") +
                                  QString::number(window.winId(), 16)))
            << qPrintable(said);
        EXPECT_TRUE(said.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")))
            << qPrintable(said);
        // It still has the buttons of a main window: the functions minimise and maximise.
        const QRegularExpression motif(QStringLiteral("_MOTIF_WM_HINTS\\S* = 0x\\w+, (0x\\w+)"));
        const QRegularExpressionMatch hints = motif.match(said);
        ASSERT_TRUE(hints.hasMatch()) << qPrintable(said);
        EXPECT_EQ(hints.captured(1).toUInt(nullptr, 16) & 0x18u, 0x18u) << qPrintable(said);
    }
    key(Qt::Key_Escape);
    EXPECT_FALSE(compare.isVisible());
}

// The test above on a virtual X display, where the window manager's properties are real.
TEST(CompareOnX11, KeysAndTheWindowManagersPropertiesOnAVirtualDisplay)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "xvfb-run or xprop (x11-utils) is not installed";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("VELMORA_EXPECT_X11"), QStringLiteral("1"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // On X11 Qt talks to the session bus through libdbus, which keeps a buffer to the end: not
    // a leak of this program's, and a sanitized build would fail the child for it.
    TempTree scratch;
    const QString suppressions = scratch.write(QStringLiteral("lsan.txt"), "leak:libdbus-1.so\n");
    const QString given = environment.value(QStringLiteral("LSAN_OPTIONS"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       (given.isEmpty() ? QString() : given + QLatin1Char(':')) +
                           QStringLiteral("suppressions=") + suppressions);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("xvfb-run"),
                {QStringLiteral("-a"), QStringLiteral("-s"),
                 QStringLiteral("-screen 0 1280x1024x24"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=CompareTest."
                                "KeysActOnThePictureFromTheFirstAndTheWindowBelongsToTheResults")});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << qPrintable(output);
}

struct ScreenCase
{
    const char* name;
    int scale;
};

void PrintTo(const ScreenCase& row, std::ostream* out)
{
    *out << row.name;
}

class CompareScreenTest : public ::testing::TestWithParam<ScreenCase>
{
};

// The offscreen platform takes a screen of a given size from a configuration file; the scale
// factor holds for a whole process, so the test above runs again in a child.
TEST_P(CompareScreenTest, FitsA1600x1000Screen)
{
    const ScreenCase& c = GetParam();
    TempTree folder;
    const QString configuration =
        folder.write(QStringLiteral("screen.json"),
                     R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 1000,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + configuration);
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(c.scale));
    environment.insert(QStringLiteral("VELMORA_EXPECTED_SCREEN"),
                       QStringLiteral("1600x1000@%1").arg(c.scale));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=CompareTest.OpensWithinTheScreenCentredOverTheResults")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << qPrintable(output);
}

INSTANTIATE_TEST_SUITE_P(Scales, CompareScreenTest,
                         ::testing::Values(ScreenCase{"Scale1", 1}, ScreenCase{"Scale2", 2}),
                         CaseName());
} // namespace
