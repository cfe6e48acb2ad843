#pragma once

#include "reduce/ConverterRunner.h"

#include <QProgressBar>
#include <QTimer>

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

    // The bar draws what it was last given at most this often: a run over many small files sets
    // it many times a second, and every change would otherwise be painted at once.
    static constexpr int RefreshIntervalMs = 40;

private:
    void refresh();

    QString mText;
    // The text as the user reads it, translated when it is given.
    QString mShown;
    int mValue = 0;
    QTimer mRefresh;
};
