/*
 * Sets the window's pointer from hover events on the widgets it watches: widgets registered by
 * handOver ask for the custom pointer, those registered by normalOver ask for the default one. The
 * pointer is read and set only through the two functions given to the constructor, so the filter
 * keeps no pointer state of its own.
 */
#include "windows/PointerRules.h"

#include <QEvent>
#include <QWidget>

PointerRules::PointerRules(std::function<MousePointer()> current,
                           std::function<void(MousePointer)> set, QObject* parent)
    : QObject(parent), mCurrent(std::move(current)), mSet(std::move(set))
{
}

void PointerRules::handOver(QWidget* widget)
{
    mHandWidgets.append(widget);
    widget->installEventFilter(this);
}

void PointerRules::normalOver(QWidget* widget)
{
    // Tracking makes the widget send MouseMove with no button held, so the pointer is corrected
    // while moving and not only on entering.
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
}

bool PointerRules::eventFilter(QObject* watched, QEvent* event)
{
    const bool hover = event->type() == QEvent::Enter || event->type() == QEvent::MouseMove ||
                       event->type() == QEvent::HoverMove;
    if (hover && mCurrent() != MousePointer::Hourglass) {
        const MousePointer wanted =
            mHandWidgets.contains(watched) ? MousePointer::Custom : MousePointer::Default;
        if (mCurrent() != wanted)
            mSet(wanted);
    }
    return false;
}
