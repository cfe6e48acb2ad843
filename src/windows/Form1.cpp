/*
 * Builds and runs the main window: a list of files to reduce, buttons to add or clear them, a
 * quality slider with a "same look" box, and a frame of fit limits (at most so many KB, a largest
 * side, no camera data). Each control writes its own setting as it changes, while Form_Load and
 * loadFitSettings read them back with signals blocked so that reading writes nothing. A run is
 * handed to mReduceRun, which reads sliderValue, lookTarget, fit and stillConverter back from this
 * window; the results window is created on first use and then kept. Rows are added by dialog,
 * folder scan, drop or hand-over, and can be reordered by dragging one over another. Closing stops
 * the run, removes the working copies and ends the program.
 */
#include "windows/Form1.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "core/Platform.h"
#include "core/SettingsStore.h"
#include "core/Startup.h"
#include "core/Vendor.h"
#include "filelist/FolderScan.h"
#include "filelist/NormalizePath.h"
#include "filelist/Samples.h"
#include "results/ResultsModel.h"
#include "windows/AppIcon.h"
#include "windows/Artwork.h"
#include "windows/Form2.h"
#include "windows/ListView.h"
#include "windows/PointerRules.h"
#include "windows/ProgressBar.h"
#include "windows/ShownTexts.h"
#include "windows/Twips.h"
#include "windows/WindowLook.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolTip>
#include <QUrl>
#include <cmath>

namespace {
// Gives the error trap the place of a failing step: this window's name with the procedure's.
QString location(const char* procedure)
{
    return ErrorLocation("Form1", procedure);
}
} // namespace

// Joins picked files in the shape PushButton1_Click splits: one file as its own path, several as
// the first file's folder followed by each file, NUL-separated. A file in that folder gives only
// its name; one elsewhere gives a path relative to it, so "/a/x.webp" and "/b/z.webp" give "/a",
// "x.webp" and "../b/z.webp". No files give an empty string.
QString FileDialogResult(const QStringList& files)
{
    if (files.size() <= 1)
        return files.value(0);
    QString folder = QFileInfo(files.first()).path();
    QStringList parts{folder};
    const QDir dir(folder);
    for (const QString& file : files)
        parts.append(QFileInfo(file).path() == folder ? QFileInfo(file).fileName()
                                                      : dir.relativeFilePath(file));
    return parts.join(QChar(u'\0'));
}

// The length the result is checked against FileNameBufferSize with: two more than its characters,
// so a result of FileNameBufferSize - 2 characters still passes and one of FileNameBufferSize - 1
// does not.
qsizetype FileDialogResultLength(const QString& result)
{
    return result.size() + 2;
}

Form1::Form1(Platform& platform, SettingsStore& settings, QString programFolder, QWidget* parent)
    : QWidget(parent), mPlatform(platform), mSettings(settings),
      mProgramFolder(std::move(programFolder)),
      mReduceRun(platform, *this, mList, mRunner, ApplicationTitleFor(ProductName))
{
    // Form_Load reads settings into the controls, so every control must exist before it runs.
    buildControls();
    Form_Load();
}

Form1::~Form1() = default;

void Form1::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    // Sizes are given in twips and turned into pixels by Twips and TwipsRect.
    setFixedSize(Twips(8040), Twips(8415));
    // The window's font, as the results window's: a control without a font of its own (the
    // progress bar's text) would otherwise be written in the desktop's, often larger.
    setFont(ArialBold(9));
    // White at first; a skin recolours the window, the frame and the labels.
    PaintBackground(this, Qt::white);

    // Every button is made the same way; only its name, caption and place differ.
    const auto button = [this](const char* name, const QString& caption, const QRect& rect) {
        return MakeButton(this, name, caption, rect);
    };

    ListView1 = new ListView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(TwipsRect(120, 630, 7800, 2535));
    ListView1->setFont(ArialBold(9));
    ListView1->setToolTip(Shown(ListViewToolTip));
    ListView1->setAccessibleName(tr("Files to reduce"));
    ListView1->setModel(&mList);
    // The list shares the model's own selection model, so the selected position the model reports
    // is the one the user sees.
    ListView1->setSelectionModel(mList.selectionModel());
    ListView1->setAcceptsFileDrops(true);
    // The filter sees the viewport's presses, moves and releases, which drive the dragging of
    // rows.
    ListView1->viewport()->installEventFilter(this);

    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(TwipsRect(120, 7890, 7800, 405));
    ProgressBar1->setAccessibleName(tr("Progress"));

    PushButton5 = button("PushButton5", tr("Help"), TwipsRect(120, 120, 7800, 405));
    PushButton1 = button("PushButton1", tr("Add WebP File(s)"), TwipsRect(120, 3250, 3840, 405));
    PushButton3 = button("PushButton3", tr("Add All WebP File(s) In Folder"),
                         TwipsRect(4080, 3250, 3840, 405));
    PushButton7 = button("PushButton7", tr("Clear List"), TwipsRect(120, 3760, 3840, 405));
    PushButton8 =
        button("PushButton8", tr("Load Sample/Example Files"), TwipsRect(4080, 3760, 3840, 405));
    PushButton2 = button("PushButton2", tr("Start Reducing"), TwipsRect(120, 7370, 7800, 405));

    Check5 = new QCheckBox(tr("Also JPEG, PNG and GIF pictures"), this);
    Check5->setObjectName(QStringLiteral("Check5"));
    Check5->setGeometry(TwipsRect(120, 4230, 7800, 330));
    Check5->setFont(ArialBold(9));
    Check5->setToolTip(tr("\"Add WebP File(s)\" and \"Add All WebP File(s) In Folder\" also find "
                          "JPEG, PNG and GIF pictures; each is reduced to a WebP file."));
    PaintBackground(Check5, Qt::white);
    connect(Check5, &QCheckBox::toggled, this, [this](bool checked) {
        storeSetting(AllPicturesKey, checked ? QStringLiteral("1") : QStringLiteral("0"));
    });

    Frame1 = new QGroupBox(tr("Quality"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(TwipsRect(120, 4590, 7800, 1125));
    Frame1->setFont(ArialBold(9));
    PaintBackground(Frame1, Qt::white);

    Slider1 = new QSlider(Qt::Horizontal, Frame1);
    Slider1->setObjectName(QStringLiteral("Slider1"));
    Slider1->setGeometry(TwipsRect(630, 225, 6525, 495));
    Slider1->setRange(1, 100);
    Slider1->setValue(50);
    Slider1->setTickPosition(QSlider::TicksBelow);
    Slider1->setTickInterval(10);
    Slider1->setAccessibleName(tr("Quality"));
    // While the slider moves, its value shows as its tool tip.
    connect(Slider1, &QSlider::valueChanged, this, [this](int value) {
        Slider1->setToolTip(sliderTip(value));
        if (Slider1->isSliderDown() || Slider1->hasFocus())
            QToolTip::showText(Slider1->mapToGlobal(QPoint(Slider1->width() / 2, 0)),
                               Slider1->toolTip(), Slider1);
    });
    // The slider's value is saved on the release of a mouse button or a key, not on every step it
    // passes through.
    Slider1->installEventFilter(this);

    Label1[1] = new QLabel(tr("High"), Frame1);
    Label1[1]->setObjectName(QStringLiteral("Label1_1"));
    Label1[1]->setGeometry(TwipsRect(7215, 315, 375, 225));
    Label1[1]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1[0] = new QLabel(tr("Low"), Frame1);
    Label1[0]->setObjectName(QStringLiteral("Label1_0"));
    // Level with "High": at 360 twips its baseline sat 3 pixels lower.
    Label1[0]->setGeometry(TwipsRect(180, 315, 360, 225));
    for (QLabel* label : Label1) {
        label->setFont(ArialBold(9));
        PaintBackground(label, Qt::white);
    }

    Check1 = new QCheckBox(tr("Smallest file that looks the same"), Frame1);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(TwipsRect(630, 750, 6525, 285));
    Check1->setFont(ArialBold(9));
    Check1->setToolTip(tr("Each file gets the lowest quality whose result shows no visible "
                          "difference (a score of at least 0.99); the slider sets the lowest "
                          "quality allowed."));
    PaintBackground(Check1, Qt::white);
    // The slider's tip depends on this box, so it is built again before the setting is saved.
    connect(Check1, &QCheckBox::toggled, this, [this] {
        Slider1->setToolTip(sliderTip(Slider1->value()));
        Check1_Click();
    });

    buildFitFrame();

    // The tab order follows the controls top to bottom, after the list; the fit boxes are made in
    // buildFitFrame, which must run before this.
    setTabOrder(ListView1, PushButton5);
    setTabOrder(PushButton5, PushButton1);
    setTabOrder(PushButton1, PushButton3);
    setTabOrder(PushButton3, PushButton7);
    setTabOrder(PushButton7, PushButton8);
    setTabOrder(PushButton8, Check5);
    setTabOrder(Check5, PushButton2);
    setTabOrder(PushButton2, Slider1);
    setTabOrder(Slider1, Check1);
    setTabOrder(Check1, Check2);
    setTabOrder(Check2, Spin1);
    setTabOrder(Spin1, Check3);
    setTabOrder(Check3, Spin2);
    setTabOrder(Spin2, Check4);

    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
    connect(PushButton8, &QPushButton::clicked, this, &Form1::PushButton8_Click);
    connect(ListView1, &ListView::deletePressed, this, &Form1::removeSelectedRow);
    connect(ListView1, &ListView::rowDoubleClicked, this, &Form1::removeSelectedRow);
    connect(ListView1, &ListView::filesDropped, this, &Form1::ListView1_OLEDragDrop);
    // The launcher entry follows the run's progress as the bar is given it, once per change of
    // its whole percent: a bar that is drawn at most every few frames could miss a short run. The
    // run's last step puts the bar back to 0, which the entry's clearing stands for.
    ProgressBar1->setValueListener([this, shown = -1](int value) mutable {
        const int percent = std::clamp(value, 0, 100);
        if (isReducing() && percent > 0 && percent != shown)
            mPlatform.setLauncherProgress(percent / 100.0);
        shown = isReducing() ? percent : -1;
    });
    // Qt reports a click on the release, after the release has ended the drag; the row is
    // picked on the press instead, so the release leaves the arrow as after any drag.
    connect(ListView1, &ListView::pressed, this, &Form1::ListView1_ItemClick);

    // The rules read the pointer from mPointer and set it through setMousePointer, so the window's
    // record of its pointer stays the one the rules see.
    mPointerRules = new PointerRules([this] { return mPointer; },
                                     [this](MousePointer p) { setMousePointer(p); }, this);
    for (QPushButton* b :
         {PushButton1, PushButton2, PushButton3, PushButton5, PushButton7, PushButton8})
        mPointerRules->handOver(b);
    for (QWidget* w : std::initializer_list<QWidget*>{this, Frame1, Frame2, ListView1->viewport()})
        mPointerRules->normalOver(w);
}

void Form1::buildFitFrame()
{
    Frame2 = new QGroupBox(tr("Fit"), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setGeometry(TwipsRect(120, 5840, 7800, 1410));
    Frame2->setFont(ArialBold(9));
    PaintBackground(Frame2, Qt::white);

    const auto checkBox = [this](const char* name, const QString& caption, const QRect& rect,
                                 const QString& tip) {
        auto* box = new QCheckBox(caption, Frame2);
        box->setObjectName(QString::fromLatin1(name));
        box->setGeometry(rect);
        box->setFont(ArialBold(9));
        box->setToolTip(tip);
        PaintBackground(box, Qt::white);
        return box;
    };
    // Each number box starts disabled; its check box enables it, on a toggle or when settings are
    // loaded.
    const auto numberBox = [this](const char* name, const QString& suffix, int least, int most,
                                  const QRect& rect, const QString& accessible,
                                  const QString& tip) {
        auto* box = new QSpinBox(Frame2);
        box->setObjectName(QString::fromLatin1(name));
        box->setGeometry(rect);
        box->setFont(ArialBold(9));
        box->setRange(least, most);
        box->setSuffix(suffix);
        box->setGroupSeparatorShown(false);
        // A number typed counts once it is complete, not digit by digit.
        box->setKeyboardTracking(false);
        box->setAccessibleName(accessible);
        box->setToolTip(tip);
        box->setEnabled(false);
        // The box's text field takes the focus, and a screen reader names it as the box.
        for (QLineEdit* field : box->findChildren<QLineEdit*>())
            field->setAccessibleName(accessible);
        return box;
    };

    const QString atMostTip =
        tr("Each file gets the highest quality, from the slider's up, whose file is at most "
           "this size. A file that does not fit even at the slider's quality fails.");
    Check2 = checkBox("Check2", tr("At most"), TwipsRect(630, 270, 2250, 330), atMostTip);
    // The KB value becomes a byte limit in fit(): 500 KB gives 512000 bytes.
    Spin1 = numberBox("Spin1", tr(" KB"), 1, MostAtMostKB, TwipsRect(3000, 270, 1800, 330),
                      tr("At most, in KB"), atMostTip);
    Spin1->setValue(DefaultAtMostKB);

    const QString largestSideTip =
        tr("A picture wider or higher than this is scaled down to fit within it, keeping its "
           "aspect; none is enlarged.");
    Check3 = checkBox("Check3", tr("Largest side"), TwipsRect(630, 630, 2250, 330), largestSideTip);
    Spin2 =
        numberBox("Spin2", tr(" px"), WorkerProtocol::LeastMaxSide, WorkerProtocol::MostMaxSide,
                  TwipsRect(3000, 630, 1800, 330), tr("Largest side, in pixels"), largestSideTip);
    Spin2->setValue(DefaultLargestSide);

    Check4 =
        checkBox("Check4", tr("Remove camera data (EXIF, XMP)"), TwipsRect(630, 990, 6525, 330),
                 tr("Leaves out what the camera wrote into the file: the camera, the time "
                    "and the place (EXIF and XMP). The colour profile stays."));

    // The slider's tip changes with this box as with "Smallest file that looks the same", since
    // either makes the slider a lowest quality.
    connect(Check2, &QCheckBox::toggled, this, [this](bool checked) {
        Spin1->setEnabled(checked);
        Slider1->setToolTip(sliderTip(Slider1->value()));
        storeSetting(FitAtMostKey, checked ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(Spin1, &QSpinBox::valueChanged, this,
            [this](int value) { storeSetting(FitAtMostKBKey, QString::number(value)); });
    connect(Check3, &QCheckBox::toggled, this, [this](bool checked) {
        Spin2->setEnabled(checked);
        storeSetting(FitLargestSideKey, checked ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(Spin2, &QSpinBox::valueChanged, this,
            [this](int value) { storeSetting(FitLargestSidePixelsKey, QString::number(value)); });
    connect(Check4, &QCheckBox::toggled, this, [this](bool checked) {
        storeSetting(RemoveCameraDataKey, checked ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

void Form1::Form_Load()
{
    // Each step goes through the trap with its own number; the numbers repeat where steps belong
    // together.
    ErrorTrap trap(mPlatform, location("Form_Load"));
    trap.step(100, [&] { ApplySkin(); });
    trap.step(104, [&] { setWindowTitle(ProductName); });
    trap.step(104, [&] { setWindowIcon(AppIcon()); });
    trap.step(104, [&] { mApplicationTitle = ApplicationTitleFor(ProductName); });
    const QString cursorFile = mProgramFolder + QStringLiteral("/HAND-M.CUR");
    // The hand pointer is loaded only when its file is in the program's folder; otherwise
    // mCustomPointer stays as it was.
    if (trap.test(106, [&] { return FileExists(cursorFile); }))
        trap.step(108, [&] { mCustomPointer = LoadCursorFile(cursorFile); });
    trap.step(110, [&] { RandomVendorVisit(); });
    // The sample list is built only while the "Snapshot" setting is empty.
    if (trap.test(110, [&] { return mSettings.getSetting(QStringLiteral("Snapshot")).isEmpty(); }))
        trap.step(110, [&] { BuildSampleList(mProgramFolder, mSettings); });
    trap.step(128, [&] { mList.setColumnHeader(tr(" WebP File(s)")); });
    trap.step(130, [&] { ListView1->header()->resizeSection(0, Twips(7000)); });
    // SliderValueFromSetting turns the stored text into a slider value, "50" when nothing is
    // stored.
    trap.step(132, [&] {
        Slider1->setValue(SliderValueFromSetting(
            mSettings.getSetting(QStringLiteral("Slider1"), QStringLiteral("50"))));
    });
    // Unchecked unless the user checked it: a store without the key runs as before.
    const QSignalBlocker quiet(Check1);
    Check1->setChecked(mSettings.getSetting(SameLookKey) == QStringLiteral("1"));
    loadFitSettings();
    // The slider's tip was set by valueChanged before the boxes were read; it is built again now
    // that they hold their stored states.
    Slider1->setToolTip(sliderTip(Slider1->value()));
}

// The fit and "Also JPEG, PNG and GIF pictures": unchecked unless the user checked them; a
// number that is not one leaves the box's own.
void Form1::loadFitSettings()
{
    const auto checked = [this](const QString& key) {
        return mSettings.getSetting(key) == QStringLiteral("1");
    };
    // A stored number that does not parse leaves the box's default; one that parses is set on the
    // box, which also keeps it within the box's range.
    const auto number = [this](const QString& key, QSpinBox* box) {
        bool read = false;
        const int value = mSettings.getSetting(key).toInt(&read);
        if (read)
            box->setValue(value);
    };
    // All six are blocked so that loading writes no setting back and does not enable the number
    // boxes through their handlers; the last two lines enable them instead.
    const QSignalBlocker quiet2(Check2);
    const QSignalBlocker quiet3(Check3);
    const QSignalBlocker quiet4(Check4);
    const QSignalBlocker quiet5(Check5);
    const QSignalBlocker quietSpin1(Spin1);
    const QSignalBlocker quietSpin2(Spin2);
    // The numbers are read first, so that a box is already holding its value when it is enabled.
    number(FitAtMostKBKey, Spin1);
    number(FitLargestSidePixelsKey, Spin2);
    Check2->setChecked(checked(FitAtMostKey));
    Check3->setChecked(checked(FitLargestSideKey));
    Check4->setChecked(checked(RemoveCameraDataKey));
    Check5->setChecked(checked(AllPicturesKey));
    Spin1->setEnabled(Check2->isChecked());
    Spin2->setEnabled(Check3->isChecked());
}

void Form1::storeSetting(const QString& key, const QString& value)
{
    // A store that cannot be written leaves the control as the user set it; the failure is
    // swallowed here.
    try {
        mSettings.saveSetting(key, value);
    } catch (const Failure&) {
    }
}

void Form1::ApplySkin()
{
    const QString skin = mProgramFolder + QStringLiteral("/x/o.cjs");
    // Without that file as an existing normal file the window keeps its white look.
    if (!IsExistingNormalFile(skin))
        return;
    ApplySkinSheet(*this, ReadSkinFile(skin));
}

void Form1::RandomVendorVisit()
{
    // Seeded with the seconds since midnight, so each start draws anew.
    mPlatform.randomize(mPlatform.secondsSinceMidnight());
    // If rnd gives a value in [0, 1), n runs from 1 to 100, and the home page opens when it comes
    // out at 7, about once in a hundred starts.
    const int n = static_cast<int>(std::floor(mPlatform.rnd() * 100)) + 1;
    if (n == 7)
        mPlatform.openUrl(QUrl(Vendor::HomePage));
}

int Form1::sliderValue() const
{
    return Slider1->value();
}

// The run reads the look target from here; 0 is given while the box is unchecked.
double Form1::lookTarget() const
{
    return Check1->isChecked() ? SameLookTarget : 0;
}

// A limit that is not checked keeps the Fit's own value; the KB count is widened to 64 bits before
// it is multiplied by 1024.
WorkerProtocol::Fit Form1::fit() const
{
    WorkerProtocol::Fit fit;
    if (Check2->isChecked())
        fit.maxBytes = int64_t(Spin1->value()) * 1024;
    if (Check3->isChecked())
        fit.maxSide = Spin2->value();
    fit.stripCameraData = Check4->isChecked() ? 1 : 0;
    return fit;
}

// With "Smallest file that looks the same" or "At most" the slider sets the lowest quality
// allowed.
QString Form1::sliderTip(int value) const
{
    // Check1 and Check2 are tested for null so that a tip can be built before either box exists.
    const bool lowest = (Check1 && Check1->isChecked()) || (Check2 && Check2->isChecked());
    return lowest ? tr("Lowest quality allowed: %1").arg(value) : QString::number(value);
}

QString Form1::addFilesFilter() const
{
    // With the box checked the filter for all pictures is listed first, then the WebP filter,
    // separated by ";;".
    if (!Check5->isChecked())
        return AddFilesFilter;
    return AllPicturesFilter + QStringLiteral(";;") + AddFilesFilter;
}

QString Form1::folderPattern(const QString& extension) const
{
    // With the box checked the folder scan looks for all pictures, whatever the extension given.
    return Check5->isChecked() ? AllPicturesPattern : QStringLiteral("*.") + extension;
}

void Form1::Check1_Click()
{
    // As the slider's: a store that cannot be written keeps the box as it is, silently.
    try {
        mSettings.saveSetting(SameLookKey, Check1->isChecked() ? QStringLiteral("1")
                                                               : QStringLiteral("0"));
    } catch (const Failure&) {
    }
}

// The setting is read at every run; a value it does not know leaves our own converter.
StillConverter Form1::stillConverter() const
{
    return ChosenStillConverter(mSettings.getSetting(StillConverterKey));
}

ProgressSink& Form1::progressDisplay()
{
    return ProgressBar1->display();
}

// The hourglass may be set once per file; the custom pointer is always set again, because
// mCustomPointer may have been loaded since it was last set.
void Form1::setMousePointer(MousePointer pointer)
{
    // A run sets the hourglass again for every file; only a change needs the cursor touched.
    if (pointer == mPointer && pointer != MousePointer::Custom)
        return;
    mPointer = pointer;
    switch (pointer) {
    case MousePointer::Default:
        unsetCursor();
        break;
    case MousePointer::Arrow:
        setCursor(Qt::ArrowCursor);
        break;
    case MousePointer::Hourglass:
        setCursor(Qt::WaitCursor);
        break;
    case MousePointer::Custom:
        setCursor(mCustomPointer);
        break;
    }
    // The list's pointer depends on whether the window is busy, so it is worked out again with
    // every change of the window's pointer.
    applyListPointer();
}

void Form1::setListPointer(MousePointer pointer)
{
    mListPointer = pointer;
    applyListPointer();
}

void Form1::applyListPointer()
{
    QWidget* list = ListView1->viewport();
    // While busy the viewport's own cursor is unset, so it shows the window's pointer, such as the
    // hourglass.
    if (isBusy()) {
        list->unsetCursor();
        return;
    }
    switch (mListPointer) {
    case MousePointer::Arrow:
        list->setCursor(Qt::ArrowCursor);
        break;
    case MousePointer::Custom:
        list->setCursor(mListCursor);
        break;
    default:
        list->unsetCursor();
        break;
    }
}

ResultsSink& Form1::resultsWindow()
{
    // The results window is made on the first call and reused after it; it shares the settings,
    // the list and the runner with this window.
    if (!mForm2)
        mForm2 = std::make_unique<Form2>(mPlatform, mSettings, mList, *this, mRunner,
                                         mProgramFolder, mApplicationTitle);
    return *mForm2;
}

void Form1::PushButton1_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton1_Click"));
    QStringList picked;
    QString result;
    // An empty result, from a cancelled dialog, returns before anything is added.
    trap.step(108, [&] {
        picked = mPlatform.openFileNames(this, AddFilesTitle, addFilesFilter());
        result = FileDialogResult(picked);
    });
    if (result.isEmpty())
        return;
    // Too long a result adds nothing: the user is told and no file is added.
    if (FileDialogResultLength(result) > FileNameBufferSize) {
        mPlatform.messageBox(TooManyFiles, MessageButtons::Ok, MessageIcon::None,
                             mApplicationTitle);
        return;
    }
    QStringList parts;
    trap.step(112, [&] { parts = result.split(QChar(u'\0')); });
    // A single part is one full path; otherwise the first part is the folder and each following
    // part is joined to it.
    if (parts.size() == 1) {
        trap.step(118, [&] { mList.add(parts[0]); });
        return;
    }
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString path;
        trap.step(128, [&] { path = parts[0] + QLatin1Char('/') + parts[i]; });
        // Normalizing folds a relative part such as "/a/../b/z.webp" into "/b/z.webp".
        trap.step(130, [&] { path = NormalizePath(path); });
        trap.step(132, [&] { mList.add(path); });
    }
}

void Form1::PushButton2_Click()
{
    // A second press during a run returns at once and leaves the hint alone.
    const bool starts = !isReducing() && mList.count() > 0;
    if (starts)
        ProgressBar1->setToolTip(Shown(PressEscapeToStop));
    // Taken as true unless hideWindow, called during the run, finds this window not active; only
    // then is the user told that the run ended.
    mActiveAtRunEnd = true;
    mReduceRun.PushButton2_Click();
    if (starts) {
        ProgressBar1->setToolTip(QString());
        // The launcher entry is cleared once the call returns, whatever percent it last showed.
        mPlatform.setLauncherProgress(std::nullopt);
        if (!mActiveAtRunEnd)
            tellRunEnded();
    }
}

void Form1::hideWindow()
{
    // The results window has just been asked to show, which the desktop grants later: whether
    // the user is here is still this window's to say.
    mActiveAtRunEnd = isActiveWindow();
    hide();
}

void Form1::tellRunEnded()
{
    // Without a results window there is nothing to count, and nothing is told.
    if (!mForm2)
        return;
    const ResultsModel& rows = mForm2->rows();
    int reduced = 0;
    int kept = 0;
    int failed = 0;
    qint64 saved = 0;
    // A row that failed has no size after; a kept one saves nothing.
    for (int row = 0; row < rows.rowCount(); ++row) {
        // Column 2 holds the size after and column 1 the size before. A reduced row of 1000 bytes
        // before and 600 after adds 400 to the saving; one larger after adds 0.
        const std::optional<qint64> after = rows.bytes(row, 2);
        if (!after) {
            ++failed;
        } else if (rows.isKept(row)) {
            ++kept;
        } else {
            ++reduced;
            saved += std::max<qint64>(0, rows.bytes(row, 1).value_or(0) - *after);
        }
    }
    const QLocale locale;
    // The failed count is named only when some row failed.
    const QString body =
        failed > 0 ? tr("%1 reduced, %2 kept, %3 failed, %4 bytes saved")
                         .arg(locale.toString(reduced), locale.toString(kept),
                              locale.toString(failed), locale.toString(saved))
                   : tr("%1 reduced, %2 kept, %3 bytes saved")
                         .arg(locale.toString(reduced), locale.toString(kept),
                              locale.toString(saved));
    mPlatform.notify(tr("Reducing finished"), body);
    // The notice goes through the platform, and the results window is flagged for the user's
    // attention.
    mPlatform.alert(mForm2.get());
}

void Form1::askToStopRun()
{
    // Outside a run Escape asks nothing.
    if (!isReducing())
        return;
    // The question defaults to No, so a stray Enter keeps the run going.
    const MessageAnswer answer = mPlatform.messageBox(StopQuestion, MessageButtons::YesNoDefaultNo,
                                                      MessageIcon::Question, mApplicationTitle);
    if (answer == MessageAnswer::Yes)
        mReduceRun.stop();
}

void Form1::PushButton3_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton3_Click"));
    QString extension;
    trap.step(100, [&] { extension = QStringLiteral("webp"); });
    // The extension is saved before the folder is chosen, even if no folder is chosen.
    trap.step(104, [&] { mSettings.saveSetting(QStringLiteral("Extension"), extension); });
    QString chosen;
    trap.step(106, [&] {
        // The dialog opens at the last folder chosen; a cancelled dialog keeps it.
        mLastFolder = mSettings.getSetting(QStringLiteral("LastFolder"));
        chosen = mPlatform.browseForFolder(this, SelectFolderPrompt, mLastFolder);
    });
    if (chosen.isEmpty())
        return;
    trap.step(333, [&] { mLastFolder = chosen; });
    trap.step(334, [&] { mSettings.saveSetting(QStringLiteral("LastFolder"), mLastFolder); });
    // The hourglass shows while the tree is scanned; the scan reports its failures through the
    // same trap.
    trap.step(110, [&] { setMousePointer(MousePointer::Hourglass); });
    FolderScan(mPlatform, mList).AddFolderTree(chosen, folderPattern(extension), &trap);
    trap.step(132, [&] { setMousePointer(MousePointer::Default); });
}

void Form1::PushButton5_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton5_Click"));
    trap.step(100, [&] {
        mPlatform.messageBox(Shown(HelpText) + Vendor::ContactPage, MessageButtons::Ok,
                             MessageIcon::None, mApplicationTitle);
    });
}

void Form1::PushButton8_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton8_Click"));
    trap.step(100, [&] { LoadSampleFiles(); });
}

void Form1::LoadSampleFiles()
{
    // Only recorded samples that still exist and are not yet listed are added, so pressing twice
    // adds nothing new.
    for (const QString& path : RecordedSamples(mSettings)) {
        if (FileExists(path) && !mList.contains(path))
            mList.add(path);
    }
    const MessageAnswer answer = mPlatform.messageBox(SampleQuestion, MessageButtons::YesNo,
                                                      MessageIcon::None, mApplicationTitle);
    // Answering Yes opens the Samples folder under the program's folder.
    if (answer == MessageAnswer::Yes)
        mPlatform.openUrl(QUrl::fromLocalFile(mProgramFolder + QStringLiteral("/Samples/")));
}

void Form1::ListView1_OLEDragDrop(const QStringList& paths)
{
    // No trap here: whatever a path does, the rows added before it stay.
    for (const QString& path : paths) {
        try {
            // A negative attribute value is taken as no attributes, and the path is added as a
            // file.
            const int attributes = FileAttributes(path);
            if (attributes >= 0 && (attributes & Attribute::Folder))
                FolderScan(mPlatform, mList).AddFolderTree(path, QStringLiteral("*.*"));
            else
                mList.add(path);
        } catch (const std::exception&) {
        }
    }
}

void Form1::addHandedOverPaths(const QStringList& paths)
{
    // Each results row stands for the input row of its place, and the save goes through the
    // input list: a row added now would have no results row.
    if (!isVisible() && mForm2 && mForm2->isVisible()) {
        if (!paths.isEmpty())
            mWaitingPaths.append(paths);
        mForm2->raise();
        mForm2->activateWindow();
        return;
    }
    show();
    raise();
    activateWindow();
    ListView1_OLEDragDrop(paths);
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Batches are added in the order they came, one at a time, until the queue is empty.
    while (!mWaitingPaths.isEmpty())
        ListView1_OLEDragDrop(mWaitingPaths.takeFirst());
}

void Form1::ListView1_ItemClick()
{
    try {
        // The drag pointer is loaded from drag.ico on each press; if it cannot be loaded the list
        // keeps the default pointer.
        mListCursor = LoadCursorFile(mProgramFolder + QStringLiteral("/drag.ico"));
        setListPointer(MousePointer::Custom);
    } catch (const Failure&) {
        setListPointer(MousePointer::Default);
    }
    // The model counts positions from 1 and 0 means none, so position 3 is row 2 of the model;
    // with nothing selected the drag has no row.
    const int selected = mList.selectedPosition();
    mDragItem =
        selected > 0 ? QPersistentModelIndex(mList.index(selected - 1)) : QPersistentModelIndex();
}

void Form1::ListView1_MouseMove(QPoint position)
{
    // Rows move only while a button is held down, and never during a run.
    if (!mDragging || isReducing())
        return;
    const QModelIndex hit = ListView1->indexAt(position);
    if (!hit.isValid() || !mDragItem.isValid())
        return;
    // The model's text positions count from 1, so row 0 is position 1.
    const int from = mDragItem.row() + 1;
    const int to = hit.row() + 1;
    const QString dragged = mList.textAt(from);
    // Equal texts, the same row among them, leave the list as it is.
    if (dragged == mList.textAt(to))
        return;
    // Dragging the row at position 2 over position 4 swaps their texts; the dragged row then
    // becomes the one at 4, so the next move swaps from there.
    mList.setTextAt(from, mList.textAt(to));
    mList.setTextAt(to, dragged);
    mList.select(to);
    mDragItem = mList.index(hit.row());
    // Near the top of the list the row above comes into view, near the bottom the row below.
    const int height = ListView1->viewport()->height();
    // At position 5 (row 4) near the top, row 3, index 5 - 2, is scrolled into view; near the
    // bottom, row 5, index 5.
    if (position.y() < height / 3 && to >= 2)
        ListView1->scrollTo(mList.index(to - 2));
    else if (position.y() > height * 2 / 3 && to < mList.count())
        ListView1->scrollTo(mList.index(to));
}

void Form1::PushButton7_Click()
{
    ErrorTrap trap(mPlatform, location("PushButton7_Click"));
    trap.step(100, [&] {
        // While the rows are locked the press clears nothing.
        if (!rowsLocked())
            mList.clear();
    });
}

void Form1::removeSelectedRow()
{
    // Guarded like the clearing: locked rows or an empty list remove nothing.
    if (rowsLocked() || mList.count() == 0)
        return;
    mList.removeSelected();
}

void Form1::Slider1_Click()
{
    // No trap here: a store that cannot be written keeps the slider as it is, silently.
    try {
        mSettings.saveSetting(QStringLiteral("Slider1"), QString::number(Slider1->value()));
    } catch (const Failure&) {
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListView1->viewport()) {
        // Only the viewport's events are looked at here; every event still goes on to its widget
        // afterwards.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            mDragging = true;
            break;
        case QEvent::MouseMove:
            // A failure while moving rows is swallowed, so the mouse move still reaches the list.
            try {
                ListView1_MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            } catch (const Failure&) {
            }
            break;
        case QEvent::MouseButtonRelease:
            mDragging = false;
            // Releasing ends the drag and puts the arrow back over the list.
            setListPointer(MousePointer::Arrow);
            break;
        default:
            break;
        }
    }
    // The slider's value is written when a mouse button or a key is released over it, after it has
    // settled.
    if (watched == Slider1 &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease))
        Slider1_Click();
    return QWidget::eventFilter(watched, event);
}

void Form1::keyPressEvent(QKeyEvent* event)
{
    // The controls leave Escape alone, so it reaches the window wherever the focus is.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        askToStopRun();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // The close is never refused, even during a run.
    event->accept();
    // Nothing may be written after the program has gone: the converters die with the window,
    // and the working copies go with them.
    mReduceRun.abort();
    if (mForm2)
        mForm2->removeWorkingCopies();
    mPlatform.endProgram();
}
