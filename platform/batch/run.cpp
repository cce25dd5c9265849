#include "platform/batch/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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
#include "platform/batch/view.h"
#include "platform/posix/privilege.h"
#include "process/state.h"
#include "tftp/listener.h"

namespace {

constexpr int kChildEventsFd = 3;
constexpr size_t kMaxLine = 1 << 20;
// A device waiting for a TFTP port tries again once a device of this run
// has ended, or after this many seconds (other programs' ports).
constexpr double kPortRetrySeconds = 2;

// What the caller of RunFleet does with each device's final record before
// the view shows it (a scan's classification); null: nothing.
void (*gEnded)(DeviceRun&) = nullptr;

// In the new process, before the wizard starts: its own process group (a
// Ctrl-C at the terminal reaches only the program, which ends the devices
// itself), gone with the program, no file of the program's but the events
// pipe.
void PrepareDeviceProcess(int eventsFd, pid_t program) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != program) _exit(1);
  DeviceProcessSignals();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  }
  if (eventsFd != kChildEventsFd) dup2(eventsFd, kChildEventsFd);
  close_range(kChildEventsFd + 1, ~0U, 0);
}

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
      std::string("cannot start the device's process: ") + strerror(error));
  r.eof = r.reaped = true;
}

void StartDevice(const BatchSettings& s, DeviceRun& r) {
  r.state = kRunRunning;
  r.started = Now();
  if (r.firstStarted == 0) r.firstStarted = r.started;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    StartFailed(r, errno);
    return;
  }
  const pid_t program = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    PrepareDeviceProcess(p[1], program);
    RunDeviceProcess(s, r.device, kChildEventsFd);
  }
  close(p[1]);
  if (pid < 0) {
    const int error = errno;
    close(p[0]);
    StartFailed(r, error);
    return;
  }
  r.pid = pid;
  r.fd = p[0];
  fcntl(r.fd, F_SETFL, fcntl(r.fd, F_GETFL) | O_NONBLOCK);
}

void HandleLine(View* v, DeviceRun& r, const std::string& line) {
  Json e;
  if (!ParseJsonObject(line, &e)) return;
  if (Str(e, "device") != r.device.address) return;
  if (ApplyDeviceEvent(r, e)) ViewEvent(v, r, e);
}

// Reads what the device's process wrote; at its end, marks EOF.
void ReadEvents(View* v, DeviceRun& r) {
  if (r.fd < 0) return;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(r.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close(r.fd);
      r.fd = -1;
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
  if (r.reaped || r.pid <= 0) return;
  const pid_t pid = static_cast<pid_t>(r.pid);
  int status = 0;
  rusage usage = {};
  pid_t got;
  do {
    got = wait4(pid, &status, block ? 0 : WNOHANG, &usage);
  } while (got < 0 && errno == EINTR);
  if (got == pid || (got < 0 && errno == ECHILD)) {
    r.reaped = true;
    r.endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    const timeval& u = usage.ru_utime;
    const timeval& k = usage.ru_stime;
    r.cpuSeconds = static_cast<double>(u.tv_sec + k.tv_sec) +
                   static_cast<double>(u.tv_usec + k.tv_usec) / 1e6;
    r.maxRssKb = usage.ru_maxrss;
  }
}

std::string SignalName(int signal) {
  const char* name = sigdescr_np(signal);
  return "signal " + std::to_string(signal) +
         (name ? " (" + std::string(name) + ")" : "");
}

double Rounded(double seconds) {
  return static_cast<double>(static_cast<long>(seconds * 1000 + 0.5)) / 1000;
}

// What the device's process cost; nothing for a device never started.
void AddCost(DeviceRun& r) {
  const bool ran = r.pid > 0;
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
                            SignalName(r.endSignal) + " " + PhaseWords(r));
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
      std::string(kTftpBindFailedText) + ": no TFTP port came free within " +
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
    if (r.state == kRunRunning && !r.reaped && r.pid > 0)
      kill(static_cast<pid_t>(r.pid), SIGKILL);
  for (DeviceRun& r : runs) {
    if (r.state != kRunRunning) continue;
    Reap(r, true);
    if (r.fd >= 0) {
      fcntl(r.fd, F_SETFL, fcntl(r.fd, F_GETFL) & ~O_NONBLOCK);
      ReadEvents(v, r);
    }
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

bool WriteReport(ReportFile* file, const Json& report) {
  return ReportCommit(
      file, report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

void PrintPrivilegeHint(View* v) {
  char path[4096];
  PosixProgramPath("dux-upgrade-batch", path, sizeof path);
  char line[sizeof path + 200];
  int length = PosixFormatPrivilegeHint(path, line, sizeof line);
  while (length > 0 && line[length - 1] == '\n') line[--length] = 0;
  ViewMessage(v, line);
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
    std::vector<pollfd> fds;
    std::vector<DeviceRun*> owners;
    // Without the signal's pipe (-1, left out by poll) the wait below is
    // bounded all the same, and the signal is looked at after it.
    fds.push_back(pollfd{EndingSignalFd(), POLLIN, 0});
    owners.push_back(nullptr);
    bool ending = false;  // a process closed its pipe and is about to end
    for (DeviceRun& r : runs) {
      if (r.state != kRunRunning) continue;
      if (r.fd >= 0) {
        fds.push_back(pollfd{r.fd, POLLIN, 0});
        owners.push_back(&r);
      } else if (!r.reaped) {
        ending = true;
      }
    }
    const size_t devicesEnd = fds.size();
    OutputAddPollFds(&fds);
    int wait = ending ? 10 : (view.mode == kViewTerminal ? 100 : 250);
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    OutputFlush();
    if (EndingSignal() != 0) {
      fleet->interruptedBy = Interrupt(&view, runs, EndingSignal());
      break;
    }
    for (size_t i = 1; i < devicesEnd; ++i)
      if (fds[i].revents) ReadEvents(&view, *owners[i]);
    const double now = Now();
    for (DeviceRun& r : runs) {
      if (r.state != kRunRunning) continue;
      Reap(r, false);
      if (r.reaped && r.fd >= 0) ReadEvents(&view, r);
      if (r.reaped && r.fd >= 0) {
        // Ended, but another process holds its pipe open.
        close(r.fd);
        r.fd = -1;
        r.eof = true;
      }
      if (r.eof && r.reaped && r.portsBusy && !r.triggered && !r.timedOut) {
        QueueForPort(r, now);
      } else if (r.eof && r.reaped) {
        Finish(&view, r, std::string());
        ++portsFreed;
      } else if (!r.timedOut && now - r.started > bound && r.pid > 0) {
        r.timedOut = true;
        kill(static_cast<pid_t>(r.pid), SIGKILL);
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
  if (reportFile && !WriteReport(reportFile, report)) {
    ViewMessage(&view, program + ": cannot write the report: " +
                           std::string(strerror(errno)));
    exitStatus = 1;
  }
  // What the readers have not taken yet: all of it at the end of a run
  // (unless a signal comes), at most half a second's worth after a signal.
  // Without the signal's pipe, the signal is looked at every second.
  bool drained = false;
  while (!interrupted && !drained && EndingSignal() == 0)
    drained = OutputDrain(EndingSignalFd() >= 0 ? -1 : 1, EndingSignalFd());
  if (!drained) OutputDrain(0.5, -1);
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
