// One device of a fleet run: where it stands in the queue, what its process
// told, and its result. Plain data, read and written by the run's thread
// only; it knows no operating system (the process behind it is named by a
// number the run's backend gives).
#pragma once

#include <string>
#include <vector>

#include "platform/batch/settings.h"
#include "platform/batch/text.h"

enum DeviceRunState { kRunQueued, kRunRunning, kRunEnded };

// Where a running device stands, as its events told; each event moves it
// (ApplyDeviceEvent), never back but for a new `trigger`.
enum DevicePhase {
  kPhaseConnecting,  // no status page read yet
  kPhaseStatus,      // its status page read, not told to fetch an image
  kPhaseWaiting,     // told to fetch an image, which it has not asked for
  kPhaseTransfer,    // the image on its way
  kPhaseFlash,       // the device writes its flash
  kPhaseVerify,      // its status page read again after the flash
};

struct DeviceRun {
  BatchDevice device;
  DeviceRunState state = kRunQueued;
  long process = -1;    // the backend's number for the device's process
                        // (system.h); -1: none was started
  std::string partial;  // a line of its events not yet ended
  double started = 0;   // monotonic seconds
  double ended = 0;
  bool eof = false;  // its events' channel is at its end (or closed)
  bool reaped = false;
  // How the process ended, once reaped: by a signal (its number) or with
  // an exit status.
  int endSignal = 0;
  int exitStatus = 0;
  // What the process cost, once reaped: user and system CPU seconds, and
  // its largest resident size in KiB.
  double cpuSeconds = 0;
  long maxRssKb = 0;
  bool timedOut = false;
  bool haveResult = false;
  Json result;
  // What the views show.
  bool haveStatus = false;
  Json status;
  bool triggered = false;  // a `trigger` event came
  DevicePhase phase = kPhaseConnecting;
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

// Takes an event of the device's process into its record: its result (the
// first one counts), its status page, its phase, its progress. Returns
// whether the views are told of it (not a result: that is shown once the
// process has ended).
bool ApplyDeviceEvent(DeviceRun& run, const Json& event);

// When a device's run ended without its own verdict, where it stood:
// "before it started", "during the flash wait", ...
std::string PhaseWords(const DeviceRun& run);

// The results of a run counted by their codes; a device without a result
// counts as failed.
struct ResultTally {
  int upgraded = 0;
  int current = 0;
  int needsUpgrade = 0;
  int failed = 0;  // any other code (skipped and interrupted among them)
  int interrupted = 0;
  int skipped = 0;
};
ResultTally TallyResults(const std::vector<DeviceRun>& runs);
