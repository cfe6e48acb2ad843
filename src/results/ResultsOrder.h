#pragma once

#include <QSortFilterProxyModel>

// The results rows in the order the user sorted them by a column: paths in natural order
// ("a2" before "a10"), sizes by their bytes with the rows that failed after every size. Rows
// that compare equal keep the run's order. Unsorted, the rows stand in the run's order.
class ResultsOrder : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// Natural order of two texts: runs of digits compare as numbers, the rest without regard to
// letter case; texts that differ in case only are then ordered by case.
bool NaturalLess(const QString& left, const QString& right);
