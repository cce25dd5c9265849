/*
 * Keeps a record of one socket's binds to ports below 1024 and turns it into a hint printed at
 * exit. PosixLowerCapabilities runs first and leaves cap_net_bind_service only permitted;
 * PosixBindPrivileged raises it around a single bind, and the socket layer then reports the
 * outcome to PosixNotePrivilegedBind. Closing that socket clears the record, and all queries read
 * it under one mutex. PosixPrintPrivilegeHint picks the capability hint or the helper hint from
 * the helper's last state and writes it to standard error.
 */
#include "platform/posix/privilege.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/port_ranges.h"
#include "platform/posix/tftp_bind.h"

namespace {

// Counts since the recorded socket's first try; errors other than a refusal or a busy port raise
// only `tries`.
struct BindRecord {
  int socket = -1;  // -1: no socket has tried a privileged port
  int tries = 0;
  int refused = 0;  // tries refused by the permission check
  int bound = 0;
  uint16_t port = 0;  // the port bound, when bound
  int busy = 0;       // tries refused because another socket holds the port
  // Port p sets bit p % 8 of byte p / 8: port 69 is bit 5 of byte 8.
  uint8_t busyPorts[1024 / 8] = {};  // bit per port below 1024
};

// Created once and never destroyed: an exit handler reads it while other
// threads may still run.
std::mutex& Lock() {
  // Allocated on the heap and never deleted, so no static destructor can tear it down under a
  // running thread.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
BindRecord& Record() {
  static BindRecord* record = new BindRecord;
  return *record;
}

// The calling thread's capability sets (the first 32 capabilities, which
// hold CAP_NET_BIND_SERVICE). False when the kernel does not tell.
bool GetCaps(__user_cap_data_struct data[2]) {
  // Version 3 with pid 0 addresses the calling thread and fills two structs: capabilities 0 to 31
  // in data[0], 32 to 63 in data[1].
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct data[2]) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, data) == 0;
}

// Puts cap_net_bind_service into the calling thread's effective set (when
// it is permitted) or takes it out. False when nothing changed.
bool SetBindEffective(bool on) {
  __user_cap_data_struct data[2] = {};
  if (!GetCaps(data)) return false;
  const uint32_t bit = 1u << CAP_NET_BIND_SERVICE;
  if (!(data[0].permitted & bit)) return false;
  bool was = data[0].effective & bit;
  // Returning false when the bit is already as wanted tells PosixBindPrivileged not to undo a
  // state it did not make.
  if (was == on) return false;
  data[0].effective = on ? data[0].effective | bit : data[0].effective & ~bit;
  return SetCaps(data);
}

}  // namespace

void PosixLowerCapabilities(void) {
  // Every capability leaves the effective set; the permitted set keeps them
  // for the bind. Threads started later inherit the lowered sets.
  __user_cap_data_struct data[2] = {};
  // capset is called only when some effective bit needs clearing.
  if (GetCaps(data) && (data[0].effective || data[1].effective)) {
    data[0].effective = 0;
    data[1].effective = 0;
    SetCaps(data);
  }
  if (getauxval(AT_SECURE)) {
    unsetenv("TERMINFO");
    unsetenv("TERMINFO_DIRS");
    unsetenv("HOME");
  }
}

int PosixBindPrivileged(int fd, const struct sockaddr* address,
                        unsigned length) {
  bool raised = SetBindEffective(true);
  int r = bind(fd, address, length);
  // Saved because the capset in SetBindEffective may overwrite errno before the caller reads
  // bind's error.
  int saved = errno;
  if (raised) SetBindEffective(false);
  errno = saved;
  return r;
}

void PosixNotePrivilegedBind(int socket, uint16_t port, int succeeded,
                             int error) {
  if (port >= 1024) return;
  std::lock_guard<std::mutex> guard(Lock());
  BindRecord& r = Record();
  // A different socket resets the record, so it always describes the latest socket to try.
  if (r.socket != socket) {
    r = BindRecord{};
    r.socket = socket;
  }
  ++r.tries;
  if (succeeded) {
    r.bound = 1;
    r.port = port;
  } else if (error == EACCES || error == EPERM) {
    ++r.refused;
  } else if (error == EADDRINUSE) {
    ++r.busy;
    r.busyPorts[port / 8] =
        static_cast<uint8_t>(r.busyPorts[port / 8] | (1u << (port % 8)));
  }
}

void PosixNoteSocketClosed(int socket) {
  std::lock_guard<std::mutex> guard(Lock());
  // Closing any other socket leaves the record alone.
  if (Record().socket == socket) Record() = BindRecord{};
}

int PosixPrivilegedBindRefused(void) {
  std::lock_guard<std::mutex> guard(Lock());
  const BindRecord& r = Record();
  // Three tries, all refused and none bound, gives 1; one EADDRINUSE among them gives 0.
  return r.socket >= 0 && r.tries > 0 && !r.bound && r.refused == r.tries;
}

int PosixPrivilegedPortsBusy(char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  std::lock_guard<std::mutex> guard(Lock());
  const BindRecord& r = Record();
  // The same rule as PosixPrivilegedBindRefused, but every try must have found the port busy.
  if (r.socket < 0 || r.tries == 0 || r.bound || r.busy != r.tries) return 0;
  FormatPortRanges(r.busyPorts, out, capacity);
  return 1;
}

uint16_t PosixBoundPrivilegedPort(void) {
  std::lock_guard<std::mutex> guard(Lock());
  const BindRecord& r = Record();
  return r.socket >= 0 && r.bound ? r.port : 0;
}

int PosixFormatPrivilegeHint(const char* programPath, char* out, int capacity) {
  if (capacity <= 0) return 0;
  const char* slash = strrchr(programPath, '/');
  const char* name = slash ? slash + 1 : programPath;
  int n = snprintf(out, static_cast<size_t>(capacity),
                   "%s: binding the TFTP port (UDP 69 to 168) needs the "
                   "capability cap_net_bind_service; grant it with: sudo "
                   "setcap cap_net_bind_service=+ep %s\n",
                   name, programPath);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // snprintf returns the length it wanted, so a truncated text reports what was stored: capacity
  // 10 against 120 wanted gives 9.
  return n < capacity ? n : capacity - 1;
}

int PosixFormatHelperHint(const char* programPath, int state,
                          const char* helperPath, const char* group,
                          const char* user, char* out, int capacity) {
  if (capacity <= 0) return 0;
  const char* slash = strrchr(programPath, '/');
  const char* name = slash ? slash + 1 : programPath;
  int n = 0;
  // Any other state leaves n at 0 and the text empty.
  if (state == kHelperNotPermitted)
    n = snprintf(out, static_cast<size_t>(capacity),
                 "%s: binding the TFTP port (UDP 69 to 168) is left to %s, "
                 "which only the members of the group %s may run; add "
                 "yourself with: sudo adduser %s %s (then log in again)\n",
                 name, helperPath, group, user, group);
  else if (state == kHelperUnprivileged)
    n = snprintf(out, static_cast<size_t>(capacity),
                 "%s: binding the TFTP port (UDP 69 to 168) is left to %s, "
                 "which needs the capability cap_net_bind_service; grant it "
                 "with: sudo setcap cap_net_bind_service=+ep %s\n",
                 name, helperPath, helperPath);
  else
    out[0] = 0;
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  return n < capacity ? n : capacity - 1;
}

void PosixProgramPath(const char* fallback, char* out, int capacity) {
  if (capacity <= 0) return;
  // readlink does not terminate its output, so one byte is held back for the NUL.
  ssize_t n =
      readlink("/proc/self/exe", out, static_cast<size_t>(capacity - 1));
  if (n <= 0)
    snprintf(out, static_cast<size_t>(capacity), "%s", fallback);
  else
    out[n] = 0;
}

void PosixPrintPrivilegeHint(void) {
  if (!PosixPrivilegedBindRefused()) return;
  char path[PATH_MAX];
  PosixProgramPath("dux-upgrade", path, sizeof path);
  // Room for the program path twice plus the text.
  char line[3 * PATH_MAX];
  int length = 0;
  PosixHelperState state = PosixLastHelperState();
  if (state == kHelperNotPermitted || state == kHelperUnprivileged) {
    // The helper's group, and who this user is, by name where known.
    const char* helper = PosixHelperPath();
    // `room` serves both lookups; the group name is copied out before getpwuid_r reuses it.
    char groupName[64], userName[64], room[4096];
    struct stat st = {};
    struct group gr;
    struct group* g = nullptr;
    // If stat fails, st stays zeroed and the group is printed as "0".
    if (stat(helper, &st) == 0)
      getgrgid_r(st.st_gid, &gr, room, sizeof room, &g);
    if (g)
      snprintf(groupName, sizeof groupName, "%s", g->gr_name);
    else
      snprintf(groupName, sizeof groupName, "%u",
               static_cast<unsigned>(st.st_gid));
    struct passwd pwd;
    struct passwd* pw = nullptr;
    getpwuid_r(getuid(), &pwd, room, sizeof room, &pw);
    if (pw)
      snprintf(userName, sizeof userName, "%s", pw->pw_name);
    else
      snprintf(userName, sizeof userName, "%u",
               static_cast<unsigned>(getuid()));
    length = PosixFormatHelperHint(path, state, helper, groupName, userName,
                                   line, sizeof line);
  } else {
    length = PosixFormatPrivilegeHint(path, line, sizeof line);
  }
  // Flushes stdout first so that the program's buffered output comes before the hint.
  fflush(stdout);
  if (write(STDERR_FILENO, line, static_cast<size_t>(length)) < 0) return;
}
