// What the dialog engine asks of the socket layer, so that a command posted
// to a dialog (the user's Cancel) reaches the thread that pumps the dialog
// while that thread waits for its socket, however long the wait. Each
// backend that the engine runs on provides it; one that cannot wait for
// both at once gives no signal, and the engine then dispatches such a
// command when the wait ends.
#pragma once

#include <cstdint>

#include "platform/net.h"

// The calling thread's wake signal: made on the thread's first call,
// released when the thread ends; -1 when there is none. Does not block.
int EngThreadWakeSignal(void);

// Raises `signal` (from any thread) so that its owner's wait ends. Does not
// block; a signal raised while nobody waits ends the owner's next wait. The
// caller makes sure that the owner's thread has not ended.
void EngRaiseWake(int signal);

// Blocks at most `microseconds` of real time until the socket has something
// to read or `signal` is raised (a raised signal is taken down); with
// `signal` -1 it is PlatWaitReadableMicros. 1 readable, 2 woken, 0 timed
// out, -1 error. Borrows the socket.
int EngWaitReadableOrWakeMicros(PlatSocket socket, int signal,
                                uint32_t microseconds);

// Takes one datagram if it comes within the socket layer's coarse timed
// receive, which ends well within kPlatQuickReceiveMicros (10 ms, in kernel
// ticks, on Linux); a raised wake signal does not end it. The datagram's
// length; 0 none came; -1 error or a datagram longer than `capacity`
// (discarded); -2 the backend has no such receive (nothing was done). Borrows
// the socket.
int EngRecvFromQuickly(PlatSocket socket, void* bytes, int capacity,
                       PlatSockAddrIn* from);
