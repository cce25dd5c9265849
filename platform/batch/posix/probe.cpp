// The POSIX side of system.h: the sweep's non-blocking connects.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/batch/posix/posix_backend.h"
#include "platform/batch/posix/posix_signals.h"
#include "platform/batch/signals.h"
#include "platform/batch/system.h"

namespace {

// Files the run needs beside the probes' sockets.
constexpr size_t kFilesBeside = 256;
// Of the file limit, what the probes leave to the rest of the program.
constexpr rlim_t kFilesKept = 64;

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

}  // namespace

size_t SysProbeWindow(size_t wanted) {
  rlimit l;
  const rlim_t room = wanted + kFilesBeside;
  if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < room) {
    l.rlim_cur =
        l.rlim_max == RLIM_INFINITY || l.rlim_max >= room ? room : l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
  size_t window = wanted;
  if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur != RLIM_INFINITY) {
    const size_t spare = l.rlim_cur > kFilesKept
                             ? static_cast<size_t>(l.rlim_cur - kFilesKept)
                             : 1;
    if (spare < window) window = spare;
  }
  return window;
}

long SysProbeStart(uint32_t address, uint32_t local, bool* answered) {
  *answered = false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (local != 0) {
    sockaddr_in l = SocketAddress(local, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a = SocketAddress(address, 80);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    *answered = true;
    close(fd);
    return -1;
  }
  if (errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

void SysProbeWait(const std::vector<long>& probes, int milliseconds,
                  std::vector<char>* done, std::vector<char>* answered) {
  done->assign(probes.size(), 0);
  answered->assign(probes.size(), 0);
  std::vector<pollfd> fds(probes.size());
  for (size_t i = 0; i < probes.size(); ++i)
    fds[i] = pollfd{static_cast<int>(probes[i]), POLLOUT, 0};
  PosixAddWantingStreams(&fds);
  fds.push_back(pollfd{EndingSignal() == 0 ? EndingSignalFd() : -1, POLLIN, 0});
  if (poll(fds.data(), fds.size(), milliseconds) <= 0) return;
  for (size_t i = 0; i < probes.size(); ++i) {
    if (!fds[i].revents) continue;
    (*done)[i] = 1;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0)
      (*answered)[i] = 1;
  }
}

void SysProbeClose(long probe) { close(static_cast<int>(probe)); }
