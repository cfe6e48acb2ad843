#include "windows/ProgressBar.h"

#include "windows/ShownTexts.h"

#include <algorithm>

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setText(QStringLiteral("Progress Bar"));
    setValue(0);
}

void ProgressBar::setText(const QString& text)
{
    mText = text;
    // The format reads "%p", "%v" and "%m"; a file name with a percent sign stays as it is.
    QString format = ShownWithParts(text);
    setFormat(format.replace(QLatin1Char('%'), QStringLiteral("%%")));
}

void ProgressBar::setValue(int value)
{
    mValue = value;
    QProgressBar::setValue(std::clamp(value, minimum(), maximum()));
}
