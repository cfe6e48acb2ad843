/*
 * Builds files inside a test's temporary tree and runs the outside tools that the tests rely on.
 * Paths are given relative to the tree and turned into full paths by file(). The writers create
 * any missing parent folders and return the full path, or an empty string when a step fails.
 * Images come from ImageMagick's convert and from img2webp, sizes from identify, and visual
 * differences from butteraugli_main, each run as a child process allowed up to a minute.
 */
#include "TempTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>

TempTree::TempTree() = default;

QString TempTree::write(const QString& relative, const QByteArray& bytes)
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile out(full);
    // A short write also returns an empty path.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return full;
}

QString TempTree::mkdir(const QString& relative)
{
    const QString full = file(relative);
    QDir().mkpath(full);
    return full;
}

QString TempTree::webp(const QString& relative, int width, int height)
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).path());
    // ImageMagick reads patterns such as "%d" in an output name, so the image is made under a
    // plain name and then moved to the name the test wants.
    const QString plain = file(QStringLiteral(".making.webp"));
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    if (!RunConvert({QStringLiteral("-size"), size, QStringLiteral("plasma:fractal"),
                     QStringLiteral("-quality"), QStringLiteral("95"), plain}))
        return {};
    // QFile::rename does not overwrite, so an earlier file of that name is removed first.
    QFile::remove(full);
    return QFile::rename(plain, full) ? full : QString();
}

QString TempTree::animatedWebp(const QString& relative, const QStringList& colours,
                               const QList<int>& durations, int width, int height)
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).path());
    // Loop 0 makes the animation repeat forever; lossless keeps each frame's colour exact.
    QStringList arguments{QStringLiteral("-loop"), QStringLiteral("0"),
                          QStringLiteral("-lossless")};
    for (int i = 0; i < colours.size(); ++i) {
        const QString frame = file(QStringLiteral(".frame%1.png").arg(i));
        if (!RunConvert({QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height),
                         QStringLiteral("xc:") + colours[i], frame}))
            return {};
        // A frame without a duration of its own shows for 100 ms, so two colours with durations
        // {40} give 40 and 100.
        arguments << QStringLiteral("-d") << QString::number(durations.value(i, 100)) << frame;
    }
    arguments << QStringLiteral("-o") << full;
    const bool made = RunTool(QStringLiteral("img2webp"), arguments);
    // The frame images are removed whether or not img2webp succeeded.
    for (int i = 0; i < colours.size(); ++i)
        QFile::remove(file(QStringLiteral(".frame%1.png").arg(i)));
    return made ? full : QString();
}

QStringList TempTree::entries() const
{
    QStringList found;
    QDirIterator it(path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(path()).relativeFilePath(it.next()));
    std::sort(found.begin(), found.end());
    return found;
}

bool RunTool(const QString& program, const QStringList& arguments)
{
    QProcess child;
    child.start(program, arguments);
    // A timeout, a crash or a non-zero exit all count as failure.
    return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit &&
           child.exitCode() == 0;
}

bool RunConvert(const QStringList& arguments)
{
    return RunTool(QStringLiteral("convert"), arguments);
}

Butteraugli JudgeByButteraugli(const QString& reference, const QString& distorted)
{
    QProcess judge;
    judge.start(QStringLiteral("butteraugli_main"),
                {reference, distorted, QStringLiteral("--pnorm"), QStringLiteral("3")});
    Butteraugli judged;
    if (!judge.waitForFinished(60000) || judge.exitCode() != 0)
        return judged;
    // The largest difference on the first line, then "3-norm: N".
    const QList<QByteArray> said = judge.readAllStandardOutput().split('\n');
    bool read = false;
    const double max = said.value(0).toDouble(&read);
    const QByteArray norm = said.value(1);
    bool readNorm = false;
    // Takes the text after the colon, so "3-norm: 1.25" gives 1.25. If either number fails to
    // parse, the default result is returned.
    const double threeNorm = norm.mid(norm.indexOf(':') + 1).trimmed().toDouble(&readNorm);
    if (read && readNorm)
        judged = {max, threeNorm};
    return judged;
}

QString ImageSize(const QString& path)
{
    // Read through a plain name: ImageMagick would take brackets or "%" in the name as patterns.
    QTemporaryDir plain;
    const QString link = plain.filePath(QStringLiteral("image"));
    // identify sees only the link's plain name, and the webp: prefix tells it the format because
    // the link has no extension; the output reads like "64x48".
    if (!QFile::link(QFileInfo(path).absoluteFilePath(), link))
        return {};
    QProcess identify;
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%wx%h"),
                                                QStringLiteral("webp:") + link});
    if (!identify.waitForFinished(60000) || identify.exitCode() != 0)
        return {};
    return QString::fromUtf8(identify.readAllStandardOutput());
}

QByteArray TinyWebp()
{
    return QByteArray::fromHex(
        "524946461c000000574542505650384c0f0000002f000000000710fd8ffe0722a2ff0100");
}
