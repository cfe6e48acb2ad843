#pragma once

#include "core/ErrorTrap.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ReduceRun.h"
#include "reduce/WorkFolder.h"

#include <QList>
#include <QStringList>

#include <functional>

// A results window without a window: it keeps the rows and the working-copy paths.
struct FakeResults : ResultsSink
{
    struct Row
    {
        QString text;
        QString before;
        QString after;
        QString detail;
    };

    explicit FakeResults(QStringList& log) : events(log) {}
    void clearRows() override { rows.clear(); ++clears; }
    void newColFiles() override { colFiles.clear(); }
    int addRow(const QString& text) override
    {
        rows.append({text, {}, {}, {}});
        return static_cast<int>(rows.size()) - 1;
    }
    void setSubItem(int row, int column, const QString& text) override
    {
        if (row < 0 || row >= rows.size())
            throw Failure(QStringLiteral("Invalid row"));
        (column == 1 ? rows[row].before : rows[row].after) = text;
    }
    void setFailureDetail(int row, const QString& detail) override
    {
        if (row < 0 || row >= rows.size())
            throw Failure(QStringLiteral("Invalid row"));
        rows[row].detail = detail;
    }
    void appendColFile(const QString& path) override { colFiles.append(path); }
    void adoptWorkFolder(std::shared_ptr<WorkFolder> folder) override
    {
        workFolder = std::move(folder);
    }
    void showModeless() override { events << QStringLiteral("show results"); }

    QStringList& events;
    QList<Row> rows;
    QStringList colFiles;
    std::shared_ptr<WorkFolder> workFolder;
    int clears = 0;
};

// A main window without a window: it records what the run does to it.
struct FakeReduceHost : ReduceHost, ProgressSink
{
    int sliderValue() const override { return slider ? slider() : quality; }
    ProgressSink& progressDisplay() override { return *this; }
    void setMousePointer(MousePointer pointer) override
    {
        events << QStringLiteral("pointer %1").arg(static_cast<int>(pointer));
    }
    void hideWindow() override { events << QStringLiteral("hide"); }
    ResultsSink& resultsWindow() override
    {
        ++resultsUses;
        return results;
    }

    QString text() const override { return mText; }
    void setText(const QString& text) override
    {
        mText = text;
        texts.append(text);
    }
    int value() const override { return mValue; }
    void setValue(int value) override
    {
        mValue = value;
        values.append(value);
    }

    int quality = 60;
    std::function<int()> slider;
    QStringList events;
    FakeResults results{events};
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
