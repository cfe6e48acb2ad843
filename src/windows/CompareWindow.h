#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CompareView;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class SettingsStore;
struct ShownSide;
struct WebpPicture;

// One results row as the compare window shows it.
struct CompareItem
{
    QString original;
    // The reduced file; empty for a row that failed.
    QString reduced;
    QString sizeBefore;
    QString sizeAfter;
    // The quality the converter was given or chose; 0 when it is not known.
    int quality = 0;
    // The converter chose the quality for the same look.
    bool chosenForLook = false;
    // ... but a number of bytes to fit won, and the look was not reached.
    bool lookNotReached = false;
    // What was done to the copy to make it fit (scaled, at most so many bytes, camera data
    // removed); empty without a fit.
    QString fitNote;
    // Why the row failed; empty when it did not.
    QString failure;
};

// Compares a reduced picture with its original, row by row of the results: both in one view with
// a divider, their sizes, the quality used and how alike they look. Pictures are decoded
// and the score is computed off the window's thread; the window keeps the pictures of the row
// shown and of the row it expects next, and no others. It goes through the rows in the order
// that the results list shows them; a row is always the results row, wherever it stands.
class CompareWindow : public QWidget
{
    Q_OBJECT

public:
    // The settings remember the window's size.
    CompareWindow(std::function<int()> rowCount, std::function<CompareItem(int)> itemAt,
                  SettingsStore& settings, QWidget* parent = nullptr);
    ~CompareWindow() override;

    // The order of the rows as the results list shows them: a row's place, and the row at a
    // place. Without it the rows stand in their own order.
    void setShownOrder(std::function<int(int)> positionOf, std::function<int(int)> rowAt);
    // The list was sorted again: the place shown and the buttons follow.
    void orderChanged();
    // Sizes the window to the size it last had, within 90 % of the screen's free area, and
    // centres it over the window it belongs to.
    void placeOver(const QWidget& owner);

    // Shows a row; its pictures appear when decoded, and its score when computed.
    void showRow(int row);
    int row() const { return mRow; }
    void previousRow();
    void nextRow();
    void togglePause();
    bool isPaused() const { return mPaused; }
    // The frame each side shows.
    int originalFrame() const { return mOriginalFrame; }
    int reducedFrame() const { return mReducedFrame; }
    // The pictures of the row shown have been drawn.
    bool picturesDrawn() const { return mAnnounced; }
    // The rows whose pictures the window holds or is decoding.
    QList<int> heldRows() const { return mLoads.keys(); }
    // Both pictures of the row are decoded and held.
    bool isDecoded(int row) const;
    // The score of the row shown, once computed.
    std::optional<double> score() const;
    // The quality of the copy shown: the one it was made at.
    int shownQuality() const;
    // The row's working copy was made again (or the attempt failed, and `problem` says why): the
    // new copy is decoded while the last one stays shown, and then it takes its place with its
    // sizes and score. `picture`, when valid, is the new copy already being decoded.
    void rowMadeAgain(int row, const QString& problem,
                      QFuture<std::shared_ptr<const WebpPicture>> picture = {});

    CompareView* view;
    QLabel* fileName;
    QLabel* sizes;
    QLabel* quality;
    // What was done to the copy to make it fit; hidden without a fit.
    QLabel* fitNote;
    QLabel* similarity;
    QLabel* reason;
    // The quality to make the row's copy again at, and "Same look".
    QSpinBox* qualityBox;
    QPushButton* sameLookButton;
    // "Fit" or the zoom in percent of pixel for pixel.
    QLabel* zoom;
    QPushButton* previousButton;
    QPushButton* nextButton;
    QPushButton* fitButton;
    QPushButton* actualSizeButton;
    QPushButton* pauseButton;
    QPushButton* closeButton;

signals:
    // The pictures of a row were drawn: both, or the original alone for a failed row.
    void picturesShown(int row);
    // The score of the row shown is in its label, or what stopped it is.
    void scoreShown(int row);
    // An animation moved on by one frame.
    void frameStepped();
    // The user asked for the row's copy at another quality, or at the lowest quality that
    // looks the same.
    void qualityChosen(int row, int quality);
    void sameLookChosen(int row);
    // What became of such a request is shown: the new copy drawn, or why there is none.
    void madeAgainShown(int row);
    // The window closed: a copy still being made is not wanted.
    void left();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Load;
    using SidePointer = std::shared_ptr<const ShownSide>;

    void buildControls();
    void reserveScoreWidth();
    void addShortcut(const QKeySequence& keys, const std::function<void()>& action);
    // Decodes a row's pictures; the original's may come from a load of the same row, and the
    // reduced one from a decode under way.
    std::shared_ptr<Load> load(int row, const std::shared_ptr<Load>& sameOriginal = {},
                               QFuture<std::shared_ptr<const WebpPicture>> reduced = {});
    void sideLoaded(int row, const std::shared_ptr<Load>& entry);
    // Once both sides are decoded: a copy scaled down to fit is shown and scored beside the
    // original scaled down to its size. True when the original to show is ready; otherwise it
    // is being scaled, and sideLoaded follows.
    bool matchSizes(int row, const std::shared_ptr<Load>& entry);
    void chooseQuality(int value);
    bool ask(int request);
    void present();
    void afterShown();
    void startScore();
    void showScoreText();
    void stepFrame();
    void scheduleFrame();
    void updateTexts();
    void updateSizes();
    void updateZoom();
    // The row `step` places from `row` in the list's order; -1 past either end.
    int neighbour(int row, int step) const;

    std::function<int()> mRowCount;
    std::function<CompareItem(int)> mItemAt;
    std::function<int(int)> mPositionOf = [](int row) { return row; };
    std::function<int(int)> mRowAt = [](int position) { return position; };
    SettingsStore& mSettings;
    int mRow = -1;
    // The way the user last went, so that the row prefetched is the one met next.
    int mDirection = 1;
    QHash<int, std::shared_ptr<Load>> mLoads;
    // The new copy of the row shown, decoded while the last one stays shown.
    std::shared_ptr<Load> mFresh;
    int mFreshRow = -1;
    // The quality asked for each row whose new copy is still being made.
    QHash<int, int> mRequested;
    // Why the last request for a row gave no copy.
    QHash<int, QString> mProblems;
    // Scores are kept (a number per row); pictures are not.
    QHash<int, std::optional<double>> mScores;
    // How many times each row's copy was made again: a score of an earlier copy is not kept.
    QHash<int, int> mCopies;
    // The new copy is drawn: the outcome of the request is to be told.
    bool mTellMadeAgain = false;
    bool mScoring = false;
    // Counts the closings: what was under way before one is not shown after it.
    int mGeneration = 0;
    bool mPresented = false;
    bool mAnnounced = false;
    QTimer* mFrameTimer;
    bool mPaused = false;
    int mOriginalFrame = 0;
    int mReducedFrame = 0;
    // Where the original's frame starts, in milliseconds from the first.
    qint64 mMoment = 0;
};
