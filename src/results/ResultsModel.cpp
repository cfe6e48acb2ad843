/*
 * Holds one record per source file (three display texts plus sizes in bytes, quality, look score,
 * fit and notes) and presents them as a flat three-column table to Qt views. The run fills a row
 * by calling addRow and then the setters with the index it returned. Setters that change what a
 * view shows emit dataChanged for just that cell, and data assembles the size-after cell's tool
 * tip from the row's fields on each request. Out-of-range rows make setText, setFailureDetail,
 * setBytes and text throw Failure, while the other setters and getters quietly ignore them or
 * return an empty value.
 */
#include "results/ResultsModel.h"

#include "core/ErrorTrap.h"
#include "reduce/ReduceRun.h"
#include "webp/Similarity.h"

#include <QCoreApplication>

namespace {
// The column headers that the results window gives are translated where they are shown, in the
// context of every text that the windows show.
[[maybe_unused]] constexpr std::array<const char*, 3> Headers = {
    QT_TRANSLATE_NOOP("Shown", "Preview"), QT_TRANSLATE_NOOP("Shown", "Size Before"),
    QT_TRANSLATE_NOOP("Shown", "Size After")};
} // namespace

// columnCount counts headers, so a view sees no column until one is added here; data still answers
// only columns 0 to 2.
void ResultsModel::addColumn(const QString& header)
{
    const int column = columnCount();
    beginInsertColumns({}, column, column);
    mHeaders.append(header);
    endInsertColumns();
}

// Only rows go; the headers stay for the next run.
void ResultsModel::clear()
{
    beginResetModel();
    mRows.clear();
    endResetModel();
}

// A new row has only its first text, so both byte slots are empty and BytesRole yields an invalid
// QVariant until setBytes fills them.
int ResultsModel::addRow(const QString& text)
{
    const int row = rowCount();
    beginInsertRows({}, row, row);
    Row added;
    added.texts[0] = text;
    mRows.append(added);
    endInsertRows();
    return row;
}

void ResultsModel::setText(int row, int column, const QString& text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column > 2)
        throw Failure(QStringLiteral("Index out of bounds"));
    mRows[row].texts[column] = text;
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
}

void ResultsModel::setFailureDetail(int row, const QString& detail)
{
    if (row < 0 || row >= rowCount())
        throw Failure(QStringLiteral("Index out of bounds"));
    mRows[row].detail = detail;
    emit dataChanged(index(row, 2), index(row, 2), {Qt::ToolTipRole});
}

void ResultsModel::setSaveNotes(int row, const QStringList& notes)
{
    if (row < 0 || row >= rowCount())
        return;
    mRows[row].saveNotes = notes;
    emit dataChanged(index(row, 2), index(row, 2), {Qt::ToolTipRole});
}

void ResultsModel::setBytes(int row, int column, qint64 bytes)
{
    if (row < 0 || row >= rowCount() || column < 1 || column > 2)
        throw Failure(QStringLiteral("Index out of bounds"));
    // Column 1 maps to slot 0 and column 2 to slot 1; column 0 has no bytes.
    mRows[row].bytes[column - 1] = bytes;
    // No roles named: a sorted view sorts again whatever role it sorts by.
    emit dataChanged(index(row, column), index(row, column));
}

std::optional<qint64> ResultsModel::bytes(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 1 || column > 2)
        return std::nullopt;
    return mRows[row].bytes[column - 1];
}

void ResultsModel::setKept(int row, const QString& detail)
{
    // setFailureDetail does the bounds check and throws first, so the index below is always in
    // range.
    setFailureDetail(row, detail);
    mRows[row].kept = true;
}

void ResultsModel::setReduced(int row)
{
    // An empty detail removes the kept note from the tool tip.
    setFailureDetail(row, QString());
    mRows[row].kept = false;
}

void ResultsModel::setQualityNote(int row, const QString& note)
{
    if (row < 0 || row >= rowCount())
        return;
    mRows[row].qualityNote = note;
    // A quality note and a look score are never both set: this clears the score, and setLook
    // clears the note.
    mRows[row].lookScore.reset();
    emit dataChanged(index(row, 2), index(row, 2), {Qt::ToolTipRole});
}

bool ResultsModel::isKept(int row) const
{
    return row >= 0 && row < rowCount() && mRows[row].kept;
}

QString ResultsModel::detail(int row) const
{
    return row >= 0 && row < rowCount() ? mRows[row].detail : QString();
}

void ResultsModel::setQuality(int row, int quality)
{
    if (row >= 0 && row < rowCount())
        mRows[row].quality = quality;
}

int ResultsModel::quality(int row) const
{
    return row >= 0 && row < rowCount() ? mRows[row].quality : 0;
}

void ResultsModel::setLook(int row, int quality, double score)
{
    if (row < 0 || row >= rowCount())
        return;
    mRows[row].quality = quality;
    mRows[row].lookScore = score;
    mRows[row].qualityNote.clear();
    const QModelIndex after = index(row, 2);
    emit dataChanged(after, after, {Qt::ToolTipRole});
}

std::optional<double> ResultsModel::lookScore(int row) const
{
    return row >= 0 && row < rowCount() ? mRows[row].lookScore : std::nullopt;
}

bool ResultsModel::lookNotReached(int row) const
{
    const std::optional<double> score = lookScore(row);
    // Quality 0 means the output is the source itself, so such a row never counts as missing the
    // look even with a low score.
    return score && *score < SameLookTarget && quality(row) > 0;
}

void ResultsModel::setFit(int row, const WorkerProtocol::Fit& fit)
{
    if (row >= 0 && row < rowCount())
        mRows[row].fit = fit;
}

std::optional<WorkerProtocol::Fit> ResultsModel::fit(int row) const
{
    return row >= 0 && row < rowCount() ? mRows[row].fit : std::nullopt;
}

void ResultsModel::setFitNote(int row, const QString& note)
{
    if (row < 0 || row >= rowCount())
        return;
    mRows[row].fitNote = note;
    emit dataChanged(index(row, 2), index(row, 2), {Qt::ToolTipRole});
}

QString ResultsModel::fitNote(int row) const
{
    return row >= 0 && row < rowCount() ? mRows[row].fitNote : QString();
}

QString ResultsModel::text(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column > 2)
        throw Failure(QStringLiteral("Index out of bounds"));
    return mRows[row].texts[column];
}

int ResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(mHeaders.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const
{
    // Rows hold exactly three texts, so any column beyond 2 gets no data even if more headers
    // exist.
    if (!index.isValid() || index.row() >= rowCount() || index.column() > 2)
        return {};
    if (role == Qt::DisplayRole)
        return mRows[index.row()].texts[index.column()];
    if (role == BytesRole) {
        // bytes() returns nothing for column 0, so the path column has no BytesRole value.
        const std::optional<qint64> value = bytes(index.row(), index.column());
        return value ? QVariant(*value) : QVariant();
    }
    // Only the size-after cell carries a tool tip, built by prepending so the final order is fit
    // note, then look or quality line, then detail, then save notes.
    if (role == Qt::ToolTipRole && index.column() == 2) {
        const Row& row = mRows[index.row()];
        QStringList lines = row.saveNotes;
        if (!row.detail.isEmpty())
            lines.prepend(row.detail);
        // A kept row shows no quality line, since its output is the original's bytes.
        if (lookNotReached(index.row()) && !row.kept)
            lines.prepend(
                QCoreApplication::translate("Shown", LookNotReachedToFit.toUtf8().constData())
                    .arg(row.quality)
                    .arg(ScoreText(*row.lookScore)));
        else if (row.lookScore && row.quality > 0 && !row.kept)
            lines.prepend(
                QCoreApplication::translate("Shown", ChosenForTheLook.toUtf8().constData())
                    .arg(row.quality) +
                QStringLiteral(" (score %1)").arg(ScoreText(*row.lookScore)));
        else if (!row.qualityNote.isEmpty())
            lines.prepend(row.qualityNote);
        if (!row.fitNote.isEmpty())
            lines.prepend(row.fitNote);
        // With no lines at all the cell has no tool tip rather than an empty one.
        if (!lines.isEmpty())
            return lines.join(QLatin1Char('\n'));
    }
    return {};
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    // A first click on a header sorts upwards, whichever way the last column was sorted.
    if (role == Qt::InitialSortOrderRole)
        return Qt::AscendingOrder;
    if (role != Qt::DisplayRole)
        return {};
    // Headers are stored untranslated and translated here in the "Shown" context, the same context
    // the Headers array marks for extraction.
    return QCoreApplication::translate("Shown", mHeaders[section].toUtf8().constData());
}
