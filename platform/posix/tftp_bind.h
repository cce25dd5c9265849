// The TFTP ports through the helper dux-tftp-bind (helper/dux_tftp_bind.cpp)
// for a program that may not bind ports below 1024 itself: the desktop
// program, which carries no privilege because a toolkit in the kernel's
// secure mode loses the session bus (and with it screen readers). The
// helper is looked for beside the program: installed as
// <prefix>/libexec/<program>/dux-tftp-bind for <prefix>/bin/<program>, in a
// build next to the program.
#pragma once

#include <netinet/in.h>

enum PosixHelperState {
  kHelperNotFound,      // no helper for this program
  kHelperNotPermitted,  // this user may not run it (not in its group)
  kHelperUnprivileged,  // it ran, but its bind was refused for privilege too
  kHelperRan,           // it ran: bound, or the port was taken
};

// Binds the IPv4 UDP socket `socket` to `address` through the helper, whose
// socket then takes the descriptor's place (flags and options of the old
// socket are not kept; close-on-exec is set). Returns 1 when bound; 0
// otherwise, with *error set to the helper's bind error, to EADDRNOTAVAIL
// when the helper refused the request (its line on standard error says
// why), gave no answer that PosixReceiveBoundSocket takes, or did not answer
// (it ends itself after 3 s; it is killed after 5 s), and left as it is when
// the helper cannot run. A helper found unusable is not asked again. Blocks
// while the helper runs (at most about 5 s). Any thread.
int PosixBindThroughHelper(int socket, const sockaddr_in& address, int* error);

// Reads the helper's one answer waiting on `fd` (does not block): its
// status, 0 or the bind's errno, into *error, and with status 0 the bound
// UDP socket into *socket (ours to close; -1 otherwise). False, with every
// descriptor that came closed, for anything else: no whole message, cut
// control data (MSG_CTRUNC), status 0 without exactly one UDP socket, or a
// descriptor with another status.
bool PosixReceiveBoundSocket(int fd, int* error, int* socket);

// What the last request found, and the helper's path ("" without one).
PosixHelperState PosixLastHelperState(void);
const char* PosixHelperPath(void);
