// What dux-upgrade-batch needs of the operating system, and nothing more:
// the rest of platform/batch (options, the devices' records, the tally, the
// report's content, the events, the scan's listing, the views' texts) knows
// no operating system. One implementation for POSIX (platform/batch/posix)
// and one for Win32 (platform/batch/win32); a program links exactly one.
//
// Every function here is called from the program's main thread only, unless
// it says otherwise. Times are in milliseconds unless a name says seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/batch/settings.h"

// --- the program's own streams ----------------------------------------------

enum SysStream { kSysStdout = 0, kSysStderr = 1 };

// Hands at most `size` bytes of `data` to the stream's reader without ever
// blocking. Returns how many it took (0: none now, try after a wait), or -1
// when the reader is gone (a closed pipe, an error): the stream is then
// written no more. A stream that took less than `size` is watched by the
// waits below (SysWaitDevices, SysProbeWait) until a later call takes all
// it is given.
long SysStreamWrite(SysStream stream, const char* data, size_t size);
// Whether the stream is a terminal (a console on Windows).
bool SysStreamIsTerminal(SysStream stream);
// Whether standard output and standard error are the same terminal.
bool SysStreamsShareTerminal(void);
// Whether the terminal of standard error takes the view's escape sequences
// (cursor up, erase line). On Windows: a console where virtual-terminal
// processing could be turned on; it is turned on, with UTF-8 output, by
// this call.
bool SysTerminalTakesEscapes(void);
// The width of standard error's terminal in columns, and its height in
// lines; 0 when unknown.
int SysTerminalColumns(void);
int SysTerminalRows(void);
// Turns off the echo of what is typed at standard input's terminal while
// the view draws (true when it was turned off); SysTerminalEchoOn gives it
// back. Both are safe to call when nothing was turned off.
bool SysTerminalEchoOff(void);
void SysTerminalEchoOn(void);

// --- the password ----------------------------------------------------------

// Reads the first line of standard input (at most `limit` bytes, without the
// line end) into `line`: from a terminal after a "Password: " prompt on
// standard error, without echo; an ending signal or console event meanwhile
// gives the echo back before the program ends. false when the line is longer
// than `limit`.
bool SysReadSecretLine(size_t limit, std::string* line);
// Opens `path` and reads its first line as above; false with `error` (a
// sentence from the system) when it cannot be read. `othersMayRead` is set
// when users other than the owner may read the file (always false where
// the system has no such notion).
bool SysReadFirstLineOfFile(const std::string& path, size_t limit,
                            std::string* line, bool* tooLong,
                            bool* othersMayRead, std::string* error);

// --- the program itself ----------------------------------------------------

// This program's file, as a full path; `fallback` when it cannot be known.
std::string SysProgramPath(const std::string& fallback);
// The last path component of argv[0] (both '/' and, on Windows, '\\').
std::string SysProgramName(const char* argv0);
// Once, at the start: a reader of standard output that goes away ends
// nothing but its own stream (SIGPIPE ignored on POSIX).
void SysProgramStart(void);
// A sentence for the system's error number `error` (errno on POSIX, the
// C library's errno or GetLastError on Windows, as the caller got it).
std::string SysErrorText(int error);
// The last error of the system, as SysErrorText takes it.
int SysLastError(void);

// --- files ------------------------------------------------------------------

// Why SysReadWholeFile read nothing.
enum SysFileProblem {
  kSysFileUnreadable,  // `error` says why (a sentence from the system)
  kSysFileIsFolder,
  kSysFileNotRegular,  // a device, a FIFO, a socket: never waited for
  kSysFileTooLong,     // `size` is its size, more than `limit`
  kSysFileChanged,     // its size (in `size`) changed while it was read
};
// Reads the whole regular file `path` of at most `limit` bytes into memory
// that is never freed (`bytes`, `size`), without blocking on a FIFO or a
// device. false with `problem` (and `error` or `size` as it says) when it
// could not.
bool SysReadWholeFile(const std::string& path, uint64_t limit,
                      const unsigned char** bytes, uint64_t* size,
                      SysFileProblem* problem, std::string* error);

// --- SHA-256 ---------------------------------------------------------------

// The SHA-256 of `size` bytes, 64 lowercase hexadecimal digits; empty when
// the system's digest failed.
std::string SysSha256Hex(const unsigned char* bytes, size_t size);

// --- devices' processes ----------------------------------------------------

// A device's process is named by the backend's number for it, `process`
// below (a PID on POSIX, an index of the backend's own on Windows; never
// negative). How it ended:
struct SysProcessEnd {
  int signal = 0;         // ended by this signal (POSIX); 0: exited
  int exitStatus = 0;     // its exit status (or code)
  double cpuSeconds = 0;  // user and system CPU
  long maxRssKb = 0;      // largest resident set (peak working set)
};

// Starts the wizard for `device` in a process of its own that ends with the
// program whatever ends it (PR_SET_PDEATHSIG; a job object that kills on
// close), in a process group of its own (a Ctrl-C reaches the program only,
// which ends its devices). Its events come back through SysReadEvents.
// false with the system's error number in `error`.
bool SysStartDevice(const BatchSettings& settings, const BatchDevice& device,
                    long* process, int* error);
// Reads what the device's process wrote, without blocking: > 0 bytes, 0 at
// the end of its events (the channel is then closed), -1 when nothing is
// there now.
long SysReadEvents(long process, char* buffer, size_t size);
// Closes the channel of the device's events before its end was read: once
// the process was reaped and SysReadEvents has given what it wrote (-1:
// nothing more now), when another process still holds the channel open.
void SysCloseEvents(long process);
// Whether the process has ended (with `block`: waits for it); then `end`
// says how, and the process is forgotten once its events' channel is
// closed too (at its end, or by SysCloseEvents).
bool SysReap(long process, bool block, SysProcessEnd* end);
// Ends the process now (SIGKILL, TerminateProcess).
void SysKill(long process);
// Waits at most `milliseconds` until one of `processes` may have written or
// ended, an ending signal came, or a reader of the program's streams may
// take more of what waits for it.
void SysWaitDevices(const std::vector<long>& processes, int milliseconds);
// "signal 9 (Killed)", for a process's end by a signal.
std::string SysSignalText(int signal);

// --- in a device's process ------------------------------------------------

// Writes one event line (all of it, blocking) to the program; nothing when
// the program is gone. Callable from any thread.
void SysWriteEvent(const std::string& line);
// Whether the device lock is taken (an upgrade) or only looked at (a scan's
// status read: a device being upgraded is "busy") or not at all (--check).
enum SysClaim { kSysClaimTake, kSysClaimProbe, kSysClaimNone };
void SysSetClaim(SysClaim claim);
// The TFTP listener's privileged port: the port it bound through the
// helper (0: none), whether the system refused the privilege, and whether
// every port was held by others (then `busy` names them, "69-167").
int SysBoundPrivilegedPort(void);
bool SysPrivilegedBindRefused(void);
bool SysPrivilegedPortsBusy(char* busy, size_t size);
// The lines that tell how to give this program the privilege to bind a
// privileged port (empty where no such privilege exists).
std::string SysPrivilegeHint(void);

// --- the sweep of a scan ---------------------------------------------------

// Makes room for `wanted` connects in flight (file limits); returns how many
// may be in flight at once, at most `wanted`.
size_t SysProbeWindow(size_t wanted);
// Starts a non-blocking TCP connect to port 80 of `address` (host order)
// from `local` (0: any). Returns the probe's number, or -1 when it failed
// at once (no route, nothing there); `answered` when it connected at once
// (the probe is then already closed and -1 returned).
long SysProbeStart(uint32_t address, uint32_t local, bool* answered);
// Waits at most `milliseconds` for any of `probes` to end (or an ending
// signal, or a reader of the program's streams that may take more); sets
// `done[i]` for each probe that ended, and `answered[i]` for those that
// connected. Any number of probes (no 64-handle or FD_SETSIZE bound).
void SysProbeWait(const std::vector<long>& probes, int milliseconds,
                  std::vector<char>* done, std::vector<char>* answered);
void SysProbeClose(long probe);
