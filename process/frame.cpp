/*
 * Error boxes go to the platform message box, trace output is discarded, and the process ends with
 * status 0.
 */
#include "process/frame.h"

#include "platform/thread.h"

PlatInstance gInstance = nullptr;

void ReportError(const char* text, const char* caption) {
  PlatMessageBox(nullptr, text,
                 caption ? caption : "DUX Firwmare Upgrade Error");
}

void DebugTrace(const char* format, ...) { (void)format; }

void EndProcess(void) { PlatExitProcess(0); }
