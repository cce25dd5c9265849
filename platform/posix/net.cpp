// Socket layer on BSD sockets.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/dialogs/wake.h"
#include "platform/posix/host_addresses.h"
#include "platform/posix/privilege.h"
#include "platform/posix/test_hooks.h"
#include "platform/posix/tftp_bind.h"

namespace {

sockaddr_in ToNative(const PlatSockAddrIn* a) {
  sockaddr_in s;
  memset(&s, 0, sizeof s);
  s.sin_family = AF_INET;
  s.sin_port = a->port;
  s.sin_addr.s_addr = a->address;
  return s;
}

// The sockets that EngRecvFromQuickly made blocking, with a receive timeout
// of 10 ms, by descriptor (those from kQuickSockets on are left
// alone): PlatRecvFrom still never waits on them. Closing a socket or
// making it non-blocking again forgets it. Plain atomics, never destroyed.
constexpr int kQuickSockets = 1024;
std::atomic<unsigned char> gQuickSocket[kQuickSockets];

bool IsQuickSocket(int fd) {
  return fd >= 0 && fd < kQuickSockets && gQuickSocket[fd].load() != 0;
}

void ForgetQuickSocket(int fd) {
  if (fd >= 0 && fd < kQuickSockets) gQuickSocket[fd].store(0);
}

// ReceiveFrom found nothing waiting (or was interrupted).
constexpr int kNothingWaiting = -2;

// One datagram's length (0 for an empty one), -1 on an error or for a
// datagram longer than `capacity`, or kNothingWaiting.
int ReceiveFrom(int fd, void* bytes, int capacity, PlatSockAddrIn* from,
                int flags) {
  if (capacity < 0) return -1;
  sockaddr_in s;
  memset(&s, 0, sizeof s);
  socklen_t len = sizeof s;
  // MSG_TRUNC makes the kernel report the datagram's real length, so that an
  // oversized datagram is refused whole, as the Windows socket layer does.
  ssize_t n =
      recvfrom(fd, bytes, static_cast<size_t>(capacity), flags | MSG_TRUNC,
               reinterpret_cast<sockaddr*>(&s), &len);
  if (n > capacity) return -1;
  if (n < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR
               ? kNothingWaiting
               : -1;
  if (from) {
    from->family = kPlatAfInet;
    from->port = s.sin_port;
    from->address = s.sin_addr.s_addr;
  }
  return static_cast<int>(n);
}

}  // namespace

int PlatNetStartup(int major, int minor) {
  (void)major;
  (void)minor;
  if (PosixTestHooks().failNetStartup) return 1;
  // A peer that closes while we send must give an error, not a signal.
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

uint32_t PlatHostToNet32(uint32_t v) { return htonl(v); }
uint16_t PlatHostToNet16(uint16_t v) { return htons(v); }
uint32_t PlatNetToHost32(uint32_t v) { return ntohl(v); }
uint16_t PlatNetToHost16(uint16_t v) { return ntohs(v); }

PlatSocket PlatOpenTcpSocket(void) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? kPlatInvalidSocket : s;
}

PlatSocket PlatOpenUdpSocket(void) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return s < 0 ? kPlatInvalidSocket : s;
}

int PlatBind(PlatSocket socket, const PlatSockAddrIn* address) {
  sockaddr_in s = ToNative(address);
  int fd = static_cast<int>(socket);
  // The capability for a port below 1024 is effective for this call alone.
  int ok =
      (ntohs(s.sin_port) < 1024
           ? PosixBindPrivileged(fd, reinterpret_cast<sockaddr*>(&s), sizeof s)
           : bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s)) == 0;
  int error = ok ? 0 : errno;
  // A program without the privilege for a port below 1024 asks the helper
  // (tftp_bind.h), where it has one.
  if (!ok && (error == EACCES || error == EPERM) && ntohs(s.sin_port) < 1024)
    ok = PosixBindThroughHelper(fd, s, &error);
  // Refusals of privileged ports feed the hint at the end (privilege.h).
  PosixNotePrivilegedBind(fd, ntohs(s.sin_port), ok, ok ? 0 : error);
  return ok ? 0 : -1;
}

int PlatConnect(PlatSocket socket, const PlatSockAddrIn* address) {
  sockaddr_in s = ToNative(address);
  int r;
  do {
    r = connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&s),
                sizeof s);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

int PlatSetNonBlocking(PlatSocket socket) {
  int fd = static_cast<int>(socket);
  ForgetQuickSocket(fd);
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

void PlatCloseSocket(PlatSocket socket) {
  PosixNoteSocketClosed(static_cast<int>(socket));
  ForgetQuickSocket(static_cast<int>(socket));
  close(static_cast<int>(socket));
}

int PlatSend(PlatSocket socket, const void* bytes, int length) {
  if (length < 0) return -1;
  ssize_t n = send(static_cast<int>(socket), bytes, static_cast<size_t>(length),
                   MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<int>(n);
}

int PlatRecv(PlatSocket socket, void* bytes, int capacity) {
  if (capacity < 0) return -1;
  ssize_t n;
  do {
    n = recv(static_cast<int>(socket), bytes, static_cast<size_t>(capacity), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int PlatSendTo(PlatSocket socket, const void* bytes, int length,
               const PlatSockAddrIn* to) {
  if (length < 0) return -1;
  sockaddr_in s = ToNative(to);
  ssize_t n =
      sendto(static_cast<int>(socket), bytes, static_cast<size_t>(length),
             MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s), sizeof s);
  return n < 0 ? -1 : static_cast<int>(n);
}

int PlatRecvFrom(PlatSocket socket, void* bytes, int capacity,
                 PlatSockAddrIn* from) {
  int fd = static_cast<int>(socket);
  int n = ReceiveFrom(fd, bytes, capacity, from,
                      IsQuickSocket(fd) ? MSG_DONTWAIT : 0);
  return n == kNothingWaiting ? -1 : n;
}

int EngRecvFromQuickly(PlatSocket socket, void* bytes, int capacity,
                       PlatSockAddrIn* from) {
  int fd = static_cast<int>(socket);
  if (fd < 0 || fd >= kQuickSockets || PosixTestHooks().blindWait) return -2;
  if (!IsQuickSocket(fd)) {
    // The kernel keeps a receive timeout in whole ticks (1 to 10 ms) and may
    // end it up to two ticks late: 10 ms ends within 30 ms, and is long
    // enough for an answer on a busy machine.
    timeval tick = {0, 10000};
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) != 0)
      return -2;
    // Known before the socket blocks, so that PlatRecvFrom never waits.
    gQuickSocket[fd].store(1);
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return -2;
  }
  int n = ReceiveFrom(fd, bytes, capacity, from, 0);
  return n == kNothingWaiting ? 0 : n;
}

int PlatWaitReadable(PlatSocket socket, int milliseconds) {
  if (PosixTestHooks().blindWait) {
    usleep(static_cast<useconds_t>(milliseconds < 0 ? 0 : milliseconds) * 1000);
    return 0;
  }
  pollfd p;
  p.fd = static_cast<int>(socket);
  p.events = POLLIN;
  p.revents = 0;
  int r = poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
  if (r < 0) return errno == EINTR ? 0 : -1;
  return r > 0 ? 1 : 0;
}

uint32_t PlatWaitClockMicros(void) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000000u +
                               static_cast<uint64_t>(t.tv_nsec) / 1000u);
}

int PlatWaitReadableMicros(PlatSocket socket, uint32_t microseconds) {
  // Blind: at most 1 ms a wait, the sleep of the old idle pass.
  if (PosixTestHooks().blindWait && microseconds > 1000u) microseconds = 1000u;
  timespec limit;
  limit.tv_sec = static_cast<time_t>(microseconds / 1000000u);
  limit.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000L;
  if (PosixTestHooks().blindWait) {
    while (nanosleep(&limit, &limit) != 0 && errno == EINTR) {
    }
    return 0;
  }
  pollfd p;
  p.fd = static_cast<int>(socket);
  p.events = POLLIN;
  p.revents = 0;
  int r = ppoll(&p, 1, &limit, nullptr);
  if (r < 0) return errno == EINTR ? 0 : -1;
  return r > 0 ? 1 : 0;
}

const uint32_t* PlatLookupHostAddresses(void) {
  // Made once and never destroyed, like every object that threads share:
  // the process may end from another thread at any moment.
  static std::mutex& lock = *new std::mutex;
  static std::vector<uint32_t>& list = *new std::vector<uint32_t>;
  std::lock_guard<std::mutex> guard(lock);
  const PosixTestHookState& hooks = PosixTestHooks();
  list.clear();
  if (hooks.hostAddressCount >= 0) {
    if (!hooks.hostAddressesKnown) return nullptr;
    list = hooks.hostAddresses;
    list.push_back(0);
    return list.data();
  }
  // The interfaces that are up, the one that most likely faces a device on
  // the LAN first (host_addresses.h); loopback last, since it never does.
  std::vector<HostAddress> found;
  if (!ReadHostAddresses(&found)) return nullptr;
  OrderHostAddresses(&found);
  for (const HostAddress& h : found) list.push_back(h.address);
  list.push_back(0);
  return list.data();
}
