#pragma once

#include "reduce/ReduceAgain.h"
#include "reduce/ReduceRun.h"
#include "reduce/RunSources.h"
#include "results/ResultsModel.h"
#include "results/ResultsOrder.h"

#include <QCursor>
#include <QStringList>
#include <QWidget>

class CompareWindow;
class ConverterRunner;
class InputList;
class ListView;
class PointerRules;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SettingsStore;
struct Platform;

inline const QString FolderDoesNotExist =
    QStringLiteral("Folder does not exist. Please select another folder.");
inline const QString SaveDone = QStringLiteral("Done.");
inline const QString SelectFolderTitle = QStringLiteral("Please select folder:");
inline const QString CompareToolTip =
    QStringLiteral("Double-click a file to compare it with its original.");

struct CompareItem;

// The results window: each file's size before and after, saving, and the way back.
class Form2 : public QWidget, public ResultsSink
{
    Q_OBJECT

public:
    // The runner starts the converters of a row made again from the compare window.
    Form2(Platform& platform, SettingsStore& settings, const InputList& inputList,
          QWidget& mainWindow, ConverterRunner& runner, const QString& programFolder,
          QString applicationTitle);
    ~Form2() override;

    void clearRows() override;
    void newColFiles() override { mColFiles.clear(); }
    int addRow(const QString& text) override { return mRows.addRow(text); }
    void setSubItem(int row, int column, const QString& text) override;
    void setSizeBytes(int row, int column, qint64 bytes) override
    {
        mRows.setBytes(row, column, bytes);
    }
    void setFailureDetail(int row, const QString& detail) override;
    void setKept(int row, const QString& detail) override;
    void appendColFile(const QString& path) override { mColFiles.append(path); }
    void setQuality(int row, int quality) override { mRows.setQuality(row, quality); }
    void setLook(int row, int quality, double score) override
    {
        mRows.setLook(row, quality, score);
    }
    void setFit(int row, const WorkerProtocol::Fit& fit) override;
    // The sides are the copy's own, which the compare window reads from the copy.
    void setFitted(int row, const QString& note, int /*width*/, int /*height*/) override
    {
        mRows.setFitNote(row, note);
    }
    void setSourceRead(int row, const QString& source, const struct stat& read) override
    {
        mSources.setReadAs(row, source, read);
    }
    void addSource(const QString& source, const struct stat& status) override
    {
        mSources.addSource(source, status);
    }
    void adoptWorkFolder(std::shared_ptr<WorkFolder> folder) override;
    // Removes the working copies and the run's folder with whatever else it holds.
    void removeWorkingCopies();
    void showModeless() override;

    const ResultsModel& rows() const { return mRows; }
    // Where a results row stands in the list as the user sorted it: its index in the list's
    // model, and the results row at a place of the list.
    QModelIndex listIndex(int row, int column = 0) const;
    int rowAtPlace(int place) const;
    MousePointer mousePointer() const { return mPointer; }
    // Opens the compare window on a row; a double-click on the row or Return on it does this.
    void openCompare(int row);
    // The compare window, once opened.
    CompareWindow* compareWindow() const { return mCompare; }
    // What the compare window shows of a row.
    CompareItem compareItem(int row) const;
    // Makes the row's working copy again at another quality, in the background; a request still
    // under way is given up. The row follows once the copy has passed the run's check.
    void reduceAgain(int row, int quality);
    // The same at the lowest quality whose copy looks the same ("Same look").
    void reduceForTheLook(int row);

    void PushButton6_Click();
    void PushButton7_Click();
    void PushButton8_Click();
    void Text1_Change();

    // The working copies of the last run; entry k belongs to row k.
    QStringList mColFiles;

    ListView* ListView1;
    QGroupBox* Frame3;
    QRadioButton* Option3;
    QRadioButton* Option4;
    QGroupBox* Frame1;
    QLineEdit* Text1;
    QPushButton* PushButton7;
    QPushButton* PushButton8;
    QPushButton* PushButton6;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void Form_Load(const QString& programFolder);
    void Form_QueryUnload();
    void setColumnWidth(int column, int twips);
    // The path column gives way to a vertical scroll bar, so that the columns still fit.
    void fitColumns();
    void setMousePointer(MousePointer pointer);
    // The one that makes the row's copy again, made when first needed; none without a working
    // copy for the row.
    ReduceAgain* again(int row);
    void startAgain(int row, int quality, double target);
    void madeAgain(int row, const ReduceAgainResult& result);

    Platform& mPlatform;
    SettingsStore& mSettings;
    const InputList& mInputList;
    QWidget& mMainWindow;
    QString mApplicationTitle;
    ResultsModel mRows;
    // The rows in the order the list shows them.
    ResultsOrder mOrder;
    PointerRules* mPointerRules = nullptr;
    MousePointer mPointer = MousePointer::Default;
    QCursor mCustomPointer{Qt::PointingHandCursor};
    bool mShownBefore = false;
    std::shared_ptr<WorkFolder> mWorkFolder;
    // The sources of the last run: no save replaces one but its own, nor what changed since.
    RunSources mSources;
    CompareWindow* mCompare = nullptr;
    ConverterRunner& mRunner;
    // Makes a row's copy again; one for each run's folder.
    std::unique_ptr<ReduceAgain> mAgain;
    // The last fit that the run asked for: a row that it stopped before asking still fits it
    // when it is made again.
    WorkerProtocol::Fit mRunFit;
};
