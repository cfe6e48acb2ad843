/*
 * Shows the original and the reduced picture in one widget, the original clipped left of a divider
 * and the reduced side right of it. Both sides share one scale (mScale, view pixels per picture
 * pixel) and one centre (mCentre, in picture pixels). Zooming, panning and fitting change only
 * these two values, and keepInside holds the centre on the picture. pictureRect derives the drawn
 * rectangle from them for both painting and pictureAt. A left press near the divider drags it;
 * anywhere else it pans. While mFit is set, each resize fits the picture again.
 */
#include "windows/CompareView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
// Upper bound for the scale in zoomBy: 32 view pixels per picture pixel.
constexpr double MaxScale = 32.0;
// How close to the divider, in view pixels, a press takes the divider rather than the picture.
constexpr double DividerGrip = 8.0;
} // namespace

CompareView::CompareView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
}

void CompareView::setSides(std::shared_ptr<const ShownSide> original,
                           std::shared_ptr<const ShownSide> reduced)
{
    // The size is taken before the sides are replaced: a new pair of the same size keeps the
    // current zoom and pan, and any other size is fitted again.
    const QSize before = mOriginal ? mOriginal->size() : QSize();
    mOriginal = std::move(original);
    mReduced = std::move(reduced);
    mOriginalFrame = 0;
    mReducedFrame = 0;
    if (!mOriginal || mOriginal->size() != before)
        fit();
    else
        update();
}

void CompareView::clearSides(const QString& text)
{
    mPlaceholder = text;
    mOriginal.reset();
    mReduced.reset();
    update();
}

void CompareView::setFrames(int original, int reduced)
{
    mOriginalFrame = original;
    mReducedFrame = reduced;
    update();
}

double CompareView::fitScale() const
{
    if (!mOriginal || mOriginal->size().isEmpty())
        return 1.0;
    const QSize picture = mOriginal->size();
    // Example at a device pixel ratio of 1: a 4000×3000 picture in an 800×600 view gives min(1,
    // 0.2, 0.2) = 0.2, while a 100×100 picture gives 1, so it is never enlarged.
    return std::min(
        {pixelScale(), double(width()) / picture.width(), double(height()) / picture.height()});
}

double CompareView::pixelScale() const
{
    // At a ratio of 2 this is 0.5, so one picture pixel covers half a view pixel, which is one
    // device pixel.
    return 1.0 / devicePixelRatioF();
}

void CompareView::fit()
{
    mFit = true;
    mScale = fitScale();
    if (mOriginal)
        mCentre = QRectF(QPointF(), QSizeF(mOriginal->size())).center();
    update();
    emit zoomChanged();
}

void CompareView::actualSize()
{
    mFit = false;
    mScale = pixelScale();
    keepInside();
    update();
    emit zoomChanged();
}

void CompareView::zoomBy(double factor, QPointF anchor)
{
    if (!mOriginal || factor <= 0)
        return;
    // Zooming out stops at the smaller of fit and pixel for pixel, so a picture smaller than the
    // view can still reach 100 %.
    const double lowest = std::min(fitScale(), pixelScale());
    const double scale = std::clamp(mScale * factor, lowest, MaxScale);
    const QPointF fromCentre = anchor - QRectF(rect()).center();
    // held is the picture point under the anchor. The new centre puts it back under the anchor.
    // Example: anchor 100 px right of centre, centre x 500, scale 1 to 2: held x is 600, and the
    // new centre x is 600 − 50 = 550.
    const QPointF held = mCentre + fromCentre / mScale;
    mScale = scale;
    mCentre = held - fromCentre / mScale;
    mFit = false;
    keepInside();
    update();
    emit zoomChanged();
}

void CompareView::panBy(QPointF distance)
{
    if (!mOriginal)
        return;
    // Dividing by the scale turns view pixels into picture pixels. Dragging right moves the
    // picture right, so the centre point moves left.
    mCentre -= distance / mScale;
    keepInside();
    update();
}

// The centre stays on the picture, so that some of it is always in view.
void CompareView::keepInside()
{
    if (!mOriginal)
        return;
    const QSizeF picture(mOriginal->size());
    mCentre.setX(std::clamp(mCentre.x(), 0.0, picture.width()));
    mCentre.setY(std::clamp(mCentre.y(), 0.0, picture.height()));
}

void CompareView::setDivider(double fraction)
{
    mDivider = std::clamp(fraction, 0.0, 1.0);
    update();
}

int CompareView::dividerX() const
{
    // Example: 0.5 × 801 = 400.5, which lround makes 401.
    return static_cast<int>(std::lround(mDivider * width()));
}

QRectF CompareView::pictureRect() const
{
    if (!mOriginal)
        return {};
    const QSizeF size = QSizeF(mOriginal->size()) * mScale;
    // This places mCentre at the view's centre.
    QPointF topLeft = QRectF(rect()).center() - mCentre * mScale;
    // Pixel for pixel means whole pixels: no picture pixel is spread over two screen pixels.
    if (mScale == pixelScale()) {
        const double ratio = devicePixelRatioF();
        // The corner is rounded in device pixels, then turned back into view pixels.
        topLeft = QPointF(std::round(topLeft.x() * ratio), std::round(topLeft.y() * ratio)) / ratio;
    }
    return {topLeft, size};
}

QPointF CompareView::pictureAt(QPointF viewPoint) const
{
    return (viewPoint - pictureRect().topLeft()) / mScale;
}

void CompareView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In fit mode the scale follows the view's size.
    if (mFit)
        fit();
}

void CompareView::drawSide(QPainter& painter, const ShownSide& side, int frame,
                           const QRectF& target)
{
    if (side.frames.isEmpty())
        return;
    // A reduced side with fewer frames than the original still draws its last frame.
    frame = std::clamp(frame, 0, static_cast<int>(side.frames.size()) - 1);
    const QImage& full = side.frames[frame];
    if (mScale == pixelScale()) {
        // One picture pixel on one device pixel: the painter copies without filtering.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, full);
        return;
    }
    if (mScale < pixelScale()) {
        // Scaled down: from the copy made for the screen where it is large enough, which was
        // made with area filtering; the last step is a small one.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The copy made for the screen is used only when it is at least as wide as the target, so
        // the painter only ever shrinks it.
        if (frame < side.fitFrames.size() && side.fitFrames[frame].width() >= target.width())
            painter.drawImage(target, side.fitFrames[frame]);
        else
            painter.drawImage(target, full);
        return;
    }
    // Zoomed in: each picture pixel stays a sharp square.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, full);
}

void CompareView::drawCaption(QPainter& painter, const QString& text, bool right)
{
    const QFontMetrics metrics(font());
    const int margin = 6;
    QRect box(0, 0, metrics.horizontalAdvance(text) + 2 * margin, metrics.height() + margin);
    box.moveTop(margin);
    if (right)
        box.moveRight(width() - 1 - margin);
    else
        box.moveLeft(margin);
    QColor back = palette().color(QPalette::Window);
    back.setAlpha(210);
    painter.fillRect(box, back);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(box, Qt::AlignCenter, text);
}

void CompareView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (!mOriginal) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, mPlaceholder);
        return;
    }
    const QRectF target = pictureRect();
    // Without a reduced side, the original takes the whole width.
    const int split = mReduced ? dividerX() : width();
    painter.save();
    // save and restore keep each side's clip from reaching the next drawing.
    painter.setClipRect(QRect(0, 0, split, height()));
    drawSide(painter, *mOriginal, mOriginalFrame, target);
    painter.restore();
    if (mReduced) {
        painter.save();
        painter.setClipRect(QRect(split, 0, width() - split, height()));
        drawSide(painter, *mReduced, mReducedFrame, target);
        painter.restore();
        // The divider: a line in the highlight colour with a grip in its middle.
        const QColor line = palette().color(QPalette::Highlight);
        painter.fillRect(QRect(split - 1, 0, 2, height()), line);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(palette().color(QPalette::HighlightedText), 1.5));
        painter.setBrush(line);
        painter.drawEllipse(QPointF(split, height() / 2.0), 9, 9);
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawCaption(painter, tr("Original"), false);
        drawCaption(painter, tr("Reduced"), true);
    } else {
        drawCaption(painter, tr("Original"), false);
    }
    // Emitted only after pictures were painted, not for the placeholder text.
    emit drawn();
}

bool CompareView::nearDivider(QPointF point) const
{
    // With no reduced side there is no divider to grip.
    return mReduced && std::abs(point.x() - dividerX()) <= DividerGrip;
}

void CompareView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    mLastPoint = event->position();
    // The drag kind is chosen once at the press and holds until the left button is released.
    mDrag = nearDivider(mLastPoint) ? Drag::Divider : Drag::Pan;
    if (mDrag == Drag::Pan)
        setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void CompareView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF point = event->position();
    if (mDrag == Drag::Divider) {
        // The zero-width guard avoids a division by zero.
        setDivider(width() > 0 ? point.x() / width() : 0.5);
    } else if (mDrag == Drag::Pan) {
        panBy(point - mLastPoint);
    } else if (nearDivider(point)) {
        setCursor(Qt::SplitHCursor);
    } else {
        unsetCursor();
    }
    // The last point is updated on every move, so each pan is the step since the previous event.
    mLastPoint = point;
}

void CompareView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        mDrag = Drag::None;
        if (nearDivider(event->position()))
            setCursor(Qt::SplitHCursor);
        else
            unsetCursor();
    }
    QWidget::mouseReleaseEvent(event);
}

void CompareView::wheelEvent(QWheelEvent* event)
{
    // One wheel notch is 120, so one notch zooms by 1.25 and one notch back by 0.8. Fine-grained
    // wheels give fractional steps. A purely horizontal scroll gives 0 and is ignored, which
    // leaves it to the parent.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    zoomBy(std::pow(1.25, steps), event->position());
    event->accept();
}
