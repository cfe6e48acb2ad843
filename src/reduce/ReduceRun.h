#pragma once

#include <QString>

class ConverterRunner;
class InputList;
struct Platform;
struct ProgressSink;

enum class MousePointer { Default = 0, Arrow = 1, Hourglass = 11, Custom = 99 };

// What a run writes into the results window: rows of its list and the working copies in
// `mColFiles`, entry k belonging to row k.
struct ResultsSink
{
    virtual ~ResultsSink() = default;
    virtual void clearRows() = 0;
    virtual void newColFiles() = 0;
    // Adds a row and returns its index.
    virtual int addRow(const QString& text) = 0;
    virtual void setSubItem(int row, int column, const QString& text) = 0;
    virtual void appendColFile(const QString& path) = 0;
    virtual void showModeless() = 0;
};

// What a run needs of the main window.
struct ReduceHost
{
    virtual ~ReduceHost() = default;
    virtual int sliderValue() const = 0;
    virtual ProgressSink& progressDisplay() = 0;
    virtual void setMousePointer(MousePointer pointer) = 0;
    virtual void hideWindow() = 0;
    // The results window, created (and loaded) on first use.
    virtual ResultsSink& resultsWindow() = 0;
};

inline const QString FailToReduce = QStringLiteral("Fail to reduce");
inline const QString NoFilesAdded = QStringLiteral("No files added.");
inline const QString ProgressBarIdleText = QStringLiteral("Progress Bar");

// "Start Reducing": converts every listed file into a fresh working copy in the temporary folder
// and hands the sizes before and after to the results window.
class ReduceRun
{
public:
    ReduceRun(Platform& platform, ReduceHost& host, const InputList& list, ConverterRunner& runner,
              QString applicationTitle);

    void PushButton2_Click();
    bool isReducing() const { return mReducing; }

    // The working copy's extension: the text after the last "." of the file name, or nothing.
    static QString SourceExtension(const QString& source);

private:
    QString newWorkCopyName();

    Platform& mPlatform;
    ReduceHost& mHost;
    const InputList& mList;
    ConverterRunner& mRunner;
    QString mApplicationTitle;
    bool mReducing = false;
};
