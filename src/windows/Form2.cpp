/*
 * The results window of a reduce run. The run fills it through the ResultsSink overrides: rows and
 * their sizes go into mRows, working-copy paths go into mColFiles by row, and each source's status
 * goes into mSources. The list shows mRows through mOrder, a sorting view, so row numbers are
 * always the run's and are translated only for display. Save Results copies the working copies
 * into the chosen folder, and mSources lets a save be refused. The compare window can have a row
 * made again through a lazily built ReduceAgain, whose result madeAgain writes back into the row.
 * Back and closing both remove the working copies and the run's folder.
 */
#include "windows/Form2.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "core/FolderHelpers.h"
#include "core/Platform.h"
#include "core/SettingsStore.h"
#include "core/Startup.h"
#include "filelist/InputList.h"
#include "reduce/FileSize.h"
#include "reduce/WorkFolder.h"
#include "results/Saving.h"
#include "windows/AppIcon.h"
#include "windows/Artwork.h"
#include "windows/CompareWindow.h"
#include "windows/ListView.h"
#include "windows/PointerRules.h"
#include "windows/ShownTexts.h"
#include "windows/Twips.h"
#include "windows/WindowLook.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <sys/stat.h>

namespace {
// Names this window and the procedure for the error location that each ErrorTrap below reports.
QString location(const char* procedure)
{
    return ErrorLocation("Form2", procedure);
}

// The note of a row whose save was refused to protect a file.
const char* const NotSavedNote = QT_TRANSLATE_NOOP("Form2", "Not saved: %1.");

// What one "Save Results" did: saved, or refused to protect a file that changed since it was
// reduced or that is another source of the run.
struct SaveTally
{
    // Counts the files written by this save.
    int saved = 0;
    // Counts the refusals for a source that changed since it was reduced.
    int changed = 0;
    // Counts the refusals because the destination is another source of the run.
    int otherSource = 0;

    // When true, the message box shows summary() instead of SaveDone.
    bool refused() const { return changed > 0 || otherSource > 0; }

    // Example: saved 3, changed 1, otherSource 0 gives "3 files saved; 1 not saved because it
    // changed since it was reduced. Start Reducing again to reduce it." The advice is added only
    // for changed files, because reducing again cannot help a clash with another source.
    QString summary() const
    {
        const auto tr = [](const char* text) { return QCoreApplication::translate("Form2", text); };
        QString said = saved == 1 ? tr("1 file saved") : tr("%1 files saved").arg(saved);
        if (changed > 0)
            said += changed == 1 ? tr("; 1 not saved because it changed since it was reduced")
                                 : tr("; %1 not saved because they changed since they were reduced")
                                       .arg(changed);
        if (otherSource > 0)
            said += otherSource == 1
                        ? tr("; 1 not saved because it would replace another source of this run")
                        : tr("; %1 not saved because they would replace other sources of this "
                             "run")
                              .arg(otherSource);
        said += QLatin1Char('.');
        if (changed > 0)
            said += QLatin1Char(' ') + (changed == 1 ? tr("Start Reducing again to reduce it.")
                                                     : tr("Start Reducing again to reduce them."));
        return said;
    }
};
} // namespace

Form2::Form2(Platform& platform, SettingsStore& settings, const InputList& inputList,
             QWidget& mainWindow, ConverterRunner& runner, const QString& programFolder,
             QString applicationTitle)
    : mPlatform(platform), mSettings(settings), mInputList(inputList), mMainWindow(mainWindow),
      mApplicationTitle(std::move(applicationTitle)), mRunner(runner)
{
    // Controls come first, because Form_Load writes into Text1 and sizes the header's columns.
    buildControls();
    Form_Load(programFolder);
}

Form2::~Form2() = default;

void Form2::buildControls()
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    // The sizes are given in twips and converted by Twips, as are all the geometries below.
    setFixedSize(Twips(8040), Twips(5850));
    setFont(ArialBold(9));
    PaintBackground(this, Qt::white);

    ListView1 = new ListView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(TwipsRect(120, 120, 7800, 3135));
    // Row numbers in mRows stay in the run's order; listIndex and rowAtPlace translate them to and
    // from places in the sorted list.
    mOrder.setSourceModel(&mRows);
    ListView1->setModel(&mOrder);
    ListView1->setSelectionMode(QAbstractItemView::NoSelection);
    // A click on a header sorts by its column and a second one the other way; until the first,
    // the rows stand in the run's order.
    ListView1->header()->setSortIndicator(-1, Qt::AscendingOrder);
    ListView1->setSortingEnabled(true);
    // A re-sort is passed on to an open compare window so that its stepping follows the list's
    // order.
    connect(&mOrder, &QAbstractItemModel::layoutChanged, this, [this] {
        if (mCompare)
            mCompare->orderChanged();
    });
    // A path too long for its column keeps its end, which names the file.
    ListView1->setTextElideMode(Qt::ElideMiddle);
    ListView1->setAccessibleName(tr("Results"));
    ListView1->setToolTip(Shown(CompareToolTip));
    // eventFilter handles Return on the list, and double-clicks and resizes on its viewport.
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);

    Frame3 = new QGroupBox(tr("Output Filename"), this);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    Frame3->setGeometry(TwipsRect(120, 3300, 7800, 1035));
    Option3 = new QRadioButton(tr("Save x.webp as x-reduced.webp"), Frame3);
    Option3->setObjectName(QStringLiteral("Option3"));
    Option3->setGeometry(TwipsRect(240, 300, 3135, 255));
    // The default choice gives the saved file its own name, so saving next to the source does not
    // replace it.
    Option3->setChecked(true);
    Option4 = new QRadioButton(tr("Save x.webp as x.webp"), Frame3);
    Option4->setObjectName(QStringLiteral("Option4"));
    Option4->setGeometry(TwipsRect(240, 650, 2895, 255));

    Frame1 = new QGroupBox(tr("Save File(s) To This Folder"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(TwipsRect(120, 4395, 7800, 810));
    Text1 = new QLineEdit(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(TwipsRect(240, 300, 6540, 345));
    Text1->setAccessibleName(tr("Output folder"));
    PushButton7 = MakeButton(Frame1, "PushButton7", tr("..."), TwipsRect(6960, 300, 600, 345));
    PushButton8 = MakeButton(this, "PushButton8", tr("< Back"), TwipsRect(120, 5325, 3720, 405));
    PushButton6 =
        MakeButton(this, "PushButton6", tr("Save Results"), TwipsRect(3960, 5325, 3960, 405));
    PushButton7->setAccessibleName(tr("Choose output folder"));
    PushButton8->setAccessibleName(tr("Back"));
    for (QWidget* w : std::initializer_list<QWidget*>{Frame3, Option3, Option4, Frame1})
        PaintBackground(w, Qt::white);

    // The tab order is the list, then the folder field, its browse button, Back, Save, then the
    // name options.
    setTabOrder(ListView1, Text1);
    setTabOrder(Text1, PushButton7);
    setTabOrder(PushButton7, PushButton8);
    setTabOrder(PushButton8, PushButton6);
    setTabOrder(PushButton6, Option3);
    setTabOrder(Option3, Option4);

    connect(PushButton6, &QPushButton::clicked, this, &Form2::PushButton6_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form2::PushButton7_Click);
    connect(PushButton8, &QPushButton::clicked, this, &Form2::PushButton8_Click);
    connect(Text1, &QLineEdit::textChanged, this, &Form2::Text1_Change);

    // PointerRules reads and sets mPointer through these callbacks; buttons get the hand pointer
    // and the other widgets the normal one.
    mPointerRules = new PointerRules([this] { return mPointer; },
                                     [this](MousePointer p) { setMousePointer(p); }, this);
    for (QPushButton* b : {PushButton6, PushButton7, PushButton8})
        mPointerRules->handOver(b);
    for (QWidget* w :
         std::initializer_list<QWidget*>{this, ListView1->viewport(), Text1, Frame1, Frame3})
        mPointerRules->normalOver(w);
}

void Form2::Form_Load(const QString& programFolder)
{
    ErrorTrap trap(mPlatform, location("Form_Load"));
    trap.step(100, [&] {
        ApplySystemBackColor(*this);
        // The main window's skin too, so that both windows look alike.
        const QString skin = programFolder + QStringLiteral("/x/o.cjs");
        // The skin is applied only when the file exists; without it the system back colour stays.
        if (IsExistingNormalFile(skin))
            ApplySkinSheet(*this, ReadSkinFile(skin));
    });
    trap.step(104, [&] { setWindowTitle(ProductName); });
    trap.step(104, [&] { setWindowIcon(AppIcon()); });
    const QString cursorFile = programFolder + QStringLiteral("/HAND-M.CUR");
    // The cursor file is loaded only when present; otherwise mCustomPointer keeps its
    // pointing-hand default.
    if (trap.test(106, [&] { return FileExists(cursorFile); }))
        trap.step(108, [&] { mCustomPointer = LoadCursorFile(cursorFile); });
    trap.step(110, [&] {
        const QString desktop = DesktopFolder();
        // The saved output folder is used, with the desktop folder when nothing is saved yet.
        Text1->setText(mSettings.getSetting(QStringLiteral("Output Folder"), desktop));
    });
    trap.step(112, [&] { mRows.addColumn(QStringLiteral("Preview")); });
    trap.step(114, [&] { mRows.addColumn(QStringLiteral("Size Before")); });
    trap.step(116, [&] { mRows.addColumn(QStringLiteral("Size After")); });
    // Column 0 holds the path; fitColumns later narrows it to fit the viewport.
    trap.step(118, [&] { setColumnWidth(0, 5000); });
    trap.step(120, [&] { setColumnWidth(1, 1300); });
    trap.step(122, [&] { setColumnWidth(2, 1300); });
}

void Form2::setColumnWidth(int column, int twips)
{
    // Qt passes over a column that is not there; a width for a missing column is a failure.
    if (column >= ListView1->header()->count())
        throw Failure(QStringLiteral("Index out of bounds"));
    ListView1->header()->resizeSection(column, Twips(twips));
}

void Form2::fitColumns()
{
    QHeaderView* header = ListView1->header();
    // With fewer than three columns (before Form_Load adds them) there is nothing to fit.
    if (header->count() < 3)
        return;
    // Example: a 500 px viewport with size columns of 87 px each leaves 326 px. The clamp keeps
    // column 0 between the header's minimum and its initial 5000 twips.
    const int room =
        ListView1->viewport()->width() - header->sectionSize(1) - header->sectionSize(2);
    header->resizeSection(0, std::clamp(room, header->minimumSectionSize(), Twips(5000)));
}

QModelIndex Form2::listIndex(int row, int column) const
{
    // Maps a run row through the sorting view to where the list shows it.
    return mOrder.mapFromSource(mRows.index(row, column));
}

int Form2::rowAtPlace(int place) const
{
    // Maps the other way, from the list's place to the run row.
    return mOrder.mapToSource(mOrder.index(place, 0)).row();
}

void Form2::setSubItem(int row, int column, const QString& text)
{
    // Text passes through Shown before it is stored, as failure details and kept notes do below.
    mRows.setText(row, column, Shown(text));
}

void Form2::showModeless()
{
    // The window is centred on the main window's screen only the first time; later shows keep
    // where the user left it.
    if (!mShownBefore) {
        mShownBefore = true;
        if (const QScreen* display = mMainWindow.screen())
            move(display->availableGeometry().center() - rect().center());
    }
    show();
    raise();
    activateWindow();
}

void Form2::setMousePointer(MousePointer pointer)
{
    mPointer = pointer;
    if (pointer == MousePointer::Custom)
        setCursor(mCustomPointer);
    else
        unsetCursor();
}

void Form2::PushButton6_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton6_Click"));
    QString folder;
    // A field that names no existing folder saves nothing and shows FolderDoesNotExist.
    if (trap.test(106, [&] {
            folder = Text1->text();
            return IsFolder(folder);
        })) {
        int rows = 0;
        // The count comes from the input list, not from mRows, and i runs from 1, so row i - 1 and
        // working copy i - 1 belong to file i.
        trap.step(108, [&] { rows = mInputList.count(); });
        SaveTally tally;
        for (int i = 1; i <= rows; ++i) {
            // Yields before each file so that the window stays responsive during a long save.
            trap.step(110, [&] { YieldToEventLoop(); });
            QString source;
            trap.step(112, [&] {
                // A results row names its own source. Rows added to the input list during the
                // run have no results row: their name is still worked out, and the copy fails.
                source = i <= mRows.rowCount() ? mRows.text(i - 1, 0) : mInputList.textAt(i);
            });
            QString name;
            // The trap's step number tells which naming choice was in force.
            trap.step(Option3->isChecked() ? 130 : 132,
                      [&] { name = OutputFileName(source, Option3->isChecked()); });
            QString destination;
            trap.step(134, [&] { destination = PathInFolder(folder, name); });
            trap.step(136, [&] {
                // A file with no working copy fails this step, so it is neither saved nor counted.
                if (i > mColFiles.size())
                    throw Failure(QStringLiteral("Subscript out of range"));
                SaveOutcome saved;
                try {
                    // mSources and the row index let the save refuse to replace another source or
                    // to save a file that changed.
                    saved = SaveReducedFile(mColFiles.at(i - 1), source, destination,
                                            mRows.isKept(i - 1), SaveWay::CopyWorkCopy, &mSources,
                                            i - 1);
                } catch (const SaveRefused& refused) {
                    // Nothing went wrong and nothing was written: the row says why.
                    mRows.setSaveNotes(i - 1, {QCoreApplication::translate("Form2", NotSavedNote)
                                                   .arg(Shown(refused.refusal().brief))});
                    (refused.refusal().changed ? tally.changed : tally.otherSource) += 1;
                    // Returns from the step only, skipping the stat and the saved count; the loop
                    // goes on with the next file.
                    return;
                }
                // Saving the same results again may replace what this save wrote.
                struct stat written;
                // If stat fails, the written file is not noted and the save still counts.
                if (::stat(QFile::encodeName(destination).constData(), &written) == 0)
                    mSources.noteSaved(written);
                mRows.setSaveNotes(i - 1, saved.notes);
                tally.saved += 1;
            });
        }
        trap.step(140, [&] {
            // The tally's summary is shown only when something was refused; otherwise the plain
            // SaveDone text.
            mPlatform.messageBox(tally.refused() ? tally.summary() : SaveDone, MessageButtons::Ok,
                                 MessageIcon::None, mApplicationTitle);
        });
    } else {
        trap.step(142, [&] {
            mPlatform.messageBox(FolderDoesNotExist, MessageButtons::Ok, MessageIcon::None,
                                 mApplicationTitle);
        });
    }
}

void Form2::PushButton7_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton7_Click"));
    QString chosen;
    trap.step(100, [&] {
        // The last browsed folder seeds the dialog; it is kept apart from the output folder field.
        const QString last = mSettings.getSetting(QStringLiteral("LastFolderDot"));
        chosen = mPlatform.browseForFolder(this, SelectFolderTitle, last);
    });
    // An empty choice, as from a cancelled dialog, changes nothing.
    if (chosen.isEmpty())
        return;
    trap.step(104, [&] { mSettings.saveSetting(QStringLiteral("LastFolderDot"), chosen); });
    // Either way Text1 ends with a slash; setting it fires Text1_Change, which stores Output
    // Folder.
    if (!chosen.endsWith(QLatin1Char('/')))
        trap.step(106, [&] { Text1->setText(chosen + QLatin1Char('/')); });
    else
        trap.step(108, [&] { Text1->setText(chosen); });
}

void Form2::Text1_Change()
{
    // No trap here: a store that cannot be written must not interrupt typing.
    try {
        // The failure is swallowed, so a folder typed while the store fails is shown but not kept.
        mSettings.saveSetting(QStringLiteral("Output Folder"), Text1->text());
    } catch (const Failure&) {
    }
}

void Form2::setFit(int row, const WorkerProtocol::Fit& fit)
{
    mRows.setFit(row, fit);
    // Each fit the run reports becomes the fallback for rows that have none, used by startAgain.
    mRunFit = fit;
}

void Form2::clearRows()
{
    // Everything tied to the previous run goes: the compare window, the maker of copies, the rows,
    // the fit and the sources.
    if (mCompare)
        mCompare->close();
    mAgain.reset();
    mRows.clear();
    mRunFit = {};
    // A new run begins.
    mSources = RunSources();
}

CompareItem Form2::compareItem(int row) const
{
    CompareItem item;
    item.original = mRows.text(row, 0);
    item.sizeBefore = mRows.text(row, 1);
    item.sizeAfter = mRows.text(row, 2);
    item.quality = mRows.quality(row);
    item.chosenForLook = mRows.lookScore(row).has_value();
    item.lookNotReached = mRows.lookNotReached(row);
    item.fitNote = mRows.fitNote(row);
    // A failed row gets its stored detail, or the failure text when there is no detail; only other
    // rows get a working copy path, empty when mColFiles has none for the row.
    if (item.sizeAfter == Shown(FailToReduce)) {
        const QString detail = mRows.detail(row);
        item.failure = detail.isEmpty() ? item.sizeAfter : detail;
    } else {
        item.reduced = mColFiles.value(row);
    }
    return item;
}

void Form2::reduceAgain(int row, int quality)
{
    // A target of 0 asks for the given quality, not a look search.
    startAgain(row, quality, 0);
}

void Form2::reduceForTheLook(int row)
{
    // Starts from quality 1 with SameLookTarget as the target.
    startAgain(row, 1, SameLookTarget);
}

ReduceAgain* Form2::again(int row)
{
    // Returns none without a work folder, for a row out of range, or for a row without a working
    // copy.
    if (!mWorkFolder || row < 0 || row >= mRows.rowCount() || row >= mColFiles.size())
        return nullptr;
    // The maker is built once and reused until clearRows, adoptWorkFolder or removeWorkingCopies
    // resets it.
    if (!mAgain)
        mAgain = std::make_unique<ReduceAgain>(
            mPlatform, mRunner, ChosenStillConverter(mSettings.getSetting(StillConverterKey)),
            mWorkFolder->path());
    return mAgain.get();
}

void Form2::startAgain(int row, int quality, double target)
{
    if (!again(row))
        return;
    // The compare window that asked shows the copy as soon as it passes.
    const bool shown = mCompare && mCompare->isVisible();
    // The row's own fit, or the last fit the run asked for when the row has none.
    const WorkerProtocol::Fit fit = mRows.fit(row).value_or(mRunFit);
    // The callback keeps the row number; madeAgain checks it against the row count because
    // clearRows may have emptied the list since the start.
    mAgain->start({mRows.text(row, 0), mColFiles.at(row), quality, target, shown, fit},
                  [this, row](const ReduceAgainResult& result) { madeAgain(row, result); });
}

// The row follows a copy that passed; a copy that did not leaves the row as it was, unless it
// had failed, when it says the newest reason.
void Form2::madeAgain(int row, const ReduceAgainResult& result)
{
    // A result for a row that no longer exists is dropped.
    if (row >= mRows.rowCount())
        return;
    // Read before the row changes, since a success below overwrites column 2.
    const bool failedBefore = mRows.text(row, 2) == Shown(FailToReduce);
    if (result.reduced) {
        setSubItem(row, 2, FormatFileSize(result.workSize));
        setSizeBytes(row, 2, result.workSize);
        if (result.kept)
            setKept(row, result.detail);
        else
            mRows.setReduced(row);
        if (result.sourceRead)
            mSources.setReadAs(row, mRows.text(row, 0), result.read);
        mRows.setFitNote(row, result.fitNote);
    } else if (failedBefore) {
        setFailureDetail(row, result.detail);
    }
    // A look search with a chosen quality records the quality and its score. Otherwise a chosen
    // quality above 0 is noted. Otherwise the requested quality is noted for a success, or for a
    // plain request on a row that had failed; e.g. a plain request at 60 that reduced with no
    // chosen quality notes 60.
    if (result.chosenQuality >= 0 && result.target > 0) {
        mRows.setLook(row, result.chosenQuality, result.score);
    } else if (result.chosenQuality > 0) {
        mRows.setQuality(row, result.chosenQuality);
        mRows.setQualityNote(row, tr("Quality used: %1").arg(result.chosenQuality));
    } else if (result.reduced || (failedBefore && result.target == 0)) {
        mRows.setQuality(row, result.quality);
        mRows.setQualityNote(row, tr("Quality used: %1").arg(result.quality));
    }
    // The compare window gets an empty text for a success, or the shown reason when nothing was
    // made.
    if (mCompare)
        mCompare->rowMadeAgain(row, result.reduced ? QString() : Shown(result.detail),
                               result.picture);
}

void Form2::openCompare(int row)
{
    // Rows out of range are ignored, and the window is not created for them.
    if (row < 0 || row >= mRows.rowCount())
        return;
    if (!mCompare) {
        // Built once and parented to this window; it reads rows through callbacks, so it always
        // sees the current mRows.
        mCompare = new CompareWindow([this] { return mRows.rowCount(); },
                                     [this](int r) { return compareItem(r); }, mSettings, this);
        mCompare->setShownOrder([this](int r) { return listIndex(r).row(); },
                                [this](int place) { return rowAtPlace(place); });
        connect(mCompare, &CompareWindow::qualityChosen, this, &Form2::reduceAgain);
        connect(mCompare, &CompareWindow::sameLookChosen, this, &Form2::reduceForTheLook);
        // The original shown is the one most likely to be made again: the converter has it
        // decoded by the time the user chooses.
        connect(mCompare, &CompareWindow::picturesShown, this, [this](int shown) {
            if (ReduceAgain* reduceAgain = again(shown))
                reduceAgain->prepare(mRows.text(shown, 0));
        });
        // Leaving the compare window keeps the last copy made, not one still being made, nor the
        // original that the converter kept decoded for the next change.
        connect(mCompare, &CompareWindow::left, this, [this] {
            if (mAgain)
                mAgain->release();
        });
    }
    // Placed over this window only when hidden, so an open compare window keeps its place.
    if (!mCompare->isVisible())
        mCompare->placeOver(*this);
    mCompare->showRow(row);
    mCompare->show();
    mCompare->raise();
    mCompare->activateWindow();
}

bool Form2::eventFilter(QObject* watched, QEvent* event)
{
    // The clicked place is mapped through mOrder, so the compare window opens on the run row under
    // the pointer whatever the sort.
    if (watched == ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = ListView1->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid())
            openCompare(mOrder.mapToSource(index).row());
    } else if (watched == ListView1->viewport() && event->type() == QEvent::Resize) {
        // A vertical scroll bar came or went; a horizontal one leaves the width as it was, and
        // a path column that the user widened stays as wide.
        const auto* resize = static_cast<QResizeEvent*>(event);
        // Only a change of width refits; a height change alone leaves the columns as they are.
        if (resize->size().width() != resize->oldSize().width())
            fitColumns();
    } else if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
            ListView1->currentIndex().isValid()) {
            // Return on a current row is consumed here and opens the compare window; other keys go
            // on to the list.
            openCompare(mOrder.mapToSource(ListView1->currentIndex()).row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form2::removeWorkingCopies()
{
    if (mCompare)
        mCompare->close();
    mAgain.reset();
    // Each working copy is removed before the folder, then the folder pointer is dropped.
    for (const QString& copy : std::as_const(mColFiles))
        RemoveFile(copy);
    if (mWorkFolder)
        mWorkFolder->remove();
    mWorkFolder.reset();
}

void Form2::adoptWorkFolder(std::shared_ptr<WorkFolder> folder)
{
    mAgain.reset();
    // The previous folder is removed only when it differs from the new one, so adopting the same
    // folder again keeps its files.
    if (mWorkFolder && mWorkFolder != folder)
        mWorkFolder->remove();
    mWorkFolder = std::move(folder);
}

void Form2::setFailureDetail(int row, const QString& detail)
{
    mRows.setFailureDetail(row, Shown(detail));
}

void Form2::setKept(int row, const QString& detail)
{
    mRows.setKept(row, Shown(detail));
}

void Form2::PushButton8_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton8_Click"));
    // The copies are removed before the main window comes back, and this window is hidden last.
    trap.step(100, [&] { removeWorkingCopies(); });
    trap.step(108, [&] { YieldToEventLoop(); });
    trap.step(110, [&] { YieldToEventLoop(); });
    trap.step(112, [&] { mMainWindow.show(); });
    trap.step(114, [&] { hide(); });
}

void Form2::Form_QueryUnload()
{
    ErrorTrap trap(mPlatform, location("Form_QueryUnload"));
    trap.step(100, [&] { removeWorkingCopies(); });
    trap.step(106, [&] { YieldToEventLoop(); });
    trap.step(108, [&] { YieldToEventLoop(); });
}

void Form2::closeEvent(QCloseEvent* event)
{
    // Closing cleans up like Back, then ends the whole program rather than returning to the main
    // window.
    Form_QueryUnload();
    event->accept();
    mPlatform.endProgram();
}
