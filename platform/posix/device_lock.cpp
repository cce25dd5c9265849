#include "platform/device_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/device_lock.h"

namespace {

// The claim is a listening stream socket bound to a name in the abstract
// namespace of local sockets: the kernel frees the name when the last
// descriptor closes, that is when the process ends; no file is left behind,
// and no permission of any folder matters. The namespace belongs to the
// network namespace, as the device's address does. Another program that
// connects to the name learns from the kernel which process listens there
// and as which user (SO_PEERCRED), so a refusal names the holder, whoever
// it is. The connection is never accepted, and the kernel keeps it in the
// holder's backlog even once the caller has closed it: the backlog is as
// long as the system allows (net.core.somaxconn, 4096 by default), one
// entry for each program that met the claim during this upgrade. Once it
// is full, the claim still holds; only its holder goes unnamed.
constexpr int kClaims = 16;
constexpr int kBacklog = SOMAXCONN;

struct Claims {
  std::mutex lock;
  uint32_t address[kClaims] = {};
  int count = 0;
};

// Made once, never destroyed: the process may end from any thread.
Claims& C() {
  static Claims* claims = new Claims;
  return *claims;
}

std::atomic<int> gMode{kClaimTake};

socklen_t ClaimName(uint32_t address, sockaddr_un* a) {
  *a = sockaddr_un{};
  a->sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  int n = snprintf(a->sun_path + 1, sizeof a->sun_path - 1,
                   "dux-upgrade/device/%u.%u.%u.%u", address >> 24,
                   (address >> 16) & 255, (address >> 8) & 255, address & 255);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Whether a stream socket of this network namespace is bound to the name
// (listening or not), from the kernel's table; nothing is bound by asking.
bool NameBound(const sockaddr_un& a, socklen_t length) {
  FILE* table = fopen("/proc/net/unix", "re");
  if (!table) return false;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "@" + string
  // in a Release build.
  std::string name(1, '@');
  name.append(a.sun_path + 1, length - offsetof(sockaddr_un, sun_path) - 1);
  char line[512];
  bool bound = false;
  // "Num: RefCount Protocol Flags Type St Inode Path"; Type 0001: stream.
  while (!bound && fgets(line, sizeof line, table)) {
    char type[8] = "", path[256] = "";
    if (sscanf(line, "%*s %*s %*s %*s %7s %*s %*s %255s", type, path) == 2)
      bound = strcmp(type, "0001") == 0 && name == path;
  }
  fclose(table);
  return bound;
}

// 1: the name is taken (`fd` connected to its holder when that listens),
// 0: free, -1: cannot tell. `fd` gets the socket, or -1.
int Connect(uint32_t address, int* fd) {
  *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (*fd < 0) return -1;
  sockaddr_un a;
  socklen_t length = ClaimName(address, &a);
  if (connect(*fd, reinterpret_cast<sockaddr*>(&a), length) == 0) return 1;
  const int error = errno;
  close(*fd);
  *fd = -1;
  if (error == EAGAIN) return 1;  // the holder's backlog is full
  if (error != ECONNREFUSED) return -1;
  // Refused: nobody is bound, or a socket that does not listen (not one of
  // this program's).
  return NameBound(a, length) ? 1 : 0;
}

}  // namespace

void PosixSetClaimMode(PosixClaimMode mode) { gMode.store(mode); }

int PlatClaimDevice(uint32_t address) {
  Claims& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  for (int i = 0; i < c.count; ++i)
    if (c.address[i] == address) return 1;
  const int mode = gMode.load();
  if (mode == kClaimNone) return 1;
  if (mode == kClaimProbe) {
    int fd = -1;
    const int held = Connect(address, &fd);
    if (fd >= 0) close(fd);
    return held == 1 ? 0 : 1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket there is no way to tell: the upgrade goes on as it
  // did before the claim existed.
  if (fd < 0) return 1;
  sockaddr_un a;
  socklen_t length = ClaimName(address, &a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    const int error = errno;
    close(fd);
    return error == EADDRINUSE ? 0 : 1;
  }
  listen(fd, kBacklog);
  // Kept open for the life of the process.
  if (c.count < kClaims) c.address[c.count++] = address;
  return 1;
}

void PlatDeviceClaimHolder(uint32_t address, char* out, int capacity) {
  if (capacity <= 0) return;
  out[0] = 0;
  int fd = -1;
  if (Connect(address, &fd) != 1) return;
  if (fd < 0) {
    // Bound without listening (no program of ours), or a full backlog.
    snprintf(out, static_cast<size_t>(capacity),
             "(a process that does not say who it is)");
    return;
  }
  ucred who = {};
  socklen_t size = sizeof who;
  const bool known =
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 && who.pid > 0;
  close(fd);
  if (!known) {
    snprintf(out, static_cast<size_t>(capacity),
             "(a process that does not say who it is)");
    return;
  }
  char buffer[1024];
  passwd entry;
  passwd* user = nullptr;
  getpwuid_r(who.uid, &entry, buffer, sizeof buffer, &user);
  if (user && user->pw_name)
    snprintf(out, static_cast<size_t>(capacity), "(process %d, user %s)",
             static_cast<int>(who.pid), user->pw_name);
  else
    snprintf(out, static_cast<size_t>(capacity), "(process %d, uid %u)",
             static_cast<int>(who.pid), static_cast<unsigned>(who.uid));
}
