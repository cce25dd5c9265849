/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP. It records the signal's number and, when
 * the pipe exists, writes a byte so that waits on EndingSignalFd wake. Signals found ignored when
 * catching are left ignored and remembered. DeviceProcessSignals keeps those ignored in a child,
 * returns the others and SIGPIPE to default, and empties the signal mask.
 */
#include "platform/batch/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool gCaught = false;
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignal = 0;
// The ending signals this process was started with ignored.
bool gInheritedIgnore[NSIG] = {};

void OnSignal(int signal) {
  gSignal = signal;
  if (gSignalPipe[1] < 0) return;
  // The handler's write may change errno under the interrupted code, so errno is restored.
  const int saved = errno;
  char c = 1;
  ssize_t ignored = write(gSignalPipe[1], &c, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

void CatchEndingSignals(void) {
  if (gCaught) return;
  gCaught = true;
  // Without the pipe, the handler only records the signal's number.
  if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
    gSignalPipe[0] = gSignalPipe[1] = -1;
  struct sigaction a = {};
  a.sa_handler = OnSignal;
  sigemptyset(&a.sa_mask);
  for (int s : kEndingSignals) {
    struct sigaction old = {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      gInheritedIgnore[s] = true;
      continue;
    }
    sigaction(s, &a, nullptr);
  }
}

int EndingSignal(void) { return gSignal; }

int EndingSignalFd(void) { return gSignalPipe[0]; }

std::string EndingSignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

void DeviceProcessSignals(void) {
  for (int s : kEndingSignals)
    signal(s, gInheritedIgnore[s] ? SIG_IGN : SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
}
