/*
 * Folds the JSON events of one device's process into its DeviceRun record. It also puts into words
 * the phase of a run that ended without a verdict, and counts a whole run's results by code.
 * ApplyDeviceEvent is the only function here that writes a record.
 */
#include "platform/batch/device_run.h"

#include "platform/batch/events.h"

bool ApplyDeviceEvent(DeviceRun& r, const Json& e) {
  const std::string name = Str(e, "event");
  // A missing or non-numeric member reads as 0.
  auto number = [&e](const char* key) -> double {
    auto it = e.find(key);
    return it != e.end() && it->is_number() ? it->get<double>() : 0;
  };
  // Only the first result is kept and later ones are ignored. Returning false keeps results out of
  // the views.
  if (name == "result") {
    if (!r.haveResult) {
      r.haveResult = true;
      r.result = e;
    }
    return false;
  }
  if (name == "status") {
    r.haveStatus = true;
    r.status = e;
    // A status event moves the phase only out of connecting, so a status read at a later point
    // leaves the phase where it is.
    if (r.phase == kPhaseConnecting) r.phase = kPhaseStatus;
  } else if (name == "trigger") {
    // A trigger resets the progress and the phase to waiting even from a later phase. The value -1
    // marks that no percent and no quarter have been told yet.
    r.triggered = true;
    r.phase = kPhaseWaiting;
    r.total = r.bytes = 0;
    r.percent = -1;
    r.plainQuarter = -1;
  } else if (name == "progress") {
    r.bytes = static_cast<long>(number("bytes"));
    r.total = static_cast<long>(number("total"));
    r.percent = static_cast<int>(number("percent"));
    // Progress moves the phase only once waiting has begun. With total 0 the phase stays waiting;
    // with total 4096 it becomes transfer. Earlier phases are not touched.
    if (r.phase == kPhaseWaiting || r.phase == kPhaseTransfer)
      r.phase = r.total > 0 ? kPhaseTransfer : kPhaseWaiting;
  } else if (name == "flash") {
    r.flashSeconds = number("seconds");
    r.percent = 0;
    // A flash event resets the percent to 0 and moves to flash from waiting or any later phase,
    // but never out of verify.
    if (r.phase >= kPhaseWaiting && r.phase != kPhaseVerify)
      r.phase = kPhaseFlash;
  } else if (name == "_wait") {
    r.percent = static_cast<int>(number("percent"));
  } else if (name == "_verify") {
    if (r.phase >= kPhaseWaiting) r.phase = kPhaseVerify;
  } else if (name == "_privilege") {
    r.privilegeRefused = true;
  } else if (name == "_ports_busy") {
    r.portsBusy = true;
    r.busyPorts = Str(e, "ports");
  }
  return true;
}

std::string PhaseWords(const DeviceRun& r) {
  if (r.state == kRunQueued && r.waitingForPort)
    return "while waiting for a free TFTP port (busy: UDP " + r.busyPorts + ")";
  if (r.state == kRunQueued) return "before it started";
  switch (r.phase) {
    case kPhaseConnecting:
      return "while reading the status page";
    case kPhaseStatus:
      return "before the trigger";
    case kPhaseWaiting:
      return "while waiting for the device's firmware request";
    case kPhaseTransfer:
      return "during the transfer";
    case kPhaseFlash:
      return "during the flash wait";
    case kPhaseVerify:
      return "while reading the status page after the flash";
  }
  return std::string();
}

ResultTally TallyResults(const std::vector<DeviceRun>& runs) {
  ResultTally t;
  for (const DeviceRun& r : runs) {
    const std::string code = r.haveResult ? Str(r.result, "code") : "";
    // Every run lands in exactly one of upgraded, current, needs-upgrade or failed, so those four
    // counts sum to runs.size(). Interrupted and skipped runs are counted again, on top of failed.
    if (code == kCodeUpgraded)
      ++t.upgraded;
    else if (code == kCodeCurrent)
      ++t.current;
    else if (code == kCodeNeedsUpgrade)
      ++t.needsUpgrade;
    else
      ++t.failed;
    if (code == kCodeInterrupted) ++t.interrupted;
    if (code == kCodeSkipped) ++t.skipped;
  }
  return t;
}
