#include "windows/ListView.h"

#include "windows/WindowLook.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QUrl>

namespace {
// A header whose face goes on to the list's right edge: right of the last column it draws a
// blank column of its own, as the empty rest of the header, where the styles would leave a
// strip of another colour. The last column keeps its width and its divider, which the user
// drags to widen it.
class ListHeader : public QHeaderView
{
public:
    explicit ListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override
    {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        if (rest().isEmpty())
            return;
        // The blank column comes after it, so the last one is drawn with a divider on its right.
        if (option->position == QStyleOptionHeader::End)
            option->position = QStyleOptionHeader::Middle;
        else if (option->position == QStyleOptionHeader::OnlyOneSection)
            option->position = QStyleOptionHeader::Beginning;
    }

    void paintEvent(QPaintEvent* event) override
    {
        QHeaderView::paintEvent(event);
        const QRect blank = rest();
        if (blank.isEmpty())
            return;
        QPainter painter(viewport());
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = blank;
        option.section = count();
        option.position =
            count() == 0 ? QStyleOptionHeader::OnlyOneSection : QStyleOptionHeader::End;
        if (isEnabled())
            option.state |= QStyle::State_Enabled;
        if (window()->isActiveWindow())
            option.state |= QStyle::State_Active;
        style()->drawControl(QStyle::CE_Header, &option, &painter, this);
    }

private:
    // The part of the header right of the last column, in the viewport's coordinates.
    QRect rest() const
    {
        const int end = length() - offset();
        return end < viewport()->width() ? QRect(end, 0, viewport()->width() - end, height())
                                         : QRect();
    }
};
} // namespace

ListView::ListView(QWidget* parent) : QTreeView(parent)
{
    setHeader(new ListHeader(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    // Pressing on a row never drags it out of the list, and the window decides on scrolling.
    setDragDropMode(NoDragDrop);
    setAutoScroll(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

void ListView::setAcceptsFileDrops(bool accepts)
{
    setAcceptDrops(accepts);
    viewport()->setAcceptDrops(accepts);
}

QStringList ListView::DroppedFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

void ListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const
{
    QTreeView::drawRow(painter, option, index);
    const QModelIndex current = currentIndex();
    if (!hasFocus() || index.row() != current.row() || index.parent() != current.parent())
        return;
    // The styles mark the current row with a faint tint at most (Fusion's stood out at 1.7:1
    // under the dark palette), and a list without a selection shows nothing else: the list
    // draws a line round it in the highlight colour, or the text colour when the highlight
    // would not stand out from the list's background.
    const QPalette& colours = option.palette;
    const QColor base = colours.color(QPalette::Base);
    const QColor highlight = colours.color(QPalette::Highlight);
    const QColor line =
        ContrastRatio(highlight, base) >= 3 ? highlight : colours.color(QPalette::Text);
    const QRect row = visualRect(index.siblingAtColumn(0))
                          .united(visualRect(index.siblingAtColumn(header()->count() - 1)));
    painter->save();
    painter->setPen(QPen(line, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(row.adjusted(0, 0, -1, -1));
    painter->restore();
}

void ListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        emit deletePressed();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The press before a double-click has already highlighted the row under the pointer.
    const bool onRow = indexAt(event->position().toPoint()).isValid();
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && onRow)
        emit rowDoubleClicked();
}

void ListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (DroppedFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ListView::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}
