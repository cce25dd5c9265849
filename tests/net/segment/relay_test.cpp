// The frame relay of the test network: the delay it holds frames for, the
// share it drops in each direction, and its own added latency.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/test_network.h"

namespace {

// The monotonic clock keeps round-trip times unaffected by changes to the wall clock.
double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

sockaddr_in Address(const char* dotted, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

// A UDP echo on 10.77.0.2:7 in the device's namespace; it ends with the test
// process and after 30 s at the latest.
int StartEcho(const TestNetwork& net) {
  // The pipe makes the parent wait until the socket is bound, so the first probes do not meet a
  // closed port.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // PR_SET_PDEATHSIG and alarm(30) give the two ends described above.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(30);
    // The child enters the device's namespace through the /proc namespace file of the process that
    // holds it.
    std::string ns = "/proc/" + std::to_string(net.deviceHolder) + "/ns/net";
    int fd = open(ns.c_str(), O_RDONLY);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(1);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Address("10.77.0.2", 7);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
    char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // The echo loop never returns; only a signal ends it.
    for (;;) {
      char b[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n =
          recvfrom(s, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0)
        sendto(s, b, static_cast<size_t>(n), 0,
               reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  close(ready[1]);
  char ok = 0;
  // The pid is returned only after the child reports a bound socket; a child that exits early
  // closes the pipe, read returns 0, and the result is -1.
  bool good = pid > 0 && read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  return good ? pid : -1;
}

struct EchoResult {
  int answered = 0;
  std::vector<double> rttMs;
};

// Sends `count` probes one after another, each waiting at most 100 ms for
// its own answer.
EchoResult Probe(int count) {
  EchoResult r;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local = Address("10.77.0.1", 0);
  sockaddr_in device = Address("10.77.0.2", 7);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return r;
  for (int i = 0; i < count; ++i) {
    char probe[16];
    int n = snprintf(probe, sizeof probe, "%d", i);
    double sent = NowMs();
    sendto(s, probe, static_cast<size_t>(n), 0,
           reinterpret_cast<sockaddr*>(&device), sizeof device);
    // Waits in 10 ms polls until 100 ms after the send; an answer that does not match the current
    // probe, such as a late answer to an earlier one, is read and ignored.
    while (NowMs() - sent < 100) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char b[16] = {};
      ssize_t got = recv(s, b, sizeof b - 1, 0);
      if (got == n && memcmp(b, probe, static_cast<size_t>(n)) == 0) {
        ++r.answered;
        r.rttMs.push_back(NowMs() - sent);
        break;
      }
    }
  }
  close(s);
  // Sorted so that Median can index directly.
  std::sort(r.rttMs.begin(), r.rttMs.end());
  return r;
}

// Takes the upper median (index 100 of 200); -1 when nothing was answered, which fails every lower
// bound below.
double Median(const std::vector<double>& sorted) {
  return sorted.empty() ? -1 : sorted[sorted.size() / 2];
}

TEST(FrameRelay, DelaysAndDropsBothWays) {
  // With loss p each way, a probe returns with probability (1-p)^2: 0.3 gives 0.49, about 98 of
  // 200, inside 70..130; a 2 ms delay each way gives at least 4 ms per round trip.
  struct Case {
    const char* name;
    long delayUs;
    double loss;
    int minAnswered, maxAnswered;  // of 200 probes
    double minRttMs, maxRttMs;     // median round trip
  };
  // A probe comes back when neither it nor its answer was dropped.
  const Case cases[] = {
      {"no delay, no loss", 0, 0, 200, 200, 0, 5},
      {"2 ms each way", 2000, 0, 200, 200, 4.0, 12},
      {"30% loss each way", 0, 0.3, 70, 130, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestNetworkLayout layout;
    layout.relay = true;
    layout.delayUs = c.delayUs;
    layout.loss = c.loss;
    // A fixed seed makes the drops repeatable from run to run.
    layout.seed = 3;
    TestNetwork net;
    ASSERT_TRUE(BuildTestNetwork(layout, MakeTempDir(), &net))
        << ReadWholeFile(net.log);
    int echo = StartEcho(net);
    ASSERT_GT(echo, 0);
    // Three probes first resolve the neighbours, so address resolution does not delay or lose the
    // probes that are counted.
    Probe(3);  // neighbour discovery
    EchoResult r = Probe(200);
    kill(echo, SIGKILL);
    waitpid(echo, nullptr, 0);
    TearDownTestNetwork(&net);
    std::string stats = ReadWholeFile(net.relayStats);
    printf("%s: %d answered, median round trip %.3f ms\n%s", c.name, r.answered,
           Median(r.rttMs), stats.c_str());
    EXPECT_GE(r.answered, c.minAnswered);
    EXPECT_LE(r.answered, c.maxAnswered);
    EXPECT_GE(Median(r.rttMs), c.minRttMs);
    EXPECT_LE(Median(r.rttMs), c.maxRttMs);
    // One line per direction, each with the relay's own latency.
    for (const char* d : {"lan0r>dev0r forwarded ", "dev0r>lan0r forwarded "}) {
      size_t at = stats.find(d);
      ASSERT_NE(at, std::string::npos) << stats;
      long forwarded = -1, dropped = -1;
      ASSERT_EQ(sscanf(stats.c_str() + at + strlen(d), "%ld dropped %ld",
                       &forwarded, &dropped),
                2);
      // Every answered probe crossed the relay once in each direction, so each direction forwarded
      // at least the answered count.
      EXPECT_GE(forwarded, c.minAnswered);
      if (c.loss > 0)
        EXPECT_GT(dropped, 0);
      else
        EXPECT_EQ(dropped, 0);
      EXPECT_NE(stats.find("added-us mean ", at), std::string::npos);
    }
  }
}

}  // namespace
