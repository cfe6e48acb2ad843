#pragma once

#include "reduce/WorkerProtocol.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// What a row's tool tip says when the same look was asked for but a cap on the bytes won: the
// quality that fits and the score it reached.
inline const QString LookNotReachedToFit =
    QStringLiteral("Quality used: %1 to fit, the same look was not reached (score %2)");

// The rows of the results list: the source's path, its size before and its size after.
class ResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // A size column's bytes, where the run gave them.
    static constexpr int BytesRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    // Appends a column with its header; a row keeps its three texts whatever columns show.
    void addColumn(const QString& header);
    void clear();
    // Appends a row and returns its 0-based index.
    int addRow(const QString& text);
    // Column 0 is the row text, 1 the size before, 2 the size after.
    void setText(int row, int column, const QString& text);
    QString text(int row, int column) const;
    // Shown as the tool tip of the row's size-after cell.
    void setFailureDetail(int row, const QString& detail);
    // The row's working copy is the original's bytes: saving leaves the original itself alone.
    void setKept(int row, const QString& detail);
    bool isKept(int row) const;
    // The row's working copy was made again and passed: what was said of the last one goes.
    void setReduced(int row);
    // The first line of the row's tool tip: the quality of a copy made after the run.
    void setQualityNote(int row, const QString& note);
    // What the row's failure detail or kept note says; empty when it has none.
    QString detail(int row) const;
    // The quality the row's converter was given; 0 while unknown. A row that does not exist is
    // passed over, as the run records it outside its steps.
    void setQuality(int row, int quality);
    int quality(int row) const;
    // The quality the row's converter chose for the same look and the score its output reached;
    // quality 0 when nothing smaller looked the same. Its line leads the row's tool tip.
    void setLook(int row, int quality, double score);
    // The score of a row whose quality was chosen for the look; empty for any other row.
    std::optional<double> lookScore(int row) const;
    // A row chosen for the look whose score stayed below the look's, since the file had to fit
    // a number of bytes.
    bool lookNotReached(int row) const;
    // What the row's converter was asked to fit; empty for a row that never got so far.
    void setFit(int row, const WorkerProtocol::Fit& fit);
    std::optional<WorkerProtocol::Fit> fit(int row) const;
    // What was done to the row's output to make it fit, which leads its tool tip; an empty note
    // takes it away.
    void setFitNote(int row, const QString& note);
    QString fitNote(int row) const;
    // What the user should know of the row's saved file, added to its tool tip.
    void setSaveNotes(int row, const QStringList& notes);
    // The bytes behind a size column's text (1 before, 2 after); a row that failed has none after.
    void setBytes(int row, int column, qint64 bytes);
    std::optional<qint64> bytes(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        // The row text, the size before, the size after.
        std::array<QString, 3> texts;
        // What the converter said of a failure, or why the original was kept.
        QString detail;
        bool kept = false;
        int quality = 0;
        std::optional<double> lookScore;
        QStringList saveNotes;
        QString qualityNote;
        std::array<std::optional<qint64>, 2> bytes;
        std::optional<WorkerProtocol::Fit> fit;
        QString fitNote;
    };
    QList<Row> mRows;
    QStringList mHeaders;
};
