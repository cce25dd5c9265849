// The program's side of dux-upgrade-batch: one process per device, at most
// --jobs at once, their events, bounds, signals, the report and the exit
// status.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/batch/settings.h"
#include "platform/batch/text.h"

enum DeviceRunState { kRunQueued, kRunRunning, kRunEnded };

struct DeviceRun {
  BatchDevice device;
  DeviceRunState state = kRunQueued;
  pid_t pid = -1;
  int fd = -1;
  std::string partial;  // a line not yet ended
  double started = 0;   // monotonic seconds
  double ended = 0;
  bool eof = false;
  bool reaped = false;
  int waitStatus = 0;
  rusage usage = {};
  bool timedOut = false;
  bool haveResult = false;
  Json result;
  // What the views show.
  bool haveStatus = false;
  Json status;
  bool triggered = false;  // a `trigger` event came
  bool flashing = false;
  bool verifying = false;
  int percent = -1;  // of the transfer or the flash wait; -1: none
  long bytes = 0, total = 0;
  int plainQuarter = -1;  // the last quarter of the transfer told (plain)
  double flashSeconds = 0;
  bool privilegeRefused = false;
  // A device whose listener found every TFTP port held by another socket
  // waits in the queue for a port; its bound counts from its first start.
  double firstStarted = 0;
  bool portsBusy = false;       // this process found every port busy
  bool waitingForPort = false;  // queued again for a port
  double queuedAt = 0;          // when it was queued again
  std::string busyPorts;        // "69-167", as its last process found them
};

struct ScanTally;
struct ReportFile;

// Runs every device and returns the exit status; writes the report to
// `report` (null: none) and closes it. `program` names the program in
// messages. With `scan`, the devices are the addresses of a scan that
// answered: only those listed are shown and reported, and the run ends
// with the scan's summary.
int RunDevices(const BatchSettings& settings, const std::string& program,
               ReportFile* report, const ScanTally* scan = nullptr);

// The default bound on one device's run for this build, in seconds.
int DefaultTimeoutSeconds(void);
// The default bound on one device's status read (--check), in seconds.
constexpr int kCheckTimeoutSeconds = 180;
// How long a device's process waits for the answer to one HTTP exchange
// (the upgrade request excepted), in milliseconds: a web server that takes
// the connection and never answers ends as no-response.
constexpr unsigned kHttpAnswerMs = 30000;
// The same for the status reads of a scan: a host that takes the
// connection and never answers is no device worth a longer wait.
constexpr unsigned kScanAnswerMs = 5000;
