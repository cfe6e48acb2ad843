#pragma once

#include <QStringList>
#include <QTreeView>

// The report-style list of both windows: a header and plain text rows. It tells the window
// about the Delete key, double-clicks and dropped files rather than acting on them itself.
class ListView : public QTreeView
{
    Q_OBJECT

public:
    explicit ListView(QWidget* parent = nullptr);
    void setAcceptsFileDrops(bool accepts);

    // The local files that dragged data offers, in the source's order.
    static QStringList DroppedFiles(const QMimeData* data);

signals:
    void deletePressed();
    // A left double-click on a row; other buttons and the empty area below the rows send none.
    void rowDoubleClicked();
    void filesDropped(const QStringList& paths);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
