// The smallest file that looks the same, through the batch program: each source gets the lowest
// quality whose output scores at least the target, scored here again on the saved file.
#include "support/TempTree.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {
const QString Program = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli");

// Makes a source named `name` in the folder and returns its path; empty when a tool failed.
using Maker = std::function<QString(TempTree&, const QString& name)>;

QString converted(TempTree& tree, const QString& name, const QStringList& recipe)
{
    // The same picture at every run: the fractal and the noise follow the seed.
    const QString path = tree.file(name);
    return RunConvert(QStringList{QStringLiteral("-seed"), QStringLiteral("7")} + recipe << path)
               ? path
               : QString();
}

struct Kind
{
    const char* name;
    Maker make;
    // What the line must say, where one thing only is right: the status, the quality chosen (0:
    // any) and the reason (null: any).
    const char* status = nullptr;
    int quality = 0;
    const char* reason = nullptr;
};

// A photo's colour changes slowly and its detail lies in the lightness.
QStringList photo(const char* size)
{
    const QString at = QLatin1String(size);
    return {QStringLiteral("-size"),
            at,
            QStringLiteral("plasma:fractal"),
            QStringLiteral("-blur"),
            QStringLiteral("0x12"),
            QStringLiteral("("),
            QStringLiteral("-size"),
            at,
            QStringLiteral("plasma:fractal"),
            QStringLiteral("-colorspace"),
            QStringLiteral("gray"),
            QStringLiteral("-blur"),
            QStringLiteral("0x1"),
            QStringLiteral(")"),
            QStringLiteral("-compose"),
            QStringLiteral("luminize"),
            QStringLiteral("-composite")};
}

void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

const Kind Kinds[] = {
    {"NoisyPhoto",
     [](TempTree& tree, const QString& name) {
         return converted(
             tree, name,
             {QStringLiteral("-size"), QStringLiteral("192x128"), QStringLiteral("plasma:fractal"),
              QStringLiteral("-blur"), QStringLiteral("0x1"), QStringLiteral("-attenuate"),
              QStringLiteral("0.2"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
              QStringLiteral("-quality"), QStringLiteral("92")});
     }},
    {"FlatGraphic",
     [](TempTree& tree, const QString& name) {
         return converted(tree, name,
                          {QStringLiteral("-size"), QStringLiteral("192x128"),
                           QStringLiteral("xc:white"), QStringLiteral("-fill"),
                           QStringLiteral("navy"), QStringLiteral("-draw"),
                           QStringLiteral("rectangle 20,20 120,90"), QStringLiteral("-fill"),
                           QStringLiteral("orange"), QStringLiteral("-draw"),
                           QStringLiteral("circle 150,64 150,100"), QStringLiteral("-quality"),
                           QStringLiteral("90")});
     }},
    // Sharp strokes a pixel or two wide over a photo, as lettering is, drawn without a font.
    {"TextOnPhoto",
     [](TempTree& tree, const QString& name) {
         QStringList recipe{QStringLiteral("-size"),
                            QStringLiteral("192x128"),
                            QStringLiteral("plasma:fractal"),
                            QStringLiteral("-blur"),
                            QStringLiteral("0x2"),
                            QStringLiteral("-stroke"),
                            QStringLiteral("white"),
                            QStringLiteral("-strokewidth"),
                            QStringLiteral("2")};
         for (int x = 12; x < 180; x += 14)
             recipe << QStringLiteral("-draw")
                    << QStringLiteral("line %1,50 %2,80").arg(x).arg(x + 6)
                    << QStringLiteral("-draw")
                    << QStringLiteral("line %1,65 %2,65").arg(x).arg(x + 8);
         return converted(tree, name, recipe << QStringLiteral("-quality") << QStringLiteral("90"));
     }},
    {"LosslessGraphic",
     [](TempTree& tree, const QString& name) {
         return converted(tree, name,
                          {QStringLiteral("-size"), QStringLiteral("160x120"),
                           QStringLiteral("gradient:skyblue-white"), QStringLiteral("-fill"),
                           QStringLiteral("red"), QStringLiteral("-draw"),
                           QStringLiteral("rectangle 30,30 90,80"), QStringLiteral("-define"),
                           QStringLiteral("webp:lossless=true")});
     },
     "reduced", 100},
    // Two flat shapes that show, and noise under the fully transparent pixels around them, kept
    // by an exact lossless encoding: nobody sees the noise.
    {"NoiseUnderTransparency",
     [](TempTree& tree, const QString& name) {
         const QString png = tree.file(QStringLiteral("hidden.png"));
         const QStringList shapes{QStringLiteral("-draw"), QStringLiteral("rectangle 20,20 70,60"),
                                  QStringLiteral("-draw"), QStringLiteral("circle 120,80 120,105")};
         if (!RunConvert(
                 QStringList{QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                             QStringLiteral("160x120"), QStringLiteral("xc:"),
                             QStringLiteral("+noise"), QStringLiteral("Random"),
                             QStringLiteral("-fill"), QStringLiteral("#204080")}
                 << shapes
                 << QStringList{QStringLiteral("("), QStringLiteral("-size"),
                                QStringLiteral("160x120"), QStringLiteral("xc:black"),
                                QStringLiteral("-fill"), QStringLiteral("white")}
                 << shapes
                 << QStringList{QStringLiteral(")"), QStringLiteral("-alpha"),
                                QStringLiteral("off"), QStringLiteral("-compose"),
                                QStringLiteral("copy_opacity"), QStringLiteral("-composite"),
                                QStringLiteral("PNG32:") + png}))
             return QString();
         const QString path = tree.file(name);
         return RunTool(QStringLiteral("cwebp"),
                        {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                         QStringLiteral("-exact"), png, QStringLiteral("-o"), path})
                    ? path
                    : QString();
     },
     // A lossy copy looks the same too, but a lossless one without the noise is smaller still.
     "reduced", 100},
    {"AlreadyLowQuality",
     [](TempTree& tree, const QString& name) {
         return converted(tree, name,
                          {QStringLiteral("-size"), QStringLiteral("192x128"),
                           QStringLiteral("plasma:fractal"), QStringLiteral("-blur"),
                           QStringLiteral("0x3"), QStringLiteral("-quality"),
                           QStringLiteral("20")});
     },
     "kept", 0, "Kept the original: no smaller file looks the same."},
    // Large enough to be searched on strips first.
    {"LargePhoto",
     [](TempTree& tree, const QString& name) {
         return converted(tree, name,
                          photo("1280x800") << QStringLiteral("-quality") << QStringLiteral("92"));
     }},
    {"Animation",
     [](TempTree& tree, const QString& name) {
         // The first frame is the hard one: fine detail, where the second is one flat colour.
         const QString hard = tree.file(QStringLiteral("frame0.png"));
         const QString flat = tree.file(QStringLiteral("frame1.png"));
         if (!RunConvert(QStringList{QStringLiteral("-seed"), QStringLiteral("7")} + photo("96x64")
                         << hard) ||
             !RunConvert({QStringLiteral("-size"), QStringLiteral("96x64"),
                          QStringLiteral("xc:skyblue"), flat}))
             return QString();
         const QStringList frames{hard, flat};
         const QString path = tree.file(name);
         return RunTool(QStringLiteral("img2webp"),
                        QStringList{QStringLiteral("-loop"), QStringLiteral("0"),
                                    QStringLiteral("-lossy"), QStringLiteral("-q"),
                                    QStringLiteral("95"), QStringLiteral("-d"),
                                    QStringLiteral("100")}
                            << frames << QStringLiteral("-o") << path)
                    ? path
                    : QString();
     }},
};

class SameLookTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        tree.mkdir(QStringLiteral("in"));
        source = GetParam().make(tree, QStringLiteral("in/source.webp"));
        ASSERT_FALSE(source.isEmpty());
    }

    // Runs the batch program over the source into its own folder and returns the source's JSON
    // line; the saved file is at `saved`.
    QJsonObject reduce(const QString& folder, const QStringList& options)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TEMP"), tree.mkdir(QStringLiteral("temp")));
        child.setProcessEnvironment(env);
        child.start(Program, QStringList{QStringLiteral("--json"), QStringLiteral("-Q"),
                                         QStringLiteral("--same-name"), QStringLiteral("-o"),
                                         tree.file(folder)}
                                 << options << source);
        EXPECT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
        saved = tree.file(folder + QStringLiteral("/source.webp"));
        return QJsonDocument::fromJson(child.readAllStandardOutput().split('\n').value(0)).object();
    }

    // Butteraugli's largest difference between a still source and the saved file, as a viewer
    // shows them: over black and over white, the worse of the two.
    double butteraugli() const
    {
        double worst = 0;
        const bool transparent = DecodeWebpFile(source).hasTransparency();
        for (const char* background : {"black", "white"}) {
            if (!transparent && background[0] == 'w')
                break;
            QStringList shown;
            for (const QString& file : {source, saved}) {
                const QString png = file + QStringLiteral(".png");
                const QString flat =
                    file + QStringLiteral(".%1.ppm").arg(QLatin1String(background));
                EXPECT_TRUE(RunTool(QStringLiteral("dwebp"),
                                    {QStringLiteral("-quiet"), file, QStringLiteral("-o"), png}));
                EXPECT_TRUE(
                    RunConvert({png, QStringLiteral("-background"), QLatin1String(background),
                                QStringLiteral("-alpha"), QStringLiteral("remove"),
                                QStringLiteral("-alpha"), QStringLiteral("off"), flat}));
                shown << flat;
            }
            const double distance = JudgeByButteraugli(shown[0], shown[1]).max;
            EXPECT_GE(distance, 0) << "butteraugli_main (libjxl-devtools) did not answer";
            worst = std::max(worst, distance);
        }
        return worst;
    }

    // The score of the saved file against the source, decoded and measured here.
    double measured() const
    {
        const WebpPicture original = DecodeWebpFile(source);
        const WebpPicture reduced = DecodeWebpFile(saved);
        EXPECT_TRUE(reduced.valid()) << qPrintable(saved);
        return PictureSimilarity(original, reduced).value_or(-1);
    }

    TempTree tree;
    QString source;
    QString saved;
};

// Every kind of picture: the saved file decodes, looks the same by the score measured here, is
// no bigger than the source, and the line says the quality and the score it reached.
TEST_P(SameLookTest, EveryOutputMeetsTheTargetAndIsNoBigger)
{
    const QJsonObject line = reduce(QStringLiteral("same"), {QStringLiteral("--same-look")});
    ASSERT_EQ(line.value(QStringLiteral("type")).toString(), QStringLiteral("file"));
    EXPECT_NE(line.value(QStringLiteral("status")).toString(), QStringLiteral("failed"))
        << qPrintable(line.value(QStringLiteral("reason")).toString());
    const Kind& kind = GetParam();
    if (kind.status) {
        EXPECT_EQ(line.value(QStringLiteral("status")).toString(), QLatin1String(kind.status));
    }
    if (kind.quality) {
        EXPECT_EQ(line.value(QStringLiteral("quality")).toInt(), kind.quality);
    }
    if (kind.reason) {
        EXPECT_EQ(line.value(QStringLiteral("reason")).toString(), QString::fromUtf8(kind.reason));
    }
    const double score = measured();
    EXPECT_GE(score, 0.99);
    EXPECT_LE(QFileInfo(saved).size(), QFileInfo(source).size());
    ASSERT_TRUE(line.value(QStringLiteral("score")).isDouble());
    EXPECT_NEAR(line.value(QStringLiteral("score")).toDouble(), score, 1e-5);
    // The independent judge finds no more than a just-noticeable difference, with some room.
    if (!DecodeWebpFile(source).animated()) {
        EXPECT_LE(butteraugli(), 1.5);
    }
    const int quality = line.value(QStringLiteral("quality")).toInt();
    EXPECT_GE(quality, 1);
    EXPECT_LE(quality, 100);
}

// What shows of a picture is all that is kept: the colour under transparent pixels may go, and
// the file comes out about the size of what shows, every shown pixel the same.
TEST(SameLook, ColourThatNobodySeesIsNotKept)
{
    TempTree tree;
    tree.mkdir(QStringLiteral("in"));
    const QString source = Kinds[4].make(tree, QStringLiteral("in/source.webp"));
    ASSERT_FALSE(source.isEmpty());
    const QString shows = tree.file(QStringLiteral("shows.webp"));
    ASSERT_TRUE(RunTool(QStringLiteral("cwebp"),
                        {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                         tree.file(QStringLiteral("hidden.png")), QStringLiteral("-o"), shows}));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), tree.mkdir(QStringLiteral("temp")));
    child.setProcessEnvironment(env);
    child.start(Program, {QStringLiteral("--json"), QStringLiteral("-Q"), QStringLiteral("-n"),
                          QStringLiteral("--same-look"), source});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QJsonObject line =
        QJsonDocument::fromJson(child.readAllStandardOutput().split('\n').value(0)).object();
    EXPECT_EQ(line.value(QStringLiteral("status")).toString(), QStringLiteral("reduced"));
    EXPECT_LE(line.value(QStringLiteral("bytes_after")).toDouble(), 1.2 * QFileInfo(shows).size());
    EXPECT_EQ(line.value(QStringLiteral("score")).toDouble(), 1.0);
}

// A higher target never gives a smaller file, and the quality given is the lowest allowed.
TEST_P(SameLookTest, HigherTargetNeverSmallerAndQualityIsAFloor)
{
    const QJsonObject loose =
        reduce(QStringLiteral("loose"), {QStringLiteral("--target-score"), QStringLiteral("0.93")});
    const qint64 looseBytes = QFileInfo(saved).size();
    EXPECT_GE(measured(), 0.93);
    const QJsonObject strict = reduce(QStringLiteral("strict"),
                                      {QStringLiteral("--target-score"), QStringLiteral("0.991")});
    // A target a little above the usual one: the large photo's strips lead to a quality whose
    // whole scores just under it, which must not pass.
    EXPECT_GE(measured(), 0.991);
    EXPECT_GE(QFileInfo(saved).size(), looseBytes);
    EXPECT_GE(strict.value(QStringLiteral("quality")).toInt(),
              loose.value(QStringLiteral("quality")).toInt());

    // A floor above the quality that the look needs is kept to.
    const int needed = reduce(QStringLiteral("free"), {QStringLiteral("--same-look")})
                           .value(QStringLiteral("quality"))
                           .toInt();
    if (needed > 97)
        return;
    const int floor = needed + 2;
    const QJsonObject floored =
        reduce(QStringLiteral("floor"),
               {QStringLiteral("--same-look"), QStringLiteral("-q"), QString::number(floor)});
    EXPECT_GE(floored.value(QStringLiteral("quality")).toInt(), floor);
    EXPECT_GE(measured(), 0.99);
}

INSTANTIATE_TEST_SUITE_P(, SameLookTest, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                             return std::string(kind.param.name);
                         });
} // namespace
