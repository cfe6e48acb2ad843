/*
 * Sets up a QTreeView as a flat, read-only, single-selection list with fixed header sections, and
 * turns the Delete key and double-clicks into signals.
 */
#include "app/ListView.h"

#include <QHeaderView>
#include <QKeyEvent>

ListView::ListView(QWidget* parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setDragDropMode(NoDragDrop);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

void ListView::keyPressEvent(QKeyEvent* event)
{
    // Delete is consumed here and never reaches the base class; every other key gets the default
    // handling.
    if (event->key() == Qt::Key_Delete) {
        emit deletePressed();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The press before a double-click has already made the row under the pointer current.
    QTreeView::mouseDoubleClickEvent(event);
    // Emitted after the base handling on each double-click, whether or not it lands on a row.
    emit doubleClickedAnywhere();
}
