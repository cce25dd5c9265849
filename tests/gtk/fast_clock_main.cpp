// The desktop program with the clock double: the same entry as
// dux-upgrade-gtk, but the millisecond counter and every sleep run 20 times
// faster, so that the fixed wait while the device writes its flash (about
// 105 s) passes in about 5 s. For the tests only.
#include <cstdlib>

#include "app/entry.h"
#include "platform/frontend.h"
#include "platform/posix/privilege.h"
#include "platform/testing.h"
#include "platform/thread.h"

int main() {
  PlatTestSetClockDouble(20, 0);
  atexit(PosixPrintPrivilegeHint);  // as platform/posix/main.cpp
  PlatFrontendStart();
  PlatExitProcess(ProgramEntry(PlatDefaultInstance()));
}
