#include "results/ResultsModel.h"

#include "core/ErrorTrap.h"

#include <QCoreApplication>

namespace {
// Translated where they are shown, in the context of every text that the windows show.
constexpr std::array<const char*, 3> Headers = {QT_TRANSLATE_NOOP("Shown", "Preview"),
                                                QT_TRANSLATE_NOOP("Shown", "Size Before"),
                                                QT_TRANSLATE_NOOP("Shown", "Size After")};
}

void ResultsModel::clear()
{
    beginResetModel();
    mRows.clear();
    endResetModel();
}

int ResultsModel::addRow(const QString& text)
{
    const int row = rowCount();
    beginInsertRows({}, row, row);
    mRows.append({text, QString(), QString()});
    endInsertRows();
    return row;
}

void ResultsModel::setText(int row, int column, const QString& text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column > 2)
        throw Failure(QStringLiteral("Index out of bounds"));
    mRows[row][column] = text;
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
}

QString ResultsModel::text(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column > 2)
        throw Failure(QStringLiteral("Index out of bounds"));
    return mRows[row][column];
}

int ResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount())
        return {};
    return mRows[index.row()][index.column()];
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return {};
    return QCoreApplication::translate("Shown", Headers[section]);
}
