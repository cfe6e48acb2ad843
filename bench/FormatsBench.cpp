// What JPEG, PNG and GIF sources cost and give: the batch program's processor time on JPEG photos
// against a pool of cwebp at the same quality, the bytes of the same look on those photos against
// cwebp's default quality, and how much smaller an animated GIF and PNG graphics and screenshots
// become at the same look. Every picture is drawn here by ImageMagick, with fixed seeds.
#include "Bench.h"
#include "support/TempTree.h"
#include "webp/Similarity.h"
#include "webp/WebpPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {
const QString Cli = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli");
const QString Encoder = QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-encode");
const QString FixedQuality = QStringLiteral("75");

// ImageMagick's arguments written as one line; a text with blanks in it is added on its own.
QStringList words(const char* line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString baseName(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

// Where a run with --same-name -o saves a source: name.jpg becomes name.webp.
QString savedPath(const QString& out, const QString& source)
{
    return QStringLiteral("%1/%2.webp").arg(out, baseName(source));
}

// Runs job(0) to job(count - 1), two at a time: the scores of 12-megapixel pictures are the slow
// part, and the machine has two cores.
void twoAtATime(qsizetype count, const std::function<void(qsizetype)>& job)
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    for (qsizetype i = 0; i < count; ++i)
        pool.start([&job, i] { job(i); });
    pool.waitForDone();
}

// The JPEG photos: the texture of the other groups' photos (a fractal drawn at a quarter of the
// size, stretched, with grain), as shifted copies saved at qualities from 85 to 95, eight of
// 1920x1280 and two of 4000x3000. ImageMagick keeps the colour at full resolution from quality
// 90 up and halves it below, as cameras and editors differ too.
QStringList makePhotos(const QString& folder)
{
    struct Size
    {
        int width;
        int height;
        int seed;
        QList<int> qualities;
    };
    const QList<Size> sizes = {{1920, 1280, 301, {85, 87, 89, 90, 91, 93, 94, 95}},
                               {4000, 3000, 302, {88, 92}}};
    QStringList photos;
    for (const Size& size : sizes) {
        const QString base = QStringLiteral("%1/base%2.png").arg(folder).arg(size.width);
        if (!RunConvert({QStringLiteral("-seed"), QString::number(size.seed),
                         QStringLiteral("-size"),
                         QStringLiteral("%1x%2").arg(size.width / 4).arg(size.height / 4),
                         QStringLiteral("plasma:fractal"), QStringLiteral("-resize"),
                         QStringLiteral("%1x%2!").arg(size.width).arg(size.height),
                         QStringLiteral("-attenuate"), QStringLiteral("0.4"),
                         QStringLiteral("+noise"), QStringLiteral("Gaussian"), base})) {
            std::fprintf(stderr, "could not draw the photo of %dx%d\n", size.width, size.height);
            continue;
        }
        for (qsizetype i = 0; i < size.qualities.size(); ++i) {
            const int quality = size.qualities[i];
            const QString photo =
                QStringLiteral("%1/photo%2-q%3.jpg").arg(folder).arg(size.width).arg(quality);
            if (RunConvert({base, QStringLiteral("-roll"),
                            QStringLiteral("+%1+%2").arg(i * 37).arg(i * 23),
                            QStringLiteral("-quality"), QString::number(quality), photo}))
                photos.append(photo);
            else
                std::fprintf(stderr, "could not make %s\n", qPrintable(photo));
        }
        QFile::remove(base);
    }
    return photos;
}

// Lines of made-up writing in ImageMagick's drawing primitives, one argument per line of text:
// glyphs of a few strokes each (stems, ascenders, descenders, bowls, arches, diagonals), words
// of one to nine glyphs, so that a picture has the edges and rhythm of type without a font.
// The caller sets the stroke and no fill.
class Scribe
{
public:
    explicit Scribe(unsigned seed) : mRandom(seed) {}

    // Lines of `size` pixels from (x, y), the first baseline at y, filling `width` pixels and
    // `lines` lines; `ragged` ends each line somewhere in its last third, as a paragraph does.
    QStringList paragraph(int x, int y, int width, int size, int lines, bool ragged = true)
    {
        QStringList drawn;
        for (int line = 0; line < lines; ++line) {
            const int end = ragged ? width - pick(width / 3) : width;
            drawn.append(QStringLiteral("-draw"));
            drawn.append(text(x, y + line * size * 3 / 2, end, size));
        }
        return drawn;
    }

    // One line of words from x to at most x + width at the baseline y.
    QString text(int x, int y, int width, int size)
    {
        QString draw;
        const int advance = std::max(3, size * 6 / 10);
        int at = x;
        while (true) {
            const int glyphs = 1 + pick(9);
            if (at + glyphs * advance > x + width)
                break;
            draw += word(at, y, glyphs, size);
            at += (glyphs + 1) * advance;
        }
        return draw;
    }

    // One word of `count` glyphs from x at the baseline y, such as a number.
    QString word(int x, int y, int count, int size)
    {
        const int advance = std::max(3, size * 6 / 10);
        QString draw;
        for (int g = 0; g < count; ++g)
            draw += glyph(x + g * advance, y, advance - std::max(1, size / 8), size);
        return draw;
    }

    int pick(int below) { return below <= 0 ? 0 : int(mRandom() % unsigned(below)); }

private:
    QString glyph(int x, int y, int w, int size)
    {
        const int xHeight = size / 2;
        const int ascender = size * 9 / 10;
        const int descender = size * 3 / 10;
        const auto line = [](double x0, double y0, double x1, double y1) {
            return QStringLiteral("line %1,%2 %3,%4 ").arg(x0).arg(y0).arg(x1).arg(y1);
        };
        const QString bowl = QStringLiteral("ellipse %1,%2 %3,%4 0,360 ")
                                 .arg(x + w / 2.0)
                                 .arg(y - xHeight / 2.0)
                                 .arg(w / 2.0)
                                 .arg(xHeight / 2.0);
        const QString arch = QStringLiteral("bezier %1,%2 %3,%4 %5,%6 ")
                                 .arg(x)
                                 .arg(y - xHeight * 0.6)
                                 .arg(x + w / 2.0)
                                 .arg(y - xHeight * 1.3)
                                 .arg(x + w)
                                 .arg(y - xHeight * 0.6);
        switch (pick(8)) {
        case 0: // o
            return bowl;
        case 1: // b, d
            return bowl + line(x + w * pick(2), y - ascender, x + w * pick(2), y);
        case 2: // p, q
            return bowl + line(x + w * pick(2), y - xHeight, x + w * pick(2), y + descender);
        case 3: // n, h
            return arch + line(x, y - (pick(2) ? ascender : xHeight), x, y) +
                   line(x + w, y - xHeight * 0.6, x + w, y);
        case 4: // v, w
            return line(x, y - xHeight, x + w / 2.0, y) + line(x + w / 2.0, y, x + w, y - xHeight);
        case 5: // l, t
            return line(x + w / 2.0, y - ascender, x + w / 2.0, y) +
                   line(x, y - xHeight, x + w, y - xHeight);
        case 6: // e, c
            return QStringLiteral("arc %1,%2 %3,%4 40,330 ")
                       .arg(x)
                       .arg(y - xHeight)
                       .arg(x + w)
                       .arg(y) +
                   line(x, y - xHeight / 2.0, x + w, y - xHeight / 2.0);
        default: // i, r
            return line(x + w / 3.0, y - xHeight, x + w / 3.0, y) +
                   line(x + w / 3.0, y - xHeight - 2.5, x + w / 3.0, y - xHeight - 1.5);
        }
    }

    std::minstd_rand mRandom;
};

QString rect(int x0, int y0, int x1, int y1)
{
    return QStringLiteral("rectangle %1,%2 %3,%4").arg(x0).arg(y0).arg(x1).arg(y1);
}

QString roundRect(int x0, int y0, int x1, int y1, int radius)
{
    return QStringLiteral("roundrectangle %1,%2 %3,%4 %5,%5")
        .arg(x0)
        .arg(y0)
        .arg(x1)
        .arg(y1)
        .arg(radius);
}

// A filled shape, or one outlined only: fill first, then -draw, as ImageMagick takes them.
QStringList fill(const char* colour, const QString& shape)
{
    return {QStringLiteral("-fill"), QLatin1String(colour), QStringLiteral("-draw"), shape};
}

QStringList ink(const char* colour, double width)
{
    return {QStringLiteral("-fill"), QStringLiteral("none"),         QStringLiteral("-stroke"),
            QLatin1String(colour),   QStringLiteral("-strokewidth"), QString::number(width)};
}

const QStringList NoInk{QStringLiteral("-stroke"), QStringLiteral("none")};

// A document window: a title bar, a toolbar of icons, a side list with a selected row, a page of
// paragraphs under a headline, a status bar.
QStringList documentWindow()
{
    Scribe scribe(11);
    QStringList steps = words("-size 1280x800 xc:#f0f0f0") + fill("#2b5797", rect(0, 0, 1280, 32));
    steps += fill("#e4e7eb", rect(0, 32, 1280, 72));
    const char* icons[] = {"#d9534f", "#5cb85c", "#428bca", "#f0ad4e", "#777777", "#5bc0de"};
    for (int i = 0; i < 12; ++i)
        steps += fill(icons[i % 6], roundRect(12 + i * 34, 40, 36 + i * 34, 64, 4));
    steps += fill("#f7f7f7", rect(0, 72, 240, 776)) + fill("#cce4f7", rect(0, 134, 240, 158));
    steps += fill("#ffffff", rect(260, 88, 1264, 760)) + fill("#dcdcdc", rect(0, 776, 1280, 800));
    steps += ink("#ffffff", 1.4) + scribe.paragraph(14, 21, 300, 14, 1);
    steps += ink("#333333", 1.2) + scribe.paragraph(16, 100, 200, 12, 24);
    steps += ink("#1a1a1a", 2.2) + scribe.paragraph(300, 140, 700, 26, 1);
    for (int block = 0; block < 4; ++block)
        steps += ink("#222222", 1.2) + scribe.paragraph(300, 196 + block * 136, 920, 13, 6);
    steps += ink("#555555", 1.1) + scribe.paragraph(10, 793, 400, 11, 1);
    return steps + NoInk;
}

// A code editor, dark: tabs, a gutter of line numbers, indented lines of coloured tokens, the
// line of the cursor lit.
QStringList codeEditor()
{
    Scribe scribe(12);
    QStringList steps = words("-size 1440x900 xc:#1e1e1e") + fill("#252526", rect(0, 0, 1440, 34));
    steps += fill("#1e1e1e", rect(0, 0, 180, 34)) + fill("#2d2d2d", rect(180, 0, 360, 34));
    steps += fill("#252526", rect(0, 34, 56, 900)) + fill("#2a2d2e", rect(56, 322, 1440, 342));
    steps += ink("#cccccc", 1.2) + scribe.paragraph(20, 22, 130, 12, 1);
    steps += ink("#969696", 1.2) + scribe.paragraph(200, 22, 130, 12, 1);
    const char* tokens[] = {"#569cd6", "#d4d4d4", "#ce9178", "#4ec9b0", "#d4d4d4", "#6a9955"};
    for (int row = 0; row < 43; ++row) {
        const int y = 54 + row * 20;
        steps += ink("#858585", 1.1);
        steps += QStringList{QStringLiteral("-draw"), scribe.word(16, y, 1 + row / 9, 11)};
        int x = 72 + 28 * scribe.pick(5);
        for (int token = scribe.pick(6); token > 0 && x < 1200; --token) {
            const int width = 30 + scribe.pick(160);
            steps += ink(tokens[scribe.pick(6)], 1.2);
            steps += QStringList{QStringLiteral("-draw"), scribe.text(x, y, width, 12)};
            x += width + 8;
        }
    }
    return steps + NoInk;
}

// A settings dialog: group boxes, labels, text fields, check boxes (some ticked), radio buttons,
// a table with striped rows, a progress bar, and a row of buttons, one of them the default.
QStringList settingsDialog()
{
    Scribe scribe(13);
    QStringList steps = words("-size 1024x768 xc:#f3f3f3 -stroke #adadad -strokewidth 1");
    steps += fill("none", rect(16, 24, 500, 360)) + fill("none", rect(524, 24, 1008, 360));
    for (int row = 0; row < 6; ++row) {
        const int y = 56 + row * 48;
        steps += fill("#ffffff", rect(180, y, 480, y + 26));
        steps += fill(row % 3 ? "#ffffff" : "#0078d7", rect(544, y + 4, 562, y + 22));
        steps +=
            fill("#ffffff", QStringLiteral("circle %1,%2 %3,%2").arg(790).arg(y + 13).arg(799));
    }
    for (int row = 0; row < 10; ++row) {
        const int y = 384 + row * 24;
        steps += fill(row % 2 ? "#f5f7fa" : "#ffffff", rect(16, y, 1008, y + 24));
    }
    steps += fill("none", rect(16, 384, 1008, 624)) + fill("#e6e6e6", rect(16, 640, 1008, 660));
    steps += NoInk + fill("#06b025", rect(17, 641, 640, 659));
    steps += words("-stroke #adadad") + fill("#e1e1e1", roundRect(704, 700, 844, 736, 3));
    steps += words("-stroke #005499") + fill("#0078d7", roundRect(864, 700, 1004, 736, 3));
    steps += words("-stroke #bcbcbc") + fill("none", QStringLiteral("line 360,384 360,624")) +
             fill("none", QStringLiteral("line 700,384 700,624"));
    steps += ink("#ffffff", 2);
    for (int row = 0; row < 6; row += 3) {
        const int y = 56 + row * 48;
        steps += QStringList{
            QStringLiteral("-draw"),
            QStringLiteral("polyline 547,%1 552,%2 559,%3").arg(y + 13).arg(y + 18).arg(y + 8)};
    }
    steps += words("-stroke none") + fill("#333333", QStringLiteral("circle 790,69 790,74"));
    steps += ink("#1a1a1a", 1.2);
    for (int row = 0; row < 6; ++row) {
        const int y = 74 + row * 48;
        steps += QStringList{QStringLiteral("-draw"), scribe.text(32, y, 130, 12),
                             QStringLiteral("-draw"), scribe.text(572, y, 200, 12),
                             QStringLiteral("-draw"), scribe.text(808, y, 180, 12)};
    }
    for (int row = 0; row < 10; ++row) {
        const int y = 401 + row * 24;
        steps += QStringList{QStringLiteral("-draw"), scribe.text(28, y, 300, 12),
                             QStringLiteral("-draw"), scribe.text(372, y, 300, 12),
                             QStringLiteral("-draw"), scribe.text(712, y, 280, 12)};
    }
    steps += QStringList{QStringLiteral("-draw"), scribe.text(740, 723, 70, 12)};
    steps +=
        ink("#ffffff", 1.2) + QStringList{QStringLiteral("-draw"), scribe.text(900, 723, 70, 12)};
    return steps + NoInk;
}

// Flat shapes on white, some filled, some outlined.
QStringList flatShapes()
{
    QStringList steps = words("-size 1200x800 xc:white");
    steps += fill("#1f3a93", rect(60, 60, 420, 380)) +
             fill("#f39c12", QStringLiteral("circle 700,240 700,60"));
    steps += fill("#27ae60", QStringLiteral("polygon 80,740 420,460 620,760"));
    steps += fill("#c0392b", QStringLiteral("ellipse 960,560 180,110 0,360"));
    steps += ink("#2c3e50", 8) + fill("none", QStringLiteral("circle 980,200 980,90")) +
             fill("none", rect(640, 440, 820, 740));
    steps += ink("#8e44ad", 14) +
             fill("none", QStringLiteral("polyline 460,420 560,520 660,400 760,520"));
    return steps + NoInk;
}

// A bar chart: grid lines, axes, three series of bars, a legend, labels.
QStringList barChart()
{
    Scribe scribe(14);
    QStringList steps = words("-size 1000x640 xc:white -stroke #e0e0e0 -strokewidth 1");
    for (int y = 80; y <= 560; y += 60)
        steps += fill("none", QStringLiteral("line 80,%1 960,%1").arg(y));
    steps += words("-stroke #333333 -strokewidth 2") +
             fill("none", QStringLiteral("line 80,40 80,560")) +
             fill("none", QStringLiteral("line 80,560 960,560")) + NoInk;
    const char* series[] = {"#4e79a7", "#f28e2b", "#59a14f"};
    for (int group = 0; group < 7; ++group) {
        for (int s = 0; s < 3; ++s) {
            const int x = 110 + group * 122 + s * 32;
            const int top = 120 + scribe.pick(400);
            steps += fill(series[s], rect(x, top, x + 28, 559));
        }
    }
    for (int s = 0; s < 3; ++s)
        steps += fill(series[s], rect(700 + s * 90, 596, 716 + s * 90, 612));
    steps += ink("#444444", 1.2);
    for (int group = 0; group < 7; ++group)
        steps += QStringList{QStringLiteral("-draw"), scribe.text(116 + group * 122, 584, 90, 12)};
    for (int y = 80; y <= 560; y += 60)
        steps += QStringList{QStringLiteral("-draw"), scribe.text(30, y + 5, 40, 12)};
    for (int s = 0; s < 3; ++s)
        steps += QStringList{QStringLiteral("-draw"), scribe.text(722 + s * 90, 610, 60, 12)};
    steps += ink("#111111", 2) + scribe.paragraph(300, 32, 420, 20, 1, false);
    return steps + NoInk;
}

// A badge on a transparent ground, as logos and icons come: its edges partly transparent.
QStringList badge()
{
    QStringList steps = words("-size 800x800 xc:none");
    steps += fill("#0f4c81", roundRect(80, 80, 720, 720, 120));
    steps += fill("#ffffff", QStringLiteral("circle 400,340 400,180"));
    steps += fill("#f2a900", QStringLiteral("polygon 250,560 400,420 550,560"));
    steps += ink("#ffffff", 18) + fill("none", QStringLiteral("line 220,640 580,640"));
    return steps + NoInk;
}

// The graphics and screenshots as PNG files of 8 bits a channel, as ImageMagick saves them.
QStringList makeGraphics(const QString& folder)
{
    const QList<std::pair<const char*, QStringList>> recipes = {
        {"g-shapes", flatShapes()}, {"g-chart", barChart()},
        {"g-badge", badge()},       {"s-document", documentWindow()},
        {"s-editor", codeEditor()}, {"s-settings", settingsDialog()},
    };
    QStringList made;
    for (const auto& [name, steps] : recipes) {
        const QString png = QStringLiteral("%1/%2.png").arg(folder, QLatin1String(name));
        // ImageMagick keeps the 16 bits a channel of its drawing unless told otherwise, which no
        // screenshot has.
        if (RunConvert(steps + QStringList{QStringLiteral("-depth"), QStringLiteral("8"), png}))
            made.append(png);
        else
            std::fprintf(stderr, "could not make %s\n", qPrintable(png));
    }
    return made;
}

// An animated GIF of 36 frames of 480x270, 80 ms each, looping: a ball that bounces across, a
// square that turns, a bar that grows, over a still ground with a few still shapes; saved with
// ImageMagick's frame optimisation, as a GIF maker would, so each frame keeps only what changed.
QString makeAnimation(const QString& folder)
{
    constexpr int Frames = 36;
    QStringList steps = words("-delay 8 -loop 0");
    for (int i = 0; i < Frames; ++i) {
        const double t = double(i) / Frames;
        const double hop = std::fmod(t * 2, 1.0);
        const double ballX = 40 + 400 * t;
        const double ballY = 214 - 150 * 4 * hop * (1 - hop);
        QString square = QStringLiteral("polygon");
        for (int corner = 0; corner < 4; ++corner) {
            const double angle = 2 * std::numbers::pi * (t / 2 + corner / 4.0);
            square += QStringLiteral(" %1,%2")
                          .arg(380 + 36 * std::cos(angle), 0, 'f', 2)
                          .arg(90 + 36 * std::sin(angle), 0, 'f', 2);
        }
        steps += words("( -size 480x270 xc:#f7f3ea");
        steps += fill("#d8d2c4", rect(0, 236, 480, 270)) + fill("#7a9e7e", rect(24, 24, 120, 60));
        steps += fill("#e0e0e0", rect(40, 252, 440, 262)) +
                 fill("#3b6ea5", rect(40, 252, 40 + int(400 * t), 262));
        steps += fill("#c44536", square);
        steps += fill("#f2a541", QStringLiteral("circle %1,%2 %3,%2")
                                     .arg(ballX, 0, 'f', 2)
                                     .arg(ballY, 0, 'f', 2)
                                     .arg(ballX + 18, 0, 'f', 2));
        steps += QStringList{QStringLiteral(")")};
    }
    const QString gif = folder + QStringLiteral("/moving.gif");
    if (!RunConvert(steps + words("-layers Optimize") + QStringList{gif})) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(gif));
        return {};
    }
    return gif;
}

// A still JPEG or PNG decoded as the reference of its scores: cwebp keeps it losslessly, exactly,
// and libwebp decodes that. cwebp reads a JPEG with libjpeg's defaults, as our converter and
// ImageMagick do: the same pixels (the photos carry no EXIF orientation).
WebpPicture stillReference(const QString& source, const QString& folder)
{
    const QString kept =
        QStringLiteral("%1/%2-%3.webp").arg(folder, baseName(source), QFileInfo(source).suffix());
    if (!RunTool(QStringLiteral("cwebp"), words("-quiet -lossless -exact -z 0") +
                                              QStringList{source, QStringLiteral("-o"), kept}))
        return {};
    WebpPicture picture = DecodeWebpFile(kept);
    QFile::remove(kept);
    return picture;
}

// A GIF decoded as the reference of its scores: every frame as ImageMagick composes it over
// what the ones before left, with its delay. A GIF's pixel is either opaque or transparent, so
// premultiplying only clears the transparent ones.
WebpPicture gifReference(const QString& gif)
{
    WebpPicture picture;
    QProcess facts;
    facts.start(QStringLiteral("convert"),
                {gif, QStringLiteral("-coalesce"), QStringLiteral("-format"),
                 QStringLiteral("%w %h %T\\n"), QStringLiteral("info:")});
    facts.waitForFinished(-1);
    for (const QByteArray& line : facts.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3)
            continue;
        picture.width = fields[0].toInt();
        picture.height = fields[1].toInt();
        picture.durations.append(fields[2].toInt() * 10);
    }
    QProcess pixels;
    pixels.start(QStringLiteral("convert"),
                 {gif, QStringLiteral("-coalesce"), QStringLiteral("-depth"), QStringLiteral("8"),
                  QStringLiteral("rgba:-")});
    pixels.waitForFinished(-1);
    QByteArray all = pixels.readAllStandardOutput();
    const qsizetype frameBytes = qsizetype(picture.width) * picture.height * 4;
    if (frameBytes <= 0 || all.size() != frameBytes * picture.durations.size()) {
        picture.error = QStringLiteral("ImageMagick did not decode the GIF");
        return picture;
    }
    for (qsizetype at = 0; at < all.size(); at += 4) {
        if (all[at + 3] == 0)
            all[at] = all[at + 1] = all[at + 2] = 0;
    }
    for (qsizetype frame = 0; frame < picture.durations.size(); ++frame)
        picture.frames.append(all.mid(frame * frameBytes, frameBytes));
    return picture;
}

struct CliRun
{
    // The program ended by itself with 0, or with 1 for a file that failed.
    bool ran = false;
    // The program and its converters; the program alone; its converters alone.
    double cpuSeconds = 0;
    double selfSeconds = 0;
    double converterSeconds = 0;
    // The JSON object of each file, by source path.
    QHash<QString, QJsonObject> files;

    bool failed(const QString& source) const
    {
        return files.value(source).value(QStringLiteral("status")).toString() !=
               QStringLiteral("reduced");
    }
};

// The batch program over the sources into a fresh folder `out`, saving as name.webp, with JSON
// lines: what it said of each file and the processor time of it and its converters.
CliRun runCli(const QStringList& sources, const QString& out, const QStringList& options,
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
    CliRun run;
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    cli.start(Cli, QStringList{QStringLiteral("-Q"), QStringLiteral("--json"),
                               QStringLiteral("--same-name"), QStringLiteral("-o"), out} +
                       options + sources);
    cli.waitForFinished(-1);
    run.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - before;
    run.ran = cli.exitStatus() == QProcess::NormalExit && cli.exitCode() <= 1;
    QFile split(usage);
    if (split.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = split.readAll().trimmed().split(' ');
        run.selfSeconds = fields.value(0).toDouble();
        run.converterSeconds = fields.value(1).toDouble();
    }
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
            run.files.insert(object.value(QStringLiteral("source")).toString(), object);
    }
    if (!run.ran)
        std::fprintf(stderr, "velmora-cli %s ended with %d\n",
                     qPrintable(options.join(QLatin1Char(' '))), cli.exitCode());
    return run;
}

// Why a file failed, and the quality and score that the search reached when it says them.
QString outcome(const QJsonObject& said)
{
    const QString reason = said.value(QStringLiteral("reason")).toString();
    const QJsonValue score = said.value(QStringLiteral("score"));
    if (!score.isDouble())
        return reason;
    return QStringLiteral("%1 (quality %2 scores %3)")
        .arg(reason)
        .arg(said.value(QStringLiteral("quality")).toInt())
        .arg(score.toDouble(), 0, 'f', 4);
}

// A pool of cwebp at the fixed quality, one per core at a time, into `out` as name.webp: the
// processor time of all of them.
double cwebpPoolCpu(const QStringList& sources, const QString& out, int jobs)
{
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QByteArray arguments;
    for (const QString& source : sources) {
        for (const QString& argument : {source, QStringLiteral("-o"), savedPath(out, source)})
            arguments += argument.toLocal8Bit() + '\0';
    }
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    QProcess xargs;
    xargs.start(QStringLiteral("xargs"),
                QStringList{QStringLiteral("-0"), QStringLiteral("-P"), QString::number(jobs),
                            QStringLiteral("-n"), QStringLiteral("3"), QStringLiteral("cwebp"),
                            QStringLiteral("-quiet"), QStringLiteral("-q"), FixedQuality});
    xargs.write(arguments);
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    return CpuSeconds(RUSAGE_CHILDREN) - before;
}

// The processor time of one program to its end.
double childCpu(const QString& program, const QStringList& arguments)
{
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    RunTool(program, arguments);
    return CpuSeconds(RUSAGE_CHILDREN) - before;
}

// Where the processor time goes: the batch program itself against its converters, and each
// photo through our converter alone against cwebp alone.
void cpuSplit(const CliRun& run, const QStringList& photos, const QString& folder)
{
    std::fprintf(stderr, "velmora-cli: %.2f s itself, %.2f s its converters\n", run.selfSeconds,
                 run.converterSeconds);
    const QString ours = folder + QStringLiteral("/alone-ours.webp");
    const QString theirs = folder + QStringLiteral("/alone-cwebp.webp");
    double oursTotal = 0;
    double theirsTotal = 0;
    for (const QString& photo : photos) {
        const double a = childCpu(Encoder, {photo, QStringLiteral("-quality"), FixedQuality, ours});
        const double b =
            childCpu(QStringLiteral("cwebp"), {QStringLiteral("-quiet"), QStringLiteral("-q"),
                                               FixedQuality, photo, QStringLiteral("-o"), theirs});
        oursTotal += a;
        theirsTotal += b;
        std::fprintf(stderr, "  %s: velmora-encode %.3f s, cwebp %.3f s (%.2f)\n",
                     qPrintable(QFileInfo(photo).fileName()), a, b, b > 0 ? a / b : 0);
    }
    std::fprintf(stderr, "  one process a file: velmora-encode %.2f s, cwebp %.2f s (%.3f)\n",
                 oursTotal, theirsTotal, theirsTotal > 0 ? oursTotal / theirsTotal : 0);
    QFile::remove(ours);
    QFile::remove(theirs);
}

// The JPEG photos: processor time at the fixed quality against the pool of cwebp, then the
// bytes and the worst scores of the same look against cwebp's files.
void jpegFigures(BenchOutput& out, const QStringList& photos, const QString& folder,
                 const QString& temp)
{
    const int jobs = std::max(1, QThread::idealThreadCount());
    const QString cwebpOut = folder + QStringLiteral("/cwebp");
    const QString fixedOut = folder + QStringLiteral("/fixed");
    const QStringList fixedOptions{QStringLiteral("-q"), FixedQuality};
    // Three alternating rounds of each, the least time of each counting: the machine's noise
    // only ever adds.
    double ours = 1e9;
    double theirs = 1e9;
    CliRun fixed;
    for (int round = 0; round < 3; ++round) {
        const double pool = cwebpPoolCpu(photos, cwebpOut, jobs);
        fixed = runCli(photos, fixedOut, fixedOptions, temp);
        if (!fixed.ran)
            return;
        std::fprintf(stderr, "round %d: velmora-cli %.2f s, cwebp %.2f s\n", round + 1,
                     fixed.cpuSeconds, pool);
        theirs = std::min(theirs, pool);
        ours = std::min(ours, fixed.cpuSeconds);
    }
    int fixedFailed = 0;
    for (const QString& photo : photos)
        fixedFailed += fixed.failed(photo);
    std::fprintf(stderr,
                 "%lld photos at quality %s: velmora-cli %.2f s (%d failed), cwebp pool of %d "
                 "%.2f s\n",
                 static_cast<long long>(photos.size()), qPrintable(FixedQuality), ours, fixedFailed,
                 jobs, theirs);
    out.figure("jpeg_cpu_ratio_cwebp", theirs > 0 ? ours / theirs : 0);
    cpuSplit(fixed, photos, folder);

    const QString sameOut = folder + QStringLiteral("/same");
    const CliRun same = runCli(photos, sameOut, {QStringLiteral("--same-look")}, temp);
    if (!same.ran)
        return;
    struct Judged
    {
        std::optional<double> ours;
        std::optional<double> theirs;
    };
    std::vector<Judged> judged(photos.size());
    twoAtATime(photos.size(), [&](qsizetype i) {
        const WebpPicture reference = stillReference(photos[i], folder);
        if (!same.failed(photos[i]))
            judged[i].ours =
                PictureSimilarity(reference, DecodeWebpFile(savedPath(sameOut, photos[i])));
        judged[i].theirs =
            PictureSimilarity(reference, DecodeWebpFile(savedPath(cwebpOut, photos[i])));
    });
    // A photo that the run leaves as it was (no WebP of the same look would be smaller) counts
    // with its JPEG's bytes: that is what stays on the page.
    qint64 sameBytes = 0;
    qint64 savedBytes = 0;
    qint64 cwebpBytes = 0;
    qint64 cwebpBytesOfSaved = 0;
    double oursWorst = 1;
    double theirsWorst = 1;
    int left = 0;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const QString& photo = photos[i];
        const qint64 theirBytes = QFileInfo(savedPath(cwebpOut, photo)).size();
        const QJsonObject said = same.files.value(photo);
        cwebpBytes += theirBytes;
        theirsWorst = std::min(theirsWorst, judged[i].theirs.value_or(0));
        QString ourText;
        if (same.failed(photo)) {
            ++left;
            sameBytes += QFileInfo(photo).size();
            ourText = outcome(said);
        } else {
            const qint64 bytes = QFileInfo(savedPath(sameOut, photo)).size();
            sameBytes += bytes;
            savedBytes += bytes;
            cwebpBytesOfSaved += theirBytes;
            oursWorst = std::min(oursWorst, judged[i].ours.value_or(0));
            ourText = QStringLiteral("%1 bytes at quality %2, score %3")
                          .arg(bytes)
                          .arg(said.value(QStringLiteral("quality")).toInt())
                          .arg(judged[i].ours.value_or(0), 0, 'f', 4);
        }
        std::fprintf(stderr, "  %s, %lld bytes: cwebp %lld bytes, score %.4f; same look %s\n",
                     qPrintable(QFileInfo(photo).fileName()),
                     static_cast<long long>(QFileInfo(photo).size()),
                     static_cast<long long>(theirBytes), judged[i].theirs.value_or(0),
                     qPrintable(ourText));
    }
    std::fprintf(stderr,
                 "same look: %d of %lld photos left as JPEG; over the %lld saved, %.3f of "
                 "cwebp's bytes; %.2f s of processor time\n",
                 left, static_cast<long long>(photos.size()),
                 static_cast<long long>(photos.size() - left),
                 cwebpBytesOfSaved > 0 ? double(savedBytes) / double(cwebpBytesOfSaved) : 0,
                 same.cpuSeconds);
    out.figure("jpeg_same_look_bytes_ratio",
               cwebpBytes > 0 ? double(sameBytes) / double(cwebpBytes) : 0);
    if (left < photos.size())
        out.figure("jpeg_same_look_min_score", oursWorst);
    else
        std::fprintf(stderr, "no photo saved at the same look: no score of it\n");
    out.figure("jpeg_cwebp_min_score", theirsWorst);
}

// The animated GIF at the same look: its bytes against the GIF's, and the worst frame's score;
// on standard error also what the fixed quality makes of it, for where the bytes go.
void gifFigures(BenchOutput& out, const QString& gif, const QString& folder, const QString& temp)
{
    const WebpPicture reference = gifReference(gif);
    const qint64 gifBytes = QFileInfo(gif).size();
    std::fprintf(stderr, "GIF of %lld frames of %dx%d, %lld bytes\n",
                 static_cast<long long>(reference.frames.size()), reference.width, reference.height,
                 static_cast<long long>(gifBytes));
    std::optional<double> sameScore;
    std::optional<qint64> sameBytes;
    bool sameRan = false;
    for (const QStringList& options : {QStringList{QStringLiteral("-q"), FixedQuality},
                                       QStringList{QStringLiteral("--same-look")}}) {
        const QString runOut = folder + QStringLiteral("/gif-") + options.last();
        const CliRun run = runCli({gif}, runOut, options, temp);
        const QString name = options.join(QLatin1Char(' '));
        const bool sameLook = options.contains(QStringLiteral("--same-look"));
        if (!run.ran)
            continue;
        sameRan = sameRan || sameLook;
        if (run.failed(gif)) {
            std::fprintf(stderr, "  %s: left as it was, %s\n", qPrintable(name),
                         qPrintable(outcome(run.files.value(gif))));
            continue;
        }
        const WebpPicture saved = DecodeWebpFile(savedPath(runOut, gif));
        const qint64 bytes = QFileInfo(savedPath(runOut, gif)).size();
        const std::optional<double> score = PictureSimilarity(reference, saved);
        std::fprintf(stderr,
                     "  %s: WebP of %lld frames, %lld bytes (%.3f), quality %d, worst frame %.4f; "
                     "%.2f s of processor time\n",
                     qPrintable(name), static_cast<long long>(saved.frames.size()),
                     static_cast<long long>(bytes), gifBytes > 0 ? double(bytes) / gifBytes : 0,
                     run.files.value(gif).value(QStringLiteral("quality")).toInt(),
                     score.value_or(0), run.cpuSeconds);
        if (sameLook) {
            sameScore = score.value_or(0);
            sameBytes = bytes;
        }
    }
    if (!sameRan)
        return;
    // Left as it was, the GIF keeps all its bytes, and no frame of a WebP has a score.
    out.figure("gif_bytes_ratio",
               sameBytes && gifBytes > 0 ? double(*sameBytes) / double(gifBytes) : 1);
    if (sameScore)
        out.figure("gif_min_frame_score", *sameScore);
}

// The graphics and screenshots at the same look: the WebP files' bytes against the PNG files'.
void pngFigures(BenchOutput& out, const QStringList& graphics, const QString& folder,
                const QString& temp)
{
    const QString sameOut = folder + QStringLiteral("/png");
    const CliRun same = runCli(graphics, sameOut, {QStringLiteral("--same-look")}, temp);
    if (!same.ran)
        return;
    std::vector<std::optional<double>> scores(graphics.size());
    twoAtATime(graphics.size(), [&](qsizetype i) {
        if (!same.failed(graphics[i]))
            scores[i] = PictureSimilarity(stillReference(graphics[i], folder),
                                          DecodeWebpFile(savedPath(sameOut, graphics[i])));
    });
    qint64 pngBytes = 0;
    qint64 webpBytes = 0;
    double worst = 1;
    for (qsizetype i = 0; i < graphics.size(); ++i) {
        const QString& png = graphics[i];
        const QJsonObject said = same.files.value(png);
        const qint64 before = QFileInfo(png).size();
        // A graphic that no WebP makes smaller stays a PNG.
        const qint64 after = same.failed(png) ? before : QFileInfo(savedPath(sameOut, png)).size();
        pngBytes += before;
        webpBytes += after;
        if (scores[i])
            worst = std::min(worst, *scores[i]);
        std::fprintf(stderr, "  %s: %lld bytes, WebP %lld bytes (%s), score %.4f\n",
                     qPrintable(QFileInfo(png).fileName()), static_cast<long long>(before),
                     static_cast<long long>(after),
                     same.failed(png)
                         ? qPrintable(outcome(said))
                         : qPrintable(QStringLiteral("quality %1")
                                          .arg(said.value(QStringLiteral("quality")).toInt())),
                     scores[i].value_or(0));
    }
    std::fprintf(stderr, "graphics and screenshots: worst score %.4f; %.2f s of processor time\n",
                 worst, same.cpuSeconds);
    out.figure("png_bytes_ratio", pngBytes > 0 ? double(webpBytes) / double(pngBytes) : 0);
}
} // namespace

void FormatsBench(BenchOutput& out)
{
    QTemporaryDir work;
    KeepWhenAsked(work);
    const QString temp = work.filePath(QStringLiteral("temp"));
    const QString pictures = work.filePath(QStringLiteral("pictures"));
    QDir().mkpath(temp);
    QDir().mkpath(pictures);

    jpegFigures(out, makePhotos(pictures), work.path(), temp);
    if (const QString gif = makeAnimation(pictures); !gif.isEmpty())
        gifFigures(out, gif, work.path(), temp);
    pngFigures(out, makeGraphics(pictures), work.path(), temp);
}
