/*
 * Records the program's sample files in the settings in scrambled form and reads them back.
 * BuildSampleList scrambles SampleListText's "|"-joined listing with SampleKey and saves it under
 * "Snapshot"; RecordedSamples unscrambles the stored text and splits it again. Both directions go
 * through walk, differing only in the sign applied to each key code.
 */
#include "filelist/Samples.h"

#include "core/SettingsStore.h"
#include "filelist/FolderScan.h"
#include "core/FileHelpers.h"

#include <QStringList>

namespace {
// The key's UTF-8 bytes are used in turn, starting over after the last; an empty key returns the
// codes unchanged as Latin-1.
QString walk(const QByteArray& codes, const QString& key, int direction)
{
    const QByteArray keyCodes = key.toUtf8();
    if (keyCodes.isEmpty())
        return QString::fromLatin1(codes);
    QString result;
    result.reserve(codes.size());
    qsizetype j = 0;
    for (const char code : codes) {
        const int a = static_cast<unsigned char>(code);
        const int b = static_cast<unsigned char>(keyCodes[j]);
        j = (j + 1) % keyCodes.size();
        int x = a + direction * b;
        // Wrapping by 255 keeps codes in 1 to 255: 200 + 100 = 300 becomes 45, and unscrambling 45
        // - 100 = -55 becomes 200 again.
        if (x > 255)
            x -= 255;
        if (x < 1)
            x += 255;
        result += QChar(static_cast<char16_t>(x));
        YieldToEventLoop();
    }
    return result;
}
} // namespace

QString ScrambleText(const QString& text, const QString& key)
{
    return walk(text.toUtf8(), key, +1);
}

QString UnscrambleText(const QString& scrambled, const QString& key)
{
    QByteArray codes;
    codes.reserve(scrambled.size());
    for (const QChar c : scrambled) {
        // A character beyond one byte was never written by scrambling: it stands for "?".
        codes.append(c.unicode() > 255 ? '?' : static_cast<char>(c.unicode()));
    }
    const QString plain = walk(codes, key, -1);
    // Every code from walk fits one byte, so toLatin1 recovers the UTF-8 bytes before decoding
    // them.
    return QString::fromUtf8(plain.toLatin1());
}

QString SampleListText(const QString& programFolder)
{
    const QString folder = programFolder + QStringLiteral("/Samples");
    QStringList paths;
    for (const QString& name : ListFolderFiles(folder, QStringLiteral("*.*")))
        paths.append(folder + QLatin1Char('/') + name);
    return paths.join(QLatin1Char('|'));
}

void BuildSampleList(const QString& programFolder, SettingsStore& settings)
{
    settings.saveSetting(QStringLiteral("Snapshot"),
                         ScrambleText(SampleListText(programFolder), SampleKey));
}

QStringList RecordedSamples(const SettingsStore& settings)
{
    const QString stored = settings.getSetting(QStringLiteral("Snapshot"), QStringLiteral("False"));
    const QString plain = UnscrambleText(stored, SampleKey);
    // An empty plain text yields no paths rather than one empty path.
    return plain.isEmpty() ? QStringList() : plain.split(QLatin1Char('|'));
}
