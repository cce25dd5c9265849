// Socket layer on Windows Sockets.
#include "platform/net.h"

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstring>

#include "platform/dialogs/wake.h"
#include "platform/port_ranges.h"
#include "platform/win32/ports.h"
#include "platform/win32/test_hooks.h"

namespace {

// Builds a zeroed IPv4 address with the caller's port and address copied unchanged, so both must
// already be in network byte order. The family field of the input is never read; the result is
// always AF_INET.
sockaddr_in ToNative(const PlatSockAddrIn* a) {
  sockaddr_in s;
  memset(&s, 0, sizeof s);
  s.sin_family = AF_INET;
  s.sin_port = a->port;
  s.sin_addr.s_addr = a->address;
  return s;
}

SOCKET Native(PlatSocket socket) { return static_cast<SOCKET>(socket); }

// Winsock's INVALID_SOCKET becomes kPlatInvalidSocket, so callers compare against the platform
// value only.
PlatSocket Wrap(SOCKET s) {
  return s == INVALID_SOCKET ? kPlatInvalidSocket : static_cast<PlatSocket>(s);
}

// The host's addresses, kept for the life of the process. One more slot than
// the resolver can give, for the terminating 0.
constexpr int kMaxHostAddresses = 64;
// Each lookup rewrites this one array, so a list returned earlier shows the newest answer.
uint32_t gHostAddresses[kMaxHostAddresses + 1];
// Makes lookups run one at a time while they rewrite gHostAddresses.
SRWLOCK gHostLock = SRWLOCK_INIT;

// The binds to ports below 1024 of the last socket that tried such ports.
struct LowBinds {
  // The socket whose low-port tries are recorded. It is INVALID_SOCKET after a reset or after that
  // socket is closed.
  SOCKET socket = INVALID_SOCKET;
  // tries counts every attempt below 1024 on that socket. busy counts only the attempts that
  // failed with WSAEADDRINUSE or WSAEACCES.
  int tries = 0, busy = 0;
  uint16_t port = 0;  // bound to it
  // One bit per port from 0 to 1023: bit port % 8 of byte port / 8. Port 69, for example, sets bit
  // 5 of byte 8.
  uint8_t busyPorts[1024 / 8] = {};
};
LowBinds gLow;
SRWLOCK gLowLock = SRWLOCK_INIT;

// Ports from 1024 up are ignored. A different socket wipes the record first, so only the latest
// socket's tries count. A failure with any other error still counts as a try but not as busy, so
// Win32LowPortsBusy then returns 0.
void NoteLowBind(SOCKET socket, uint16_t port, bool ok, int error) {
  if (port >= 1024) return;
  AcquireSRWLockExclusive(&gLowLock);
  if (gLow.socket != socket) {
    gLow = LowBinds();
    gLow.socket = socket;
  }
  ++gLow.tries;
  if (ok) {
    gLow.port = port;
  } else if (error == WSAEADDRINUSE || error == WSAEACCES) {
    ++gLow.busy;
    gLow.busyPorts[port / 8] =
        static_cast<uint8_t>(gLow.busyPorts[port / 8] | (1u << (port % 8)));
  }
  ReleaseSRWLockExclusive(&gLowLock);
}

}  // namespace

uint16_t Win32BoundLowPort(void) {
  AcquireSRWLockExclusive(&gLowLock);
  // gLow.port stays 0 until a low bind succeeds, so a socket that only failed also gives 0.
  const uint16_t port = gLow.socket != INVALID_SOCKET ? gLow.port : 0;
  ReleaseSRWLockExclusive(&gLowLock);
  return port;
}

// Copies the record under the lock and formats it outside the lock. It returns 1 only when there
// was at least one try, none succeeded and every try was busy. For example, tries 3 and busy 2
// gives 0.
int Win32LowPortsBusy(char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  AcquireSRWLockExclusive(&gLowLock);
  const LowBinds r = gLow;
  ReleaseSRWLockExclusive(&gLowLock);
  if (r.socket == INVALID_SOCKET || r.tries == 0 || r.port != 0 ||
      r.busy != r.tries)
    return 0;
  FormatPortRanges(r.busyPorts, out, capacity);
  return 1;
}

int PlatNetStartup(int major, int minor) {
  if (Win32TestHooks().failNetStartup) return 1;
  WSADATA data;
  // The low byte is the major version and the high byte the minor. Version 2.2, for example, gives
  // 0x0202. The result is 0 on success and 1 on failure, including the failure forced by the test
  // hook.
  WORD version = static_cast<WORD>(((minor & 0xff) << 8) | (major & 0xff));
  return WSAStartup(version, &data) == 0 ? 0 : 1;
}

uint32_t PlatHostToNet32(uint32_t v) { return htonl(v); }
uint16_t PlatHostToNet16(uint16_t v) { return htons(v); }
uint32_t PlatNetToHost32(uint32_t v) { return ntohl(v); }
uint16_t PlatNetToHost16(uint16_t v) { return ntohs(v); }

PlatSocket PlatOpenTcpSocket(void) {
  return Wrap(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

PlatSocket PlatOpenUdpSocket(void) {
  return Wrap(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

int PlatBind(PlatSocket socket, const PlatSockAddrIn* address) {
  sockaddr_in s = ToNative(address);
  const bool ok =
      bind(Native(socket), reinterpret_cast<sockaddr*>(&s), sizeof s) == 0;
  // The error is read right after bind, before another call can replace it. The port is passed in
  // host order, as NoteLowBind compares it with 1024.
  NoteLowBind(Native(socket), ntohs(s.sin_port), ok,
              ok ? 0 : WSAGetLastError());
  return ok ? 0 : -1;
}

int PlatConnect(PlatSocket socket, const PlatSockAddrIn* address) {
  sockaddr_in s = ToNative(address);
  return connect(Native(socket), reinterpret_cast<sockaddr*>(&s), sizeof s) == 0
             ? 0
             : -1;
}

// Only turns non-blocking mode on; nothing here turns it back off.
int PlatSetNonBlocking(PlatSocket socket) {
  u_long on = 1;
  return ioctlsocket(Native(socket), FIONBIO, &on) == 0 ? 0 : -1;
}

void PlatCloseSocket(PlatSocket socket) {
  AcquireSRWLockExclusive(&gLowLock);
  // Clears the record first, so a later socket that gets the same handle value starts fresh and
  // Win32BoundLowPort reports 0.
  if (gLow.socket == Native(socket)) gLow = LowBinds();
  ReleaseSRWLockExclusive(&gLowLock);
  closesocket(Native(socket));
}

int PlatSend(PlatSocket socket, const void* bytes, int length) {
  if (length < 0) return -1;
  int n = send(Native(socket), static_cast<const char*>(bytes), length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int PlatRecv(PlatSocket socket, void* bytes, int capacity) {
  if (capacity < 0) return -1;
  int n = recv(Native(socket), static_cast<char*>(bytes), capacity, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int PlatSendTo(PlatSocket socket, const void* bytes, int length,
               const PlatSockAddrIn* to) {
  if (length < 0) return -1;
  sockaddr_in s = ToNative(to);
  int n = sendto(Native(socket), static_cast<const char*>(bytes), length, 0,
                 reinterpret_cast<sockaddr*>(&s), sizeof s);
  return n == SOCKET_ERROR ? -1 : n;
}

int PlatRecvFrom(PlatSocket socket, void* bytes, int capacity,
                 PlatSockAddrIn* from) {
  if (capacity < 0) return -1;
  sockaddr_in s;
  memset(&s, 0, sizeof s);
  int len = sizeof s;
  // A datagram longer than the buffer fails with WSAEMSGSIZE and is dropped
  // whole; like every other failure it reads as "nothing".
  int n = recvfrom(Native(socket), static_cast<char*>(bytes), capacity, 0,
                   reinterpret_cast<sockaddr*>(&s), &len);
  // Any failure, or a count larger than the buffer, gives -1.
  if (n == SOCKET_ERROR || n > capacity) return -1;
  // from may be null when the sender is not wanted.
  if (from) {
    from->family = kPlatAfInet;
    from->port = s.sin_port;
    from->address = s.sin_addr.s_addr;
  }
  return n;
}

int PlatWaitReadable(PlatSocket socket, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(socket), &readable);
  // A negative wait becomes a single poll. For example, 1500 ms gives 1 s and 500000 µs. The
  // result is 1 when readable, 0 on timeout and -1 on error.
  if (milliseconds < 0) milliseconds = 0;
  timeval limit;
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  int r = select(0, &readable, nullptr, nullptr, &limit);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

uint32_t PlatWaitClockMicros(void) {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
  uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  // Whole seconds and the remainder are scaled apart so that ticks * 1000000 cannot overflow. At
  // 10000000 ticks a second, 25000003 ticks gives 2000000 + 500000 = 2500000 µs. The result wraps
  // every 2^32 µs, so only differences between readings are meaningful.
  return static_cast<uint32_t>(ticks / perSecond * 1000000u +
                               ticks % perSecond * 1000000u / perSecond);
}

int PlatWaitReadableMicros(PlatSocket socket, uint32_t microseconds) {
  if (socket == kPlatInvalidSocket) {
    // Whole milliseconds, rounded up.
    Sleep((microseconds + 999u) / 1000u);
    return 0;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(socket), &readable);
  timeval limit;
  // For example, 2500000 µs becomes 2 s and 500000 µs.
  limit.tv_sec = static_cast<long>(microseconds / 1000000u);
  limit.tv_usec = static_cast<long>(microseconds % 1000000u);
  int r = select(0, &readable, nullptr, nullptr, &limit);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

// Returns a 0-terminated list of IPv4 addresses in host order, at most 64 of them, or nullptr when
// none are known. A test hook with a count of 0 or more replaces the resolver.
const uint32_t* PlatLookupHostAddresses(void) {
  AcquireSRWLockExclusive(&gHostLock);
  const Win32TestHookState& hooks = Win32TestHooks();
  const uint32_t* result = gHostAddresses;
  int count = 0;
  if (hooks.hostAddressCount >= 0) {
    if (!hooks.hostAddressesKnown) {
      result = nullptr;
    } else {
      for (; count < hooks.hostAddressCount && count < kMaxHostAddresses;
           ++count)
        gHostAddresses[count] = hooks.hostAddresses[count];
    }
  } else {
    // The resolver's answer for this host's own name, in its order.
    char name[128];
    name[0] = 0;
    // At most 127 bytes are written and byte 127 is then set to 0, so the name stays terminated
    // whatever gethostname leaves.
    gethostname(name, 127);
    name[127] = 0;
    const hostent* host = gethostbyname(name);
    // Only 4-byte IPv4 entries are taken; any other answer counts as a failed lookup.
    if (!host || host->h_addrtype != AF_INET || host->h_length != 4) {
      result = nullptr;
    } else {
      for (; count < kMaxHostAddresses && host->h_addr_list[count]; ++count) {
        uint32_t a;
        memcpy(&a, host->h_addr_list[count], sizeof a);
        gHostAddresses[count] = ntohl(a);
      }
    }
  }
  // Runs on every path, so the array is terminated even when nullptr is returned. With 64
  // addresses the 0 goes in the spare slot.
  gHostAddresses[count] = 0;
  ReleaseSRWLockExclusive(&gHostLock);
  return result;
}

// The dialog engine runs on this backend only in the unit tests, with the
// scripted frontend: no wake signal, so a command posted during a wait is
// dispatched when the wait ends.
int EngThreadWakeSignal(void) { return -1; }

void EngRaiseWake(int) {}

// The wake signal argument is ignored; only the socket, or a plain sleep when there is none, ends
// the wait.
int EngWaitReadableOrWakeMicros(PlatSocket socket, int, uint32_t microseconds) {
  return PlatWaitReadableMicros(socket, microseconds);
}

// A receive timeout (SO_RCVTIMEO) would end on the system timer's tick,
// which may be 15.6 ms: the engine waits, then receives.
int EngRecvFromQuickly(PlatSocket, void*, int, PlatSockAddrIn*) { return -2; }
