// The hint for a user who may not bind the TFTP ports: when the record says
// that the listener's socket was refused for want of privilege on every
// port, and nothing else. And what the caller takes from the helper's
// answer.
#include "platform/posix/privilege.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/tftp_bind.h"

namespace {

struct Bind {
  int socket;
  int port;
  int succeeded;
  int error;
};
constexpr int kClose = -1;  // as port: the socket is closed

struct Case {
  const char* what;
  std::vector<Bind> steps;
  int refused;
};

// The listener's 100 tries, each with `error`.
std::vector<Bind> ListenerTries(int socket, int error) {
  std::vector<Bind> tries;
  for (int port = 69; port <= 168; ++port)
    tries.push_back({socket, port, 0, error});
  return tries;
}

std::vector<Bind> Then(std::vector<Bind> a, std::vector<Bind> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PrivilegeHint, OnlyWhenEveryTryOfTheListenerWasRefusedForPrivilege) {
  const Case cases[] = {
      {"nothing tried", {}, 0},
      {"every port refused (EACCES)", ListenerTries(7, EACCES), 1},
      {"every port refused (EPERM)", ListenerTries(7, EPERM), 1},
      {"every port in use", ListenerTries(7, EADDRINUSE), 0},
      {"one port in use among refusals",
       Then(ListenerTries(7, EACCES), {{7, 168, 0, EADDRINUSE}}), 0},
      {"refused, then bound", {{7, 69, 0, EACCES}, {7, 70, 1, 0}}, 0},
      {"bound at once", {{7, 69, 1, 0}}, 0},
      // HTTP sockets bind port 23456: not privileged, not part of the record.
      {"an HTTP bind after the refusals",
       Then(ListenerTries(7, EACCES), {{8, 23456, 1, 0}}), 1},
      {"an HTTP bind refused", {{8, 23456, 0, EACCES}}, 0},
      // The listener's socket ends before the process: the refusals no
      // longer describe it.
      {"refused socket closed",
       Then(ListenerTries(7, EACCES), {{7, kClose, 0, 0}}), 0},
      {"another socket's privileged bind succeeds after the refusals",
       Then(ListenerTries(7, EACCES), {{9, 69, 1, 0}}), 0},
      {"another socket's record closed, the refused one kept",
       Then(ListenerTries(7, EACCES), {{9, kClose, 0, 0}}), 1},
      {"a closed socket's number reused by the listener",
       {{7, 80, 1, 0}, {7, kClose, 0, 0}, {7, 69, 0, EACCES}},
       1},
  };
  for (const Case& c : cases) {
    // Start each case from an empty record.
    PosixNotePrivilegedBind(1000, 1, 1, 0);
    PosixNoteSocketClosed(1000);
    for (const Bind& b : c.steps) {
      if (b.port == kClose)
        PosixNoteSocketClosed(b.socket);
      else
        PosixNotePrivilegedBind(b.socket, static_cast<uint16_t>(b.port),
                                b.succeeded, b.error);
    }
    EXPECT_EQ(PosixPrivilegedBindRefused(), c.refused) << c.what;
  }
  PosixNoteSocketClosed(7);
}

TEST(PrivilegeHint, OneLineNamingTheCapabilityAndTheCommand) {
  char line[512];
  int n = PosixFormatPrivilegeHint("/usr/bin/dux-upgrade-dux-r400", line,
                                   sizeof line);
  std::string text(line);
  EXPECT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(text.rfind("dux-upgrade-dux-r400: ", 0), 0u) << text;
  EXPECT_NE(text.find(" cap_net_bind_service;"), std::string::npos) << text;
  const std::string command =
      "sudo setcap cap_net_bind_service=+ep /usr/bin/dux-upgrade-dux-r400\n";
  ASSERT_GE(text.size(), command.size());
  EXPECT_EQ(text.substr(text.size() - command.size()), command) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;

  // A short buffer keeps its bound and its NUL.
  char small[16];
  memset(small, 'x', sizeof small);
  n = PosixFormatPrivilegeHint("/usr/bin/dux-upgrade", small, sizeof small);
  EXPECT_EQ(n, 15);
  EXPECT_EQ(small[15], 0);
}

TEST(PrivilegeHint, ThroughTheHelperNamesItsGroupOrItsCapability) {
  const char* helper = "/usr/libexec/dux-upgrade-gtk/dux-tftp-bind";
  char line[1024];
  // Not in the helper's group: the command that adds this user to it.
  int n =
      PosixFormatHelperHint("/usr/bin/dux-upgrade-gtk", kHelperNotPermitted,
                            helper, "dux-upgrade", "alice", line, sizeof line);
  std::string text(line);
  EXPECT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(text,
            "dux-upgrade-gtk: binding the TFTP port (UDP 69 to 168) is left "
            "to /usr/libexec/dux-upgrade-gtk/dux-tftp-bind, which only the "
            "members of the group dux-upgrade may run; add yourself with: "
            "sudo adduser alice dux-upgrade (then log in again)\n");
  // The helper ran without its capability: the command that grants it.
  n = PosixFormatHelperHint("/usr/bin/dux-upgrade-gtk", kHelperUnprivileged,
                            helper, "dux-upgrade", "alice", line, sizeof line);
  text = line;
  EXPECT_EQ(n, static_cast<int>(text.size()));
  const std::string command =
      "sudo setcap cap_net_bind_service=+ep "
      "/usr/libexec/dux-upgrade-gtk/dux-tftp-bind\n";
  ASSERT_GE(text.size(), command.size());
  EXPECT_EQ(text.substr(text.size() - command.size()), command) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  // Otherwise the helper has nothing to say.
  for (int state : {kHelperNotFound, kHelperRan}) {
    n = PosixFormatHelperHint("/usr/bin/dux-upgrade-gtk", state, helper, "g",
                              "u", line, sizeof line);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(line[0], 0);
  }
  // A short buffer keeps its bound and its NUL.
  char small[16];
  memset(small, 'x', sizeof small);
  n = PosixFormatHelperHint("/usr/bin/dux-upgrade-gtk", kHelperNotPermitted,
                            helper, "g", "u", small, sizeof small);
  EXPECT_EQ(n, 15);
  EXPECT_EQ(small[15], 0);
}

}  // namespace

namespace {

// The descriptors this process has open.
int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) >= 0;
  return n;
}

TEST(HelperAnswer, OnlyAWholeAnswerWithItsOneSocketIsTaken) {
  struct Case {
    const char* what;
    int bytes;  // of the status sent
    int32_t status;
    int sockets;  // UDP sockets attached
    bool tcp;     // a TCP socket attached instead
    bool taken;
  } cases[] = {
      {"status 0 and its socket", 4, 0, 1, false, true},
      {"a bind error, nothing attached", 4, EADDRINUSE, 0, false, true},
      {"status 0 without a socket", 4, 0, 0, false, false},
      {"two sockets: the control data is cut", 4, 0, 2, false, false},
      {"a socket with an error", 4, EACCES, 1, false, false},
      {"a socket that is not UDP", 4, 0, 0, true, false},
      {"a short message", 2, 0, 1, false, false},
      {"nothing at all", -1, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int before = OpenDescriptors();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<int> attach;
    for (int i = 0; i < c.sockets; ++i)
      attach.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (c.tcp) attach.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (c.bytes >= 0) {
      int32_t status = c.status;
      iovec data = {&status, static_cast<size_t>(c.bytes)};
      alignas(cmsghdr) char room[CMSG_SPACE(4 * sizeof(int))] = {};
      msghdr m = {};
      m.msg_iov = &data;
      m.msg_iovlen = 1;
      if (!attach.empty()) {
        size_t n = attach.size() * sizeof(int);
        m.msg_control = room;
        m.msg_controllen = CMSG_SPACE(n);
        cmsghdr* h = CMSG_FIRSTHDR(&m);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(n);
        memcpy(CMSG_DATA(h), attach.data(), n);
      }
      ASSERT_EQ(sendmsg(pair[1], &m, 0), c.bytes);
    }
    for (int fd : attach) close(fd);
    int error = -7, got = -7;
    EXPECT_EQ(PosixReceiveBoundSocket(pair[0], &error, &got), c.taken);
    if (c.taken) {
      EXPECT_EQ(error, c.status);
      EXPECT_EQ(got >= 0, c.status == 0);
    } else {
      EXPECT_EQ(got, -1);
    }
    if (got >= 0) close(got);
    close(pair[0]);
    close(pair[1]);
    // Whatever came and was not taken is closed.
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

}  // namespace
