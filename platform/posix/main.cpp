// Process entry on Linux: starts the frontend that draws the dialogs, then
// hands the main thread to the program. The command line is not read. The
// entry's return ends the process through the same gate as every other end,
// so that a signal that comes at that moment cannot start a second exit.
#include <cstdlib>

#include "app/entry.h"
#include "platform/frontend.h"
#include "platform/posix/privilege.h"
#include "platform/thread.h"

int main() {
  // Before anything is read: the capability only where it binds.
  PosixLowerCapabilities();
  // Registered before the frontend's own exit handler, so it runs after it:
  // the hint goes to a terminal that has been given back.
  atexit(PosixPrintPrivilegeHint);
  PlatFrontendStart();
  PlatExitProcess(ProgramEntry(PlatDefaultInstance()));
}
