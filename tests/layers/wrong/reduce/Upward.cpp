// Fixture of the layering check: the engine may not reach up into the windows.
#include "windows/Form1.h"
#include "filelist/InputList.h"
