#pragma once

#include <QAbstractListModel>
#include <QStringList>

class QItemSelectionModel;

// The ordered list of files to reduce: one full path per row, positions counted from 1,
// duplicates allowed. It is the model behind the main window's list, and it owns the list's
// selection, so removing the selected row needs no view.
class InputList : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit InputList(QObject* parent = nullptr);

    int count() const { return static_cast<int>(mRows.size()); }
    // The path at a 1-based position; a position outside the list is a failure.
    QString textAt(int position) const;
    void setTextAt(int position, const QString& text);
    void add(const QString& path);
    // Appends several rows at once, in order: one change for the views instead of one a row.
    void add(const QStringList& paths);
    // Exact comparison: letter case counts.
    bool contains(const QString& path) const { return mRows.contains(path); }
    // Removes the highlighted row and highlights the row that moved up into its place, or the
    // new last row.
    void removeSelected();
    void clear();

    QItemSelectionModel* selectionModel() const { return mSelection; }
    // The 1-based position of the highlighted row, or 0 when no row is highlighted.
    int selectedPosition() const;
    void select(int position);

    // The list's one column header; empty until the window sets it.
    void setColumnHeader(const QString& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void checkPosition(int position) const;

    QStringList mRows;
    QItemSelectionModel* mSelection;
    QString mColumnHeader;
};
