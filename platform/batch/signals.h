// The signals (POSIX) or console events (Windows) that end a run of
// dux-upgrade-batch: SIGINT, SIGTERM and SIGHUP; Ctrl+C, Ctrl+Break and the
// console's closing. One catch, made once and kept until the program ends,
// serves the password prompt, the sweep of a scan and the run of the
// devices, so that none of them finds the default disposition between two
// others. The backend's waits (system.h) end when one comes.
#pragma once

#include <string>

// Catches the ending signals (once; later calls do nothing). One that the
// program was started with ignored (nohup, a background job's SIGINT)
// stays ignored, here and in the devices' processes. Never blocks.
void CatchEndingSignals(void);

// The ending signal that came last (its number); 0: none yet. Never blocks;
// safe to call at any moment, from any thread.
int EndingSignal(void);

// "SIGTERM" for an ending signal's number (a console event's name on
// Windows).
std::string EndingSignalName(int signal);
