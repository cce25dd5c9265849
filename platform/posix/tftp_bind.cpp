#include "platform/posix/tftp_bind.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/privilege.h"

namespace {

constexpr char kHelperName[] = "dux-tftp-bind";
constexpr int kHelperMillis = 5000;

struct HelperRecord {
  bool looked = false;
  std::string path;  // empty: none found
  PosixHelperState state = kHelperNotFound;
};

// Made once and never destroyed: the hint reads it in an exit handler.
std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
HelperRecord& Record() {
  static HelperRecord* record = new HelperRecord;
  return *record;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// <dir>/../libexec/<program>/dux-tftp-bind, else <dir>/dux-tftp-bind.
std::string FindHelper() {
  char exe[PATH_MAX];
  PosixProgramPath("", exe, sizeof exe);
  if (!exe[0]) return "";
  std::string self(exe);
  size_t slash = self.rfind('/');
  std::string dir = self.substr(0, slash), name = self.substr(slash + 1);
  std::string installed = dir + "/../libexec/" + name + "/" + kHelperName;
  if (IsFile(installed)) return installed;
  std::string built = dir + "/" + kHelperName;
  return IsFile(built) ? built : "";
}

// Runs the helper for one bind. Returns the socket it sent (-1 without),
// sets *error to the errno it reported, or *state when it could not run.
int RunHelper(const std::string& path, const sockaddr_in& address, int* error,
              PosixHelperState* state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return -1;
  char host[INET_ADDRSTRLEN], port[8];
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  snprintf(port, sizeof port, "%u", ntohs(address.sin_port));
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("udp"),
                  host, port, nullptr};
  char* envp[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (spawned != 0) {
    close(pair[0]);
    *state = spawned == EACCES || spawned == EPERM ? kHelperNotPermitted
                                                   : kHelperNotFound;
    return -1;
  }
  pollfd p = {pair[0], POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, kHelperMillis);
  } while (ready < 0 && errno == EINTR);
  int reported = 0, received = -1;
  bool got =
      ready > 0 && PosixReceiveBoundSocket(pair[0], &reported, &received);
  if (ready <= 0) kill(pid, SIGKILL);  // stuck: it ends itself before this
  close(pair[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  *state = kHelperRan;
  if (!got) {
    // Refused (its line on standard error says why), or an answer that is
    // not one: not for privilege.
    *error = EADDRNOTAVAIL;
    return -1;
  }
  *error = reported;
  if (reported == EACCES || reported == EPERM) *state = kHelperUnprivileged;
  return received;
}

}  // namespace

bool PosixReceiveBoundSocket(int fd, int* error, int* socket) {
  *socket = -1;
  int32_t reported = -1;
  iovec data = {&reported, sizeof reported};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))];
  msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_iov = &data;
  m.msg_iovlen = 1;
  m.msg_control = room;
  m.msg_controllen = sizeof room;
  ssize_t got = recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  // Every descriptor that came is ours to close unless it is the answer.
  int received = -1, count = 0;
  for (cmsghdr* c = got >= 0 ? CMSG_FIRSTHDR(&m) : nullptr; c;
       c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t k = 0; k < n; ++k) {
      int one;
      memcpy(&one, CMSG_DATA(c) + k * sizeof(int), sizeof one);
      if (received < 0)
        received = one;
      else
        close(one);
      ++count;
    }
  }
  bool whole = got == static_cast<ssize_t>(sizeof reported) &&
               !(m.msg_flags & (MSG_CTRUNC | MSG_TRUNC));
  // A bound socket comes with status 0 and only then, alone.
  bool ok = whole && (reported == 0 ? count == 1 : count == 0);
  if (ok && reported == 0) {
    int type = 0;
    socklen_t len = sizeof type;
    ok = getsockopt(received, SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
         type == SOCK_DGRAM;
  }
  if (!ok) {
    if (received >= 0) close(received);
    return false;
  }
  *error = reported;
  *socket = received;
  return true;
}

int PosixBindThroughHelper(int socket, const sockaddr_in& address, int* error) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
      type != SOCK_DGRAM)
    return 0;
  std::string path;
  {
    std::lock_guard<std::mutex> g(Lock());
    HelperRecord& r = Record();
    if (!r.looked) {
      r.looked = true;
      r.path = FindHelper();
    }
    // A helper that cannot help now will not for the next port either.
    if (r.path.empty() || r.state == kHelperNotPermitted ||
        r.state == kHelperUnprivileged)
      return 0;
    path = r.path;
  }
  PosixHelperState state = kHelperNotFound;
  int bound = RunHelper(path, address, error, &state);
  {
    std::lock_guard<std::mutex> g(Lock());
    Record().state = state;
  }
  if (bound < 0) return 0;
  int ok = dup3(bound, socket, O_CLOEXEC) == socket;
  if (!ok) *error = errno;
  close(bound);
  return ok;
}

PosixHelperState PosixLastHelperState(void) {
  std::lock_guard<std::mutex> g(Lock());
  return Record().state;
}

const char* PosixHelperPath(void) {
  std::lock_guard<std::mutex> g(Lock());
  return Record().path.c_str();
}
