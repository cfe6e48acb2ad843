#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The ordered list of files to reduce: one full path per row, positions counted from 1,
// duplicates allowed. It is the model behind the main window's list.
class InputList : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return static_cast<int>(mRows.size()); }
    // The path at a 1-based position; a position outside the list is a failure.
    QString textAt(int position) const;
    void setTextAt(int position, const QString& text);
    void add(const QString& path);
    bool contains(const QString& path) const { return mRows.contains(path); }
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList mRows;
    void checkPosition(int position) const;
};
