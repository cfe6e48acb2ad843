#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A folder of files that one test builds for itself and that disappears with the test.
class TempTree
{
public:
    TempTree();
    QString path() const { return mDir.path(); }
    QString file(const QString& relative) const { return mDir.filePath(relative); }

    // Writes bytes at a relative path, making the folders on the way; returns the full path.
    QString write(const QString& relative, const QByteArray& bytes = {});
    QString mkdir(const QString& relative);
    // A real WebP image made by ImageMagick from its built-in patterns.
    QString webp(const QString& relative, int width = 48, int height = 32);
    // An animated WebP made with img2webp (lossless): one frame of a solid colour per entry,
    // each shown for its duration in milliseconds.
    QString animatedWebp(const QString& relative, const QStringList& colours,
                         const QList<int>& durations, int width = 48, int height = 32);
    // Every entry below the folder, relative to it, sorted.
    QStringList entries() const;

private:
    QTemporaryDir mDir;
};

// A whole WebP picture of one red pixel (lossless, 36 bytes), for runs that need a real picture
// but not ImageMagick's time.
QByteArray TinyWebp();

// The width and height of an image as ImageMagick reads it, for example "48x32"; empty on failure.
QString ImageSize(const QString& path);

// Runs a program with arguments and waits for it; true when it exited with 0.
bool RunTool(const QString& program, const QStringList& arguments);

// Runs ImageMagick's convert with the given arguments and waits for it; true when it succeeded.
bool RunConvert(const QStringList& arguments);

// Butteraugli's judgement of a distorted picture against its reference (files it reads, such as
// PNG or PPM): the largest difference and the 3-norm, 1.0 being a just-noticeable difference.
// Both -1 when `butteraugli_main` (libjxl-devtools) did not answer.
struct Butteraugli
{
    double max = -1;
    double threeNorm = -1;
};
Butteraugli JudgeByButteraugli(const QString& reference, const QString& distorted);
