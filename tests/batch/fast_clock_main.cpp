// dux-upgrade-batch with the clock double: the same program, but in every
// device's process the millisecond counter and every sleep run 20 times
// faster (DUX_CLOCK_FACTOR sets another factor, 1 to 1000), so that the
// fixed wait while a device writes its flash (about 105 s for the default
// product) passes in about 5 s. The transfers run in real time. For the
// tests and the fleet benchmark only.
#include <cstdlib>

#include "platform/batch/batch.h"
#include "platform/testing.h"

int main(int argc, char** argv) {
  long factor = 20;
  if (const char* f = getenv("DUX_CLOCK_FACTOR")) {
    long v = strtol(f, nullptr, 10);
    if (v >= 1 && v <= 1000) factor = v;
  }
  PlatTestSetClockDouble(static_cast<uint32_t>(factor), 0);
  return BatchMain(argc, argv);
}
