#pragma once

#include "reduce/WorkerProtocol.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <optional>

enum class FileStatus
{
    Reduced,
    Kept,
    Failed
};

// What became of one file.
struct FileOutcome
{
    QString source;
    // Empty when nothing is written anywhere (a dry run without a destination).
    QString destination;
    qint64 bytesBefore = -1;
    qint64 bytesAfter = -1;
    FileStatus status = FileStatus::Failed;
    QString reason;
    int quality = 0;
    // The score the output reached when its quality was chosen for a target.
    std::optional<double> score;
    // What the user should know of a file that was saved, and how many other names of the
    // replaced file still show the old picture.
    QStringList notes;
    int otherLinks = 0;
    // The target score asked for; 0 without one.
    double target = 0;
    // The result's sides; 0 when there is no result.
    int width = 0;
    int height = 0;
};

struct BatchSummary
{
    int files = 0;
    int reduced = 0;
    int kept = 0;
    int failed = 0;
    qint64 bytesSaved = 0;
    // Files whose result is at its destination.
    int saved = 0;
    // Folders and names that the search passed over.
    int skipped = 0;
    double seconds = 0;
    bool dryRun = false;
    bool interrupted = false;
};

// "12,345 bytes", "1.2 MB": sizes for people.
QString ReadableSize(qint64 bytes);
QString StatusName(FileStatus status);

// Writes each file's outcome as it comes and the summary at the end: one readable line each, or
// one JSON object per line.
class BatchReport
{
public:
    BatchReport(std::FILE* stream, bool json, const WorkerProtocol::Fit& fit = {})
        : mStream(stream), mJson(json), mFit(fit)
    {
    }

    void file(const FileOutcome& outcome);
    // A folder or name that the search passed over: on standard error, and as a JSON record.
    void skipped(const QString& path, const QString& why);
    void summary(const BatchSummary& summary);

private:
    void line(const QString& text);

    std::FILE* mStream;
    bool mJson;
    // What the files were asked to fit: the JSON says whether each did.
    WorkerProtocol::Fit mFit;
};
