// dux-upgrade-batch.exe: the wizard's upgrade for one device or a whole
// inventory, without a person at the keys.
#include "platform/batch/win32/win32_batch.h"

int wmain(int argc, wchar_t** argv) { return Win32BatchEntry(argc, argv); }
