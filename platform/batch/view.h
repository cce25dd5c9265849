// What dux-upgrade-batch shows while it runs: with --json the events on
// standard output; on a terminal one line per device redrawn in place;
// otherwise plain lines on standard error. Without --json every result is
// one line on standard output.
#pragma once

#include <string>
#include <vector>

#include "platform/batch/device_run.h"

enum ViewMode { kViewJson, kViewTerminal, kViewPlain };

struct View {
  ViewMode mode = kViewPlain;
  bool check = false;
  bool scan = false;              // only the devices a scan found are shown
  bool stdoutIsTerminal = false;  // the same terminal as standard error
  int liveLines = 0;              // lines of the block drawn now
  std::string drawn;              // the block drawn now
  bool echoOff = false;           // the terminal's echo is off until the end
  double drawnAt = 0;
  std::string held;  // what the queue waits for (--canary); empty: nothing
};

// Chooses the mode from the settings and standard error; `scan`: the run
// checks the addresses a scan found.
void ViewStart(View* view, const BatchSettings& settings, bool scan);
// An event of a running device (its view state already updated).
void ViewEvent(View* view, DeviceRun& run, const Json& event);
// A device's result, once it is final.
void ViewResult(View* view, const DeviceRun& run);
// Redraws the running devices on a terminal (at most ten times a second
// unless `force`).
void ViewDraw(View* view, const std::vector<DeviceRun>& runs, double now,
              bool force);
// The closing line: "12 upgraded, 3 current, 2 failed" (and "(5
// skipped)" when devices were skipped, of the failed ones); gives the
// terminal its echo back.
void ViewSummary(View* view, const std::vector<DeviceRun>& runs);
// The end of a scan: with --json its "scan" event; otherwise the inventory
// lines of the devices listed, in the order of `runs` (of addresses), then
// the closing line.
void ViewScanSummary(View* view, const std::vector<DeviceRun>& runs,
                     const Json& scanEvent);
// Writes to standard error outside the running block.
void ViewMessage(View* view, const std::string& line);

// Lines (each ending in '\n') for standard error before a run: on a
// terminal broken at spaces to its width, as the results are; otherwise
// as they are.
std::string WrapForTerminal(const std::string& lines);

// The one-line result of a device on standard output: "ADDRESS CODE
// MESSAGE", with no control character from the device.
std::string ResultLine(const Json& result);
// The summary of results.
std::string SummaryLine(const std::vector<DeviceRun>& runs, bool check);
