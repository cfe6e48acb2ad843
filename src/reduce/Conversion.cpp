/*
 * Carries one source through a conversion, with every step reading and writing the shared
 * Conversion. OpenConversionSource opens the source once and stamps it. ChooseConverter reads its
 * first bytes to pick ImageMagick, the animation converter or the still worker, and may refuse it
 * there. Once the converter has ended, TakeConverterOutput moves its output to the working copy
 * and StartOutputCheck checks that copy into the `verdict` future. DecideConversion then waits for
 * the verdict and settles success or a reason for the user. The OpenFile descriptor is shared with
 * the check, so the check reads the very file the converter read.
 */
#include "reduce/Conversion.h"

#include "core/FileHelpers.h"
#include "reduce/ConverterRunner.h"
#include "reduce/ConverterWorker.h"
#include "reduce/FileSize.h"
#include "reduce/ReduceRun.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// What the converter said, cut to what fits a tool tip.
constexpr int DetailLines = 6;
constexpr int DetailCharacters = 600;

// A temporary disk with less room than this counts as full when a converter has failed there.
constexpr qint64 FullDiskBytes = 1 << 20;

// An output or source smaller than this is checked at once on the window's thread: a thread's
// wake-up would cost more than the check.
constexpr qint64 CheckAtOnceBytes = 64 << 10;

QString readDetail(const QByteArray& errors)
{
    // Up to four bytes per character are taken before decoding, so a huge error output is never
    // decoded whole.
    const QString text = QString::fromLocal8Bit(errors.left(DetailCharacters * 4)).trimmed();
    // At most six non-empty lines are kept, and leading or trailing blank lines are dropped by the
    // trim.
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(0, DetailLines);
    QString detail = lines.join(QLatin1Char('\n'));
    // A 700-character detail becomes its first 599 characters plus an ellipsis: 600 in all.
    if (detail.size() > DetailCharacters)
        detail = detail.left(DetailCharacters - 1) + QChar(0x2026);
    return detail;
}

// Why a converter did not leave a reduced file, in words a user can act on; what the converter
// said follows where it helps.
QString converterFailure(const Conversion& conversion, const QString& folder,
                         const QString& temporary)
{
    // No child exists when the source was refused before any converter started.
    const ConverterChild* child = conversion.child.get();
    // A file on a worker has no error output of its own when the worker ended under it.
    const QString said =
        child && !child->detail().isEmpty() ? child->detail() : readDetail(conversion.errorText);
    const auto withSaid = [&](const QString& why) {
        return said.isEmpty() ? why : why + QLatin1Char('\n') + said;
    };
    // The stall is tested before the signal: a stalled child was killed with SIGKILL, and "killed
    // by signal 9" would hide the real reason.
    if (child && child->stalledSeconds() > 0)
        return QStringLiteral("The converter stopped responding: it used no processor time for "
                              "%1 s.")
            .arg(child->stalledSeconds());
    // A signal is read only from a child that has finished; until then it counts as none.
    const int signal = child && child->isFinished() ? child->signal() : 0;
    // SIGXCPU and SIGXFSZ are what the kernel sends when the child's CPU and file-size limits are
    // passed.
    if (signal == SIGXCPU)
        return QStringLiteral("The converter ran out of its time (%1 s of processor time).")
            .arg(ChildLimits::CpuSeconds);
    if (signal == SIGXFSZ)
        return QStringLiteral("The converter's output grew past its limit (%1 GiB).")
            .arg(ChildLimits::FileSizeBytes >> 30);
    if (signal != 0) {
        // sigabbrev_np gives the name without its prefix, for example "KILL" for 9, and null for a
        // number it does not know; the text then shows only the number.
        const char* name = ::sigabbrev_np(signal);
        return withSaid(
            QStringLiteral("The converter was killed by signal %1%2.")
                .arg(signal)
                .arg(name ? QStringLiteral(" (SIG%1)").arg(QLatin1String(name)) : QString()));
    }
    // A full temporary disk makes ImageMagick say only that it cannot write.
    struct statvfs disk
    {
    };
    // Free room is counted as f_bavail times f_frsize. For example, 200 blocks of 4096 bytes is
    // 819,200 bytes, under 1 MiB, so the disk counts as full.
    if (!folder.isEmpty() && ::statvfs(QFile::encodeName(folder).constData(), &disk) == 0 &&
        qint64(disk.f_bavail) * qint64(disk.f_frsize) < FullDiskBytes)
        return withSaid(QStringLiteral("No space left on the temporary disk: ") + temporary);
    // Compiled once and shared by every call; it is matched against the converter's own words,
    // case-insensitively.
    static const QRegularExpression outOfMemory(
        QStringLiteral("memory allocation failed|cache resources exhausted|cannot allocate "
                       "memory|out of memory|memory exhausted"),
        QRegularExpression::CaseInsensitiveOption);
    if (outOfMemory.match(said).hasMatch())
        return withSaid(QStringLiteral("The converter ran out of its memory (%1 GiB).")
                            .arg(ChildLimits::AddressSpaceBytes >> 30));
    // A stamp that is known means the file opened as a regular file, so its first bytes are the
    // only reason left to blame.
    if (!conversion.picture && conversion.readAs.known())
        return withSaid(QStringLiteral("Not a picture: the file does not begin as a WebP, PNG, "
                                       "JPEG or GIF file does."));
    // May be empty when the converter said nothing and no other cause was found.
    return said;
}
} // namespace

bool IsPlainExtension(const QString& extension)
{
    // One to sixteen ASCII letters or digits: "jpg" and "webp" pass, while "%d", "j[0]" and "é" do
    // not.
    return !extension.isEmpty() && extension.size() <= 16 &&
           std::all_of(extension.cbegin(), extension.cend(), [](QChar c) {
               return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                      (c >= u'0' && c <= u'9');
           });
}

OpenFile::~OpenFile()
{
    // A descriptor of -1 marks a file that failed to open, and it is not closed.
    if (fd >= 0)
        ::close(fd);
}

bool OpenConversionSource(Conversion& conversion, struct stat& status)
{
    // The lambda always returns false, so each caller returns its result directly.
    const auto refuse = [&](const QString& why) {
        conversion.refused = true;
        conversion.refusal = why;
        return false;
    };
    // A name whose bytes are not UTF-8 text reaches the list with U+FFFD in their place, which
    // names another file or none.
    if (conversion.source.contains(QChar::ReplacementCharacter))
        return refuse(NotAFileToReduce + UndecodableName);
    const QByteArray sourceName =
        QFile::encodeName(QFileInfo(conversion.source).absoluteFilePath());
    // Cleared first, so a failed stat leaves the caller an empty status rather than stale fields.
    status = {};
    if (::stat(sourceName.constData(), &status) != 0)
        return refuse(SourceRefusal(errno, nullptr));
    // Opened without waiting: a FIFO, a device or a folder is never opened.
    int openError = 0;
    // Only a name that stat found regular is opened. O_NONBLOCK keeps open from hanging if the
    // name is swapped for a FIFO in the meantime.
    if (S_ISREG(status.st_mode)) {
        const int fd = ::open(sourceName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // errno is saved at once, before the allocation below can change it.
        openError = errno;
        // Held even when the open failed (fd -1), so sourceFd() reports -1.
        conversion.opened = std::make_shared<OpenFile>(AboveStandardStreams(fd));
    }
    // fstat on the descriptor is what decides: `status` now describes the file actually opened,
    // not the name's earlier target.
    if (conversion.sourceFd() < 0 || ::fstat(conversion.sourceFd(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return refuse(SourceRefusal(openError, &status));
    // The stamp comes from the opened file; SourceChanged later compares against it.
    conversion.readAs = FileStamp::of(status);
    return true;
}

ConverterChoice ChooseConverter(Conversion& conversion, const Converters& converters)
{
    // An animation goes to our own converter, which keeps every frame and its timing;
    // ImageMagick would lose both.
    const SourceHead head = ReadSourceHead(conversion.sourceFd());
    conversion.picture = head.picture;
    conversion.jpeg = head.jpeg;
    conversion.sourceWidth = head.size.width;
    conversion.sourceHeight = head.size.height;
    ConverterChoice choice;
    choice.pixels = head.pixels;
    // An animated picture goes to the animation converter whenever that converter exists. An
    // animated GIF goes there only when the worker also takes other pictures.
    choice.animation = !converters.animation.isEmpty() &&
                       (head.animated || (head.animatedGif && converters.otherPictures));
    choice.program = choice.animation ? converters.animation : converters.imageMagick;
    // A WebP still goes to a worker of our own converter, whose limit its header and quality
    // decide; so does a JPEG, PNG or still GIF where it takes them.
    const bool other = head.pixels == 0 && head.picture && head.size.pixels() > 0 &&
                       !head.animated && !head.animatedGif && converters.otherPictures;
    choice.still = !converters.still.isEmpty() && !head.animated && (head.pixels > 0 || other);
    // For such a picture, the worker's pixel count is width times height from the header.
    if (other)
        choice.pixels = head.size.pixels();
    // ImageMagick cannot score its output, so a target is dropped and quality 100 asked for
    // instead.
    if (conversion.target > 0 && !choice.animation && !choice.still) {
        conversion.quality = 100;
        conversion.target = 0;
    }
    // ImageMagick is given no number of bytes: its output is checked against it.
    if (choice.still) {
        choice.program = converters.still;
        // The worker's own refusal depends on the sides, alpha, quality and whether a target was
        // set; ImageMagick's depends on MaxPicturePixels only.
        conversion.refusal = WorkerRefusal(head.size.width, head.size.height, head.alpha,
                                           conversion.quality, conversion.target > 0);
    } else {
        conversion.refusal = PictureTooLarge(head.size.width, head.size.height, MaxPicturePixels);
    }
    // A missing program is reported only when nothing else refused the picture first.
    if (!choice.still && conversion.refusal.isEmpty() && choice.program.isEmpty())
        conversion.refusal = ConverterMissing;
    conversion.refused = !conversion.refusal.isEmpty();
    return choice;
}

QStringList ConverterArguments(const Conversion& conversion, const ConverterChoice& choice,
                               const QString& input, const QString& output)
{
    // Input comes first and output last; every option goes between them.
    QStringList arguments{input};
    const WorkerProtocol::Fit& fit = conversion.fit;
    // A JPEG turned by its EXIF orientation is made upright, as our own converter makes it.
    if (conversion.jpeg && !choice.animation && !choice.still)
        arguments << QStringLiteral("-auto-orient");
    if (!choice.animation) {
        // ImageMagick scales to the very sides that the check expects, by averaging the pixels
        // each new one covers, and leaves out every profile but the colours'.
        if (fit.maxSide > 0 && conversion.sourceWidth > 0) {
            const WorkerProtocol::Sides sides = WorkerProtocol::FittedSides(
                conversion.sourceWidth, conversion.sourceHeight, fit.maxSide);
            // The "!" makes ImageMagick take exactly these sides regardless of aspect ratio, for
            // example "1920x1280!". Nothing is added when the fitted sides equal the source's.
            if (sides.width != conversion.sourceWidth || sides.height != conversion.sourceHeight)
                arguments << QStringLiteral("-scale")
                          << QStringLiteral("%1x%2!").arg(sides.width).arg(sides.height);
        }
        if (fit.stripCameraData)
            arguments << QStringLiteral("+profile") << QStringLiteral("!icc,*");
    }
    arguments << QStringLiteral("-quality") << QString::number(conversion.quality);
    if (choice.animation) {
        if (conversion.target > 0)
            arguments << QStringLiteral("-target") << QString::number(conversion.target, 'f', 4);
        if (fit.maxBytes > 0)
            arguments << QStringLiteral("-max-bytes") << QString::number(fit.maxBytes);
        if (fit.maxSide > 0)
            arguments << QStringLiteral("-max-side") << QString::number(fit.maxSide);
        if (fit.stripCameraData)
            arguments << QStringLiteral("-strip");
    }
    arguments << output;
    return arguments;
}

QString FitNote(const Conversion& conversion, bool kept)
{
    const WorkerProtocol::Fit& fit = conversion.fit;
    QStringList parts;
    // The new sides are named only when they differ from the source's.
    if (fit.maxSide > 0 && conversion.width > 0 &&
        (conversion.width != conversion.sourceWidth ||
         conversion.height != conversion.sourceHeight))
        parts
            << QStringLiteral("Scaled to %1\u00d7%2").arg(conversion.width).arg(conversion.height);
    // The chosen quality is named only for a new output; a kept original gets the bare limit.
    if (fit.maxBytes > 0 && conversion.chosenQuality > 0 && !kept)
        parts << QStringLiteral("at most %1: quality %2")
                     .arg(BytesText(fit.maxBytes))
                     .arg(conversion.chosenQuality);
    else if (fit.maxBytes > 0)
        parts << QStringLiteral("at most %1").arg(BytesText(fit.maxBytes));
    if (fit.stripCameraData)
        parts << QStringLiteral("camera data removed");
    if (parts.isEmpty())
        return {};
    // Every part added above is non-empty, so the first character exists: "at most 100 KB" becomes
    // "At most 100 KB".
    parts[0][0] = parts[0][0].toUpper();
    return parts.join(QStringLiteral("; "));
}

void ReadLook(Conversion& conversion, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW refuses a link in the file's place.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // Zeroed, and read to one byte short of its size.
    char text[64] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    ::unlink(name.constData());
    // A failed read (-1) gives an empty text. Exactly two fields are expected: "71 0.9312" yields
    // quality 71 and score 0.9312.
    const QList<QByteArray> fields =
        QByteArray(text, std::max<ssize_t>(got, 0)).trimmed().split(' ');
    bool qualityRead = false;
    bool scoreRead = false;
    const int quality = fields.size() == 2 ? fields[0].toInt(&qualityRead) : 0;
    const double score = fields.size() == 2 ? fields[1].toDouble(&scoreRead) : 0;
    // Anything out of range or unreadable leaves chosenQuality and score as they were.
    if (qualityRead && scoreRead && quality >= 0 && quality <= 100 &&
        ((score >= 0 && score <= 1) || score == WorkerProtocol::NoScore)) {
        conversion.chosenQuality = quality;
        conversion.score = score;
    }
}

void TakeConverterOutput(Conversion& conversion, const QString& written)
{
    const QByteArray output = QFile::encodeName(written);
    struct stat status
    {
    };
    // Only an exit status of 0 without a stop moves the file, and lstat ensures a link is never
    // moved. If rename fails, the working copy is simply absent, and DecideConversion treats it as
    // not reduced.
    if (conversion.child && conversion.child->status() == 0 && !conversion.stopped &&
        ::lstat(output.constData(), &status) == 0 && S_ISREG(status.st_mode))
        ::rename(output.constData(), QFile::encodeName(conversion.work).constData());
}

QByteArray ReadConverterErrors(int fd)
{
    struct stat status
    {
    };
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size <= 0)
        return {};
    // Capped at 64 KiB; pread reads from the start without moving the descriptor's offset.
    QByteArray text(static_cast<qsizetype>(std::min<off_t>(status.st_size, 64 << 10)),
                    Qt::Uninitialized);
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.truncate(std::max<ssize_t>(got, 0));
    return text;
}

void StartOutputCheck(Conversion& conversion)
{
    // Without a child the future stays invalid, and DecideConversion waits for no check.
    if (!conversion.child)
        return;
    // Held by a shared pointer so the lambda can be copied into the thread pool.
    auto promise = std::make_shared<QPromise<OutputVerdict>>();
    conversion.verdict = promise->future();
    // The check works on copies and on the shared descriptor, never on the Conversion itself,
    // which may change while the check runs.
    const std::shared_ptr<OpenFile> input = conversion.opened;
    const QString output = conversion.work;
    const QByteArray errors = conversion.errorText;
    const bool succeeded = conversion.child->status() == 0;
    const WorkerProtocol::Fit fit = conversion.fit;
    promise->start();
    const auto check = [promise, input, output, errors, succeeded, fit] {
        promise->addResult(CheckOutput(input->fd, output, errors, succeeded, fit));
        promise->finish();
    };
    struct stat source
    {
    };
    struct stat written
    {
    };
    // A 40 KiB source with a 30 KiB output is checked here; the same source with a 100 KiB output
    // goes to the pool. A missing output counts as small.
    const bool small = ::fstat(conversion.sourceFd(), &source) == 0 &&
                       source.st_size < CheckAtOnceBytes &&
                       (::stat(QFile::encodeName(output).constData(), &written) != 0 ||
                        written.st_size < CheckAtOnceBytes);
    if (small)
        check();
    else
        QThreadPool::globalInstance()->start(check);
}

bool SourceChanged(const Conversion& conversion)
{
    struct stat now
    {
    };
    // An unknown stamp never counts as changed. Otherwise a change to the opened file, a name that
    // no longer resolves, or a name that now gives a different file all count.
    return conversion.readAs.known() &&
           ((conversion.sourceFd() >= 0 && ::fstat(conversion.sourceFd(), &now) == 0 &&
             !conversion.readAs.unchanged(now)) ||
            ::stat(QFile::encodeName(conversion.source).constData(), &now) != 0 ||
            !conversion.readAs.unchanged(now));
}

bool DecideConversion(Conversion& conversion, const QString& folder, const QString& temporary,
                      QString& detail, bool& kept)
{
    const ConverterChild* child = conversion.child.get();
    // Success requires an exit status of 0; a kill or a non-zero exit is a failure.
    const bool exited = child && child->isFinished() && child->status() == 0;
    OutputVerdict verdict;
    // A verdict exists only for a finished child whose check was started.
    if (child && child->isFinished() && conversion.verdict.isValid()) {
        if (!conversion.verdict.isFinished()) {
            QEventLoop loop;
            QFutureWatcher<OutputVerdict> watcher;
            QObject::connect(&watcher, &QFutureWatcher<OutputVerdict>::finished, &loop,
                             &QEventLoop::quit);
            watcher.setFuture(conversion.verdict);
            // Checked again after attaching the watcher, so the loop is never entered for a check
            // that has already finished.
            if (!conversion.verdict.isFinished())
                loop.exec();
        }
        verdict = conversion.verdict.result();
    }
    struct stat written
    {
    };
    // Reduced only when the check did not fail and the working copy is a non-empty regular file.
    const bool reduced = exited && verdict.kind != OutputVerdict::Kind::Failed &&
                         ::lstat(QFile::encodeName(conversion.work).constData(), &written) == 0 &&
                         S_ISREG(written.st_mode) && written.st_size > 0;
    conversion.workSize = reduced ? static_cast<qint64>(written.st_size) : 0;
    conversion.width = verdict.width;
    conversion.height = verdict.height;
    kept = reduced && verdict.kind == OutputVerdict::Kind::Kept;
    // A converter that was asked for a look, chose no quality and was given 100 converted
    // losslessly: what it kept looks the same.
    if (reduced && conversion.target > 0 && conversion.chosenQuality < 0 &&
        conversion.quality >= 100) {
        conversion.chosenQuality = 100;
        conversion.score = 1.0;
    }
    // Kept with chosen quality 0 under a target means no smaller output looked the same.
    detail = kept && conversion.chosenQuality == 0 && conversion.target > 0
                 ? NothingSmallerLooksTheSame
                 : verdict.detail;
    // A copy that is the original scores as the original does.
    if (kept)
        conversion.score = 1.0;
    // Reasons are tried in this order: stopped, refused, source changed, the check's own detail,
    // then the converter's failure.
    if (!reduced) {
        if (conversion.stopped)
            detail = StoppedBeforeReduced;
        else if (conversion.refused)
            detail = conversion.refusal.isEmpty() ? NotAFileToReduce : conversion.refusal;
        else if (SourceChanged(conversion))
            detail = ChangedDuringRun + (detail.isEmpty() ? QString() : QLatin1Char('\n') + detail);
        else if (detail.isEmpty())
            detail = converterFailure(conversion, folder, temporary);
        // Whatever a failure left behind is removed.
        QFile::remove(conversion.work);
    }
    return reduced;
}
