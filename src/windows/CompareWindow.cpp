#include "windows/CompareWindow.h"

#include "core/ErrorTrap.h"
#include "core/SettingsStore.h"
#include "core/Startup.h"
#include "reduce/ReduceRun.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"
#include "windows/CompareView.h"
#include "windows/ShownTexts.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {
using SidePointer = std::shared_ptr<const ShownSide>;
using Wanted = std::shared_ptr<std::atomic_bool>;

// The quality a row shows when its own is not known: the slider's first value.
constexpr int DefaultQuality = 50;
// A request for the same look, among the qualities asked.
constexpr int SameLookAsked = 0;

// A frame shorter than this is shown for 100 ms, as browsers do.
constexpr int ShortestFrame = 11;
constexpr int FallbackFrame = 100;

// The window's size until the user gives it another, and the setting that keeps that one.
constexpr QSize DefaultSize(960, 720);
const QString SizeSetting = QStringLiteral("CompareSize");

using PictureFuture = QFuture<std::shared_ptr<const WebpPicture>>;

// A side ready to draw. A picture larger than `screen` also gets a copy of each frame scaled down
// to it with area filtering, which "Fit" draws from.
SidePointer sideOf(std::shared_ptr<const WebpPicture> made, QSize screen, const Wanted& wanted)
{
    auto side = std::make_shared<ShownSide>();
    side->picture = std::move(made);
    const std::shared_ptr<const WebpPicture>& picture = side->picture;
    if (!picture->valid())
        return side;
    const bool large = picture->width > screen.width() || picture->height > screen.height();
    for (const QByteArray& frame : picture->frames) {
        const QImage image(reinterpret_cast<const uchar*>(frame.constData()), picture->width,
                           picture->height, picture->width * 4,
                           QImage::Format_RGBA8888_Premultiplied);
        side->frames.append(image);
        if (large && wanted->load())
            side->fitFrames.append(
                image.scaled(screen, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return side;
}

// Decodes one side, or takes it from a decode under way.
SidePointer decodeSide(const QString& path, QSize screen, const Wanted& wanted,
                       PictureFuture decoding = {})
{
    if (!wanted->load())
        return std::make_shared<ShownSide>();
    return sideOf(decoding.isValid() ? decoding.result()
                                     : std::make_shared<const WebpPicture>(DecodeWebpFile(path)),
                  screen, wanted);
}

template <typename T, typename Work> QFuture<T> runOffThread(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

bool decoded(const SidePointer& side)
{
    return side && side->picture && side->picture->valid();
}
} // namespace

// The pictures of one row, decoded or on their way.
struct CompareWindow::Load
{
    CompareItem item;
    // Cleared when the window no longer wants the row: a decode not yet begun then does nothing.
    Wanted wanted = std::make_shared<std::atomic_bool>(true);
    QFutureWatcher<SidePointer> originalWatcher;
    QFutureWatcher<SidePointer> reducedWatcher;
    QFutureWatcher<SidePointer> scaledWatcher;
    SidePointer original;
    SidePointer reduced;
    // The original as it is shown and scored: scaled down to the copy's size when the copy was
    // made smaller to fit, otherwise the original itself.
    SidePointer shownOriginal;
    // That of the copy before, when this load is of a copy made again: it may serve again.
    SidePointer shownBefore;
    QSize screen;
    bool originalDone = false;
    bool reducedDone = false;
    bool sizesMatched = false;
    bool scaling = false;

    bool ready() const { return originalDone && reducedDone && sizesMatched; }
    bool failed() const { return !item.failure.isEmpty(); }
};

CompareWindow::CompareWindow(std::function<int()> rowCount, std::function<CompareItem(int)> itemAt,
                             SettingsStore& settings, QWidget* parent)
    // A dialog-like window is one the window manager keeps above the results window and out of
    // the task bar; it keeps the buttons of a main window.
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      mRowCount(std::move(rowCount)), mItemAt(std::move(itemAt)), mSettings(settings)
{
    buildControls();
}

CompareWindow::~CompareWindow()
{
    for (const auto& entry : std::as_const(mLoads))
        entry->wanted->store(false);
}

void CompareWindow::buildControls()
{
    setObjectName(QStringLiteral("CompareWindow"));
    setWindowTitle(tr("Compare") + QStringLiteral(" - ") + ProductName);
    setAccessibleName(tr("Compare with the original"));

    fileName = new QLabel(this);
    fileName->setObjectName(QStringLiteral("fileName"));
    QFont bold = fileName->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    fileName->setFont(bold);
    fileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sizes = new QLabel(this);
    sizes->setObjectName(QStringLiteral("sizes"));
    quality = new QLabel(this);
    quality->setObjectName(QStringLiteral("quality"));
    fitNote = new QLabel(this);
    fitNote->setObjectName(QStringLiteral("fitNote"));
    fitNote->hide();
    similarity = new QLabel(this);
    similarity->setObjectName(QStringLiteral("similarity"));
    similarity->setToolTip(tr("How alike the two pictures look: 1 means identical, 0.99 and "
                              "above no visible difference, lower more different."));
    reason = new QLabel(this);
    reason->setObjectName(QStringLiteral("reason"));
    reason->setWordWrap(true);
    reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reason->hide();
    similarity->setAccessibleDescription(similarity->toolTip());
    zoom = new QLabel(this);
    zoom->setObjectName(QStringLiteral("zoom"));
    zoom->setToolTip(tr("Zoom"));
    qualityBox = new QSpinBox(this);
    qualityBox->setObjectName(QStringLiteral("qualityBox"));
    qualityBox->setRange(1, 100);
    // A number typed counts once it is complete, not digit by digit.
    qualityBox->setKeyboardTracking(false);
    qualityBox->setAccessibleName(tr("Quality"));
    qualityBox->setToolTip(tr("Makes this file again at this quality. Up and Down change it by "
                              "1, Shift with them by 10."));
    qualityBox->setAccessibleDescription(qualityBox->toolTip());
    // The box's text field takes the focus, and a screen reader names it as the box.
    for (QLineEdit* field : qualityBox->findChildren<QLineEdit*>()) {
        field->setAccessibleName(qualityBox->accessibleName());
        field->installEventFilter(this);
    }
    qualityBox->installEventFilter(this);
    auto* qualityCaption = new QLabel(tr("&Quality:"), this);
    qualityCaption->setBuddy(qualityBox);

    view = new CompareView(this);
    view->setObjectName(QStringLiteral("view"));
    view->setAccessibleName(tr("Original and reduced picture"));
    view->setAccessibleDescription(
        tr("The original is left of the divider and the reduced picture right of it. Left and "
           "Right move the divider, Control with the arrow keys moves the picture, plus and "
           "minus zoom, Up and Down change the quality."));

    const auto button = [this](const char* name, const QString& caption, const QString& keys,
                               const QString& accessible) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(keys);
        b->setAccessibleName(accessible);
        return b;
    };
    previousButton = button("previousButton", tr("< Previous"), tr("Page Up"), tr("Previous file"));
    nextButton = button("nextButton", tr("Next >"), tr("Page Down"), tr("Next file"));
    fitButton = button("fitButton", tr("Fit"), tr("F"), tr("Fit in window"));
    actualSizeButton = button("actualSizeButton", tr("100 %"), tr("1"), tr("Pixel for pixel"));
    pauseButton = button("pauseButton", tr("Pause"), tr("Space"), tr("Pause or play"));
    closeButton = button("closeButton", tr("Close"), tr("Escape"), tr("Close"));
    sameLookButton = button("sameLookButton", tr("Same look"),
                            tr("Makes this file again at the lowest quality that scores at least "
                               "0.99: no visible difference."),
                            tr("Same look"));
    sameLookButton->setAccessibleDescription(sameLookButton->toolTip());

    auto* details = new QHBoxLayout;
    details->addWidget(sizes);
    details->addSpacing(24);
    details->addWidget(quality);
    details->addSpacing(24);
    details->addWidget(fitNote);
    details->addStretch(1);
    auto* scoring = new QHBoxLayout;
    // A failed row has no score: the controls after it stay where they are.
    QSizePolicy keepPlace = similarity->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    similarity->setSizePolicy(keepPlace);
    scoring->addWidget(similarity);
    scoring->addSpacing(24);
    scoring->addWidget(qualityCaption);
    scoring->addWidget(qualityBox);
    scoring->addWidget(sameLookButton);
    scoring->addStretch(1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {previousButton, nextButton, fitButton, actualSizeButton})
        buttons->addWidget(b);
    buttons->addSpacing(8);
    buttons->addWidget(zoom);
    buttons->addSpacing(8);
    buttons->addWidget(pauseButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileName);
    layout->addLayout(details);
    layout->addLayout(scoring);
    layout->addWidget(reason);
    layout->addWidget(view, 1);
    layout->addLayout(buttons);
    setTabOrder(view, previousButton);

    connect(previousButton, &QPushButton::clicked, this, &CompareWindow::previousRow);
    connect(nextButton, &QPushButton::clicked, this, &CompareWindow::nextRow);
    connect(fitButton, &QPushButton::clicked, view, &CompareView::fit);
    connect(actualSizeButton, &QPushButton::clicked, view, &CompareView::actualSize);
    connect(pauseButton, &QPushButton::clicked, this, &CompareWindow::togglePause);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(qualityBox, &QSpinBox::valueChanged, this, &CompareWindow::chooseQuality);
    connect(sameLookButton, &QPushButton::clicked, this, [this] {
        if (ask(SameLookAsked))
            emit sameLookChosen(mRow);
    });

    addShortcut(Qt::Key_PageUp, [this] { previousRow(); });
    addShortcut(Qt::Key_PageDown, [this] { nextRow(); });
    addShortcut(Qt::Key_F, [this] { view->fit(); });
    addShortcut(Qt::Key_1, [this] { view->actualSize(); });
    addShortcut(Qt::Key_Plus, [this] { view->zoomBy(1.25); });
    addShortcut(Qt::Key_Equal, [this] { view->zoomBy(1.25); });
    addShortcut(Qt::Key_Minus, [this] { view->zoomBy(0.8); });
    addShortcut(Qt::Key_Left, [this] { view->setDivider(view->divider() - 0.05); });
    addShortcut(Qt::Key_Right, [this] { view->setDivider(view->divider() + 0.05); });
    addShortcut(Qt::SHIFT | Qt::Key_Left, [this] { view->panBy({60, 0}); });
    addShortcut(Qt::SHIFT | Qt::Key_Right, [this] { view->panBy({-60, 0}); });
    // Up and Down belong to the quality, so the picture moves up and down with Control; Shift
    // with Left and Right still moves it sideways.
    addShortcut(Qt::CTRL | Qt::Key_Left, [this] { view->panBy({60, 0}); });
    addShortcut(Qt::CTRL | Qt::Key_Right, [this] { view->panBy({-60, 0}); });
    addShortcut(Qt::CTRL | Qt::Key_Up, [this] { view->panBy({0, 60}); });
    addShortcut(Qt::CTRL | Qt::Key_Down, [this] { view->panBy({0, -60}); });
    for (const auto& [keys, steps] : {std::pair{QKeySequence(Qt::Key_Up), 1},
                                      {QKeySequence(Qt::Key_Down), -1},
                                      {QKeySequence(Qt::SHIFT | Qt::Key_Up), 10},
                                      {QKeySequence(Qt::SHIFT | Qt::Key_Down), -10}}) {
        addShortcut(keys, [this, steps = steps] {
            if (qualityBox->isEnabled())
                qualityBox->stepBy(steps);
        });
    }
    addShortcut(Qt::Key_Space, [this] { togglePause(); });
    addShortcut(Qt::Key_Escape, [this] { close(); });

    mFrameTimer = new QTimer(this);
    mFrameTimer->setSingleShot(true);
    connect(mFrameTimer, &QTimer::timeout, this, &CompareWindow::stepFrame);
    connect(view, &CompareView::zoomChanged, this, &CompareWindow::updateZoom);
    connect(view, &CompareView::drawn, this, [this] {
        if (mPresented && !mAnnounced) {
            mAnnounced = true;
            emit picturesShown(mRow);
            if (std::exchange(mTellMadeAgain, false))
                emit madeAgainShown(mRow);
            // After this paint has reached the screen.
            QTimer::singleShot(0, this, [this] {
                if (mAnnounced)
                    afterShown();
            });
        }
    });

    qualityBox->setEnabled(false);
    sameLookButton->setEnabled(false);
    reserveScoreWidth();
    resize(DefaultSize);
    updateZoom();
}

// The score's label is as wide as its widest text, so that the controls after it never move.
void CompareWindow::reserveScoreWidth()
{
    QStringList texts{tr("Similarity: measuring..."), tr("Similarity: cannot be measured")};
    for (const SimilarityBand band :
         {SimilarityBand::NoVisibleDifference, SimilarityBand::Slight, SimilarityBand::Visible})
        texts << tr("Similarity: %1, %2").arg(ScoreText(0.8888), Shown(BandWords(band)));
    const QString now = similarity->text();
    similarity->setMinimumWidth(0);
    int widest = 0;
    for (const QString& text : std::as_const(texts)) {
        similarity->setText(text);
        widest = std::max(widest, similarity->sizeHint().width());
    }
    similarity->setText(now);
    similarity->setMinimumWidth(widest);
}

bool CompareWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The quality box has the keys only while the user works in it: Return makes the quality
    // typed, Escape forgets it, and either gives the keys back to the picture.
    const auto type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool leave = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
        if (leave && type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (leave) {
            if (key == Qt::Key_Escape) {
                const QSignalBlocker quiet(qualityBox);
                qualityBox->setValue(qualityBox->value());
            } else {
                qualityBox->interpretText();
            }
            view->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CompareWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange)
        reserveScoreWidth();
    QWidget::changeEvent(event);
}

void CompareWindow::setShownOrder(std::function<int(int)> positionOf, std::function<int(int)> rowAt)
{
    mPositionOf = std::move(positionOf);
    mRowAt = std::move(rowAt);
}

void CompareWindow::orderChanged()
{
    if (mRow >= 0)
        updateTexts();
}

int CompareWindow::neighbour(int row, int step) const
{
    if (row < 0)
        return -1;
    const int position = mPositionOf(row) + step;
    return position >= 0 && position < mRowCount() ? mRowAt(position) : -1;
}

void CompareWindow::placeOver(const QWidget& owner)
{
    QSize size = DefaultSize;
    const QStringList remembered = mSettings.getSetting(SizeSetting).split(QLatin1Char('x'));
    if (remembered.size() == 2) {
        const QSize given(remembered[0].toInt(), remembered[1].toInt());
        if (given.isValid() && !given.isEmpty())
            size = given;
    }
    const QScreen* display = owner.screen();
    if (!display) {
        resize(size);
        return;
    }
    // In device-independent pixels: at a scale of 2 a screen of 1600x1000 offers 800x500, where
    // a size that fits at a scale of 1 does not.
    const QRect area = display->availableGeometry();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize most = QSize(area.width() * 9 / 10, area.height() * 9 / 10) - frame;
    size = size.boundedTo(most).expandedTo(minimumSizeHint().boundedTo(most));
    resize(size);
    QRect placed(QPoint(), size + frame);
    placed.moveCenter(owner.frameGeometry().center());
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.bottom() + 1 - placed.height()));
    move(placed.topLeft());
}

void CompareWindow::addShortcut(const QKeySequence& keys, const std::function<void()>& action)
{
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, action);
}

void CompareWindow::showRow(int row)
{
    const int count = mRowCount();
    if (row < 0 || row >= count)
        return;
    if (mRow >= 0 && row != mRow)
        mDirection = mPositionOf(row) < mPositionOf(mRow) ? -1 : 1;
    mRow = row;
    mFrameTimer->stop();
    mPresented = false;
    mAnnounced = false;
    mTellMadeAgain = false;
    if (mFresh && mFreshRow != row) {
        mFresh->wanted->store(false);
        mFresh.reset();
        mFreshRow = -1;
    }
    // Only this row and the one met next stay; the rest let their pictures go.
    const int next = neighbour(row, mDirection);
    for (auto it = mLoads.begin(); it != mLoads.end();) {
        if (it.key() != row && it.key() != next) {
            it.value()->wanted->store(false);
            it = mLoads.erase(it);
        } else {
            ++it;
        }
    }
    if (!mLoads.contains(row))
        load(row);
    {
        const QSignalBlocker quiet(qualityBox);
        const int made = mLoads[row]->item.quality;
        const int asked = mRequested.value(row, SameLookAsked);
        qualityBox->setValue(asked != SameLookAsked ? asked : made > 0 ? made : DefaultQuality);
    }
    qualityBox->setEnabled(true);
    sameLookButton->setEnabled(true);
    // The keys of the window act on the picture from the first one.
    view->setFocus(Qt::OtherFocusReason);
    updateTexts();
    if (mLoads[row]->ready()) {
        present();
    } else {
        view->clearSides(tr("Loading..."));
        updateZoom();
    }
}

void CompareWindow::previousRow()
{
    if (const int row = neighbour(mRow, -1); row >= 0)
        showRow(row);
}

void CompareWindow::nextRow()
{
    if (const int row = neighbour(mRow, 1); row >= 0)
        showRow(row);
}

std::shared_ptr<CompareWindow::Load>
CompareWindow::load(int row, const std::shared_ptr<Load>& sameOriginal, PictureFuture reduced)
{
    auto entry = std::make_shared<Load>();
    entry->item = mItemAt(row);
    if (!sameOriginal)
        mLoads.insert(row, entry);
    const QScreen* display = screen();
    const QSize screenSize =
        display ? display->size() * display->devicePixelRatio() : QSize(1920, 1080);
    entry->screen = screenSize;
    const std::weak_ptr<Load> weak = entry;
    const auto start = [&](QFutureWatcher<SidePointer>& watcher, SidePointer& side, bool& done,
                           const QString& path, PictureFuture decoding = {}) {
        if (path.isEmpty()) {
            done = true;
            return;
        }
        connect(&watcher, &QFutureWatcher<SidePointer>::finished, this,
                [this, row, &watcher, &side, &done, weak] {
                    side = watcher.result();
                    done = true;
                    if (const std::shared_ptr<Load> loaded = weak.lock())
                        sideLoaded(row, loaded);
                });
        const Wanted wanted = entry->wanted;
        watcher.setFuture(runOffThread<SidePointer>([path, screenSize, wanted, decoding] {
            return decodeSide(path, screenSize, wanted, decoding);
        }));
    };
    if (sameOriginal && sameOriginal->originalDone) {
        entry->original = sameOriginal->original;
        entry->shownBefore = sameOriginal->shownOriginal;
        entry->originalDone = true;
    } else {
        start(entry->originalWatcher, entry->original, entry->originalDone, entry->item.original);
    }
    start(entry->reducedWatcher, entry->reduced, entry->reducedDone,
          entry->failed() ? QString() : entry->item.reduced, reduced);
    if (entry->originalDone && entry->reducedDone)
        matchSizes(row, entry);
    return entry;
}

bool CompareWindow::matchSizes(int row, const std::shared_ptr<Load>& entry)
{
    if (entry->sizesMatched)
        return true;
    if (entry->scaling)
        return false;
    QSize target;
    if (decoded(entry->original) && decoded(entry->reduced)) {
        const WebpPicture& original = *entry->original->picture;
        const WebpPicture& copy = *entry->reduced->picture;
        if (IsScaledDown(original.width, original.height, copy.width, copy.height))
            target = QSize(copy.width, copy.height);
    }
    if (target.isEmpty() || (entry->shownBefore && entry->shownBefore->size() == target)) {
        entry->shownOriginal = target.isEmpty() ? entry->original : entry->shownBefore;
        entry->sizesMatched = true;
        return true;
    }
    entry->scaling = true;
    const std::weak_ptr<Load> weak = entry;
    connect(&entry->scaledWatcher, &QFutureWatcher<SidePointer>::finished, this, [this, row, weak] {
        const std::shared_ptr<Load> loaded = weak.lock();
        if (!loaded)
            return;
        const SidePointer scaled = loaded->scaledWatcher.result();
        // A picture that could not be scaled is shown as it is, and has no score.
        loaded->shownOriginal = decoded(scaled) ? scaled : loaded->original;
        loaded->scaling = false;
        loaded->sizesMatched = true;
        sideLoaded(row, loaded);
    });
    const std::shared_ptr<const WebpPicture> original = entry->original->picture;
    const QSize screenSize = entry->screen;
    const Wanted wanted = entry->wanted;
    entry->scaledWatcher.setFuture(
        runOffThread<SidePointer>([original, target, screenSize, wanted] {
            if (!wanted->load())
                return std::make_shared<const ShownSide>();
            return sideOf(std::make_shared<const WebpPicture>(
                              ScaledPicture(*original, target.width(), target.height())),
                          screenSize, wanted);
        }));
    return false;
}

void CompareWindow::sideLoaded(int row, const std::shared_ptr<Load>& entry)
{
    if (!entry->originalDone || !entry->reducedDone || !matchSizes(row, entry))
        return;
    if (entry == mFresh) {
        // The new copy takes the last one's place, with its sizes, quality and a score of its own.
        mFresh.reset();
        mFreshRow = -1;
        mLoads.insert(row, entry);
        mScores.remove(row);
        if (row == mRow) {
            mFrameTimer->stop();
            mPresented = false;
            mAnnounced = false;
            mTellMadeAgain = true;
            // The box shows the quality of the copy made, chosen for the look too.
            if (!mRequested.contains(row) && entry->item.quality > 0) {
                const QSignalBlocker quiet(qualityBox);
                qualityBox->setValue(entry->item.quality);
            }
            updateTexts();
            present();
            // The last copy was on the screen already: the new one's score need not wait for
            // its first paint.
            startScore();
        }
        return;
    }
    if (row == mRow && mLoads.value(row) == entry)
        present();
}

void CompareWindow::chooseQuality(int value)
{
    if (ask(value))
        emit qualityChosen(mRow, value);
}

// Notes a new copy asked for the row shown: a quality, or SameLookAsked. Only the newest request
// is made: one for another row is given up. False when no row is shown.
bool CompareWindow::ask(int request)
{
    if (mRow < 0)
        return false;
    mRequested.clear();
    mRequested.insert(mRow, request);
    mProblems.remove(mRow);
    updateTexts();
    return true;
}

void CompareWindow::rowMadeAgain(int row, const QString& problem, PictureFuture picture)
{
    const int asked = mRequested.contains(row) ? mRequested.take(row) : -1;
    if (problem.isEmpty()) {
        mProblems.remove(row);
        mCopies[row] += 1;
    } else if (asked < 0) {
        mProblems.insert(row, problem);
    } else if (asked == SameLookAsked) {
        mProblems.insert(row, tr("Not made for the same look: %1").arg(problem));
    } else {
        mProblems.insert(row, tr("Not made at quality %1: %2").arg(asked).arg(problem));
    }
    const std::shared_ptr<Load> held = mLoads.value(row);
    if (row != mRow || !held) {
        // Pictures held of an earlier copy are decoded afresh when the row is shown.
        if (held && problem.isEmpty()) {
            held->wanted->store(false);
            mLoads.remove(row);
            mScores.remove(row);
        }
        return;
    }
    view->setFocus(Qt::OtherFocusReason);
    if (!problem.isEmpty()) {
        // The copy shown stays; a row that had failed has its new reason.
        held->item = mItemAt(row);
        updateTexts();
        emit madeAgainShown(row);
        return;
    }
    if (mFresh)
        mFresh->wanted->store(false);
    mFresh = load(row, held, picture);
    mFreshRow = row;
    updateTexts();
    if (mFresh->ready())
        sideLoaded(row, mFresh);
}

void CompareWindow::present()
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    if (!shown || !shown->ready() || mPresented)
        return;
    QString problem = shown->item.failure.isEmpty() ? mProblems.value(mRow) : shown->item.failure;
    if (!decoded(shown->original)) {
        const QString error = shown->original && shown->original->picture
                                  ? shown->original->picture->error
                                  : QStringLiteral("The file cannot be read.");
        problem = Shown(error);
    } else if (problem.isEmpty() && !decoded(shown->reduced)) {
        const QString error = shown->reduced && shown->reduced->picture
                                  ? shown->reduced->picture->error
                                  : QStringLiteral("The file cannot be read.");
        problem = tr("The reduced file: %1").arg(Shown(error));
    }
    reason->setText(problem);
    reason->setVisible(!problem.isEmpty());

    mOriginalFrame = 0;
    mReducedFrame = 0;
    mMoment = 0;
    pauseButton->setVisible(decoded(shown->original) && shown->original->frames.size() > 1);
    reason->setAccessibleName(tr("Reason: %1").arg(problem));
    if (!decoded(shown->original)) {
        view->clearSides(problem);
        updateZoom();
        mPresented = true;
        afterShown();
        return;
    }
    mPresented = true;
    view->setSides(shown->shownOriginal, decoded(shown->reduced) ? shown->reduced : nullptr);
    updateSizes();
    updateZoom();
    scheduleFrame();
}

// The score and the row met next are worked out once this row's pictures are drawn, not in
// their way.
void CompareWindow::afterShown()
{
    startScore();
    const int next = neighbour(mRow, mDirection);
    if (next >= 0 && !mLoads.contains(next))
        load(next);
}

void CompareWindow::startScore()
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    if (!shown)
        return;
    if (mScores.contains(mRow) || shown->failed() || !decoded(shown->original) ||
        !decoded(shown->reduced)) {
        showScoreText();
        return;
    }
    showScoreText();
    if (mScoring)
        return;
    mScoring = true;
    const int row = mRow;
    // The original as shown: at the copy's size when the copy was scaled down to fit.
    const std::shared_ptr<const WebpPicture> original = shown->shownOriginal->picture;
    const std::shared_ptr<const WebpPicture> reduced = shown->reduced->picture;
    auto* watcher = new QFutureWatcher<std::optional<double>>(this);
    const int generation = mGeneration;
    const int copy = mCopies.value(row);
    connect(watcher, &QFutureWatcher<std::optional<double>>::finished, this,
            [this, watcher, row, generation, copy] {
                watcher->deleteLater();
                mScoring = false;
                // A score begun before the window closed may belong to rows of an earlier run,
                // and one begun before the row's copy was made again to the copy before.
                const bool current = generation == mGeneration && copy == mCopies.value(row);
                if (current)
                    mScores.insert(row, watcher->result());
                if (current && row == mRow) {
                    showScoreText();
                } else if (mPresented) {
                    // The user moved on while this one was computed: the row shown is next.
                    startScore();
                }
            });
    watcher->setFuture(runOffThread<std::optional<double>>(
        [original, reduced] { return PictureSimilarity(*original, *reduced); }));
}

bool CompareWindow::isDecoded(int row) const
{
    const std::shared_ptr<Load> entry = mLoads.value(row);
    return entry && entry->ready();
}

std::optional<double> CompareWindow::score() const
{
    return mScores.value(mRow);
}

int CompareWindow::shownQuality() const
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    return shown ? shown->item.quality : 0;
}

void CompareWindow::showScoreText()
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    const bool failed = !shown || shown->failed();
    similarity->setVisible(!failed);
    if (failed)
        return;
    // A screen reader hears the value under a name that needs no abbreviation.
    if (!mScores.contains(mRow)) {
        if (mPresented && (!decoded(shown->original) || !decoded(shown->reduced))) {
            similarity->setText(tr("Similarity: cannot be measured"));
            similarity->setAccessibleName(tr("Similarity: cannot be measured"));
            emit scoreShown(mRow);
        } else {
            similarity->setText(tr("Similarity: measuring..."));
            similarity->setAccessibleName(tr("Similarity: measuring"));
        }
        return;
    }
    const std::optional<double> value = mScores.value(mRow);
    if (value) {
        const QString score = ScoreText(*value);
        const QString words = Shown(BandWords(BandOf(*value)));
        similarity->setText(tr("Similarity: %1, %2").arg(score, words));
        similarity->setAccessibleName(tr("Similarity: %1, %2").arg(score, words));
    } else {
        similarity->setText(tr("Similarity: cannot be measured"));
        similarity->setAccessibleName(tr("Similarity: cannot be measured"));
    }
    emit scoreShown(mRow);
}

void CompareWindow::updateTexts()
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    if (!shown)
        return;
    const CompareItem& item = shown->item;
    const QString name = QFileInfo(item.original).fileName();
    const int position = mPositionOf(mRow);
    setWindowTitle(tr("Compare: %1").arg(name) + QStringLiteral(" - ") + ProductName);
    fileName->setText(tr("%1 (%2 of %3)").arg(name).arg(position + 1).arg(mRowCount()));
    fileName->setToolTip(item.original);
    fileName->setAccessibleName(
        tr("File: %1, %2 of %3").arg(name).arg(position + 1).arg(mRowCount()));
    updateSizes();
    QString used =
        item.quality > 0 && item.lookNotReached
            ? tr("Quality used: %1 to fit, the same look was not reached").arg(item.quality)
        : item.quality > 0 && item.chosenForLook ? Shown(ChosenForTheLook).arg(item.quality)
        : item.quality > 0                       ? tr("Quality used: %1").arg(item.quality)
                                                 : tr("Quality used: unknown");
    if (mRequested.contains(mRow)) {
        const int asked = mRequested.value(mRow);
        used = asked == SameLookAsked ? tr("%1, finding the same look...").arg(used)
                                      : tr("%1, making quality %2...").arg(used).arg(asked);
    }
    quality->setText(used);
    quality->setAccessibleName(quality->text());
    fitNote->setText(item.fitNote);
    fitNote->setAccessibleName(item.fitNote);
    fitNote->setVisible(!item.fitNote.isEmpty());
    const QString problem = item.failure.isEmpty() ? mProblems.value(mRow) : item.failure;
    reason->setText(problem);
    reason->setAccessibleName(tr("Reason: %1").arg(problem));
    reason->setVisible(!problem.isEmpty());
    previousButton->setEnabled(position > 0);
    nextButton->setEnabled(position + 1 < mRowCount());
    showScoreText();
}

// A copy scaled down to fit shows beside the original at its size: both pixel sizes are said.
void CompareWindow::updateSizes()
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    if (!shown)
        return;
    const CompareItem& item = shown->item;
    QString before = item.sizeBefore;
    QString after = item.sizeAfter;
    if (shown->ready() && decoded(shown->original) && decoded(shown->reduced)) {
        const WebpPicture& original = *shown->original->picture;
        const WebpPicture& copy = *shown->reduced->picture;
        if (original.width != copy.width || original.height != copy.height) {
            const QString sides = QStringLiteral("%1, %2\u00d7%3");
            before = sides.arg(before).arg(original.width).arg(original.height);
            after = sides.arg(after).arg(copy.width).arg(copy.height);
        }
    }
    sizes->setText(tr("Original: %1    Reduced: %2").arg(before, after));
    sizes->setAccessibleName(tr("Original: %1, Reduced: %2").arg(before, after));
}

void CompareWindow::updateZoom()
{
    const bool pictures = view->hasPictures();
    const QString shown =
        !pictures ? QString()
        : view->isFit()
            ? tr("Fit")
            : tr("%1 %").arg(std::lround(view->scale() * view->devicePixelRatioF() * 100));
    zoom->setText(shown);
    zoom->setAccessibleName(pictures ? tr("Zoom: %1").arg(shown) : tr("Zoom"));
    // Without a picture there is nothing to fit or to show pixel for pixel.
    fitButton->setEnabled(pictures);
    actualSizeButton->setEnabled(pictures);
}

void CompareWindow::scheduleFrame()
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    if (mPaused || !shown || !decoded(shown->original) || shown->original->frames.size() < 2)
        return;
    const int duration = shown->original->picture->durations.value(mOriginalFrame);
    mFrameTimer->start(duration < ShortestFrame ? FallbackFrame : duration);
}

// Both sides move on together: the reduced side shows its frame of the moment at which the
// original's new frame begins, so the two stay in step even where the reduced file merged
// frames that repeat.
void CompareWindow::stepFrame()
{
    const std::shared_ptr<Load> shown = mLoads.value(mRow);
    if (!shown || !decoded(shown->original))
        return;
    const WebpPicture& original = *shown->original->picture;
    mOriginalFrame = (mOriginalFrame + 1) % static_cast<int>(original.frames.size());
    mMoment = FrameStart(original, mOriginalFrame);
    mReducedFrame = decoded(shown->reduced) ? FrameAt(*shown->reduced->picture, mMoment) : 0;
    view->setFrames(mOriginalFrame, mReducedFrame);
    emit frameStepped();
    scheduleFrame();
}

void CompareWindow::togglePause()
{
    mPaused = !mPaused;
    pauseButton->setText(mPaused ? tr("Play") : tr("Pause"));
    if (mPaused)
        mFrameTimer->stop();
    else
        scheduleFrame();
}

void CompareWindow::closeEvent(QCloseEvent* event)
{
    if (isVisible()) {
        // A store that cannot be written costs the size, nothing else.
        try {
            mSettings.saveSetting(SizeSetting, QStringLiteral("%1x%2").arg(width()).arg(height()));
        } catch (const Failure&) {
        }
    }
    // A closed window holds no pictures; showing it again decodes afresh.
    mFrameTimer->stop();
    for (const auto& entry : std::as_const(mLoads))
        entry->wanted->store(false);
    mLoads.clear();
    mScores.clear();
    if (mFresh)
        mFresh->wanted->store(false);
    mFresh.reset();
    mFreshRow = -1;
    mRequested.clear();
    mProblems.clear();
    mTellMadeAgain = false;
    ++mGeneration;
    mRow = -1;
    mPresented = false;
    view->clearSides(QString());
    updateZoom();
    qualityBox->setEnabled(false);
    sameLookButton->setEnabled(false);
    emit left();
    event->accept();
}
