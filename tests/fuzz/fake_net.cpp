// The fuzz build's socket layer, threads and clock (see fake_net.h). Sockets
// are plain counters; nothing touches the operating system's network, and
// nothing sleeps.
#include "tests/fuzz/fake_net.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/dialogs/wake.h"

namespace {

// Starts with no handlers set and connects succeeding, so before FakeNetInstall every receive
// finds nothing and every send is dropped.
FakeNetHandlers gHandlers;
// Each open takes the next number; closing does nothing with it, so no number is handed out twice.
PlatSocket gNextSocket = 3;
// Microseconds; wraps as the platform's microsecond clock does.
std::atomic<uint32_t> gClockMicros{0};
// Taken while static objects are initialised, so PlatIsMainThread calls the thread that ran that
// "main".
const std::thread::id gMainThread = std::this_thread::get_id();

// Reverses the four bytes, e.g. 0x0A010005 becomes 0x05000 10A; the same swap serves both
// directions, so a round trip gives the value back.
uint32_t Swap32(uint32_t v) {
  return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) |
         (v >> 24);
}
uint16_t Swap16(uint16_t v) {
  return static_cast<uint16_t>(((v & 0xffu) << 8) | (v >> 8));
}

}  // namespace

void FakeNetInstall(const FakeNetHandlers& handlers) { gHandlers = handlers; }

// The microsecond counter wraps at 2^32, so this millisecond value wraps there too (about 4294967
// ms), not at 2^32 ms.
uint32_t FakeClockMilliseconds(void) { return gClockMicros.load() / 1000u; }
void FakeClockSet(uint32_t milliseconds) {
  // Values above 4294967 ms wrap in the multiplication, as the clock itself would.
  gClockMicros.store(milliseconds * 1000u);
}

// Socket layer.

int PlatNetStartup(int, int) { return 0; }

uint32_t PlatHostToNet32(uint32_t v) { return Swap32(v); }
uint16_t PlatHostToNet16(uint16_t v) { return Swap16(v); }
uint32_t PlatNetToHost32(uint32_t v) { return Swap32(v); }
uint16_t PlatNetToHost16(uint16_t v) { return Swap16(v); }

PlatSocket PlatOpenTcpSocket(void) { return gNextSocket++; }
PlatSocket PlatOpenUdpSocket(void) { return gNextSocket++; }

int PlatBind(PlatSocket, const PlatSockAddrIn*) { return 0; }
int PlatConnect(PlatSocket, const PlatSockAddrIn*) {
  return gHandlers.connectResult;
}
int PlatSetNonBlocking(PlatSocket) { return 0; }
void PlatCloseSocket(PlatSocket) {}

int PlatSend(PlatSocket, const void*, int length) {
  return length < 0 ? -1 : length;
}

int PlatRecv(PlatSocket, void* bytes, int capacity) {
  // Without a handler a TCP receive reads as the peer having closed (0); a negative capacity is an
  // error.
  if (capacity < 0 || !gHandlers.recv) return capacity < 0 ? -1 : 0;
  return gHandlers.recv(bytes, capacity);
}

int PlatSendTo(PlatSocket, const void* bytes, int length,
               const PlatSockAddrIn* to) {
  if (length < 0) return -1;
  if (gHandlers.sendTo) gHandlers.sendTo(bytes, length, to);
  return length;
}

int PlatRecvFrom(PlatSocket, void* bytes, int capacity, PlatSockAddrIn* from) {
  // Without a handler a UDP receive reads as nothing waiting (-1).
  if (capacity < 0 || !gHandlers.recvFrom) return -1;
  return gHandlers.recvFrom(bytes, capacity, from);
}

// No quick receive: the engine waits, then receives.
int EngRecvFromQuickly(PlatSocket, void*, int, PlatSockAddrIn*) { return -2; }

// Every wait times out after its whole length.
int PlatWaitReadable(PlatSocket, int milliseconds) {
  // A zero or negative wait leaves the clock as it is; the result 0 means the wait timed out.
  if (milliseconds > 0)
    gClockMicros.fetch_add(static_cast<uint32_t>(milliseconds) * 1000u);
  return 0;
}

int PlatWaitReadableMicros(PlatSocket, uint32_t microseconds) {
  gClockMicros.fetch_add(microseconds);
  return 0;
}

uint32_t PlatWaitClockMicros(void) { return gClockMicros.load(); }

const uint32_t* PlatLookupHostAddresses(void) {
  static const uint32_t kList[] = {0x7F000001u, 0};
  return kList;
}

// Threads and time.

struct PlatThreadRec {
  std::atomic<int> ended{0};
  uint32_t exitCode = 0;
};

PlatThread PlatStartThread(PlatThreadRoutine routine, void* argument) {
  // Never destroyed: the process may end while the thread still runs.
  PlatThreadRec* rec = new PlatThreadRec;
  // The exit code is written before the flag is set, and PlatThreadHasEnded reads the code only
  // after it sees the flag, so it never reads a code still being written.
  std::thread([rec, routine, argument] {
    rec->exitCode = routine(argument);
    rec->ended.store(1);
  }).detach();
  return rec;
}

int PlatThreadHasEnded(PlatThread thread, uint32_t* exitCode) {
  if (!thread || !thread->ended.load()) return 0;
  if (exitCode) *exitCode = thread->exitCode;
  return 1;
}

int PlatIsMainThread(void) {
  return std::this_thread::get_id() == gMainThread ? 1 : 0;
}

void PlatSleep(uint32_t milliseconds) {
  gClockMicros.fetch_add(milliseconds * 1000u);
}

uint32_t PlatMilliseconds(void) { return gClockMicros.load() / 1000u; }

// Time is not scaled here, so real and nominal lengths are the same.
uint32_t PlatRealMicrosOf(uint32_t milliseconds) {
  return milliseconds * 1000u;
}

void PlatExitProcess(int status) { exit(status); }
