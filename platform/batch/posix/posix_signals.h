// What the POSIX backend of dux-upgrade-batch alone knows of the ending
// signals (signals.h): the pipe that its waits watch, and the dispositions
// a device's new process starts with.
#pragma once

// A file descriptor that turns readable once an ending signal came, for
// the backend's polls; -1 when it could not be made (the handlers are in
// place all the same, so a wait must then be bounded and EndingSignal
// read after it). Owned by the signals module.
int EndingSignalFd(void);

// Also catches SIGQUIT (on) or gives it its disposition back (off), for
// the password prompt alone: a quit there gives the terminal its echo back
// before the program ends by it.
void CatchQuitSignal(bool on);

// In a device's new process, before the wizard starts: the ending signals
// as the program inherited them (ignored or default), SIGPIPE default, no
// signal blocked.
void DeviceProcessSignals(void);
