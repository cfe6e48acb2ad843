#pragma once

#include "reduce/ConverterRunner.h"

#include <QProgressBar>
#include <QTimer>
#include <functional>

// A progress bar that shows a text of its own and keeps any value it is given, drawing only the
// part within its range. It draws the text translated; what it was given stays as given.
class ProgressBar : public QProgressBar
{
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    // The display that the run writes to.
    ProgressSink& display() { return mDisplay; }

    // The text as given, untranslated; QProgressBar::text() is the one drawn.
    QString givenText() const { return mText; }
    void setText(const QString& text);
    int value() const { return mValue; }
    void setValue(int value);
    // Told of every value the bar is given, at once, not when it is next drawn.
    void setValueListener(std::function<void(int)> listener)
    {
        mValueListener = std::move(listener);
    }

    // The bar draws what it was last given at most this often: a run over many small files sets
    // it hundreds of times a second, and every change would otherwise be painted at once; ten
    // times a second still reads as steady movement.
    static constexpr int RefreshIntervalMs = 100;

private:
    std::function<void(int)> mValueListener;
    // A separate object, because the display's text() would otherwise replace the drawn one.
    struct Display : ProgressSink
    {
        explicit Display(ProgressBar& bar) : mBar(bar) {}
        QString text() const override { return mBar.givenText(); }
        void setText(const QString& text) override { mBar.setText(text); }
        int value() const override { return mBar.value(); }
        void setValue(int value) override { mBar.setValue(value); }
        ProgressBar& mBar;
    };

    void refresh();

    QString mText;
    // The text as the user reads it, translated when it is given.
    QString mShown;
    int mValue = 0;
    QTimer mRefresh;
    Display mDisplay{*this};
};
