/*
 * Translates the texts the windows show in the context "Shown" and lists the texts marked for it.
 * A whole text is looked up as it stands. A text made from a known part plus something else, such
 * as a file name, has each part replaced in place. Both arrays exist so the translation tools find
 * the strings, but at run time only Parts is searched, and MarkedShownTexts returns both.
 */
#include "windows/ShownTexts.h"

#include <QCoreApplication>
#include <array>

namespace {
// The texts that the windows show but that are written elsewhere: in the lower layers, which
// hand them up as plain text, or as constants that tests compare. They are marked here for
// the translation template and translated where they are shown.
constexpr std::array WholeTexts = {
    QT_TRANSLATE_NOOP("Shown", "Drag and drop files here. Double-click item to remove it. "
                               "Move | line to right and out of window to reveal full names."),
    QT_TRANSLATE_NOOP("Shown", "Add File(s) - Hold Ctrl or Shift to select multiple files"),
    QT_TRANSLATE_NOOP("Shown", "All WebP Files (*.webp)"),
    QT_TRANSLATE_NOOP("Shown", "Pictures (*.webp *.jpg *.jpeg *.png *.gif)"),
    QT_TRANSLATE_NOOP("Shown", "Please select folder:"),
    QT_TRANSLATE_NOOP("Shown", "Questions? Please contact Team Marrowind at "),
    QT_TRANSLATE_NOOP("Shown", "You've selected too many files to add.\r\rPlease try adding via "
                               "the \"Add All\" button."),
    QT_TRANSLATE_NOOP("Shown", "Folder does not exist. Please select another folder."),
    QT_TRANSLATE_NOOP("Shown", "Done."),
    QT_TRANSLATE_NOOP("Shown", "Double-click a file to compare it with its original."),
    QT_TRANSLATE_NOOP("Shown", "No files added."),
    QT_TRANSLATE_NOOP("Shown", "Fail to reduce"),
    QT_TRANSLATE_NOOP("Shown", "Not a file that can be reduced."),
    QT_TRANSLATE_NOOP("Shown", "Stopped before this file was reduced."),
    QT_TRANSLATE_NOOP("Shown", "Stop reducing? Files already reduced stay in the results."),
    QT_TRANSLATE_NOOP("Shown", "Press Escape to stop."),
    QT_TRANSLATE_NOOP("Shown", "Progress Bar"),
    QT_TRANSLATE_NOOP("Shown", "Application Error"),
    QT_TRANSLATE_NOOP("Shown", "the destination changed since it was reduced"),
    QT_TRANSLATE_NOOP("Shown", "the source changed since it was reduced"),
    QT_TRANSLATE_NOOP("Shown", "it would replace another source of this run"),
    QT_TRANSLATE_NOOP("Shown", "Would you like this software to open the folder where these "
                               "sample files are stored (so that you can view them before "
                               "working with them)?"),
};

// A part is found inside a longer text by plain substring replacement, so it must be written
// exactly as it appears in the composed text, trailing space included.
constexpr std::array Parts = {
    QT_TRANSLATE_NOOP("Shown", "Processing: "),
    QT_TRANSLATE_NOOP("Shown", "Please wait.. "),
    QT_TRANSLATE_NOOP("Shown", "Please email screenshot of this message to "),
    QT_TRANSLATE_NOOP("Shown", "ImageMagick was not found. Install the imagemagick package."),
    QT_TRANSLATE_NOOP("Shown", "Quality used: %1, chosen for the same look"),
    QT_TRANSLATE_NOOP("Shown", "Quality used: %1 to fit, the same look was not reached (score %2)"),
    QT_TRANSLATE_NOOP("Shown", "Kept the original: no smaller file looks the same."),
};
} // namespace

QString Shown(const QString& text)
{
    // An empty text is returned without any lookup.
    if (text.isEmpty())
        return text;
    return QCoreApplication::translate("Shown", text.toUtf8().constData());
}

QString ShownWithParts(const QString& text)
{
    QString shown = Shown(text);
    // A translation of the whole text wins, and the parts are tried only when it has none. For
    // example, "Processing: a.webp" has no entry of its own, so "Processing: " is replaced within
    // it.
    if (shown != text)
        return shown;
    for (const char* part : Parts) {
        const QString english = QString::fromUtf8(part);
        const QString translated = QCoreApplication::translate("Shown", part);
        // A part without a translation is skipped and leaves the text as it was.
        if (translated != english)
            shown.replace(english, translated);
    }
    return shown;
}

QStringList MarkedShownTexts()
{
    // Whole texts come first and then parts, each group in array order.
    QStringList texts;
    for (const char* text : WholeTexts)
        texts.append(QString::fromUtf8(text));
    for (const char* text : Parts)
        texts.append(QString::fromUtf8(text));
    return texts;
}
