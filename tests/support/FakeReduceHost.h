/*
 * Stands in for the main window, the results window and the converter runner, so a reduce run can
 * be driven without widgets. FakeReduceHost serves as both host and progress display, and hands
 * out a FakeResults that shares its event log and FailPlan, so one ordered list shows pointer
 * changes, hiding and the showing of results. Each recorded call first asks the shared FailPlan
 * whether to throw, which lets a test break the n-th call of any named method. RecordingRunner
 * keeps every command it is given and still starts the real converter.
 */
#pragma once

#include "core/ErrorTrap.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"
#include "reduce/WorkFolder.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>

// Which call of the fakes below fails: the n-th call of a name throws, as a broken window would.
struct FailPlan
{
    // Counts calls per name, starting at 1, so a name missing from failAt (value 0) never throws.
    // With failAt["addRow"] = 2 the second addRow throws, and the first and third do not.
    void trip(const char* call)
    {
        const QString name = QString::fromLatin1(call);
        if (++calls[name] == failAt.value(name, 0))
            throw Failure(QStringLiteral("Fake failure in ") + name);
    }
    QHash<QString, int> failAt;
    QHash<QString, int> calls;
};

// A results window without a window: it keeps the rows and the working-copy paths.
struct FakeResults : ResultsSink
{
    struct Row
    {
        QString text;
        QString before;
        QString after;
        QString detail;
        bool kept = false;
        int quality = 0;
    };

    FakeResults(QStringList& log, FailPlan& plan) : events(log), failures(plan) {}
    void clearRows() override
    {
        failures.trip("clearRows");
        rows.clear();
        ++clears;
    }
    void newColFiles() override
    {
        failures.trip("newColFiles");
        colFiles.clear();
    }
    int addRow(const QString& text) override
    {
        failures.trip("addRow");
        // The new row's index is its position, 0 for the first row after a clear; quality keeps
        // its default 0.
        rows.append({text, {}, {}, {}, false});
        return static_cast<int>(rows.size()) - 1;
    }
    // Column 1 sets the before text and every other column the after text; a row outside the list
    // throws like a failing call.
    void setSubItem(int row, int column, const QString& text) override
    {
        failures.trip("setSubItem");
        if (row < 0 || row >= rows.size())
            throw Failure(QStringLiteral("Invalid row"));
        (column == 1 ? rows[row].before : rows[row].after) = text;
    }
    void setFailureDetail(int row, const QString& detail) override
    {
        failures.trip("setFailureDetail");
        if (row < 0 || row >= rows.size())
            throw Failure(QStringLiteral("Invalid row"));
        rows[row].detail = detail;
    }
    void setKept(int row, const QString& detail) override
    {
        failures.trip("setKept");
        // Goes through setFailureDetail, so one setKept also counts as a setFailureDetail call in
        // the FailPlan and can be failed through either name.
        setFailureDetail(row, detail);
        rows[row].kept = true;
    }
    void appendColFile(const QString& path) override
    {
        failures.trip("appendColFile");
        colFiles.append(path);
    }
    void setQuality(int row, int quality) override
    {
        // Unlike the other calls this one is never failed, and it ignores rows out of range.
        if (row >= 0 && row < rows.size())
            rows[row].quality = quality;
    }
    void adoptWorkFolder(std::shared_ptr<WorkFolder> folder) override
    {
        workFolder = std::move(folder);
    }
    void showModeless() override
    {
        failures.trip("showModeless");
        events << QStringLiteral("show results");
    }

    QStringList& events;
    FailPlan& failures;
    QList<Row> rows;
    QStringList colFiles;
    std::shared_ptr<WorkFolder> workFolder;
    int clears = 0;
};

// A main window without a window: it records what the run does to it.
struct FakeReduceHost : ReduceHost, ProgressSink
{
    int sliderValue() const override
    {
        failures.trip("sliderValue");
        // When a test sets a slider function, the value can change between calls; otherwise the
        // fixed quality is returned.
        return slider ? slider() : quality;
    }
    ProgressSink& progressDisplay() override { return *this; }
    StillConverter stillConverter() const override { return still; }
    double lookTarget() const override { return target; }
    void setMousePointer(MousePointer pointer) override
    {
        failures.trip("setMousePointer");
        events << QStringLiteral("pointer %1").arg(static_cast<int>(pointer));
    }
    void hideWindow() override
    {
        failures.trip("hideWindow");
        events << QStringLiteral("hide");
    }
    ResultsSink& resultsWindow() override
    {
        // Counts how often the run asks for the results window; this call is never failed.
        ++resultsUses;
        return results;
    }

    QString text() const override { return mText; }
    void setText(const QString& text) override
    {
        failures.trip("setText");
        mText = text;
        texts.append(text);
    }
    int value() const override { return mValue; }
    void setValue(int value) override
    {
        failures.trip("setValue");
        mValue = value;
        values.append(value);
    }

    int quality = 60;
    // Above 0: each file gets the lowest quality whose result scores at least this.
    double target = 0;
    StillConverter still = StillConverter::Builtin;
    std::function<int()> slider;
    mutable FailPlan failures;
    QStringList events;
    FakeResults results{events, failures};
    int resultsUses = 0;
    QString mText = QStringLiteral("Progress Bar");
    int mValue = 0;
    QList<int> values;
    QStringList texts;
};

// The real runner, with a record of every command it was given.
struct RecordingRunner : ConverterRunner
{
    std::shared_ptr<ConverterChild> start(const ChildCommand& command,
                                          std::function<void()> onFinished) override
    {
        commands.append(command);
        return ConverterRunner::start(command, std::move(onFinished));
    }
    QList<ChildCommand> commands;
};
