// The helper dux-tftp-bind: what it binds and hands back, and everything it
// refuses, each refusal with one line that says why and nothing sent, and
// its bounded life. Runs as root in a network namespace of its own (only
// loopback, 127.0.0.1).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Outcome of one helper run. The fields keep their starting values when nothing arrives: status -1
// means the child died by a signal, message -2 means nothing was sent (so a sent errno of 0 can be
// told apart), and socket -1 means no descriptor came.
struct HelperRun {
  int status = -1;   // exit status
  std::string said;  // what it wrote on standard error
  int message = -2;  // the errno it sent, -2 when nothing
  int socket = -1;   // the socket it sent
};

// Runs the helper with `args`; fd 3 is one end of a socket pair, or
// /dev/null (`pair` false). Prefix `wrap` runs it under another command.
HelperRun RunHelper(const std::vector<std::string>& args, bool pair = true,
                    const std::vector<std::string>& wrap = {}) {
  HelperRun r;
  int sp[2], err[2];
  // SOCK_SEQPACKET keeps the helper's answer one record, so a single recvmsg gets either the whole
  // errno with its descriptor or nothing; close-on-exec keeps these ends out of the child except
  // through the dup2 actions, whose copies lose the flag.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sp), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> all = wrap;
  all.push_back(DUX_TFTP_BIND_PATH);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // data() gives the non-const char* that posix_spawnp wants; `all` outlives the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The helper expects its channel on fd 3; /dev/null there lets a test check that it refuses a
  // descriptor that is not a socket pair.
  posix_spawn_file_actions_adddup2(&fa, pair ? sp[1] : devnull, 3);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  // posix_spawnp searches PATH, so a bare wrapper name such as setpriv is found.
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its copies of the child's ends, so the stderr pipe reaches EOF once the child
  // exits and only the child can have written into the pair.
  close(sp[1]);
  close(err[1]);
  close(devnull);
  int status = 0;
  // The test waits for the exit first and then drains stderr; the read loop ends at EOF.
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  char buf[512];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) r.said.append(buf, n);
  close(err[0]);
  int32_t message = 0;
  iovec data = {&message, sizeof message};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))];
  msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_iov = &data;
  m.msg_iovlen = 1;
  m.msg_control = room;
  m.msg_controllen = sizeof room;
  // The child has exited, so anything it sent is already queued; MSG_DONTWAIT makes an empty queue
  // return at once and leave message at -2. MSG_CMSG_CLOEXEC keeps the received socket out of
  // later spawns.
  if (recvmsg(sp[0], &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) ==
      static_cast<ssize_t>(sizeof message)) {
    r.message = message;
    // The descriptor comes from the SCM_RIGHTS record; `room` holds one int, so at most one is
    // taken.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_type == SCM_RIGHTS) memcpy(&r.socket, CMSG_DATA(c), 4);
  }
  close(sp[0]);
  return r;
}

// Reduces a socket to "udp host:port" or "other host:port" from getsockname and SO_TYPE, so a test
// compares one string; "?" when the name cannot be read.
std::string Bound(int s) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  int type = 0;
  len = sizeof type;
  getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len);
  return std::string(type == SOCK_DGRAM ? "udp " : "other ") + host + ":" +
         std::to_string(ntohs(a.sin_port));
}

TEST(TftpBindHelper, BindsATftpPortOnAnAddressOfThisHost) {
  // "0100" must be read as decimal: atoi gives 100 and the socket must be bound to 100, not to 64.
  for (const char* port : {"69", "168", "0100"}) {
    HelperRun r = RunHelper({"udp", "127.0.0.1", port});
    EXPECT_EQ(r.status, 0) << port << ": " << r.said;
    EXPECT_EQ(r.said, "") << port;
    EXPECT_EQ(r.message, 0) << port;
    ASSERT_GE(r.socket, 0) << port;
    EXPECT_EQ(Bound(r.socket), "udp 127.0.0.1:" + std::to_string(atoi(port)));
    close(r.socket);
  }
}

TEST(TftpBindHelper, RefusesEverythingElseWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    bool pair;
    const char* says;
  };
  // 65605 is 65536 + 69 and 4294967365 is 2^32 + 69: values that would wrap to 69 in a 16-bit or
  // 32-bit integer must still be refused.
  const Case cases[] = {
      {{"udp", "127.0.0.1", "68"}, true, "TFTP ports 69 to 168 only"},
      {{"udp", "127.0.0.1", "169"}, true, "TFTP ports 69 to 168 only"},
      {{"udp", "127.0.0.1", "0"}, true, "TFTP ports 69 to 168 only"},
      {{"udp", "127.0.0.1", "65605"}, true, "TFTP ports 69 to 168 only"},
      {{"udp", "127.0.0.1", "4294967365"}, true, "TFTP ports 69 to 168"},
      {{"udp", "127.0.0.1", "69x"}, true, "TFTP ports 69 to 168 only"},
      {{"udp", "127.0.0.1", "+69"}, true, "TFTP ports 69 to 168 only"},
      {{"udp", "127.0.0.1", ""}, true, "TFTP ports 69 to 168 only"},
      {{"tcp", "127.0.0.1", "69"}, true, "UDP sockets only"},
      {{"raw", "127.0.0.1", "69"}, true, "UDP sockets only"},
      {{"udp", "10.9.8.7", "69"}, true, "not an address of this host"},
      {{"udp", "0.0.0.0", "69"}, true, "not an address of this host"},
      {{"udp", "255.255.255.255", "69"}, true, "not an address of this host"},
      {{"udp", "127.1", "69"}, true, "not an IPv4 address"},
      {{"udp", "127.0.0.1 ", "69"}, true, "not an IPv4 address"},
      {{"udp", "localhost", "69"}, true, "not an IPv4 address"},
      {{"udp", "127.0.0.1"}, true, "usage"},
      {{"udp", "127.0.0.1", "69", "70"}, true, "usage"},
      {{}, true, "usage"},
      {{"udp", "127.0.0.1", "69"}, false, "not the caller's socket pair"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += "'" + a + "' ";
    if (!c.pair) what += "(fd 3 not a socket)";
    HelperRun r = RunHelper(c.args, c.pair);
    // Refusals exit with 2 and send nothing; a failed bind (next test) exits with 1 and sends its
    // errno.
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.message, -2) << what << ": something was sent";
    EXPECT_EQ(r.socket, -1) << what;
    EXPECT_EQ(r.said.rfind("dux-tftp-bind: ", 0), 0u) << what << r.said;
    EXPECT_NE(r.said.find(c.says), std::string::npos) << what << r.said;
    // The first newline must be the last character: exactly one line, ending in a newline.
    EXPECT_EQ(r.said.find('\n'), r.said.size() - 1)
        << what << ": not one line: " << r.said;
  }
}

TEST(TftpBindHelper, ReportsAFailedBindWithoutASocket) {
  // The port is taken: the caller learns EADDRINUSE and tries the next.
  int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(70);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is taken in this namespace before the helper tries it.
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  HelperRun r = RunHelper({"udp", "127.0.0.1", "70"});
  // Status 1 and an errno with no descriptor: the caller can tell a failed bind from a refusal.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, EADDRINUSE);
  EXPECT_EQ(r.socket, -1);
  close(taken);

  // Run without the privilege (as nobody, no capability): the caller learns
  // that the helper itself lacks it.
  if (getuid() != 0) GTEST_SKIP() << "needs root to run it as nobody";
  // setpriv drops the uid, the gid and the supplementary groups before running the helper, so its
  // bind of port 71 fails and it reports EACCES over the pair.
  r = RunHelper(
      {"udp", "127.0.0.1", "71"}, true,
      {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  EXPECT_EQ(r.status, 1) << r.said;
  EXPECT_EQ(r.message, EACCES);
  EXPECT_EQ(r.socket, -1);
}

TEST(TftpBindHelper, EndsItselfWhenItsAnswerCannotGoOut) {
  // A caller that never reads: the pair is full before the helper starts,
  // so its answer (and the port) would wait for ever.
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sp), 0);
  // Records of 4 KiB are sent until send would block; the 100000 cap bounds the loop.
  char filler[4096] = {};
  int sent = 0;
  while (sent < 100000 && send(sp[1], filler, sizeof filler, MSG_DONTWAIT) > 0)
    ++sent;
  // EAGAIN shows the loop stopped because the queue was full.
  ASSERT_EQ(errno, EAGAIN);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sp[1], 3);
  char path[] = DUX_TFTP_BIND_PATH, udp[] = "udp", host[] = "127.0.0.1",
       port[] = "72";
  char* argv[] = {path, udp, host, port, nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, path, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // sp[0] stays open, so the helper's send blocks instead of failing.
  close(sp[1]);
  int status = 0;
  pid_t done = 0;
  auto start = std::chrono::steady_clock::now();
  // The test polls every 50 ms for up to 200 rounds (about 10 s), longer than the 6 s limit
  // checked below, so a slow exit is measured before any kill.
  for (int i = 0; i < 200 && done == 0; ++i) {
    usleep(50000);
    done = waitpid(pid, &status, WNOHANG);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // A helper still running is killed so it does not outlive the test.
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(sp[0]);
  ASSERT_EQ(done, pid) << "still running after " << seconds << " s";
  // Death by SIGALRM shows the helper ended through its own alarm, not through the test's SIGKILL.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
  EXPECT_LT(seconds, 6.0);
}

}  // namespace
