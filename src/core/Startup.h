#pragma once

#include <QString>

inline const QString ProductName = QStringLiteral("Velmora");

// The title of message boxes that name none of their own: the product name less its last
// word, cut further until it fits in 40 characters. A name of one word is kept whole.
QString ApplicationTitleFor(const QString& productName);

// The quality slider's value from its stored text: a number, a fraction rounded with halves to
// even, within the slider's range 1 to 100. Anything else is a failure.
int SliderValueFromSetting(const QString& stored);
