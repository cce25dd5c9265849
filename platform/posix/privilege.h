// The hint for a user whose program may not bind the TFTP ports.
//
// UDP ports below 1024 are privileged on Linux. When a socket has tried
// such ports and every try was refused by the permission check (EACCES or
// EPERM), the listener has given up with "Upgrade Failed: Can't bind TFTP
// listener socket", and the user learns at the end which capability the
// program lacks and the command that grants it.
#pragma once

#include <sys/socket.h>

#include <cstdint>

// Called by the socket layer for every bind to a port below 1024 (host
// order): the socket, whether the bind succeeded, and errno when it did not.
// A try by another socket starts a new record. Any thread; does not block
// beyond a short lock.
void PosixNotePrivilegedBind(int socket, uint16_t port, int succeeded,
                             int error);
// Called by the socket layer when a socket is closed: a record of that
// socket is dropped.
void PosixNoteSocketClosed(int socket);

// 1 when the last socket that tried a port below 1024 is still open, never
// bound, and every one of its tries was refused for want of privilege.
int PosixPrivilegedBindRefused(void);

// 1 when the last socket that tried ports below 1024 is still open, never
// bound, and every one of its tries found the port held by another socket
// (EADDRINUSE); `out` (at most `capacity` bytes, NUL-terminated) then lists
// those ports as "69-167, 200". 0 otherwise. Any thread; does not block
// beyond a short lock.
int PosixPrivilegedPortsBusy(char* out, int capacity);

// The port below 1024 (host order) that the last socket to try such ports
// is bound to while it is open: the TFTP listener's port; 0 when there is
// none. Any thread; does not block beyond a short lock.
uint16_t PosixBoundPrivilegedPort(void);

// This program's path, NUL-terminated in `out` (at most `capacity` bytes), or
// `fallback` when the system cannot tell. Does not block.
void PosixProgramPath(const char* fallback, char* out, int capacity);

// Writes the one line of the hint to `out` (at most `capacity` bytes,
// NUL-terminated) for the program at `programPath`: the capability and the
// command that grants it. Returns the length written.
int PosixFormatPrivilegeHint(const char* programPath, char* out, int capacity);

// The hint for a program whose binds go through the helper (tftp_bind.h),
// `state` being what the helper's last run found: not permitted names the
// helper's `group` and the command that adds `user` to it; unprivileged
// names the helper and the command that grants it the capability. Returns
// the length written; 0 (and an empty text) for any other state.
int PosixFormatHelperHint(const char* programPath, int state,
                          const char* helperPath, const char* group,
                          const char* user, char* out, int capacity);

// At the start of main, before any other thread and before anything is read:
// a program given cap_net_bind_service by its file keeps it only in its
// permitted set (PosixBindPrivileged raises it around a bind), so that the
// terminal description, the locale and the options are parsed without it.
// In the kernel's secure mode (a program that gained a capability from its
// file) the variables that would make curses read a terminal description
// of the user's choosing (TERMINFO, TERMINFO_DIRS, and HOME for
// ~/.terminfo) are removed from the environment. Does not block.
void PosixLowerCapabilities(void);

// bind(2) of `fd` to `address` for a port below 1024, with
// cap_net_bind_service in the calling thread's effective set for the call
// alone when the permitted set has it. Returns bind's result; errno as bind
// left it. Blocks as bind does.
int PosixBindPrivileged(int fd, const struct sockaddr* address,
                        unsigned length);

// When PosixPrivilegedBindRefused(), prints the hint on standard error. An
// exit handler: main registers it before the frontend starts, so that it
// runs after the frontend's handler has given the terminal back.
void PosixPrintPrivilegeHint(void);
