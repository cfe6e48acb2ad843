/*
 * Stores a new text or value at once but paints it through a single-shot timer, so many changes
 * within one interval end in a single refresh that draws the latest state.
 */
#include "windows/ProgressBar.h"

#include "windows/ShownTexts.h"

#include <algorithm>

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    mRefresh.setSingleShot(true);
    mRefresh.setInterval(RefreshIntervalMs);
    connect(&mRefresh, &QTimer::timeout, this, &ProgressBar::refresh);
    setText(QStringLiteral("Progress Bar"));
    setValue(0);
    // Draws once right away rather than waiting for the timer that setText and setValue just
    // started.
    refresh();
}

void ProgressBar::setText(const QString& text)
{
    mText = text;
    mShown = ShownWithParts(text);
    if (!mRefresh.isActive())
        mRefresh.start();
}

void ProgressBar::setValue(int value)
{
    mValue = value;
    if (mValueListener)
        mValueListener(value);
    if (!mRefresh.isActive())
        mRefresh.start();
}

void ProgressBar::refresh()
{
    // The format reads "%p", "%v" and "%m"; a file name with a percent sign stays as it is.
    QString format = mShown;
    setFormat(format.replace(QLatin1Char('%'), QStringLiteral("%%")));
    // Only the drawn value is clamped: a stored 130 is drawn as 100, while value() still gives
    // 130.
    QProgressBar::setValue(std::clamp(mValue, minimum(), maximum()));
}
