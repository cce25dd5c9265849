// The console's events in place of signals: Ctrl+C, Ctrl+Break and the end
// of the console (closed, log-off, shut-down) set one manual-reset event
// that every wait of the run includes.
#include "platform/batch/signals.h"

#include <windows.h>

#include <atomic>

#include "platform/batch/win32/win32_batch.h"

namespace {

std::atomic<int> gSignal{0};
HANDLE gEndingEvent = nullptr;

// Runs on a thread of the system's. Ctrl+C and Ctrl+Break are answered at
// once (the process goes on, the run ends its devices); for the end of the
// console the system ends the process when this returns, so it never
// returns: the main thread writes the report and ends the process itself
// (the system gives it a few seconds).
BOOL WINAPI OnConsoleEvent(DWORD type) {
  int signal = 0;
  switch (type) {
    case CTRL_C_EVENT:
      signal = kWin32CtrlC;
      break;
    case CTRL_BREAK_EVENT:
      signal = kWin32CtrlBreak;
      break;
    default:
      signal = kWin32CtrlClose;
      break;
  }
  gSignal.store(signal);
  SetEvent(gEndingEvent);
  if (signal == kWin32CtrlClose) {
    for (;;) Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void CatchEndingSignals(void) {
  if (gEndingEvent) return;
  gEndingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A program started with Ctrl+C turned off (CREATE_NEW_PROCESS_GROUP, or
  // "start /b") keeps it off: the handler below does not turn it on.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int EndingSignal(void) { return gSignal.load(); }

std::string EndingSignalName(int signal) {
  switch (signal) {
    case kWin32CtrlC:
      return "SIGINT";
    case kWin32CtrlBreak:
      return "SIGBREAK";
    case kWin32CtrlClose:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

HANDLE Win32EndingEvent(void) { return gEndingEvent; }
