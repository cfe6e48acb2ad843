// Fixture of the layering check: the windows may include anything below them, and widgets.
#include "reduce/ReduceRun.h"
#include <QtWidgets/QWidget>
