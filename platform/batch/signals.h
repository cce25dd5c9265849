// The signals that end a run of dux-upgrade-batch: SIGINT, SIGTERM and
// SIGHUP. The sweep of a scan and the run of the devices share one catch,
// made once and kept until the program ends, so that no signal finds its
// default disposition between the two.
#pragma once

#include <string>

// Catches the ending signals (once; later calls do nothing). One that the
// program was started with ignored (nohup, a background job's SIGINT)
// stays ignored, here and in the devices' processes. Never blocks.
void CatchEndingSignals(void);

// The ending signal that came last (its number); 0: none yet. Never blocks;
// safe to call at any moment.
int EndingSignal(void);

// A file descriptor that turns readable once an ending signal came, for
// the run's waits; -1 when it could not be made (the handlers are in place
// all the same, so a wait must then be bounded and EndingSignal read after
// it). Owned by this module.
int EndingSignalFd(void);

// "SIGTERM" for an ending signal's number.
std::string EndingSignalName(int signal);

// In a device's new process, before the wizard starts: the ending signals
// as the program inherited them (ignored or default), SIGPIPE default, no
// signal blocked.
void DeviceProcessSignals(void);
