/*
 * Turns SIGINT, SIGTERM and SIGHUP into a stored signal number and a byte on a nonblocking pipe,
 * so a waiting loop can poll the pipe's read end and then call EndingSignal(). CatchEndingSignals
 * sets this up once; CatchQuitSignal catches and restores SIGQUIT; DeviceProcessSignals undoes it
 * all, keeping ignored any ending signal that arrived ignored.
 */
#include "platform/batch/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/batch/posix/posix_signals.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool gCaught = false;
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignal = 0;
// The ending signals this process was started with ignored.
bool gInheritedIgnore[NSIG] = {};
// SIGQUIT as it was before the prompt caught it.
struct sigaction gQuitBefore;
bool gQuitCaught = false;

// Only stores the number and writes one byte. errno is put back so the interrupted code sees its
// own value; if the pipe is full the byte is lost, but gSignal still holds the signal.
void OnSignal(int signal) {
  gSignal = signal;
  if (gSignalPipe[1] < 0) return;
  const int saved = errno;
  char c = 1;
  ssize_t ignored = write(gSignalPipe[1], &c, 1);
  (void)ignored;
  errno = saved;
}

// Catches `signal` unless it was ignored (true when caught).
bool Catch(int signal, struct sigaction* before) {
  struct sigaction a = {};
  a.sa_handler = OnSignal;
  sigemptyset(&a.sa_mask);
  if (sigaction(signal, nullptr, before) != 0 || before->sa_handler == SIG_IGN)
    return false;
  return sigaction(signal, &a, nullptr) == 0;
}

}  // namespace

void CatchEndingSignals(void) {
  if (gCaught) return;
  gCaught = true;
  // Without a pipe both ends stay -1, so OnSignal skips the write and EndingSignalFd returns -1.
  if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
    gSignalPipe[0] = gSignalPipe[1] = -1;
  for (int s : kEndingSignals) {
    struct sigaction old = {};
    if (!Catch(s, &old) && old.sa_handler == SIG_IGN)
      gInheritedIgnore[s] = true;
  }
}

int EndingSignal(void) { return gSignal; }

int EndingSignalFd(void) { return gSignalPipe[0]; }

void CatchQuitSignal(bool on) {
  if (on && !gQuitCaught) {
    gQuitCaught = Catch(SIGQUIT, &gQuitBefore);
  } else if (!on && gQuitCaught) {
    sigaction(SIGQUIT, &gQuitBefore, nullptr);
    gQuitCaught = false;
  }
}

std::string EndingSignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  // A name sigabbrev_np knows, such as "TERM", gives "SIGTERM"; an unknown number such as 99 gives
  // "signal 99".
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
