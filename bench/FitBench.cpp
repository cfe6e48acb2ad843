// What fitting pictures costs and gives: whether every file of a run with a size limit fits in
// it, how those files look next to libwebp's own search for a size at the same limit, how much
// processor time the limit costs over one fixed quality, and how much a largest side saves on
// 12-megapixel photos.
#include "Bench.h"
#include "reduce/ConverterRunner.h"
#include "webp/LookScore.h"
#include "windows/QtPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <vector>
#include <webp/decode.h>
#include <webp/encode.h>

namespace {
const QString Cli = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli");
const QString FixedQuality = QStringLiteral("75");

struct CliRun
{
    // Whether the program ran and took its options: it ended by itself with 0, or with 1 for a
    // file that failed.
    bool ran = false;
    double cpuSeconds = 0;
    // The JSON object of each file, by source path.
    QHash<QString, QJsonObject> files;
};

// The batch program over the sources into a fresh folder `out`, saving as name.webp, with JSON
// lines: what it said of each file and the processor time of it and its converters.
CliRun runCli(const QStringList& sources, const QString& out, const QStringList& options,
              const QProcessEnvironment& env)
{
    QDir(out).removeRecursively();
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    CliRun run;
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    cli.start(Cli, QStringList{QStringLiteral("-Q"), QStringLiteral("--json"),
                               QStringLiteral("--same-name"), QStringLiteral("-o"), out} +
                       options + sources);
    cli.waitForFinished(-1);
    run.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - before;
    run.ran = cli.exitStatus() == QProcess::NormalExit && cli.exitCode() <= 1;
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
            run.files.insert(object.value(QStringLiteral("source")).toString(), object);
    }
    if (cli.exitCode() != 0) {
        std::fprintf(stderr, "velmora-cli %s ended with %d\n",
                     qPrintable(options.join(QLatin1Char(' '))), cli.exitCode());
        for (const QJsonObject& file : std::as_const(run.files)) {
            if (file.value(QStringLiteral("status")).toString() == QStringLiteral("failed"))
                std::fprintf(stderr, "  %s: %s\n",
                             qPrintable(file.value(QStringLiteral("source")).toString()),
                             qPrintable(file.value(QStringLiteral("reason")).toString()));
        }
    }
    return run;
}

QString savedPath(const QString& out, const QString& source)
{
    return out + QLatin1Char('/') + QFileInfo(source).fileName();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture decoded by libwebp to RGBA bytes, not premultiplied.
struct Rgba
{
    std::unique_ptr<uint8_t, decltype(&WebPFree)> pixels{nullptr, WebPFree};
    int width = 0;
    int height = 0;
};

Rgba decode(const QByteArray& bytes)
{
    Rgba picture;
    picture.pixels.reset(WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()), &picture.width,
                                        &picture.height));
    return picture;
}

// The look score of an encoding against its decoded source; empty when it does not decode to a
// picture of the source's size. The photos are opaque.
std::optional<double> score(const Rgba& source, const QByteArray& encoded)
{
    const Rgba copy = decode(encoded);
    if (!source.pixels || !copy.pixels || copy.width != source.width ||
        copy.height != source.height)
        return std::nullopt;
    return LookScore(reinterpret_cast<const uint32_t*>(source.pixels.get()),
                     reinterpret_cast<const uint32_t*>(copy.pixels.get()), source.width,
                     source.height, static_cast<size_t>(source.width), PixelLayout::Rgba, false);
}

// libwebp's own search for a size: a whole file, or empty when the encoder failed.
QByteArray encodeToTargetSize(const Rgba& source, qint64 cap)
{
    WebPConfig config;
    WebPPicture picture;
    if (!source.pixels || !WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return {};
    config.method = 4;
    config.pass = 6;
    config.target_size = static_cast<int>(cap);
    picture.use_argb = 1;
    picture.width = source.width;
    picture.height = source.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    QByteArray bytes;
    if (WebPPictureImportRGBA(&picture, source.pixels.get(), source.width * 4) &&
        WebPEncode(&config, &picture))
        bytes = QByteArray(reinterpret_cast<const char*>(writer.mem),
                           static_cast<qsizetype>(writer.size));
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return bytes;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The runs with a size limit near the median size at the fixed quality, against that quality
// and against libwebp's `target_size` at the same limit.
void capFigures(BenchOutput& out, const QStringList& photos, const QString& folder,
                const QProcessEnvironment& env)
{
    const QString fixedOut = folder + QStringLiteral("/fixed");
    const QString cappedOut = folder + QStringLiteral("/capped");
    const QStringList fixedOptions{QStringLiteral("-q"), FixedQuality};
    CliRun fixed = runCli(photos, fixedOut, fixedOptions, env);
    QList<double> sizes;
    for (const QString& photo : photos)
        sizes.append(double(QFileInfo(savedPath(fixedOut, photo)).size()));
    const qint64 cap = static_cast<qint64>(Median(sizes));
    std::fprintf(stderr, "%lld photos; the limit: %lld bytes, their median at quality %s\n",
                 static_cast<long long>(photos.size()), static_cast<long long>(cap),
                 qPrintable(FixedQuality));
    if (cap <= 0) {
        std::fprintf(stderr, "The run at quality %s saved nothing.\n", qPrintable(FixedQuality));
        return;
    }
    // Any quality that fits, as libwebp's search may take any.
    const QStringList cappedOptions{QStringLiteral("-q"), QStringLiteral("1"),
                                    QStringLiteral("--max-bytes"), QString::number(cap)};
    CliRun capped = runCli(photos, cappedOut, cappedOptions, env);
    if (!capped.ran) {
        std::fprintf(stderr, "The run with a limit did not run: no figures of it.\n");
        return;
    }
    // A second round of each, the lesser time of each counting: the first also read the photos
    // from disk.
    fixed.cpuSeconds =
        std::min(fixed.cpuSeconds, runCli(photos, fixedOut, fixedOptions, env).cpuSeconds);
    const CliRun again = runCli(photos, cappedOut, cappedOptions, env);
    capped.cpuSeconds = std::min(capped.cpuSeconds, again.cpuSeconds);

    qint64 largest = 0;
    int missing = 0;
    int notMet = 0;
    double qualities = 0;
    for (const QString& photo : photos) {
        const QFileInfo saved(savedPath(cappedOut, photo));
        if (!saved.exists())
            ++missing;
        largest = std::max(largest, saved.size());
        const QJsonObject said = again.files.value(photo);
        notMet += !said.value(QStringLiteral("max_bytes_met")).toBool();
        qualities += said.value(QStringLiteral("quality")).toDouble();
    }
    std::fprintf(
        stderr, "with the limit: %d of %lld files failed, %d not said to fit, mean quality %.1f\n",
        missing, static_cast<long long>(photos.size()), notMet, qualities / double(photos.size()));
    out.figure("fit_max_bytes_ratio", double(largest) / double(cap));
    // A file that could not fit saved nothing, which the largest size does not show.
    out.figure("fit_failed_files", missing);

    // libwebp's search and both scores, two photos at a time; a file that is missing or does not
    // decode scores 0.
    struct Judged
    {
        double ours = 0;
        double theirs = 0;
        qint64 theirBytes = 0;
        double theirCpu = 0;
    };
    std::vector<Judged> judged(photos.size());
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    for (qsizetype i = 0; i < photos.size(); ++i) {
        pool.start([&, i] {
            const Rgba source = decode(fileBytes(photos[i]));
            const double start = threadCpuSeconds();
            const QByteArray theirs = encodeToTargetSize(source, cap);
            judged[i].theirCpu = threadCpuSeconds() - start;
            judged[i].theirBytes = theirs.size();
            judged[i].theirs = score(source, theirs).value_or(0);
            judged[i].ours = score(source, fileBytes(savedPath(cappedOut, photos[i]))).value_or(0);
        });
    }
    pool.waitForDone();
    double ours = 0;
    double theirs = 0;
    qint64 ourBytes = 0;
    qint64 theirBytes = 0;
    double theirCpu = 0;
    int overCap = 0;
    // Both means again over the photos where libwebp kept to the limit too: an encoding over it
    // had more bytes to spend.
    double oursWhereTheyFit = 0;
    double theirsWhereTheyFit = 0;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const Judged& one = judged[i];
        const qint64 bytes = QFileInfo(savedPath(cappedOut, photos[i])).size();
        std::fprintf(stderr,
                     "%s: %lld bytes at quality %d, score %.4f; target_size %lld bytes, %.4f\n",
                     qPrintable(QFileInfo(photos[i]).fileName()), static_cast<long long>(bytes),
                     again.files.value(photos[i]).value(QStringLiteral("quality")).toInt(),
                     one.ours, static_cast<long long>(one.theirBytes), one.theirs);
        ours += one.ours;
        theirs += one.theirs;
        ourBytes += bytes;
        theirBytes += one.theirBytes;
        theirCpu += one.theirCpu;
        overCap += one.theirBytes > cap;
        if (one.theirBytes <= cap) {
            oursWhereTheyFit += one.ours;
            theirsWhereTheyFit += one.theirs;
        }
    }
    const double count = double(photos.size());
    std::fprintf(stderr,
                 "mean score %.4f, %.0f bytes (ours); %.4f, %.0f bytes (libwebp's target_size, "
                 "%.1f s of processor time)\n",
                 ours / count, double(ourBytes) / count, theirs / count, double(theirBytes) / count,
                 theirCpu);
    std::fprintf(stderr, "over the %lld photos where target_size fits: %.4f of theirs\n",
                 static_cast<long long>(photos.size() - overCap),
                 theirsWhereTheyFit > 0 ? oursWhereTheyFit / theirsWhereTheyFit : 0);
    out.figure("fit_quality_vs_target_size", theirs > 0 ? ours / theirs : 0);
    out.figure("fit_target_size_over_cap", overCap);
    std::fprintf(stderr, "processor time: %.2f s with the limit, %.2f s at quality %s\n",
                 capped.cpuSeconds, fixed.cpuSeconds, qPrintable(FixedQuality));
    out.figure("fit_cpu_ratio", fixed.cpuSeconds > 0 ? capped.cpuSeconds / fixed.cpuSeconds : 0);
}

// 12-megapixel photos reduced at their size and with a largest side of 1920, two rounds of
// each, alternating, the lesser processor time of each counting.
void resizeFigures(BenchOutput& out, const QStringList& large, const QString& folder,
                   const QProcessEnvironment& env)
{
    const QString atSizeOut = folder + QStringLiteral("/at-size");
    const QString scaledOut = folder + QStringLiteral("/scaled");
    const QStringList atSizeOptions{QStringLiteral("-q"), FixedQuality};
    const QStringList scaledOptions =
        atSizeOptions + QStringList{QStringLiteral("--max-side"), QStringLiteral("1920")};
    double atSize = 1e9;
    double scaled = 1e9;
    CliRun last;
    for (int round = 0; round < 2; ++round) {
        const CliRun whole = runCli(large, atSizeOut, atSizeOptions, env);
        last = runCli(large, scaledOut, scaledOptions, env);
        if (!whole.ran || !last.ran) {
            std::fprintf(stderr, "A run of the 12-megapixel photos did not run: no figure.\n");
            return;
        }
        atSize = std::min(atSize, whole.cpuSeconds);
        scaled = std::min(scaled, last.cpuSeconds);
    }
    for (const QString& photo : large) {
        const QJsonObject said = last.files.value(photo);
        std::fprintf(stderr, "%s scaled to %dx%d\n", qPrintable(QFileInfo(photo).fileName()),
                     said.value(QStringLiteral("width")).toInt(),
                     said.value(QStringLiteral("height")).toInt());
    }
    std::fprintf(stderr, "processor time: %.2f s at their size, %.2f s scaled\n", atSize, scaled);
    out.figure("resize_cpu_ratio_12mp", atSize > 0 ? scaled / atSize : 0);
}
} // namespace

void FitBench(BenchOutput& out)
{
    QTemporaryDir work;
    KeepWhenAsked(work);
    const QString temp = work.filePath(QStringLiteral("temp"));
    const QString photoDir = work.filePath(QStringLiteral("photos"));
    const QString largeDir = work.filePath(QStringLiteral("large"));
    for (const QString& folder : {temp, photoDir, largeDir})
        QDir().mkpath(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), temp);
    QtPlatform platform;
    const QString converter = FindConverter(platform);

    capFigures(out, MakeBenchImages(converter, photoDir, 12, 1920, 1280), work.path(), env);
    resizeFigures(out, MakeBenchImages(converter, largeDir, 3, 4000, 3000), work.path(), env);
}
