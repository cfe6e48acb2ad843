#pragma once

#include <QTreeView>

// The report-style list of both windows: a header and plain text rows. It tells the window
// about the Delete key and double-clicks rather than acting on them itself.
class ListView : public QTreeView
{
    Q_OBJECT

public:
    explicit ListView(QWidget* parent = nullptr);

signals:
    void deletePressed();
    void doubleClickedAnywhere();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
