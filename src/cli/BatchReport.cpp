/*
 * Writes a batch's results to one stream as they happen: one record per file, one per skipped
 * path, and a closing summary. Each record is a single line, flushed at once. In JSON mode every
 * record is a compact object tagged by "type" as "file", "skipped" or "summary". Otherwise it is a
 * readable line led by a padded status word. ReadableSize and StatusName are shared formatters
 * used by both forms. Skipped paths also go to standard error in either mode.
 */
#include "cli/BatchReport.h"

#include "cli/CliOptions.h"
#include "webp/Similarity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {
// A fixed US English locale groups thousands with commas whatever the user's locale is, so 12345
// gives "12,345".
QString grouped(qint64 number)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(number);
}

// The -1 that FileOutcome uses for an unknown size becomes JSON null rather than a negative count.
QJsonValue bytesValue(qint64 bytes)
{
    return bytes < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(bytes);
}
} // namespace

QString ReadableSize(qint64 bytes)
{
    // Decimal units, switching at 10^6 and 10^9. For example 1 gives "1 byte", 999999 gives
    // "999,999 bytes", 1234567 gives "1.2 MB", and 2500000000 gives "2.50 GB". A negative size,
    // such as a summary's net loss, stays in bytes, so -1 gives "-1 bytes".
    if (bytes < 1000 * 1000)
        return grouped(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    if (bytes < 1000ll * 1000 * 1000)
        return QString::number(bytes / 1e6, 'f', 1) + QStringLiteral(" MB");
    return QString::number(bytes / 1e9, 'f', 2) + QStringLiteral(" GB");
}

QString StatusName(FileStatus status)
{
    // Failed breaks out to the return below, so any value outside the three cases also reads
    // "failed".
    switch (status) {
    case FileStatus::Reduced:
        return QStringLiteral("reduced");
    case FileStatus::Kept:
        return QStringLiteral("kept");
    case FileStatus::Failed:
        break;
    }
    return QStringLiteral("failed");
}

void BatchReport::line(const QString& text)
{
    // Always UTF-8, whatever the locale. The flush after each line lets a reader of a pipe act on
    // every record as soon as it is written.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), mStream);
    std::fflush(mStream);
}

void BatchReport::file(const FileOutcome& outcome)
{
    if (mJson) {
        // Absent values become null rather than a placeholder: an empty destination (dry run), a
        // missing score, and sides of 0 when there is no result.
        QJsonObject object{
            {QStringLiteral("type"), QStringLiteral("file")},
            {QStringLiteral("source"), outcome.source},
            {QStringLiteral("destination"), outcome.destination.isEmpty()
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(outcome.destination)},
            {QStringLiteral("bytes_before"), bytesValue(outcome.bytesBefore)},
            {QStringLiteral("bytes_after"), bytesValue(outcome.bytesAfter)},
            {QStringLiteral("status"), StatusName(outcome.status)},
            {QStringLiteral("reason"), outcome.reason},
            {QStringLiteral("quality"), outcome.quality},
            {QStringLiteral("score"),
             outcome.score ? QJsonValue(*outcome.score) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("other_links"), outcome.otherLinks},
            {QStringLiteral("notes"), QJsonArray::fromStringList(outcome.notes)},
            {QStringLiteral("width"),
             outcome.width > 0 ? QJsonValue(outcome.width) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("height"),
             outcome.height > 0 ? QJsonValue(outcome.height) : QJsonValue(QJsonValue::Null)},
        };
        // Present only when a byte limit was asked for. A failed file never meets it. For example,
        // with maxBytes 500000, a result of 480000 bytes gives true.
        if (mFit.maxBytes > 0)
            object.insert(QStringLiteral("max_bytes_met"), outcome.status != FileStatus::Failed &&
                                                               outcome.bytesAfter <= mFit.maxBytes);
        // Only set when stripping was asked for and the file did not fail.
        if (mFit.stripCameraData && outcome.status != FileStatus::Failed)
            object.insert(QStringLiteral("camera_data"), QStringLiteral("removed"));
        line(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        return;
    }
    // The " -> destination" part appears only when something is written somewhere.
    const QString target =
        outcome.destination.isEmpty() ? QString() : QStringLiteral(" -> ") + outcome.destination;
    // One line a file: what a converter said on lines of its own follows on the same line.
    const QString reason = QString(outcome.reason).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The score note is added only for a reduced file with a non-negative score. "Short of the
    // target" appears when the score is below the target, so with no target (0) it never appears.
    QStringList said = outcome.notes;
    // A quality chosen for a target comes first, with the score it reached.
    if (outcome.score && *outcome.score >= 0 && outcome.status == FileStatus::Reduced)
        said.prepend(QStringLiteral("quality %1, score %2%3")
                         .arg(outcome.quality)
                         .arg(ScoreText(*outcome.score))
                         .arg(*outcome.score < outcome.target
                                  ? QStringLiteral(", short of the target %1").arg(outcome.target)
                                  : QString()));
    // Notes follow after "; " and are left out entirely when there are none.
    const QString notes =
        said.isEmpty() ? QString() : QStringLiteral("; ") + said.join(QStringLiteral("; "));
    // The status words are padded to the same width, "reduced  ", "kept     " and "failed   ", so
    // the source names line up.
    switch (outcome.status) {
    case FileStatus::Reduced: {
        // The percentage is an integer that truncates toward zero. For 1000 bytes reduced to 333:
        // saved is 667, 66700/1000 gives 66, shown as "-66%". For 1000 bytes grown to 1250: saved
        // is -250, percent is -25, shown as "+25%". A source of 0 bytes shows 0%.
        const qint64 saved = outcome.bytesBefore - outcome.bytesAfter;
        const int percent =
            outcome.bytesBefore > 0 ? static_cast<int>(100 * saved / outcome.bytesBefore) : 0;
        // A result scaled or stripped as asked may be larger than its original.
        const QString change =
            saved >= 0 ? QStringLiteral("-%1%").arg(percent) : QStringLiteral("+%1%").arg(-percent);
        // One pass over the texts: a name may hold "%1" itself.
        line(QStringLiteral("reduced  %1%2  %3 -> %4 (%5)%6")
                 .arg(outcome.source, target, ReadableSize(outcome.bytesBefore),
                      ReadableSize(outcome.bytesAfter), change, notes));
        break;
    }
    case FileStatus::Kept:
        // A kept file shows only its size before, with the reason it was kept.
        line(QStringLiteral("kept     %1%2  %3 (%4)%5")
                 .arg(outcome.source, target, ReadableSize(outcome.bytesBefore), reason, notes));
        break;
    case FileStatus::Failed:
        // A failed line carries neither sizes nor notes, only the reason.
        line(QStringLiteral("failed   %1%2: %3").arg(outcome.source, target, reason));
        break;
    }
}

void BatchReport::skipped(const QString& path, const QString& why)
{
    // Always written to standard error in the local 8-bit encoding. In JSON mode the output stream
    // gets a matching record too, so it lists every path passed over.
    std::fputs((CliName + QStringLiteral(": skipped ") + path + QStringLiteral(": ") + why +
                QLatin1Char('\n'))
                   .toLocal8Bit()
                   .constData(),
               stderr);
    if (mJson)
        line(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("skipped")},
                                      {QStringLiteral("path"), path},
                                      {QStringLiteral("reason"), why}})
                .toJson(QJsonDocument::Compact)));
}

void BatchReport::summary(const BatchSummary& summary)
{
    // The counts are copied as given, including saved files, skipped paths, elapsed seconds and
    // the dry-run and interrupted flags.
    if (mJson) {
        const QJsonObject object{
            {QStringLiteral("type"), QStringLiteral("summary")},
            {QStringLiteral("files"), summary.files},
            {QStringLiteral("reduced"), summary.reduced},
            {QStringLiteral("kept"), summary.kept},
            {QStringLiteral("failed"), summary.failed},
            {QStringLiteral("bytes_saved"), summary.bytesSaved},
            {QStringLiteral("saved"), summary.saved},
            {QStringLiteral("skipped"), summary.skipped},
            {QStringLiteral("seconds"), summary.seconds},
            {QStringLiteral("dry_run"), summary.dryRun},
            {QStringLiteral("interrupted"), summary.interrupted},
        };
        line(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        return;
    }
    // Each chained arg fills the lowest-numbered placeholder still left, so the ninth call, the
    // skipped part, lands at %9 right after the failed count. An example result is "3 files: 2
    // reduced, 1 kept, 0 failed, 1 skipped; 1.2 MB saved; 4.5 s".
    line(QStringLiteral("%1%2 files: %3 reduced, %4 kept, %5 failed%9; %6 %7; %8 s")
             .arg(summary.interrupted ? QStringLiteral("interrupted: ") : QString())
             .arg(summary.files)
             .arg(summary.reduced)
             .arg(summary.kept)
             .arg(summary.failed)
             .arg(ReadableSize(summary.bytesSaved))
             .arg(summary.dryRun ? QStringLiteral("would be saved") : QStringLiteral("saved"))
             .arg(summary.seconds, 0, 'f', 1)
             .arg(summary.skipped > 0 ? QStringLiteral(", %1 skipped").arg(summary.skipped)
                                      : QString()));
}
