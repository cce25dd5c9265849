// The desktop frontend's start, and what its tools may ask of it.
#pragma once

#include "platform/dialog.h"

// Connects to the display, installs the frontend hooks and starts the UI
// thread, which owns the toolkit from then on. Returns once the UI thread is
// ready; without a display the process ends with a message (status 0).
// SIGHUP, SIGTERM and SIGINT, and the loss of the display connection, end
// the process with status 0.
void DesktopStart(void);

// Writes a PNG picture of the window of an open dialog (dialog non-null) or
// of the open message box with that caption (dialog null) to `path`. Blocks
// the caller (never the UI thread) until it is written; 1 on success.
int DesktopSavePicture(PlatWindow dialog, const char* boxCaption,
                       const char* path);
