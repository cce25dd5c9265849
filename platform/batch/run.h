// The program's side of dux-upgrade-batch: one process per device, at most
// --jobs at once, their events, bounds, signals, the report and the exit
// status.
#pragma once

#include <string>

#include "platform/batch/device_run.h"
#include "platform/batch/fleet.h"
#include "platform/batch/settings.h"

struct ScanTally;
struct ReportFile;

// Runs every device and returns the exit status; writes the report to
// `report` (null: none) and closes it. `program` names the program in
// messages. With `scan`, the devices are the addresses of a scan that
// answered: only those listed are shown and reported, and the run ends
// with the scan's summary.
int RunDevices(const BatchSettings& settings, const std::string& program,
               ReportFile* report, const ScanTally* scan = nullptr);
