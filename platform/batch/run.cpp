#include "platform/batch/run.h"

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/batch/child.h"
#include "platform/batch/clock.h"
#include "platform/batch/events.h"
#include "platform/batch/gate.h"
#include "platform/batch/image_file.h"
#include "platform/batch/output.h"
#include "platform/batch/report_file.h"
#include "platform/batch/signals.h"
#include "platform/batch/system.h"
#include "platform/batch/view.h"
#include "process/state.h"

namespace {

constexpr size_t kMaxLine = 1 << 20;
// A device waiting for a TFTP port tries again once a device of this run
// has ended, or after this many seconds (other programs' ports).
constexpr double kPortRetrySeconds = 2;

// What the caller of RunFleet does with each device's final record before
// the view shows it (a scan's classification); null: nothing.
void (*gEnded)(DeviceRun&) = nullptr;

// A verdict of the program's own (timeout, crash, interrupt), in the shape
// of the devices' results.
Json ProgramResult(const DeviceRun& r, const char* code,
                   const std::string& message) {
  Json e;
  e["event"] = "result";
  e["device"] = r.device.address;
  e["code"] = code;
  e["ok"] = false;
  e["changed"] = r.triggered;
  e["message"] = message;
  e["version_before"] =
      r.haveStatus ? Json(Str(r.status, "software_version")) : Json();
  e["version_after"] = Json();
  e["product"] = r.haveStatus ? Json(Str(r.status, "product")) : Json();
  AddImageFields(&e);
  return e;
}

// A device whose process could not be started: its verdict, at once.
void StartFailed(DeviceRun& r, int error) {
  r.haveResult = true;
  r.result = ProgramResult(
      r, kCodeFailed,
      std::string("cannot start the device's process: ") + SysErrorText(error));
  r.eof = r.reaped = true;
}

void StartDevice(const BatchSettings& s, DeviceRun& r) {
  r.state = kRunRunning;
  r.started = Now();
  if (r.firstStarted == 0) r.firstStarted = r.started;
  int error = 0;
  if (!SysStartDevice(s, r.device, &r.process, &error)) StartFailed(r, error);
}

void HandleLine(View* v, DeviceRun& r, const std::string& line) {
  Json e;
  if (!ParseJsonObject(line, &e)) return;
  if (Str(e, "device") != r.device.address) return;
  if (ApplyDeviceEvent(r, e)) ViewEvent(v, r, e);
}

// Reads what the device's process wrote; at its end, marks EOF.
void ReadEvents(View* v, DeviceRun& r) {
  if (r.eof || r.process < 0) return;
  char buffer[8192];
  for (;;) {
    const long n = SysReadEvents(r.process, buffer, sizeof buffer);
    if (n < 0) return;
    if (n == 0) {
      r.eof = true;
      return;
    }
    r.partial.append(buffer, static_cast<size_t>(n));
    size_t start = 0, end;
    while ((end = r.partial.find('\n', start)) != std::string::npos) {
      HandleLine(v, r, r.partial.substr(start, end - start));
      start = end + 1;
    }
    r.partial.erase(0, start);
    if (r.partial.size() > kMaxLine) r.partial.clear();
  }
}

void Reap(DeviceRun& r, bool block) {
  if (r.reaped || r.process < 0) return;
  SysProcessEnd end;
  if (!SysReap(r.process, block, &end)) return;
  r.reaped = true;
  r.endSignal = end.signal;
  r.exitStatus = end.exitStatus;
  r.cpuSeconds = end.cpuSeconds;
  r.maxRssKb = end.maxRssKb;
}

// What is left of a reaped device's events: read, then its channel closed,
// even when another process still holds it open.
void ReadRest(View* v, DeviceRun& r) {
  ReadEvents(v, r);
  if (r.eof) return;
  SysCloseEvents(r.process);
  r.eof = true;
}

double Rounded(double seconds) {
  return static_cast<double>(static_cast<long>(seconds * 1000 + 0.5)) / 1000;
}

// What the device's process cost; nothing for a device never started.
void AddCost(DeviceRun& r) {
  const bool ran = r.process >= 0;
  r.result["seconds"] = ran ? Rounded(r.ended - r.started) : 0.0;
  r.result["cpu_seconds"] = ran ? Rounded(r.cpuSeconds) : 0.0;
  r.result["max_rss_kb"] = ran ? r.maxRssKb : 0;
}

// The device's final result, with what its process cost (none for a device
// never started). Its phase in the verdict is read before it ends.
void Finish(View* v, DeviceRun& r, const std::string& interruptedBy) {
  r.ended = Now();
  if (!r.haveResult) {
    r.haveResult = true;
    if (!interruptedBy.empty()) {
      r.result = ProgramResult(
          r, kCodeInterrupted,
          "interrupted by " + interruptedBy + " " + PhaseWords(r));
    } else if (r.timedOut) {
      r.result = ProgramResult(
          r, kCodeTimeout,
          "ended by the program after its bound of " +
              std::to_string(static_cast<int>(r.ended - r.started + 0.5)) +
              " s, " + PhaseWords(r));
    } else if (r.endSignal != 0) {
      r.result =
          ProgramResult(r, kCodeCrashed,
                        "the device's process was ended by " +
                            SysSignalText(r.endSignal) + " " + PhaseWords(r));
    } else {
      r.result = ProgramResult(r, kCodeCrashed,
                               "the device's process ended with status " +
                                   std::to_string(r.exitStatus) +
                                   " and no result " + PhaseWords(r));
    }
  }
  r.state = kRunEnded;
  AddCost(r);
  if (gEnded) gEnded(r);
  ViewResult(v, r);
}

// A device whose process found every TFTP port busy, before any trigger:
// back in the queue, as it was before it started, to wait for a port.
void QueueForPort(DeviceRun& r, double now) {
  DeviceRun again;
  again.device = r.device;
  again.firstStarted = r.firstStarted;
  again.waitingForPort = true;
  again.queuedAt = now;
  again.busyPorts = r.busyPorts;
  r = again;
}

// A device that waited for a port past its bound: its verdict.
void PortWaitEnded(View* v, DeviceRun& r, double now) {
  r.haveResult = true;
  r.result = ProgramResult(
      r, kCodeFailed,
      "Upgrade Failed: Can't bind TFTP listener socket: no TFTP port came "
      "free within " +
          std::to_string(static_cast<int>(now - r.firstStarted + 0.5)) +
          " s (busy: UDP " + r.busyPorts + ")");
  Finish(v, r, std::string());
}

// The queue closed (--canary, --max-failures): every device not running,
// waiting for a port included, ends "skipped" with `reason`; none is
// contacted again. Returns how many.
int SkipQueued(View* v, std::vector<DeviceRun>& runs,
               const std::string& reason) {
  int skipped = 0;
  for (DeviceRun& r : runs) {
    if (r.state != kRunQueued) continue;
    r.haveResult = true;
    r.result = ProgramResult(r, kCodeSkipped, "not started: " + reason);
    Finish(v, r, std::string());
    ++skipped;
  }
  return skipped;
}

// SIGINT, SIGTERM or SIGHUP: every device's process ends now, by its PID;
// a device that had no verdict yet is "interrupted". Returns the signal's
// name ("SIGTERM").
std::string Interrupt(View* v, std::vector<DeviceRun>& runs, int signal) {
  const std::string by = EndingSignalName(signal);
  for (DeviceRun& r : runs)
    if (r.state == kRunRunning && !r.reaped && r.process >= 0)
      SysKill(r.process);
  for (DeviceRun& r : runs) {
    if (r.state != kRunRunning) continue;
    Reap(r, true);
    ReadRest(v, r);
  }
  for (DeviceRun& r : runs)
    if (r.state != kRunEnded) Finish(v, r, by);
  return by;
}

int ExitStatus(const std::vector<DeviceRun>& runs) {
  bool allCurrent = true;
  for (const DeviceRun& r : runs) {
    const std::string code = Str(r.result, "code");
    if (!CodeIsOk(code)) return 1;
    if (code != kCodeCurrent) allCurrent = false;
  }
  return allCurrent ? 2 : 0;
}

Json Report(const BatchSettings& s, const std::string& program,
            const std::vector<DeviceRun>& runs, int exitStatus) {
  Json report;
  report["program"] = program;
  report["version"] = DUX_BATCH_VERSION;
  report["product"] = Latin1ToUtf8(gProductProfile.displayName);
  report["target_version"] = Latin1ToUtf8(ImageVersionText(&gTargetImage));
  report["transition_version"] =
      InitialStage() == kStageTransition
          ? Json(Latin1ToUtf8(ImageVersionText(&gTransitionImage)))
          : Json();
  report["check"] = s.check;
  report["exit_status"] = exitStatus;
  Json devices = Json::array();
  for (const DeviceRun& r : runs) devices.push_back(r.result);
  report["devices"] = devices;
  const ResultTally t = TallyResults(runs);
  Json summary;
  summary["total"] = runs.size();
  summary["upgraded"] = t.upgraded;
  summary["current"] = t.current;
  summary["needs_upgrade"] = t.needsUpgrade;
  summary["failed"] = t.failed;
  summary["interrupted"] = t.interrupted;
  summary["skipped"] = t.skipped;
  report["summary"] = summary;
  return report;
}

// The report, to its file or through the output stream it names (after
// everything else written there); false with `error` (a sentence).
bool WriteReport(ReportFile* file, const Json& report, std::string* error) {
  const std::string text =
      report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (file->stream >= 0) {
    const SysStream stream = static_cast<SysStream>(file->stream);
    OutputWrite(stream, text, true);
    if (OutputOpen(stream)) return true;
    *error = SysErrorText(SysLastError());
    return false;
  }
  if (ReportCommit(file, text)) return true;
  *error = SysErrorText(SysLastError());
  return false;
}

void PrintPrivilegeHint(View* v) {
  std::string hint = SysPrivilegeHint();
  while (!hint.empty() && hint.back() == '\n') hint.pop_back();
  ViewMessage(v, hint);
}

}  // namespace

void RunFleet(const BatchSettings& s, View* v, void (*ended)(DeviceRun&),
              FleetRun* fleet) {
  gEnded = ended;
  View& view = *v;
  std::vector<DeviceRun>& runs = fleet->runs;
  runs.assign(s.devices.size(), DeviceRun());
  for (size_t i = 0; i < runs.size(); ++i) runs[i].device = s.devices[i];
  const double bound = s.timeoutSeconds > 0 ? s.timeoutSeconds
                       : s.check            ? kCheckTimeoutSeconds
                                            : DefaultTimeoutSeconds();
  size_t next = 0;
  int portsFreed = 0;  // devices of this run ended since the last start
  QueueGateState gateWas = kGateOpen;
  bool skippedTold = false;
  for (;;) {
    // A signal that came before the run (after the password prompt caught
    // it) starts no device.
    if (EndingSignal() != 0) {
      fleet->interruptedBy = Interrupt(&view, runs, EndingSignal());
      break;
    }
    // --canary and --max-failures: the devices held back, or skipped (also
    // those queued again for a port since).
    const QueueGate gate = CheckQueueGate(s, runs, next);
    if (gate.state == kGateClosed) {
      const int skipped = SkipQueued(&view, runs, gate.reason);
      if (skipped > 0 && !skippedTold && view.mode != kViewJson) {
        ViewMessage(&view, gate.reason + ": no other device starts");
        skippedTold = true;
      }
      next = runs.size();
    } else if (gate.state != gateWas && view.mode == kViewPlain) {
      ViewMessage(&view, gate.state == kGateHold
                             ? gate.reason
                             : "the canaries ended well: the others start");
    }
    gateWas = gate.state;
    view.held = gate.state == kGateHold ? gate.reason : std::string();
    int running = 0;
    for (const DeviceRun& r : runs) running += r.state == kRunRunning;
    // Devices waiting for a TFTP port go first, one for each device of
    // this run that ended (its port may be free), and the first of them
    // again every few seconds (ports of other programs); new devices start
    // only when none waits.
    const double start = Now();
    bool waiting = false, retried = false;
    for (DeviceRun& r : runs) {
      if (r.state != kRunQueued || !r.waitingForPort) continue;
      if (start - r.firstStarted > bound) {
        PortWaitEnded(&view, r, start);
        continue;
      }
      waiting = true;
      if (running >= s.jobs) continue;
      if (portsFreed > 0) {
        --portsFreed;
      } else if (retried || start - r.queuedAt < kPortRetrySeconds) {
        continue;
      }
      retried = true;
      StartDevice(s, r);
      ++running;
    }
    if (!waiting) portsFreed = 0;
    while (!waiting && running < s.jobs && next < runs.size() &&
           CheckQueueGate(s, runs, next).state == kGateOpen) {
      StartDevice(s, runs[next++]);
      ++running;
    }
    if (running == 0 && !waiting && next >= runs.size()) break;
    std::vector<long> processes;
    bool ending = false;  // a process closed its channel and is about to end
    for (DeviceRun& r : runs) {
      if (r.state != kRunRunning) continue;
      if (!r.eof && r.process >= 0)
        processes.push_back(r.process);
      else if (!r.reaped)
        ending = true;
    }
    const int wait = ending ? 10 : (view.mode == kViewTerminal ? 100 : 250);
    SysWaitDevices(processes, wait);
    OutputFlush();
    if (EndingSignal() != 0) {
      fleet->interruptedBy = Interrupt(&view, runs, EndingSignal());
      break;
    }
    for (DeviceRun& r : runs)
      if (r.state == kRunRunning) ReadEvents(&view, r);
    const double now = Now();
    for (DeviceRun& r : runs) {
      if (r.state != kRunRunning) continue;
      Reap(r, false);
      // Ended: what it wrote last, even when another process holds its
      // channel open.
      if (r.reaped) ReadRest(&view, r);
      if (r.eof && r.reaped && r.portsBusy && !r.triggered && !r.timedOut) {
        QueueForPort(r, now);
      } else if (r.eof && r.reaped) {
        Finish(&view, r, std::string());
        ++portsFreed;
      } else if (!r.timedOut && now - r.started > bound && r.process >= 0) {
        r.timedOut = true;
        SysKill(r.process);
      }
    }
    ViewDraw(&view, runs, now, false);
  }
}

int CloseRun(View* v, const BatchSettings& s, const std::string& program,
             const FleetRun& fleet, int status, const Json& reportFields,
             ReportFile* reportFile) {
  View& view = *v;
  const std::vector<DeviceRun>& runs = fleet.runs;
  const bool interrupted = !fleet.interruptedBy.empty();
  for (const DeviceRun& r : runs) {
    if (r.privilegeRefused) {
      PrintPrivilegeHint(&view);
      break;
    }
  }
  int exitStatus = status;
  Json report = Report(s, program, runs, status);
  report["interrupted"] = interrupted ? Json(fleet.interruptedBy) : Json();
  for (auto it = reportFields.begin(); it != reportFields.end(); ++it)
    report[it.key()] = it.value();
  std::string error;
  if (reportFile && !WriteReport(reportFile, report, &error)) {
    ViewMessage(&view, program + ": cannot write the report: " + error);
    exitStatus = 1;
  }
  // What the readers have not taken yet: all of it at the end of a run
  // (unless a signal comes), at most half a second's worth after a signal.
  bool drained = false;
  if (!interrupted && EndingSignal() == 0) drained = OutputDrain(-1, true);
  if (!drained) OutputDrain(0.5, false);
  return exitStatus;
}

int RunDevices(const BatchSettings& s, const std::string& program,
               ReportFile* reportFile) {
  CatchEndingSignals();
  View view;
  ViewStart(&view, s, false);
  FleetRun fleet;
  RunFleet(s, &view, nullptr, &fleet);
  const int status = fleet.interruptedBy.empty() ? ExitStatus(fleet.runs) : 1;
  ViewSummary(&view, fleet.runs);
  return CloseRun(&view, s, program, fleet, status, Json::object(), reportFile);
}
