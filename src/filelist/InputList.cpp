#include "filelist/InputList.h"

#include "app/ErrorTrap.h"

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
