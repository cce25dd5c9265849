// The platform's socket layer and its threads and clock, for the fuzz
// targets: every receive is answered by the target from its input and every
// send is handed to the target, so that a run needs no network; time is a
// counter that only waits and sleeps move, so that a run never waits either.
#pragma once

#include <cstdint>

#include "platform/net.h"
#include "platform/thread.h"

struct FakeNetHandlers {
  // TCP: the next chunk of the peer's bytes (at most `capacity`), 0 when the
  // peer has closed, -1 for an error.
  int (*recv)(void* bytes, int capacity) = nullptr;
  // UDP: the next datagram and its source, or -1 when nothing is waiting.
  // Only the bytes it returns are written; the rest of the buffer keeps what
  // it held, as with a real socket.
  int (*recvFrom)(void* bytes, int capacity, PlatSockAddrIn* from) = nullptr;
  // Every datagram the code under test sends.
  void (*sendTo)(const void* bytes, int length,
                 const PlatSockAddrIn* to) = nullptr;
  // 0: connects succeed; -1: they fail.
  int connectResult = 0;
};

// Replaces the handlers (a null handler receives nothing, drops sends).
void FakeNetInstall(const FakeNetHandlers& handlers);

// The fake clock, one for the millisecond counter (PlatMilliseconds) and
// the socket layer's microsecond clock (PlatWaitClockMicros). It moves only
// when the code under test sleeps (PlatSleep: by the nominal length) or
// waits for a socket (PlatWaitReadable, PlatWaitReadableMicros: by the whole
// timeout, a wait always times out). Any loop that waits for time to pass
// thus ends at once in real time.
uint32_t FakeClockMilliseconds(void);
void FakeClockSet(uint32_t milliseconds);
