// How well our look score agrees with Butteraugli, a judge of its own, over a corpus of its own:
// whether the two rank the encodings of a picture alike, how far from its original Butteraugli
// finds the worst file that the same-look search saved, how many bytes the search saves against
// the one fixed quality that Butteraugli finds as good, what the search costs, and how long the
// score takes on a large photo.
#include "Bench.h"
#include "support/TempTree.h"
#include "webp/LookScore.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {
const QString Cli = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli");
const QString Encoder = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-encode");
const int LadderQualities[] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 85, 90, 95, 97, 99};

// ImageMagick's arguments written as one line; a text with blanks in it is added on its own.
QStringList words(const char* line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A photo's colour changes slowly and its detail lies in the lightness: colours from a much
// blurred fractal, the lightness from another, sharp or soft, with or without grain.
QStringList photo(int seed, int blur, double grain, const QString& size)
{
    return QStringList{QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"),
                       size} +
           words("plasma:fractal -blur 0x12 ( -seed") +
           QStringList{QString::number(seed + 1), QStringLiteral("-size"), size} +
           words("plasma:fractal -colorspace gray -blur") +
           QStringList{QStringLiteral("0x%1").arg(blur), QStringLiteral("-attenuate"),
                       QString::number(grain)} +
           words("+noise Gaussian ) -compose luminize -composite");
}

// Photos (sharp, soft, grainy, dark), dark gradients, flat graphics, a screenshot, text,
// saturated colour and pictures with transparency, one of them with noise under its transparent
// pixels: ImageMagick draws them, cwebp keeps them losslessly, but for two photos that come as a
// camera's export at a high quality.
QStringList makeCorpus(const QString& folder)
{
    const QString size = QStringLiteral("384x256");
    struct Recipe
    {
        const char* name;
        QStringList steps;
        bool lossy = false;
    };
    const QStringList ring = words("( -size 384x256 xc:black -fill white -draw") +
                             QStringList{QStringLiteral("circle 200,124 200,18")} +
                             words("-blur 0x3 ) -alpha off -compose copy_opacity -composite");
    const QStringList hiddenShapes = words("-size 384x256 xc:none -fill #2a4c88 -draw") +
                                     QStringList{QStringLiteral("rectangle 36,48 170,150")} +
                                     words("-fill #d8802a -draw") +
                                     QStringList{QStringLiteral("circle 270,170 270,214")};
    const QList<Recipe> recipes = {
        {"p-sharp", photo(103, 1, 0, size)},
        {"p-grain", photo(105, 2, 0.2, size)},
        {"p-soft", photo(107, 4, 0, size)},
        {"p-noisy", photo(109, 1, 0.5, size)},
        {"p-export-sharp", photo(119, 1, 0.1, size), true},
        {"p-export-soft", photo(121, 3, 0, size), true},
        {"d-dark", photo(111, 2, 0, size) + words("-evaluate multiply 0.12")},
        {"d-dark-grain", photo(113, 1, 0.3, size) + words("-evaluate multiply 0.25")},
        {"d-gradient-grain", words("-size 256x384 gradient:#000000-#343434 -rotate 90 -seed 104 "
                                   "-attenuate 0.4 +noise Gaussian")},
        {"d-gradient", words("-size 256x384 gradient:#0c0c10-#2c2018 -rotate 90")},
        {"g-shapes",
         words("-size 384x256 xc:white -fill navy -draw") +
             QStringList{QStringLiteral("rectangle 24,16 180,140")} + words("-fill orange -draw") +
             QStringList{QStringLiteral("circle 290,140 290,226")} + words("-fill seagreen -draw") +
             QStringList{QStringLiteral("polygon 40,244 210,184 360,248")}},
        {"s-screen",
         words("-size 384x256 xc:#eeeeee -fill #3468b8 -draw") +
             QStringList{QStringLiteral("rectangle 0,0 384,26")} + words("-fill white -draw") +
             QStringList{QStringLiteral("rectangle 12,42 372,244")} +
             words("-fill black -font Liberation-Sans -pointsize 11 -annotate +18+62") +
             QStringList{QStringLiteral("File  Edit  Picture  Help")} + words("-annotate +18+82") +
             QStringList{QStringLiteral("Pack my box with five dozen liquor jugs 9876543210")} +
             words("-annotate +18+102") +
             QStringList{QStringLiteral("Options: quality 60, keep metadata, target 0.99")} +
             words("-fill #b83030 -annotate +18+122") +
             QStringList{QStringLiteral("Warning: 2 files could not be read")} +
             words("-fill #dddddd -draw") +
             QStringList{QStringLiteral("rectangle 18,142 118,166")} +
             words("-fill black -annotate +28+159 Apply -fill #2a7cf0 -draw") +
             QStringList{QStringLiteral("rectangle 136,142 248,166")} +
             words("-fill white -annotate +148+159 Close")},
        {"t-text",
         words("-size 384x256 xc:white -fill black -font Liberation-Serif -pointsize 13 "
               "-annotate +8+22") +
             QStringList{QStringLiteral("Far far away, behind the word mountains, far from")} +
             words("-annotate +8+42") +
             QStringList{QStringLiteral("the countries Vokalia and Consonantia, there live")} +
             words("-pointsize 9 -annotate +8+62") +
             QStringList{QStringLiteral(
                 "the blind texts. Separated they live in Bookmarksgrove right at the coast")} +
             words("-annotate +8+77") +
             QStringList{QStringLiteral(
                 "of the Semantics, a large language ocean. A small river named Duden flows")} +
             words("-pointsize 20 -annotate +8+124") +
             QStringList{QStringLiteral("Smaller files, same look")} +
             words("-pointsize 7 -annotate +8+158") +
             QStringList{
                 QStringLiteral("fine print: every saved file is decoded and checked again")}},
        {"c-saturated",
         words("-size 384x256 xc:#0000ff -fill #ff0000 -draw") +
             QStringList{QStringLiteral("rectangle 192,0 384,256")} + words("-fill #00c000 -draw") +
             QStringList{QStringLiteral("circle 180,120 180,196")} + words("-blur 0x0.5")},
        {"a-round", photo(115, 2, 0, size) + ring},
        // The colour under transparent pixels is noise that no viewer shows.
        {"a-hidden-noise", words("( -seed 116 -size 384x256 xc: +noise Random ) (") + hiddenShapes +
                               words("-background none -alpha on ) -compose over -composite "
                                     "-alpha off (") +
                               hiddenShapes +
                               words("-alpha extract ) -compose copy_opacity -composite")},
        // Fully transparent on the left, opaque on the right.
        {"a-fade", words("-seed 117 -size 384x256 plasma:fractal -blur 0x4 ( -size 256x384 "
                         "gradient:white-black -rotate 90 ) -alpha off -compose copy_opacity "
                         "-composite")},
    };
    const QString drawn = folder + QStringLiteral("/drawn");
    QDir().mkpath(drawn);
    QStringList made;
    for (const Recipe& recipe : recipes) {
        const QString name = QLatin1String(recipe.name);
        const QString png = QStringLiteral("%1/%2.png").arg(drawn, name);
        const QString webp = QStringLiteral("%1/%2.webp").arg(folder, name);
        const QStringList encoding = recipe.lossy
                                         ? QStringList{QStringLiteral("-q"), QStringLiteral("92")}
                                         : words("-lossless -exact");
        if (RunConvert(recipe.steps + QStringList{png}) &&
            RunTool(QStringLiteral("cwebp"), QStringList{QStringLiteral("-quiet")} + encoding +
                                                 QStringList{png, QStringLiteral("-o"), webp}))
            made.append(webp);
        else
            std::fprintf(stderr, "could not make %s\n", qPrintable(webp));
    }
    return made;
}

// Runs job(0) to job(count - 1), two at a time: Butteraugli is the slow part, and the machine
// may be busy with more than this.
void twoAtATime(int count, const std::function<void(int)>& job)
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    for (int i = 0; i < count; ++i)
        pool.start([&job, i] { job(i); });
    pool.waitForDone();
}

// A WebP file as PNG files that Butteraugli reads, as a viewer shows it: the picture itself, or
// with transparency the picture flattened over black and over white, for the colour under
// transparent pixels must not count and either background may show a fault. Empty on failure.
QStringList viewed(const QString& webp, bool transparent)
{
    const QString stem = webp.chopped(QStringLiteral(".webp").size());
    const QString png = stem + QStringLiteral(".png");
    if (!RunTool(QStringLiteral("dwebp"),
                 {QStringLiteral("-quiet"), webp, QStringLiteral("-o"), png}))
        return {};
    if (!transparent)
        return {png};
    QStringList flattened;
    for (const QString& background : {QStringLiteral("black"), QStringLiteral("white")}) {
        const QString over = QStringLiteral("%1-%2.png").arg(stem, background);
        if (!RunConvert({png, QStringLiteral("-background"), background, QStringLiteral("-alpha"),
                         QStringLiteral("remove"), QStringLiteral("-alpha"), QStringLiteral("off"),
                         over}))
            return {};
        flattened.append(over);
    }
    return flattened;
}

struct Judgement
{
    double maxNorm = 0;
    double norm3 = 0;
};

// Butteraugli's verdict on an encoding against its original, `shown` being what viewed() gave
// for the original: with two backgrounds the worse of each norm. Empty when a tool failed.
std::optional<Judgement> judge(const QStringList& shown, const QString& encoded)
{
    const QStringList encodedShown =
        shown.isEmpty() ? QStringList() : viewed(encoded, shown.size() > 1);
    if (encodedShown.isEmpty()) {
        std::fprintf(stderr, "could not judge %s\n", qPrintable(encoded));
        return std::nullopt;
    }
    Judgement worst;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QProcess butteraugli;
        butteraugli.start(
            QStringLiteral("butteraugli_main"),
            {shown[i], encodedShown[i], QStringLiteral("--pnorm"), QStringLiteral("3")});
        butteraugli.waitForFinished(-1);
        const QList<QByteArray> lines = butteraugli.readAllStandardOutput().split('\n');
        bool maxRead = false;
        bool norm3Read = false;
        const double maxNorm = lines.value(0).trimmed().toDouble(&maxRead);
        const double norm3 =
            lines.value(1).mid(lines.value(1).indexOf(':') + 1).trimmed().toDouble(&norm3Read);
        if (butteraugli.exitCode() != 0 || !maxRead || !norm3Read) {
            std::fprintf(stderr, "butteraugli failed on %s\n", qPrintable(encodedShown[i]));
            return std::nullopt;
        }
        worst.maxNorm = std::max(worst.maxNorm, maxNorm);
        worst.norm3 = std::max(worst.norm3, norm3);
    }
    return worst;
}

// What viewed() gives for each original of the corpus.
QList<QStringList> viewOriginals(const QStringList& corpus)
{
    std::vector<QStringList> shown(corpus.size());
    twoAtATime(corpus.size(), [&](int i) {
        shown[i] = viewed(corpus[i], DecodeWebpFile(corpus[i]).hasTransparency());
    });
    return QList<QStringList>(shown.begin(), shown.end());
}

// Ranks from 1 up; tied values share the mean of their ranks.
QList<double> ranks(const QList<double>& values)
{
    QList<qsizetype> order(values.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return values[a] < values[b]; });
    QList<double> ranked(values.size());
    for (qsizetype first = 0; first < order.size();) {
        qsizetype last = first;
        while (last + 1 < order.size() && values[order[last + 1]] == values[order[first]])
            ++last;
        for (qsizetype i = first; i <= last; ++i)
            ranked[order[i]] = (first + last) / 2.0 + 1;
        first = last + 1;
    }
    return ranked;
}

// Spearman's rank correlation: Pearson's correlation of the ranks.
double spearman(const QList<double>& a, const QList<double>& b)
{
    const QList<double> x = ranks(a);
    const QList<double> y = ranks(b);
    const qsizetype n = x.size();
    if (n < 2)
        return 0;
    double meanX = 0;
    double meanY = 0;
    for (qsizetype i = 0; i < n; ++i) {
        meanX += x[i] / n;
        meanY += y[i] / n;
    }
    double xy = 0;
    double xx = 0;
    double yy = 0;
    for (qsizetype i = 0; i < n; ++i) {
        xy += (x[i] - meanX) * (y[i] - meanY);
        xx += (x[i] - meanX) * (x[i] - meanX);
        yy += (y[i] - meanY) * (y[i] - meanY);
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// Every original encoded by our converter at each quality of the ladder: how our distance
// (1 - score) and Butteraugli's 3-norm rank those encodings.
double rankAgreement(const QStringList& corpus, const QList<QStringList>& shown,
                     const QString& folder)
{
    QDir().mkpath(folder);
    struct Encoding
    {
        qsizetype source;
        int quality;
        QString path;
    };
    QList<Encoding> encodings;
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        for (const int quality : LadderQualities)
            encodings.append({i, quality,
                              QStringLiteral("%1/%2-q%3.webp")
                                  .arg(folder, QFileInfo(corpus[i]).completeBaseName())
                                  .arg(quality, 2, 10, QLatin1Char('0'))});
    }
    std::vector<std::optional<Judgement>> judged(encodings.size());
    twoAtATime(encodings.size(), [&](int i) {
        const Encoding& encoding = std::as_const(encodings)[i];
        if (RunTool(Encoder, {corpus[encoding.source], QStringLiteral("-quality"),
                              QString::number(encoding.quality), encoding.path}))
            judged[i] = judge(shown[encoding.source], encoding.path);
        else
            std::fprintf(stderr, "could not encode %s\n", qPrintable(encoding.path));
    });
    QList<WebpPicture> originals;
    for (const QString& source : corpus)
        originals.append(DecodeWebpFile(source));
    QList<double> ours;
    QList<double> theirs;
    for (qsizetype i = 0; i < encodings.size(); ++i) {
        const std::optional<double> score =
            PictureSimilarity(originals[encodings[i].source], DecodeWebpFile(encodings[i].path));
        if (score && judged[i]) {
            ours.append(1 - *score);
            theirs.append(judged[i]->norm3);
        }
    }
    std::fprintf(stderr, "ladder: %lld of %lld encodings judged\n",
                 static_cast<long long>(ours.size()), static_cast<long long>(encodings.size()));
    return spearman(ours, theirs);
}

struct RunFigures
{
    qint64 bytes = 0;
    double worstScore = 1;
    double cpuSeconds = 0;
};

// The batch program over the corpus into `out`, and what it saved: total bytes, the worst score
// of a saved file against its source (decoded and scored here), processor time of the program
// and its converters.
RunFigures runCli(const QStringList& corpus, const QString& out, const QStringList& options,
                  const QString& temp)
{
    QDir(out).removeRecursively();
    const QString usage = out + QStringLiteral(".usage");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), temp);
    env.insert(QStringLiteral("VELMORA_CLI_RUSAGE"), usage);
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(Cli, QStringList{QStringLiteral("-Q"), QStringLiteral("--same-name"),
                               QStringLiteral("-o"), out} +
                       options + corpus);
    cli.waitForFinished(-1);
    if (cli.exitCode() != 0)
        std::fprintf(stderr, "velmora-cli ended with %d\n", cli.exitCode());
    RunFigures figures;
    QFile split(usage);
    if (split.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = split.readAll().trimmed().split(' ');
        if (fields.size() >= 2)
            figures.cpuSeconds = fields[0].toDouble() + fields[1].toDouble();
    }
    for (const QString& source : corpus) {
        const QString saved = out + QLatin1Char('/') + QFileInfo(source).fileName();
        figures.bytes += QFileInfo(saved).size();
        const std::optional<double> score =
            PictureSimilarity(DecodeWebpFile(source), DecodeWebpFile(saved));
        figures.worstScore = std::min(figures.worstScore, score.value_or(0));
    }
    return figures;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Butteraugli's max-norm of each file a run saved into `out`; a file kept as it was counts as 0.
QList<double> judgeRun(const QStringList& corpus, const QList<QStringList>& shown,
                       const QString& out)
{
    std::vector<double> maxNorms(corpus.size(), 0);
    twoAtATime(corpus.size(), [&](int i) {
        const QString saved = out + QLatin1Char('/') + QFileInfo(corpus[i]).fileName();
        if (fileBytes(saved) == fileBytes(corpus[i]))
            return;
        if (const std::optional<Judgement> judged = judge(shown[i], saved))
            maxNorms[i] = judged->maxNorm;
    });
    return QList<double>(maxNorms.begin(), maxNorms.end());
}

double worstOf(const QList<double>& values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

// How many encodings the search made for each file, as the converter says when asked.
double meanEncodes(const QStringList& corpus, const QString& out)
{
    int encodes = 0;
    for (const QString& source : corpus) {
        QProcess encoder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SEARCH_TRACE"), QStringLiteral("1"));
        encoder.setProcessEnvironment(env);
        encoder.start(Encoder, {source, QStringLiteral("-quality"), QStringLiteral("1"),
                                QStringLiteral("-target"), QStringLiteral("0.99"),
                                out + QStringLiteral("/trace.webp")});
        encoder.waitForFinished(-1);
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("encodes (\\d+)"))
                .match(QString::fromLocal8Bit(encoder.readAllStandardError()));
        encodes += said.captured(1).toInt();
    }
    return corpus.isEmpty() ? 0 : double(encodes) / corpus.size();
}

// The score alone on one thread, on a 12-megapixel photo against its encoding at quality 75.
void lookScoreSeconds(BenchOutput& out, const QString& folder)
{
    // The colour is drawn small and stretched, for a fractal of 12 megapixels takes ImageMagick
    // long; the lightness keeps a finer texture and a little grain.
    const QString png = folder + QStringLiteral("/large.png");
    const QString original = folder + QStringLiteral("/large.webp");
    const QString encoded = folder + QStringLiteral("/large-q75.webp");
    if (!RunConvert(words("-seed 201 -size 500x375 plasma:fractal -blur 0x2 -resize 4000x3000! ( "
                          "-seed 202 -size 1000x750 plasma:fractal -resize 4000x3000! -colorspace "
                          "gray -attenuate 0.1 +noise Gaussian ) -compose luminize -composite") +
                    QStringList{png}) ||
        !RunTool(QStringLiteral("cwebp"), words("-quiet -lossless -exact -z 0") +
                                              QStringList{png, QStringLiteral("-o"), original}) ||
        !RunTool(Encoder, {original, QStringLiteral("-quality"), QStringLiteral("75"), encoded})) {
        std::fprintf(stderr, "The 12-megapixel pictures could not be made.\n");
        return;
    }
    QFile::remove(png);
    const WebpPicture a = DecodeWebpFile(original);
    const WebpPicture b = DecodeWebpFile(encoded);
    if (!a.valid() || !b.valid() || a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "The 12-megapixel pictures could not be decoded.\n");
        return;
    }
    QList<double> rounds;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        LookScore(reinterpret_cast<const uint32_t*>(a.frames[0].constData()),
                  reinterpret_cast<const uint32_t*>(b.frames[0].constData()), a.width, a.height,
                  a.width, PixelLayout::PremultipliedRgba, false, 1);
        rounds.append(clock.nsecsElapsed() / 1e9);
    }
    out.medianFigure("look_score_seconds_12mp", rounds);
}
} // namespace

void SameLookBench(BenchOutput& out)
{
    QTemporaryDir work;
    KeepWhenAsked(work);
    const QString corpusDir = work.filePath(QStringLiteral("corpus"));
    const QString temp = work.filePath(QStringLiteral("temp"));
    QDir().mkpath(corpusDir);
    QDir().mkpath(temp);
    const QStringList corpus = makeCorpus(corpusDir);
    const QList<QStringList> shown = viewOriginals(corpus);
    std::fprintf(stderr, "corpus of %lld pictures\n", static_cast<long long>(corpus.size()));

    out.figure("look_butteraugli_rank",
               rankAgreement(corpus, shown, work.filePath(QStringLiteral("ladder"))));

    const QString sameOut = work.filePath(QStringLiteral("same"));
    const RunFigures same = runCli(corpus, sameOut, {QStringLiteral("--same-look")}, temp);
    const QList<double> sameLooks = judgeRun(corpus, shown, sameOut);
    const double sameWorst = worstOf(sameLooks);
    out.figure("same_look_max_butteraugli", sameWorst);
    out.figure("same_look_median_butteraugli", Median(sameLooks));
    const RunFigures fixed = runCli(corpus, work.filePath(QStringLiteral("fixed")),
                                    {QStringLiteral("-q"), QStringLiteral("50")}, temp);

    // The lowest fixed quality whose worst file Butteraugli finds no farther from its original
    // than the same look's worst: the worst falls as the quality rises, nearly always, so a
    // bisection finds it. Quality 100 is lossless and always qualifies.
    int low = 1;
    int high = 100;
    std::optional<RunFigures> atHigh;
    while (low < high) {
        const int middle = (low + high) / 2;
        const QString at = work.filePath(QStringLiteral("q%1").arg(middle));
        const RunFigures figures =
            runCli(corpus, at, {QStringLiteral("-q"), QString::number(middle)}, temp);
        const double worst = worstOf(judgeRun(corpus, shown, at));
        std::fprintf(stderr, "fixed quality %d: worst butteraugli %.3f, %lld bytes\n", middle,
                     worst, static_cast<long long>(figures.bytes));
        if (worst <= sameWorst) {
            high = middle;
            atHigh = figures;
        } else {
            low = middle + 1;
        }
    }
    if (!atHigh)
        atHigh = runCli(corpus, work.filePath(QStringLiteral("q100")),
                        {QStringLiteral("-q"), QStringLiteral("100")}, temp);
    std::fprintf(
        stderr, "same look: worst butteraugli %.3f, %lld bytes; fixed quality %d: %lld bytes\n",
        sameWorst, static_cast<long long>(same.bytes), high, static_cast<long long>(atHigh->bytes));
    out.figure("same_look_bytes_ratio", atHigh->bytes > 0 ? double(same.bytes) / atHigh->bytes : 0);
    out.figure("same_look_cpu_ratio",
               fixed.cpuSeconds > 0 ? same.cpuSeconds / fixed.cpuSeconds : 0);
    out.figure("same_look_min_score", same.worstScore);
    out.figure("same_look_encodes_per_file", meanEncodes(corpus, work.path()));
    lookScoreSeconds(out, work.path());
}
