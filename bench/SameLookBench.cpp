// The smallest file that looks the same, over a corpus of its own: how many bytes it saves
// against the one fixed quality that gives every file the same worst look, whether every saved
// file reaches the target, and what the search costs against one fixed-quality run.
#include "Bench.h"
#include "support/TempTree.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

namespace {
const QString Cli = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli");
const QString Encoder = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-encode");

// Photos of several kinds of detail and noise, flat graphics, strokes over a photo, and
// pictures already encoded at qualities from 20 to 95: ImageMagick makes them all.
QStringList makeCorpus(const QString& folder)
{
    const QString size = QStringLiteral("800x600");
    struct Recipe
    {
        const char* name;
        QStringList steps;
    };
    QList<Recipe> recipes;
    // A photo's colour changes slowly and its detail lies in the lightness: colours from a much
    // blurred fractal, the lightness from another, sharp or soft, with or without grain.
    int seed = 1;
    const auto photo = [&](const char* blur, const char* grain) {
        seed += 2;
        return QStringList{QStringLiteral("-seed"),
                           QString::number(seed),
                           QStringLiteral("-size"),
                           size,
                           QStringLiteral("plasma:fractal"),
                           QStringLiteral("-blur"),
                           QStringLiteral("0x12"),
                           QStringLiteral("("),
                           QStringLiteral("-seed"),
                           QString::number(seed + 1),
                           QStringLiteral("-size"),
                           size,
                           QStringLiteral("plasma:fractal"),
                           QStringLiteral("-colorspace"),
                           QStringLiteral("gray"),
                           QStringLiteral("-blur"),
                           QLatin1String(blur),
                           QStringLiteral("-attenuate"),
                           QLatin1String(grain),
                           QStringLiteral("+noise"),
                           QStringLiteral("Gaussian"),
                           QStringLiteral(")"),
                           QStringLiteral("-compose"),
                           QStringLiteral("luminize"),
                           QStringLiteral("-composite")};
    };
    // Originals as a camera's export gives them: some kept losslessly, some at a high quality.
    bool lossless = true;
    for (const char* blur : {"0x1", "0x2", "0x4"}) {
        for (const char* grain : {"0", "0.1", "0.3"}) {
            recipes.append(
                {"photo",
                 photo(blur, grain) +
                     (lossless ? QStringList{QStringLiteral("-define"),
                                             QStringLiteral("webp:lossless=true")}
                               : QStringList{QStringLiteral("-quality"), QStringLiteral("92")})});
            lossless = !lossless;
        }
    }
    for (const char* quality : {"20", "35", "50", "65", "80", "95"})
        recipes.append({"encoded", photo("0x2", "0") + QStringList{QStringLiteral("-quality"),
                                                                   QLatin1String(quality)}});
    const QStringList shapes = {QStringLiteral("-size"),
                                size,
                                QStringLiteral("xc:white"),
                                QStringLiteral("-fill"),
                                QStringLiteral("navy"),
                                QStringLiteral("-draw"),
                                QStringLiteral("rectangle 40,40 380,300"),
                                QStringLiteral("-fill"),
                                QStringLiteral("orange"),
                                QStringLiteral("-draw"),
                                QStringLiteral("circle 560,300 560,480"),
                                QStringLiteral("-fill"),
                                QStringLiteral("seagreen"),
                                QStringLiteral("-draw"),
                                QStringLiteral("polygon 100,560 400,380 700,580")};
    recipes.append({"graphic", shapes + QStringList{QStringLiteral("-define"),
                                                    QStringLiteral("webp:lossless=true")}});
    recipes.append(
        {"graphic", shapes + QStringList{QStringLiteral("-quality"), QStringLiteral("90")}});
    for (int i = 0; i < 2; ++i) {
        QStringList strokes =
            photo("0x2", "0") + QStringList{QStringLiteral("-stroke"),
                                            QLatin1String(i ? "black" : "white"),
                                            QStringLiteral("-strokewidth"), QStringLiteral("2")};
        for (int y = 60; y < 560; y += 60) {
            for (int x = 40; x < 760; x += 22)
                strokes << QStringLiteral("-draw")
                        << QStringLiteral("line %1,%2 %3,%4").arg(x).arg(y).arg(x + 8).arg(y + 24);
        }
        recipes.append(
            {"text", strokes + QStringList{QStringLiteral("-quality"), QStringLiteral("92")}});
    }
    QStringList made;
    for (const Recipe& recipe : recipes) {
        const QString path = QStringLiteral("%1/%2-%3.webp")
                                 .arg(folder, QLatin1String(recipe.name))
                                 .arg(made.size(), 2, 10, QLatin1Char('0'));
        if (RunConvert(recipe.steps + QStringList{path}))
            made.append(path);
        else
            std::fprintf(stderr, "could not make %s\n", qPrintable(path));
    }
    return made;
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
} // namespace

void SameLookBench(BenchOutput& out)
{
    QTemporaryDir work;
    // VELMORA_BENCH_KEEP keeps the corpus and the runs' files, for a closer look.
    if (qEnvironmentVariableIsSet("VELMORA_BENCH_KEEP")) {
        work.setAutoRemove(false);
        std::fprintf(stderr, "kept in %s\n", qPrintable(work.path()));
    }
    const QString corpusDir = work.filePath(QStringLiteral("corpus"));
    const QString temp = work.filePath(QStringLiteral("temp"));
    QDir().mkpath(corpusDir);
    QDir().mkpath(temp);
    const QStringList corpus = makeCorpus(corpusDir);

    const RunFigures same = runCli(corpus, work.filePath(QStringLiteral("same")),
                                   {QStringLiteral("--same-look")}, temp);
    const RunFigures fixed = runCli(corpus, work.filePath(QStringLiteral("fixed")),
                                    {QStringLiteral("-q"), QStringLiteral("50")}, temp);

    // The lowest fixed quality whose worst file looks at least as good as the same look's worst:
    // worst scores rise with the quality, nearly always, so a bisection finds it.
    int low = 1;
    int high = 100;
    RunFigures atHigh = runCli(corpus, work.filePath(QStringLiteral("q100")),
                               {QStringLiteral("-q"), QStringLiteral("100")}, temp);
    while (low < high) {
        const int middle = (low + high) / 2;
        const RunFigures at = runCli(corpus, work.filePath(QStringLiteral("q%1").arg(middle)),
                                     {QStringLiteral("-q"), QString::number(middle)}, temp);
        std::fprintf(stderr, "fixed quality %d: worst score %.4f, %lld bytes\n", middle,
                     at.worstScore, static_cast<long long>(at.bytes));
        if (at.worstScore >= same.worstScore) {
            high = middle;
            atHigh = at;
        } else {
            low = middle + 1;
        }
    }
    std::fprintf(stderr, "same look: worst score %.4f, %lld bytes; fixed quality %d: %lld bytes\n",
                 same.worstScore, static_cast<long long>(same.bytes), high,
                 static_cast<long long>(atHigh.bytes));
    out.figure("same_look_bytes_ratio", atHigh.bytes > 0 ? double(same.bytes) / atHigh.bytes : 0);
    out.figure("same_look_min_score", same.worstScore);
    out.figure("same_look_cpu_ratio",
               fixed.cpuSeconds > 0 ? same.cpuSeconds / fixed.cpuSeconds : 0);
    out.figure("same_look_encodes_per_file", meanEncodes(corpus, work.path()));
}
