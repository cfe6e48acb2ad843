#pragma once

#include <QIcon>

// The application icon at 32, 48, 128 and 256 pixels.
QIcon AppIcon();
