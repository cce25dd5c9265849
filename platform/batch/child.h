// One device's process: the wizard's own entry with a frontend that answers
// every dialog as a person would, and reports what happens as JSON lines.
#pragma once

#include "platform/batch/settings.h"

// Runs the wizard for `device` and writes its events to the program
// (SysWriteEvent: one JSON object a line, the last one the result); never
// returns. The backend calls it in the device's process of its own
// (SysStartDevice), before any thread is started there.
[[noreturn]] void RunDeviceProcess(const BatchSettings& settings,
                                   const BatchDevice& device);
