#include "platform/device_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The claim is a socket bound to a name in the abstract namespace of local
// sockets: the kernel frees the name when the last descriptor closes, that
// is when the process ends; no file is left behind, and no permission of
// any folder matters. The namespace belongs to the network namespace, as
// the device's address does.
constexpr int kClaims = 16;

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

}  // namespace

int PlatClaimDevice(uint32_t address) {
  Claims& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  for (int i = 0; i < c.count; ++i)
    if (c.address[i] == address) return 1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Without a socket there is no way to tell: the upgrade goes on as it
  // did before the claim existed.
  if (fd < 0) return 1;
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1,
                   "dux-upgrade/device/%u.%u.%u.%u", address >> 24,
                   (address >> 16) & 255, (address >> 8) & 255, address & 255);
  socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    const int error = errno;
    close(fd);
    return error == EADDRINUSE ? 0 : 1;
  }
  // Kept open for the life of the process.
  if (c.count < kClaims) c.address[c.count++] = address;
  return 1;
}
