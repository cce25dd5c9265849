// The POSIX side of system.h: the devices' processes, and what a device's
// process tells the program.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include "platform/batch/child.h"
#include "platform/batch/posix/posix_backend.h"
#include "platform/batch/posix/posix_signals.h"
#include "platform/batch/signals.h"
#include "platform/batch/system.h"
#include "platform/posix/device_lock.h"
#include "platform/posix/privilege.h"

namespace {

// The events' pipe in a device's process.
constexpr int kChildEventsFd = 3;

// A device's process: its events' pipe (-1: closed) and whether it was
// reaped. Forgotten once both are done.
struct Device {
  int fd = -1;
  bool reaped = false;
};

// Made once, never destroyed: the process may end from any thread.
std::map<long, Device>& Devices() {
  static auto* devices = new std::map<long, Device>;
  return *devices;
}

void ForgetIfDone(long process) {
  auto it = Devices().find(process);
  if (it != Devices().end() && it->second.fd < 0 && it->second.reaped)
    Devices().erase(it);
}

void CloseChannel(long process) {
  auto it = Devices().find(process);
  if (it == Devices().end() || it->second.fd < 0) return;
  close(it->second.fd);
  it->second.fd = -1;
  ForgetIfDone(process);
}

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

}  // namespace

bool SysStartDevice(const BatchSettings& settings, const BatchDevice& device,
                    long* process, int* error) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    *error = errno;
    return false;
  }
  const pid_t program = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    PrepareDeviceProcess(p[1], program);
    RunDeviceProcess(settings, device);
  }
  close(p[1]);
  if (pid < 0) {
    *error = errno;
    close(p[0]);
    return false;
  }
  fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
  Device d;
  d.fd = p[0];
  Devices()[pid] = d;
  *process = pid;
  return true;
}

long SysReadEvents(long process, char* buffer, size_t size) {
  auto it = Devices().find(process);
  if (it == Devices().end() || it->second.fd < 0) return 0;
  for (;;) {
    ssize_t n = read(it->second.fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    if (n <= 0) {
      CloseChannel(process);
      return 0;
    }
    return n;
  }
}

void SysCloseEvents(long process) { CloseChannel(process); }

bool SysReap(long process, bool block, SysProcessEnd* end) {
  auto it = Devices().find(process);
  if (it != Devices().end() && it->second.reaped) return true;
  const pid_t pid = static_cast<pid_t>(process);
  int status = 0;
  rusage usage = {};
  pid_t got;
  do {
    got = wait4(pid, &status, block ? 0 : WNOHANG, &usage);
  } while (got < 0 && errno == EINTR);
  if (got != pid && !(got < 0 && errno == ECHILD)) return false;
  *end = SysProcessEnd();
  end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  const timeval& u = usage.ru_utime;
  const timeval& k = usage.ru_stime;
  end->cpuSeconds = static_cast<double>(u.tv_sec + k.tv_sec) +
                    static_cast<double>(u.tv_usec + k.tv_usec) / 1e6;
  end->maxRssKb = usage.ru_maxrss;
  if (it != Devices().end()) {
    it->second.reaped = true;
    ForgetIfDone(process);
  }
  return true;
}

void SysKill(long process) { kill(static_cast<pid_t>(process), SIGKILL); }

void SysWaitDevices(const std::vector<long>& processes, int milliseconds) {
  std::vector<pollfd> fds;
  // Without the signal's pipe (-1, left out by poll) the wait is bounded
  // all the same, and the caller looks at the signal after it. Once a
  // signal came, the pipe stays readable: the caller knows of it already.
  fds.push_back(pollfd{EndingSignal() == 0 ? EndingSignalFd() : -1, POLLIN, 0});
  for (long process : processes) {
    auto it = Devices().find(process);
    if (it != Devices().end() && it->second.fd >= 0)
      fds.push_back(pollfd{it->second.fd, POLLIN, 0});
  }
  PosixAddWantingStreams(&fds);
  poll(fds.data(), fds.size(), milliseconds);
}

std::string SysSignalText(int signal) {
  const char* name = sigdescr_np(signal);
  return "signal " + std::to_string(signal) +
         (name ? " (" + std::string(name) + ")" : "");
}

void SysWriteEvent(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(kChildEventsFd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the program is gone; nothing to tell
    done += static_cast<size_t>(n);
  }
}

void SysSetClaim(SysClaim claim) {
  PosixSetClaimMode(claim == kSysClaimTake    ? kClaimTake
                    : claim == kSysClaimProbe ? kClaimProbe
                                              : kClaimNone);
}

int SysBoundPrivilegedPort(void) { return PosixBoundPrivilegedPort(); }

bool SysPrivilegedBindRefused(void) { return PosixPrivilegedBindRefused(); }

bool SysPrivilegedPortsBusy(char* busy, size_t size) {
  return PosixPrivilegedPortsBusy(
      busy, size > 1u << 20 ? 1 << 20 : static_cast<int>(size));
}

std::string SysPrivilegeHint(void) {
  char path[4096];
  PosixProgramPath("dux-upgrade-batch", path, sizeof path);
  char line[sizeof path + 200];
  return PosixFormatPrivilegeHint(path, line, sizeof line) > 0
             ? std::string(line)
             : std::string();
}
