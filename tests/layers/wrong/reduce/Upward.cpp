// Fixture of the layering check: the engine may not reach up into the windows, by name or by a
// relative path.
#include "windows/Form1.h"
#include "filelist/InputList.h"
#include "../windows/Form2.h"
