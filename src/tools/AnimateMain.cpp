// velmora-animate SOURCE -quality N OUTPUT
// Re-encodes an animated WebP at the quality, keeping its canvas, durations, loop count and
// background. Run by the reduce run as a child, in the place of the still-picture converter.
#include "webp/WebpFacts.h"

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int fail(const QString& message)
{
    std::fprintf(stderr, "velmora-animate: %s\n", message.toLocal8Bit().constData());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[2], "-quality") != 0)
        return fail(QStringLiteral("usage: velmora-animate SOURCE -quality N OUTPUT"));
    bool ok = false;
    const int quality = QString::fromLocal8Bit(argv[3]).toInt(&ok);
    if (!ok || quality < 1 || quality > 100)
        return fail(QStringLiteral("the quality must be a whole number from 1 to 100"));
    QFile in(QFile::decodeName(argv[1]));
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    const QByteArray source = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return fail(in.errorString());
    QString error;
    const QByteArray encoded = ReencodeAnimation(source, quality, error);
    if (encoded.isEmpty())
        return fail(error);
    QSaveFile out(QFile::decodeName(argv[4]));
    if (!out.open(QIODevice::WriteOnly) || out.write(encoded) != encoded.size() || !out.commit())
        return fail(out.errorString());
    return 0;
}
