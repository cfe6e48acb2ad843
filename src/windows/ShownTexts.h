#pragma once

#include <QString>
#include <QStringList>

// The translation of a text that the windows show, looked up in the context "Shown"; a text
// without a translation (a path, a size, a composed report) is shown as it is.
QString Shown(const QString& text);
// The same for a text that holds known parts, such as "Processing: " and a file name: each
// part is translated, the rest stays.
QString ShownWithParts(const QString& text);
// Every text marked for translation in the context "Shown" by the windows themselves.
QStringList MarkedShownTexts();
