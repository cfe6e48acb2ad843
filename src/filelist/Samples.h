#pragma once

#include <QString>

class SettingsStore;

inline const QString SampleKey = QStringLiteral("quillmar");
inline const QString SampleQuestion =
    QStringLiteral("Would you like this software to open the folder where these sample files are "
                   "stored (so that you can view them before working with them)?");

// Scrambling works on the UTF-8 bytes of the text: each byte code (1 to 255) is moved on by the
// code of the key's letter at that position, wrapping within 1 to 255, and the scrambled text
// holds each code as the character with that code.
QString ScrambleText(const QString& text, const QString& key);
QString UnscrambleText(const QString& scrambled, const QString& key);

// The sample files of the program folder's "Samples" folder, joined with "|".
QString SampleListText(const QString& programFolder);
// Records the sample files, scrambled, under "Snapshot".
void BuildSampleList(const QString& programFolder, SettingsStore& settings);
// The recorded sample paths, as they were recorded.
QStringList RecordedSamples(const SettingsStore& settings);
