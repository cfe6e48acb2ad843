#pragma once

#include "reduce/ConverterRunner.h"

#include <QProgressBar>

// A progress bar that shows a text of its own and keeps any value it is given, drawing only the
// part within its range.
class ProgressBar : public QProgressBar, public ProgressSink
{
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    QString text() const override { return mText; }
    void setText(const QString& text) override;
    int value() const override { return mValue; }
    void setValue(int value) override;

private:
    QString mText;
    int mValue = 0;
};
