// dux-upgrade-batch.exe with the clock double, for the wine tests and the
// fleet benchmark only: in the program and in every device's process (this
// same program again) the millisecond counter and every sleep run 20 times
// faster (DUX_CLOCK_FACTOR, inherited by the devices' processes, sets
// another factor, 1 to 1000), so that the fixed wait while a device writes
// its flash passes in about 5 s. The transfers run in real time.
#include <cstdlib>

#include "platform/batch/win32/win32_batch.h"
#include "platform/testing.h"

int wmain(int argc, wchar_t** argv) {
  long factor = 20;
  if (const char* f = getenv("DUX_CLOCK_FACTOR")) {
    long v = strtol(f, nullptr, 10);
    if (v >= 1 && v <= 1000) factor = v;
  }
  PlatTestSetClockDouble(static_cast<uint32_t>(factor), 0);
  return Win32BatchEntry(argc, argv);
}
