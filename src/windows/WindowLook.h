#pragma once

#include <QColor>
#include <QFont>

class QPushButton;
class QRect;
class QString;
class QWidget;

// Arial in bold, the face of every caption of both windows.
QFont ArialBold(double points);
// Fills the widget's background with the colour.
void PaintBackground(QWidget* widget, const QColor& colour);
// Gives the window and its frames, option buttons, check boxes and labels the standard dialog
// background instead of the white they are made with.
void ApplySystemBackColor(QWidget& window);
// A push button of either window: its name is also its object name.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry);
