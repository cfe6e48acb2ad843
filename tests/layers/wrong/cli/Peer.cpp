// Fixture of the layering check: the batch program and the windows stand side by side and never
// include each other; both may include the layers below them.
#include "results/Saving.h"
#include "windows/Form2.h"
