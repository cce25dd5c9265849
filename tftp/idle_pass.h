// The idle passes of the listener and the session: the time that they give
// the device between two looks at their socket while nothing that they take
// has arrived. Their waits and give-ups are counted in passes.
//
// The rule, the same for both: passes are counted from the real time that
// went by, however many datagrams arrive and are dropped meanwhile, so that
// a noisy LAN or a flooding host cannot make the passes, and with them the
// repeats and the give-up, come faster; and a wait that is cut short by a
// dropped datagram loses none of the time that it took. Only a datagram
// that the owner takes (the expected read request, a good ACK) ends a pass
// early: the owner then begins a new one. While nothing arrives, one wait
// covers every pass until the owner's next decision is due (the next
// repeat, a progress frame held back), so a silent device costs a wake-up
// per decision, not one per pass. The socket is waited for, not slept on,
// so that a datagram is handled as soon as it arrives. Passes are timed on
// the socket layer's real-time clock, which the test clock double leaves
// alone.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "platform/net.h"

struct IdlePass {
  uint32_t startMicros;  // when the pass under way began
  uint32_t lengthMicros;
};

// Begins a pass of `lengthMicros` now.
void BeginIdlePass(IdlePass* pass, uint32_t lengthMicros);
// The same, at `nowMicros`, a reading of PlatWaitClockMicros just taken.
void BeginIdlePassAt(IdlePass* pass, uint32_t nowMicros, uint32_t lengthMicros);

// Called after every receive that gave the owner nothing to take, with the
// number of passes after which the owner's next decision is due (1 or more).
// `socketEmpty` 1: the receive found nothing, so this waits for the socket
// until that many passes have gone by since the pass under way began;
// 0: a datagram was dropped, and this only looks at the clock (a flood that
// never lets the socket run empty still lets the passes end). While it waits
// it dispatches the messages of `dialog` (null for none) as they come, so
// that the owner's dialog stays alive however long the socket stays silent.
// Returns the number of whole passes that went by, at most `passesDue`: the
// next pass begins where the last one counted ended, and a part of a pass
// carries over to the next call; whole passes beyond `passesDue` (a thread
// that ran late) are not counted, so that a late decision never brings the
// next one forward. 0: no pass ended, and the owner receives again.
uint32_t IdlePassesEnded(IdlePass* pass, PlatSocket socket, int socketEmpty,
                         PlatWindow dialog, uint32_t passesDue);

// The real time left until `passesDue` passes (at least 1) have gone by since
// the pass under way began; 0 when they have. For an owner that waits in its
// receive: it then calls IdlePassesEnded with `socketEmpty` 0.
uint32_t IdlePassMicrosLeft(const IdlePass* pass, uint32_t passesDue);
