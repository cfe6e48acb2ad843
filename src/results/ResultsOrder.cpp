#include "results/ResultsOrder.h"

#include "results/ResultsModel.h"

namespace {
// The next run of text from `at`: all digits or no digits.
QStringView runAt(const QString& text, qsizetype at)
{
    qsizetype end = at;
    const bool digits = text.at(at).isDigit();
    while (end < text.size() && text.at(end).isDigit() == digits)
        ++end;
    return QStringView(text).mid(at, end - at);
}

// Negative, zero or positive as the number `left` is smaller, equal or greater; any length.
int compareNumbers(QStringView left, QStringView right)
{
    const auto significant = [](QStringView digits) {
        qsizetype first = 0;
        while (first + 1 < digits.size() && digits.at(first) == u'0')
            ++first;
        return digits.mid(first);
    };
    const QStringView a = significant(left);
    const QStringView b = significant(right);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    if (const int order = a.compare(b); order != 0)
        return order;
    // "007" after "7": the same number, told apart so that the order is total.
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}
} // namespace

bool NaturalLess(const QString& left, const QString& right)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        const QStringView a = runAt(left, i);
        const QStringView b = runAt(right, j);
        const bool numbers = a.at(0).isDigit() && b.at(0).isDigit();
        const int order = numbers ? compareNumbers(a, b) : a.compare(b, Qt::CaseInsensitive);
        if (order != 0)
            return order < 0;
        i += a.size();
        j += b.size();
    }
    if (i < left.size() || j < right.size())
        return j < right.size();
    return left.compare(right, Qt::CaseSensitive) < 0;
}

bool ResultsOrder::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (left.column() == 0)
        return NaturalLess(left.data().toString(), right.data().toString());
    const QVariant a = left.data(ResultsModel::BytesRole);
    const QVariant b = right.data(ResultsModel::BytesRole);
    if (a.isValid() && b.isValid())
        return a.toLongLong() < b.toLongLong();
    // A row without bytes ("Fail to reduce") goes after every size.
    return a.isValid() && !b.isValid();
}
