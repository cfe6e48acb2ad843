#include "filelist/InputList.h"

#include "core/ErrorTrap.h"

#include <QItemSelectionModel>
#include <algorithm>

InputList::InputList(QObject* parent)
    : QAbstractListModel(parent), mSelection(new QItemSelectionModel(this, this))
{
}

void InputList::checkPosition(int position) const
{
    if (position < 1 || position > count())
        throw Failure(QStringLiteral("Index out of bounds"));
}

QString InputList::textAt(int position) const
{
    checkPosition(position);
    return mRows.at(position - 1);
}

void InputList::setTextAt(int position, const QString& text)
{
    checkPosition(position);
    mRows[position - 1] = text;
    const QModelIndex changed = index(position - 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void InputList::add(const QString& path)
{
    beginInsertRows({}, count(), count());
    mRows.append(path);
    endInsertRows();
}

void InputList::add(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    beginInsertRows({}, count(), count() + static_cast<int>(paths.size()) - 1);
    mRows.append(paths);
    endInsertRows();
}

int InputList::selectedPosition() const
{
    // The highlighted row. The current row alone is no choice of the user's: after a removal,
    // Tab into the list or a Ctrl+click that unselected it, it shows only a focus frame.
    const QModelIndexList rows = mSelection->selectedRows();
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void InputList::select(int position)
{
    checkPosition(position);
    mSelection->setCurrentIndex(index(position - 1), QItemSelectionModel::ClearAndSelect);
}

void InputList::removeSelected()
{
    const int position = selectedPosition();
    if (position == 0)
        return;
    beginRemoveRows({}, position - 1, position - 1);
    mRows.removeAt(position - 1);
    endRemoveRows();
    // The row that took its place, or the new last row, is highlighted, so that the keyboard
    // can go on removing.
    if (count() > 0)
        select(std::min(position, count()));
}

void InputList::clear()
{
    beginResetModel();
    mRows.clear();
    endResetModel();
}

int InputList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant InputList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count() || role != Qt::DisplayRole)
        return {};
    return mRows.at(index.row());
}

void InputList::setColumnHeader(const QString& text)
{
    mColumnHeader = text;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

QVariant InputList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return mColumnHeader;
    return {};
}
