// The idle pass of the listener and the session: the time that they give
// the device between two looks at their socket while nothing that they take
// has arrived.
//
// The rule, the same for both: a pass lasts at least its length of real
// time, however many datagrams arrive and are dropped meanwhile, so that a
// noisy LAN or a flooding host cannot make the passes, and with them the
// repeats and the give-up that are counted in passes, come faster. Only a
// datagram that the owner takes (the expected read request, a good ACK)
// ends a pass early: the owner then begins a new one. The socket is waited
// for, not slept on, so that such a datagram is handled as soon as it
// arrives. Passes are timed on the socket layer's real-time clock, which
// the test clock double leaves alone.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "platform/net.h"

struct IdlePass {
  uint32_t startMicros;
  uint32_t lengthMicros;
};

// Begins a pass of `lengthMicros` now.
void BeginIdlePass(IdlePass* pass, uint32_t lengthMicros);

// Called after every receive that gave the owner nothing to take.
// `socketEmpty` 1: the receive found nothing, so this waits for the socket
// for at most the rest of the pass; 0: a datagram was dropped, and this only
// looks at the clock (a flood that never lets the socket run empty still
// lets the passes end). While it waits it dispatches the messages of
// `dialog` (null for none), so that the owner's dialog stays alive however
// long the socket stays silent. Returns 1 when the pass is over, and the
// next one has begun; 0 while it lasts, and the owner receives again.
int IdlePassEnded(IdlePass* pass, PlatSocket socket, int socketEmpty,
                  PlatWindow dialog);
