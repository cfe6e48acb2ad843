#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <memory>

struct WebpPicture;

// One side of a comparison, ready to draw: the decoded frames, and for a picture larger than
// the screen each frame scaled down to the screen with good filtering, for "Fit".
struct ShownSide
{
    std::shared_ptr<const WebpPicture> picture;
    // These read the picture's bytes where they are.
    QList<QImage> frames;
    QList<QImage> fitFrames;
    QSize size() const { return frames.isEmpty() ? QSize() : frames.first().size(); }
};

// The original and the reduced picture in one view, the original left of a divider that the
// mouse drags and the reduced one right of it. One zoom and one pan hold for both sides, so they
// always show the same part of the picture.
class CompareView : public QWidget
{
    Q_OBJECT

public:
    explicit CompareView(QWidget* parent = nullptr);

    // The reduced side may be missing: the original is then shown alone. The zoom returns to Fit
    // when the picture size changes.
    void setSides(std::shared_ptr<const ShownSide> original,
                  std::shared_ptr<const ShownSide> reduced);
    // Takes the pictures away; the view shows the text in their place.
    void clearSides(const QString& text);
    void setFrames(int original, int reduced);
    bool hasPictures() const { return mOriginal != nullptr; }
    bool showsReduced() const { return mReduced != nullptr; }

    // Fit: the whole picture in the view, never larger than pixel for pixel. On a screen of
    // several device pixels per pixel, "pixel for pixel" counts device pixels.
    void fit();
    // 100 %: one picture pixel on one device pixel, about the view's centre.
    void actualSize();
    // Zooms by a factor, keeping the picture point under `anchor` (view coordinates) in place.
    void zoomBy(double factor, QPointF anchor);
    void zoomBy(double factor) { zoomBy(factor, QRectF(rect()).center()); }
    // Moves the picture by a distance in view pixels.
    void panBy(QPointF distance);
    bool isFit() const { return mFit; }
    double scale() const { return mScale; }

    // Where the divider stands, from 0 (left edge) to 1 (right edge).
    double divider() const { return mDivider; }
    void setDivider(double fraction);
    int dividerX() const;

    // The picture point drawn at a view point, in picture pixels.
    QPointF pictureAt(QPointF viewPoint) const;
    // Where the whole picture lies in the view.
    QRectF pictureRect() const;

signals:
    // The pictures were drawn: both, or the original alone.
    void drawn();
    void zoomChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    enum class Drag
    {
        None,
        Divider,
        Pan
    };

    double fitScale() const;
    double pixelScale() const;
    void keepInside();
    bool nearDivider(QPointF point) const;
    void drawSide(QPainter& painter, const ShownSide& side, int frame, const QRectF& target);
    void drawCaption(QPainter& painter, const QString& text, bool right);

    std::shared_ptr<const ShownSide> mOriginal;
    std::shared_ptr<const ShownSide> mReduced;
    int mOriginalFrame = 0;
    int mReducedFrame = 0;
    bool mFit = true;
    double mScale = 1.0;
    // The picture point at the view's centre.
    QPointF mCentre;
    double mDivider = 0.5;
    Drag mDrag = Drag::None;
    QPointF mLastPoint;
    QString mPlaceholder;
};
