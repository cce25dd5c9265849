// The dialog engine's wake signals on Linux: an eventfd per waiting thread.
#include "platform/dialogs/wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/test_hooks.h"

namespace {

// Owned by its thread alone: a waker writes to the descriptor only while the
// owner is inside a wait (the dialog engine sees to that under its lock), so
// closing it when the thread ends races with nobody.
struct ThreadWake {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ~ThreadWake() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int EngThreadWakeSignal(void) {
  static thread_local ThreadWake wake;
  return wake.fd;
}

void EngRaiseWake(int signal) {
  if (signal < 0) return;
  uint64_t one = 1;
  // A full counter (never reached) already wakes the owner.
  ssize_t written = write(signal, &one, sizeof one);
  (void)written;
}

int EngWaitReadableOrWakeMicros(PlatSocket socket, int signal,
                                uint32_t microseconds) {
  if (signal < 0 || PosixTestHooks().blindWait)
    return PlatWaitReadableMicros(socket, microseconds);
  timespec limit;
  limit.tv_sec = static_cast<time_t>(microseconds / 1000000u);
  limit.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000L;
  pollfd p[2];
  p[0].fd = static_cast<int>(socket);
  p[0].events = POLLIN;
  p[0].revents = 0;
  p[1].fd = signal;
  p[1].events = POLLIN;
  p[1].revents = 0;
  int r = ppoll(p, 2, &limit, nullptr);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p[0].revents) return 1;
  uint64_t count = 0;
  ssize_t taken = read(signal, &count, sizeof count);
  (void)taken;
  return 2;
}
