// dux-tftp-bind: binds a UDP socket to one of this host's IPv4 addresses and
// a TFTP port (69 to 168) for a program that may not bind ports below 1024
// itself, and hands the socket back over the socket pair that it finds as
// file descriptor 3 (SCM_RIGHTS). Installed with the capability
// cap_net_bind_service and runnable only by its group, so that the desktop
// program needs no privilege of its own (tftp_bind.h is the caller's side).
//
//   dux-tftp-bind udp ADDRESS PORT
//
// It sends one message: the bind's errno as a 32-bit int (0 on success),
// with the bound socket attached on success. Exit status 0 when the socket
// was sent, 1 when the bind failed, 2 when the request was refused: then
// nothing is sent and one line on standard error says why. It ends itself
// (SIGALRM) 3 seconds after its start, whatever it is doing.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPairFd = 3;
constexpr unsigned kFirstPort = 69, kLastPort = 168;
constexpr unsigned kLifeSeconds = 3;  // the caller waits 5

[[noreturn]] void Refuse(const char* reason, const char* what) {
  fprintf(stderr, "dux-tftp-bind: %s%s\n", reason, what);
  exit(2);
}

bool IsHostAddress(in_addr a) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next)
    found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                a.s_addr;
  freeifaddrs(list);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // A bounded life whatever happens (a caller that never reads keeps the
  // answer from going out, and with it the port): SIGALRM ends it.
  alarm(kLifeSeconds);
  // Nothing of the caller's but the socket pair stays open here.
  close_range(kPairFd + 1, ~0U, 0);
  if (argc != 4) Refuse("usage: dux-tftp-bind udp ADDRESS PORT", "");
  if (strcmp(argv[1], "udp") != 0)
    Refuse("binds UDP sockets only, not ", argv[1]);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, argv[2], &a.sin_addr) != 1)
    Refuse("not an IPv4 address: ", argv[2]);
  const char* p = argv[3];
  unsigned port = 0;
  for (; *p >= '0' && *p <= '9' && port <= kLastPort; ++p)
    port = port * 10 + static_cast<unsigned>(*p - '0');
  if (*p || p == argv[3] || port < kFirstPort || port > kLastPort)
    Refuse("binds the TFTP ports 69 to 168 only, not ", argv[3]);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (!IsHostAddress(a.sin_addr))
    Refuse("not an address of this host: ", argv[2]);
  int domain = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(kPairFd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
      domain != AF_UNIX)
    Refuse("file descriptor 3 is not the caller's socket pair", "");

  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int32_t error = s < 0 ? errno : 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    error = errno;
  iovec data = {&error, sizeof error};
  msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_iov = &data;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof s)];
  if (error == 0) {
    m.msg_control = room;
    m.msg_controllen = sizeof room;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof s);
    memcpy(CMSG_DATA(c), &s, sizeof s);
  }
  if (sendmsg(kPairFd, &m, MSG_NOSIGNAL) != sizeof error) return 1;
  return error == 0 ? 0 : 1;
}
