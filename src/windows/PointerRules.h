#pragma once

#include "reduce/ReduceRun.h"

#include <QObject>

#include <functional>

class QWidget;

// The pointer is a property of the whole window: over some controls it becomes the hand, over
// the others the normal pointer, and the busy hourglass is never replaced.
class PointerRules : public QObject
{
public:
    PointerRules(std::function<MousePointer()> current, std::function<void(MousePointer)> set,
                 QObject* parent);
    void handOver(QWidget* widget);
    void normalOver(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<MousePointer()> mCurrent;
    std::function<void(MousePointer)> mSet;
    QList<QObject*> mHandWidgets;
};
