// Waking a thread that waits for its socket, for the dialog engine: a
// command posted to a dialog (the user's Cancel) must reach the thread that
// pumps the dialog while that thread waits for a datagram, however long the
// wait.
#pragma once

#include <cstdint>

#include "platform/net.h"

// The calling thread's wake signal: made on the thread's first call, closed
// when the thread ends; -1 when none can be had. Does not block.
int PosixThreadWakeSignal(void);

// Raises `signal` (from any thread) so that the owner's wait ends. Does not
// block; a signal raised while nobody waits ends the owner's next wait.
void PosixRaiseWake(int signal);

// Blocks at most `microseconds` of real time until the socket has something
// to read or `signal` is raised (a raised signal is taken down). With the
// blind-wait test hook it sleeps at most 1 ms instead and looks at neither.
// 1 readable, 2 woken, 0 timed out, -1 error. Borrows the socket.
int PosixWaitReadableOrWakeMicros(PlatSocket socket, int signal,
                                  uint32_t microseconds);
