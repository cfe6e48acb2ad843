#pragma once

#include "filelist/InputList.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"

#include <QCursor>
#include <QPersistentModelIndex>
#include <QWidget>

#include <array>
#include <memory>

class Form2;
class ListView;
class PointerRules;
class ProgressBar;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class SettingsStore;
struct Platform;

inline const QString ListViewToolTip =
    QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to "
                   "right and out of window to reveal full names.");
inline const QString AddFilesTitle =
    QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files");
inline const QString AddFilesFilter = QStringLiteral("All WebP Files (*.webp)");
// The type that the dialog offers first while "Also JPEG, PNG and GIF pictures" is checked.
inline const QString AllPicturesFilter =
    QStringLiteral("Pictures (*.webp *.jpg *.jpeg *.png *.gif)");
inline const QString SelectFolderPrompt = QStringLiteral("Please select folder:");
inline const QString HelpText = QStringLiteral("Questions? Please contact Team Marrowind at ");
inline const QString TooManyFiles = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
inline const QString StopQuestion =
    QStringLiteral("Stop reducing? Files already reduced stay in the results.");
inline const QString PressEscapeToStop = QStringLiteral("Press Escape to stop.");
// The settings that keep the "Fit" frame: "1" for a checked box, the numbers as decimal text.
inline const QString FitAtMostKey = QStringLiteral("FitAtMost");
inline const QString FitAtMostKBKey = QStringLiteral("FitAtMostKB");
inline const QString FitLargestSideKey = QStringLiteral("FitLargestSide");
inline const QString FitLargestSidePixelsKey = QStringLiteral("FitLargestSidePixels");
inline const QString RemoveCameraDataKey = QStringLiteral("RemoveCameraData");
// "1" while "Also JPEG, PNG and GIF pictures" is checked.
inline const QString AllPicturesKey = QStringLiteral("AllPictures");
// The numbers that the frame shows until the user gives others.
inline constexpr int DefaultAtMostKB = 500;
inline constexpr int DefaultLargestSide = 1920;
// A cap of 1 GB is above any WebP that the converters take.
inline constexpr int MostAtMostKB = 1 << 20;
// The most characters that a selection of the add files dialog may take.
inline constexpr int FileNameBufferSize = 30000;

// The dialog's selection as one string: one file is its path; several are the folder, then each
// name, separated by NUL characters.
QString FileDialogResult(const QStringList& files);
// The characters that a selection needs: the folder, each name, a NUL after each, a final NUL.
qsizetype FileDialogResultLength(const QString& result);

// The main window: the input list, the quality and "Start Reducing".
class Form1 : public QWidget, public ReduceHost
{
    Q_OBJECT

public:
    Form1(Platform& platform, SettingsStore& settings, QString programFolder,
          QWidget* parent = nullptr);
    ~Form1() override;

    InputList& inputList() { return mList; }
    const QString& applicationTitle() const { return mApplicationTitle; }
    MousePointer mousePointer() const { return mPointer; }
    bool isBusy() const { return mPointer == MousePointer::Hourglass; }
    bool isReducing() const { return mReduceRun.isReducing(); }
    // Rows cannot be removed while the window is busy, nor while a run is under way, whatever
    // the pointer shows: a scan started during the run gives the pointer back before the run
    // ends, and each results row must stay paired with the input row it came from.
    bool rowsLocked() const { return isBusy() || isReducing(); }
    // The results window, once a run has made it.
    Form2* form2() const { return mForm2.get(); }

    int sliderValue() const override;
    double lookTarget() const override;
    WorkerProtocol::Fit fit() const override;
    StillConverter stillConverter() const override;
    ProgressSink& progressDisplay() override;
    void setMousePointer(MousePointer pointer) override;
    void hideWindow() override;
    ResultsSink& resultsWindow() override;

    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    void PushButton5_Click();
    void PushButton7_Click();
    void PushButton8_Click();
    void Slider1_Click();
    void Check1_Click();
    QString sliderTip(int value) const;
    // The add files dialog's types, separated by ";;", and the folder button's pattern: WebP
    // only, or every picture while "Also JPEG, PNG and GIF pictures" is checked.
    QString addFilesFilter() const;
    QString folderPattern(const QString& extension) const;
    void removeSelectedRow();
    // Escape during a run: asks, and on Yes stops the run, whose results then show.
    void askToStopRun();
    void ListView1_OLEDragDrop(const QStringList& paths);
    // Paths that a later start of the program handed over: added as a drop adds them, and the
    // window that shows is raised. While the results show, they wait for "< Back": the results
    // and their save stay as the run left them.
    void addHandedOverPaths(const QStringList& paths);

    // The list's own pointer: default, arrow, or the drag image while a row is picked.
    MousePointer listPointer() const { return mListPointer; }
    bool isDraggingRow() const { return mDragging; }

    ListView* ListView1;
    ProgressBar* ProgressBar1;
    QPushButton* PushButton1;
    QPushButton* PushButton2;
    QPushButton* PushButton3;
    QPushButton* PushButton5;
    QPushButton* PushButton7;
    QPushButton* PushButton8;
    // "Also JPEG, PNG and GIF pictures", under the add buttons whose finding it widens.
    QCheckBox* Check5 = nullptr;
    QGroupBox* Frame1;
    QSlider* Slider1;
    // "Smallest file that looks the same", under the slider.
    QCheckBox* Check1 = nullptr;
    std::array<QLabel*, 2> Label1;
    // "Fit", under "Quality": at most so many KB, the largest side in pixels, no camera data.
    // A number box takes part only while its check box is checked.
    QGroupBox* Frame2 = nullptr;
    QCheckBox* Check2 = nullptr;
    QSpinBox* Spin1 = nullptr;
    QCheckBox* Check3 = nullptr;
    QSpinBox* Spin2 = nullptr;
    QCheckBox* Check4 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildFitFrame();
    void Form_Load();
    void loadFitSettings();
    // Writes a setting of the window's own controls; a store that cannot be written keeps the
    // control as it is, silently, as the slider's does.
    void storeSetting(const QString& key, const QString& value);
    void ApplySkin();
    void RandomVendorVisit();
    void LoadSampleFiles();
    void ListView1_ItemClick();
    void ListView1_MouseMove(QPoint position);
    void setListPointer(MousePointer pointer);
    // The list's pointer shows unless the window is busy: the hourglass wins everywhere.
    void applyListPointer();
    // Tells the desktop that a run has ended when the user was looking elsewhere.
    void tellRunEnded();

    Platform& mPlatform;
    SettingsStore& mSettings;
    QString mProgramFolder;
    InputList mList;
    ConverterRunner mRunner;
    ReduceRun mReduceRun;
    std::unique_ptr<Form2> mForm2;
    PointerRules* mPointerRules = nullptr;
    MousePointer mPointer = MousePointer::Default;
    QCursor mCustomPointer{Qt::PointingHandCursor};
    QString mApplicationTitle;
    QString mLastFolder;
    bool mDragging = false;
    // The row being dragged; a row removed from the list is forgotten by itself.
    QPersistentModelIndex mDragItem;
    MousePointer mListPointer = MousePointer::Default;
    QCursor mListCursor;
    // Whether the user was in this window when the run ended and the results showed.
    bool mActiveAtRunEnd = true;
    // Paths handed over while the results showed, in the order they came.
    QList<QStringList> mWaitingPaths;
};
