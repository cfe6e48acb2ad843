#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QPushButton;
class QRect;
class QString;
class QWidget;

// Arial in bold, the face of every caption of both windows.
QFont ArialBold(double points);
// Fills the widget's background with the colour; a control inside a frame takes the colour
// without filling, and shows the frame's ground. Its text keeps the palette's colour unless
// that colour would be hard to read on this background; then it is black or white.
void PaintBackground(QWidget* widget, const QColor& colour);
// Gives the window and its frames, option buttons, check boxes and labels the standard dialog
// background instead of the white they are made with.
void ApplySystemBackColor(QWidget& window);
// A push button of either window: its name is also its object name, and Return or Enter on it
// clicks it as Space does.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry);

// The contrast ratio of two colours as WCAG defines it: 1 (equal) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// A palette is dark when its text is lighter than its window.
bool IsDarkPalette(const QPalette& palette);
// Applies the skin (a style sheet) and the dialog-face colours to a window, and applies them
// again whenever the application's palette changes. The window carries the property "dark"
// while the palette is dark, so that the sheet can give a dark palette a look of its own.
void ApplySkinSheet(QWidget& window, const QString& sheet);
// The text of a skin file; a file that cannot be read is a failure.
QString ReadSkinFile(const QString& path);
