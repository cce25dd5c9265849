// The program's side of dux-upgrade-batch: one process per device, at most
// --jobs at once, their events, bounds, signals, the report and the exit
// status.
#pragma once

#include <string>
#include <vector>

#include "platform/batch/device_run.h"
#include "platform/batch/fleet.h"
#include "platform/batch/settings.h"

struct ReportFile;
struct View;

// The devices of a run as they ended, and what interrupted it.
struct FleetRun {
  std::vector<DeviceRun> runs;  // in the order of the settings' devices
  std::string interruptedBy;    // "SIGTERM"; empty: not interrupted
};

// Starts and watches the devices of `settings`, at most --jobs at once,
// until every one has ended or an ending signal came (signals.h: caught
// before the view starts; then every device's process is ended and the
// unfinished ones are "interrupted"); `view` shows them.
// `ended` (null: none) takes each device's record once its result is
// final, before the view shows it. Blocks for the whole run.
void RunFleet(const BatchSettings& settings, View* view,
              void (*ended)(DeviceRun&), FleetRun* fleet);

// The end of a run, after its summary: the hint for a refused privilege,
// the report (the run's fields, then those of `reportFields`) written to
// `report` (null: none), and what the readers of the output have not taken
// yet. Returns `status`, or 1 when the report could not be written.
int CloseRun(View* view, const BatchSettings& settings,
             const std::string& program, const FleetRun& fleet, int status,
             const Json& reportFields, ReportFile* report);

// Runs every device and returns the exit status; writes the report to
// `report` (null: none) and closes it. `program` names the program in
// messages.
int RunDevices(const BatchSettings& settings, const std::string& program,
               ReportFile* report);
