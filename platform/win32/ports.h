// The ports below 1024 that this process's sockets tried: the TFTP
// listener's port, or why it has none. Windows asks no privilege for them;
// a port is busy when another socket holds it (WSAEADDRINUSE, or
// WSAEACCES for one held with exclusive use).
#pragma once

#include <cstdint>

// The port below 1024 (host order) that the last socket to try such ports
// is bound to while it is open; 0: none. Any thread; does not block beyond
// a short lock.
uint16_t Win32BoundLowPort(void);

// 1 when the last socket that tried ports below 1024 is still open, never
// bound, and every try found the port busy; `out` (at most `capacity`
// bytes, NUL-terminated) then lists them as "69-167, 200". 0 otherwise.
int Win32LowPortsBusy(char* out, int capacity);
