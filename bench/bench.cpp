// dux-bench: the delivery of the default image by this program's listener
// and session, side by side with tftpd-hpa, to the same clients, in one run.
// Runs inside a private network namespace (see scripts/bench).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/fleet.h"
#include "bench/support.h"

#ifdef DUX_BENCH_SEGMENT
#include "tests/support/test_network.h"
#endif

namespace {

// Loopback round trip of a 516-byte datagram answered by a 4-byte one.
double MeasureRoundTrip(int rounds) {
  // Measures the mean time of one round trip, not the median. The receiver `b` is bound to
  // loopback with port 0, so the kernel picks its port; getsockname reads that port back so `a`
  // can connect to it. After connect, plain send and recv work on `a`. For example, 10000 rounds
  // taking 0.2 s in all give 20 us.
  int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7F000001);
  bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(b, reinterpret_cast<sockaddr*>(&addr), &len);
  connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The echo thread answers each datagram with its first 4 bytes, to the sender's address. It
  // stops after `rounds` datagrams or on a receive error, so the join below waits for the last
  // answer.
  std::thread echo([b, rounds] {
    char buf[1024];
    for (int i = 0; i < rounds; ++i) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      if (recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from),
                   &fl) <= 0)
        return;
      sendto(b, buf, 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  // The first two bytes, 0 and 3, are the TFTP DATA opcode; 516 bytes are a 4-byte header and 512
  // zero bytes of data, the size of a full block.
  char block[516] = {0, 3};
  char ack[16];
  double start = Now();
  for (int i = 0; i < rounds; ++i) {
    send(a, block, sizeof block, 0);
    recv(a, ack, sizeof ack, 0);
  }
  double elapsed = Now() - start;
  echo.join();
  close(a);
  close(b);
  return elapsed / rounds;
}

// Holds the times of the runs that counted, and how many runs differed from the image. Median
// sorts a copy and returns 0 when empty. An even count averages the two middle values: {4, 1, 3,
// 2} sorts to 1, 2, 3, 4 and gives 2.5.
struct Stats {
  std::vector<double> seconds;
  int mismatches = 0;
  double Median() const {
    std::vector<double> v = seconds;
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

// Holds one run's settings and paths. `serial` only grows, so each download's output file and each
// served name are unique within the process.
struct Bench {
  std::string image;  // the bytes every download must equal
  std::string server, sim, dir;
  // Runs each server takes part in, per client or per case, unless --runs sets another count.
  int runs = 7;
  bool haveTftpd = false;
  uint16_t tftpdPort = 6969;
  pid_t tftpd = -1;
  int serial = 0;
  // On the test network: the servers' address, and the namespace the client
  // runs in (0: this one, on loopback).
  std::string serverAddress = "127.0.0.1";
  int clientNamespace = 0;
  std::string atftpd;  // --atftpd PATH: also compare with atftpd

  std::vector<std::string> ClientCommand(const std::string& client,
                                         uint16_t port, const std::string& name,
                                         const std::string& out) {
    // The name begins with "/"; curl sends what follows the URL's first one.
    std::string url = "tftp://" + serverAddress + ":" + std::to_string(port);
    if (client == "curl")
      return {"curl", "-s", "--max-time", "60", "-o", out, url + "/" + name};
    if (clientNamespace > 0)
      return {"nsenter",   "-t",      std::to_string(clientNamespace),
              "-n",        sim,       "--address",
              "10.77.0.2", "--fetch", url + name,
              "--save",    out};
    return {sim, "--fetch", url + name, "--save", out};
  }

  // One download; returns seconds from the client's start to its end, or -1.
  // With `server` > 0, `*serverCpu` is the CPU that this server process and
  // the children it forks spend meanwhile: a child's own time is lost when
  // its parent does not wait for it, so the server's threads and its
  // children are looked at every 5 ms (the last few milliseconds of a child
  // or a thread that ends can go uncounted).
  double Download(const std::string& client, uint16_t port,
                  const std::string& name, bool* same, pid_t server = -1,
                  double* serverCpu = nullptr) {
    // Each download writes its own file, removed after the comparison below.
    std::string out = dir + "/out-" + std::to_string(++serial);
    double start = Now();
    // The repeated Seconds calls in the loop below are the 5 ms looks that the comment above
    // describes; `own0` is the server's reading at the client's start.
    CpuLook own(server);
    double own0 = server > 0 ? own.Seconds() : 0;
    std::vector<std::pair<std::string, CpuLook>> children;
    Child c = Spawn(ClientCommand(client, port, name, out), false);
    int rc = -1;
    // Without a server to watch, this blocks in Wait. Otherwise it polls the client with WNOHANG,
    // looking at the server and its children between polls.
    for (;;) {
      if (server <= 0) {
        rc = Wait(c.pid);
        break;
      }
      int status = 0;
      if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
        // A client ended by a signal counts as exit -1, and so as a failed download.
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      // On Linux this /proc file lists the child pids of the server's main thread. A pid seen for
      // the first time gets a look of its own at once; a known one is looked at again.
      std::string task = "/proc/" + std::to_string(server) + "/task/" +
                         std::to_string(server) + "/children";
      std::istringstream ids(ReadWholeFile(task));
      for (std::string id; ids >> id;) {
        auto known = std::find_if(children.begin(), children.end(),
                                  [&](const auto& e) { return e.first == id; });
        if (known == children.end()) {
          children.push_back({id, CpuLook(static_cast<pid_t>(std::stol(id)))});
          children.back().second.Seconds();
        } else {
          known->second.Seconds();
        }
      }
      own.Seconds();
      usleep(5000);
    }
    // Wall time from just before the spawn, so the client's own start-up is included, plus up to 5
    // ms of poll granularity when a server is watched.
    double elapsed = Now() - start;
    if (server > 0 && serverCpu) {
      *serverCpu = own.Seconds() - own0;
      for (auto& e : children) *serverCpu += e.second.Seconds();
    }
    *same = rc == 0 && ReadWholeFile(out) == image;
    unlink(out.c_str());
    // A client that did not exit 0 gives -1 even when its file matches.
    return rc == 0 ? elapsed : -1;
  }

  // `transferCpu`, when given: the server's CPU from the client's start to
  // its end (not the start-up, nor the flash wait after it: the server holds
  // still after the transfer and is killed once the client has ended).
  // `other`: a server program to run in place of this build's (a baseline
  // with the same options).
  double Ours(const std::string& client, bool* same, rusage* usage,
              bool blind = false, double* transferCpu = nullptr,
              const std::string& other = std::string()) {
    // Example: with `serial` at 0 this serves "/dux1000.bi1". Download then raises `serial`, so
    // the next run serves "/dux1001.bi1".
    std::string name = "/dux" + std::to_string(1000 + serial) + ".bi1";
    std::vector<std::string> argv = {other.empty() ? server : other, name,
                                     "--address", serverAddress};
    if (blind) argv.push_back("--blind-sleep");
    if (transferCpu) argv.push_back("--hold");
    // The server writes its port as decimal text on the pipe `s.out`. At most 15 bytes are read;
    // when nothing is read the port becomes 0.
    Child s = Spawn(argv, true);
    char portText[16] = {};
    ssize_t n = read(s.out, portText, sizeof portText - 1);
    close(s.out);
    uint16_t port = static_cast<uint16_t>(n > 0 ? atoi(portText) : 0);
    double t = Download(client, port, name, same, transferCpu ? s.pid : -1,
                        transferCpu);
    // The server is killed when the download failed, since it may still be waiting for the client.
    // It is also killed under --hold, where it holds still after the transfer. Otherwise it ends
    // on its own, and Wait collects its resource use into `usage`.
    if (t < 0 || transferCpu) kill(s.pid, SIGKILL);
    Wait(s.pid, usage);
    return t;
  }

  // Fetches from tftpd-hpa the file that main writes into its served directory, with no CPU watch.
  double Theirs(const std::string& client, bool* same) {
    return Download(client, tftpdPort, "/dux.bi1", same);
  }
};

// --flood: a requester against the server while another socket floods the
// server's port with datagrams that it must drop.
struct FloodKind {
  // Printed as the row's label.
  const char* name;
  int perMs;           // datagrams each millisecond; 0: no flood
  bool fromRequester;  // else from a foreign port
};

struct FloodResult {
  int repeats = 0;        // repeats of packets that the requester acknowledged
  int silentRepeats = 0;  // repeats of the packet it never acknowledged
  int optionAcks = 0;     // option acknowledgements received
  double minGap = 0;      // shortest time between a packet and its repeat
  double giveUp = -1;     // from the last ACK sent to the server's end
  long flooded = 0;
};

// A UDP socket on loopback with a port the kernel picks.
int UdpSocket() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000001);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// `ackBlocks` < 0: a silent requester. Otherwise the requester acknowledges
// the option acknowledgement and blocks 1 .. ackBlocks, each 30 ms after it
// came, then falls silent.
FloodResult FloodRun(const std::string& server, const FloodKind& kind,
                     int ackBlocks) {
  // Spawns the server with only the name to serve, reads its port as in Ours, and sends it a plain
  // octet read request. The request is opcode 1, the name, a zero byte, "octet" and a zero byte.
  FloodResult r;
  std::string name = "/duxf1d.bi1";
  Child s = Spawn({server, name}, true);
  char portText[16] = {};
  ssize_t n = read(s.out, portText, sizeof portText - 1);
  close(s.out);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7F000001);
  to.sin_port = htons(static_cast<uint16_t>(n > 0 ? atoi(portText) : 0));
  int requester = UdpSocket(), foreign = UdpSocket();
  // The two-argument string constructor keeps the leading zero byte, which a C string literal
  // would end at.
  std::string rrq = std::string("\0\1", 2) + name + '\0' + "octet" + '\0';
  sendto(requester, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr*>(&to),
         sizeof to);
  std::atomic<bool> stop{false};
  std::atomic<long> flooded{0};
  // The flood sends, in turn, an ACK of another block (opcode 4) and an ERROR packet (opcode 5,
  // code 0, text "no"). Each burst is `perMs` datagrams followed by a 1 ms sleep, so 3 per ms
  // comes to about 3,000 a second, fewer when the sleep overshoots. It ends on `stop`, after 20 s,
  // or at once when `perMs` is 0.
  std::thread flood([&] {
    const unsigned char packets[][7] = {{0, 4, 0x7f, 0xff},
                                        {0, 5, 0, 0, 'n', 'o', 0}};
    const size_t sizes[] = {4, 7};
    int from = kind.fromRequester ? requester : foreign;
    double end = Now() + 20;
    for (long i = 0; kind.perMs > 0 && !stop.load() && Now() < end;) {
      for (int k = 0; k < kind.perMs; ++k, ++i)
        sendto(from, packets[i % 2], sizes[i % 2], 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      // Counts the datagrams handed to sendto, whatever each call returned.
      flooded.fetch_add(kind.perMs);
      usleep(1000);
    }
  });
  // `lastAck` starts at the time the request was sent, so a requester that never acknowledges
  // measures its give-up from the request. `minGap` starts high and stays there when no packet
  // repeats.
  int last = -1;
  double lastArrival = 0, lastAck = Now();
  r.minGap = 1e9;
  int status = 0;
  // Listens for at most 20 s. When the server ends within that time, `giveUp` is the time since
  // the last ACK, and the pid is cleared so it is not killed below.
  for (double end = Now() + 20; Now() < end;) {
    if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
      r.giveUp = Now() - lastAck;
      s.pid = -1;
      break;
    }
    pollfd p{requester, POLLIN, 0};
    // A 5 ms poll lets the loop see the server's end within a few milliseconds.
    if (poll(&p, 1, 5) <= 0) continue;
    unsigned char b[1024];
    if (recv(requester, b, sizeof b, 0) < 4) continue;
    double now = Now();
    // An option acknowledgement (opcode 6) counts as number 0; any other packet reads bytes 2 and
    // 3 as a big-endian number.
    int number = b[1] == 6 ? 0 : (b[2] << 8 | b[3]);
    if (b[1] == 6) ++r.optionAcks;
    // A packet with the same number as the previous one is a repeat. It counts as silent when its
    // number is past the last one acknowledged. For the silent requester (`ackBlocks` -1), every
    // repeat, even of the option acknowledgement, is silent. For the slow one (30), only the
    // repeats of block 31 are.
    if (number == last) {
      ++(number > ackBlocks ? r.silentRepeats : r.repeats);
      r.minGap = std::min(r.minGap, now - lastArrival);
      lastArrival = now;
      continue;
    }
    last = number;
    lastArrival = now;
    // Past `ackBlocks` the requester sends nothing. Up to it, each new packet is acknowledged
    // after 30 ms: with `ackBlocks` 30 that means the option acknowledgement as block 0, then
    // blocks 1 to 30.
    if (number > ackBlocks) continue;  // silent from here on
    usleep(30000);
    unsigned char ack[4] = {0, 4, static_cast<unsigned char>(number >> 8),
                            static_cast<unsigned char>(number)};
    sendto(requester, ack, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    lastAck = Now();
  }
  // The flood is stopped and joined before the sockets close. A server still running after the 20
  // s is killed, and its `giveUp` stays -1.
  stop.store(true);
  flood.join();
  if (s.pid > 0) {
    kill(s.pid, SIGKILL);
    Wait(s.pid);
  }
  r.flooded = flooded.load();
  close(requester);
  close(foreign);
  return r;
}

// servers[0] is this build, labelled "this"; every later entry is labelled "baseline". Each server
// meets the four flood kinds with a silent and a slow requester: eight runs of up to 20 s each.
int RunFloodBench(const std::vector<std::string>& servers) {
  const FloodKind kinds[] = {
      {"quiet", 0, false},
      {"foreign port, 3,000/s", 3, false},
      {"foreign port, 30,000/s", 30, false},
      {"requester's port, 3,000/s", 3, true},
  };
  printf(
      "Flood bench: ACKs of another block and ERROR packets, alternating.\n"
      "silent: a requester that never acknowledges; slow: one that\n"
      "acknowledges the option acknowledgement and 30 blocks, each after\n"
      "30 ms, then falls silent. repeats: of packets that were then\n"
      "acknowledged; silent: of the packet never acknowledged; min gap:\n"
      "the shortest time between a packet and its repeat; give-up: from the\n"
      "last ACK sent (or the request) to the server's end.\n\n");
  printf("%-9s %-26s %-6s %5s %8s %7s %8s %8s\n", "server", "flood", "client",
         "OACKs", "repeats", "silent", "min gap", "give-up");
  for (size_t i = 0; i < servers.size(); ++i) {
    const char* label = i == 0 ? "this" : "baseline";
    for (const FloodKind& kind : kinds) {
      for (int acks : {-1, 30}) {
        FloodResult r = FloodRun(servers[i], kind, acks);
        // The min gap prints 0 when nothing repeated, in place of the 1e9 start value; a give-up
        // of -1 means the server had not ended within 20 s.
        printf("%-9s %-26s %-6s %5d %8d %7d %6.1fms %7.3fs\n", label, kind.name,
               acks < 0 ? "silent" : "slow", r.optionAcks, r.repeats,
               r.silentRepeats,
               r.repeats + r.silentRepeats ? r.minGap * 1e3 : 0.0, r.giveUp);
      }
    }
  }
  return 0;
}

#ifdef DUX_BENCH_SEGMENT
// Median round trip of a 516-byte datagram answered by a 4-byte one, from
// 10.77.0.1 here to an echo at 10.77.0.2 in the device's namespace, through
// the relay. A round whose datagram is lost (no answer in 50 ms) is skipped.
double MeasureSegmentRoundTrip(int deviceNamespace, int rounds) {
  sockaddr_in device{};
  device.sin_family = AF_INET;
  device.sin_port = htons(7);
  device.sin_addr.s_addr = htonl(0x0A4D0002);  // 10.77.0.2
  int ready[2];
  if (pipe(ready) != 0) return -1;
  std::thread echo([&] {
    // setns moves only this thread into the device's namespace.
    std::string ns = "/proc/" + std::to_string(deviceNamespace) + "/ns/net";
    int fd = open(ns.c_str(), O_RDONLY);
    int b = -1;
    // The socket is made after setns, so it belongs to the device's namespace; a failed bind
    // leaves `b` at -1.
    if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) {
      b = socket(AF_INET, SOCK_DGRAM, 0);
      if (bind(b, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0) {
        close(b);
        b = -1;
      }
    }
    if (fd >= 0) close(fd);
    char ok = b >= 0;
    // The thread ends here when it could not bind, after reporting that through the pipe.
    if (write(ready[1], &ok, 1) != 1 || b < 0) return;
    // A 0.5 s receive timeout lets the echo end on its own once the sender falls quiet.
    timeval t = {0, 500000};
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char buf[1024];
    for (;;) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(b, buf, sizeof buf, 0,
                           reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) break;  // quiet for 0.5 s: the measurement is over
      if (n == 1) break;  // the end mark
      sendto(b, buf, 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
    close(b);
  });
  char ok = 0;
  // When the echo could not start, the thread is joined and -1 is returned before any datagram is
  // sent.
  if (read(ready[0], &ok, 1) != 1 || !ok) {
    echo.join();
    return -1;
  }
  close(ready[0]);
  close(ready[1]);
  int a = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x0A4D0001);  // 10.77.0.1
  bind(a, reinterpret_cast<sockaddr*>(&local), sizeof local);
  connect(a, reinterpret_cast<sockaddr*>(&device), sizeof device);
  std::vector<double> times;
  char block[516] = {0, 3};
  char ack[16];
  // The first 20 rounds warm the path up and are not recorded. A round with no answer within 50 ms
  // is skipped, so `times` can hold fewer than `rounds` entries.
  for (int i = 0; i < rounds + 20; ++i) {
    double start = Now();
    send(a, block, sizeof block, 0);
    pollfd p{a, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    recv(a, ack, sizeof ack, 0);
    if (i >= 20) times.push_back(Now() - start);  // after the warm-up
  }
  // The 1-byte datagram is the end mark that makes the echo thread stop.
  send(a, block, 1, 0);
  echo.join();
  close(a);
  std::sort(times.begin(), times.end());
  // Takes the upper middle entry: with 4 times, index 2, the third smallest. Returns -1 when no
  // round was answered.
  return times.empty() ? -1 : times[times.size() / 2];
}

// Delivery across the test network through the frame relay, ours against
// tftpd-hpa, the simulated device's client in the device's namespace.
// `delayUs` < 0: the two standard cases; otherwise this one.
int RunSegment(Bench& b, const std::string& servedDir, long delayUs,
               const std::vector<double>& losses,
               const std::vector<std::string>& baselines) {
  struct Case {
    std::string name;
    long delayUs;  // each way
    double loss;   // each way
  };
  // 250 us each way makes the 0.5 ms round trip. With --delay-us 1000 --loss 0,0.01, these are
  // replaced by "delay 1000 us, loss 0.0% each way" and "delay 1000 us, loss 1.0% each way".
  std::vector<Case> cases = {{"RTT 0.5 ms, no loss", 250, 0},
                             {"RTT 0.5 ms, 1% loss", 250, 0.01}};
  if (delayUs >= 0) {
    cases.clear();
    for (double loss : losses) {
      char name[96];
      snprintf(name, sizeof name, "delay %ld us, loss %.1f%% each way", delayUs,
               loss * 100);
      cases.push_back({name, delayUs, loss});
    }
  }
  // One round trip per full 512-byte block, plus two: one for the option acknowledgement and one
  // for the last, short or empty, block. A 1,048,576-byte image gives 2048 + 2 = 2050.
  const int roundTrips = static_cast<int>(b.image.size() / 512 + 2);
  printf("image: %zu bytes, %d round trips; %d runs each, alternating\n",
         b.image.size(), roundTrips, b.runs);
  char title[128];
  // The title takes the first case's delay; every case in the list shares one delay.
  snprintf(title, sizeof title,
           "%zu-byte image across the test link, %ld us each way, %d runs",
           b.image.size(), cases[0].delayUs, b.runs);
  // Notes on the figures for the --results file.
  ResultNote("title", title);
  ResultNote("x", "loss each way (%)");
  ResultNote("panel", "time\ttime of a download (s)");
  ResultNote("log", "time");
  ResultNote("panel", "CPU\tserver's CPU during it (s)");
  ResultNote("floor", "lockstep limit");
  printf("client: duxsim --fetch at 10.77.0.2, servers at 10.77.0.1\n\n");
  // Each case gets a fresh test network with the relay, the case's delay and loss, and seed 1. Its
  // directory is made unique through `serial`.
  for (const Case& c : cases) {
    TestNetworkLayout layout;
    layout.relay = true;
    layout.delayUs = c.delayUs;
    layout.loss = c.loss;
    layout.seed = 1;
    TestNetwork net;
    std::string netDir = b.dir + "/net-" + std::to_string(++b.serial);
    mkdir(netDir.c_str(), 0755);
    // A network that cannot be built ends the bench with status 1, after printing the build's log.
    if (!BuildTestNetwork(layout, netDir, &net)) {
      fprintf(stderr, "dux-bench: cannot build the test network:\n%s",
              ReadWholeFile(net.log).c_str());
      return 1;
    }
    b.serverAddress = "10.77.0.1";
    // The namespace holder's pid is what nsenter -t is given in ClientCommand.
    b.clientNamespace = net.deviceHolder;
    // The servers to compare with, each on a port of its own.
    struct Reference {
      const char* name;
      uint16_t port;
      pid_t pid;
      Stats stats;
      std::vector<double> cpu;
    };
    std::vector<Reference> references;
    if (b.haveTftpd) {
      pid_t pid =
          Spawn({"/usr/sbin/in.tftpd", "-L", "-u", "root", "-a",
                 "10.77.0.1:" + std::to_string(b.tftpdPort), "-s", servedDir},
                false)
              .pid;
      references.push_back({"tftpd-hpa", b.tftpdPort, pid, {}, {}});
    }
    if (!b.atftpd.empty()) {
      // Its default retransmit timeout is 5 s; 1 s like tftpd-hpa's.
      uint16_t port = static_cast<uint16_t>(b.tftpdPort + 1);
      pid_t pid =
          Spawn({b.atftpd, "--daemon", "--no-fork", "--user", "root.root",
                 "--bind-address", "10.77.0.1", "--port", std::to_string(port),
                 "--retry-timeout", "1", "--logfile", "/dev/null", servedDir},
                false)
              .pid;
      references.push_back({"atftpd", port, pid, {}, {}});
    }
    // Gives the reference servers 300 ms to bind before the relay's round trip is measured and the
    // first download starts.
    usleep(300000);
    double rtt = MeasureSegmentRoundTrip(net.deviceHolder, 2000);
    Stats ours;
    std::vector<double> oursCpu;
    // Other builds of this program's server (--baseline), each run in turn
    // with the others.
    std::vector<Stats> based(baselines.size());
    std::vector<std::vector<double>> basedCpu(baselines.size());
    // Each run takes this build, then each baseline, then each reference server, one after
    // another, so a slow spell of the link falls on all of them alike. Only complete, byte-exact
    // runs give a time and a CPU figure; any run whose file did not match, or that failed, counts
    // as a mismatch.
    for (int r = 0; r < b.runs; ++r) {
      bool same = false;
      rusage u{};
      double cpu = 0;
      // Passing `cpu` starts the server with --hold and watches its CPU during the download.
      double t = b.Ours("duxsim", &same, &u, false, &cpu);
      if (t >= 0 && same) ours.seconds.push_back(t), oursCpu.push_back(cpu);
      if (!same) ++ours.mismatches;
      for (size_t i = 0; i < baselines.size(); ++i) {
        t = b.Ours("duxsim", &same, &u, false, &cpu, baselines[i]);
        if (t >= 0 && same)
          based[i].seconds.push_back(t), basedCpu[i].push_back(cpu);
        if (!same) ++based[i].mismatches;
      }
      for (Reference& ref : references) {
        double cpu = 0;
        // CPU is watched on the daemon's pid, so the processes it forks for transfers are counted
        // through its children file.
        t = b.Download("duxsim", ref.port, "/dux.bi1", &same, ref.pid, &cpu);
        if (t >= 0 && same) {
          ref.stats.seconds.push_back(t);
          ref.cpu.push_back(cpu);
        }
        if (!same) ++ref.stats.mismatches;
      }
    }
    // The reference servers are stopped before the network they are bound to is torn down.
    for (Reference& ref : references) {
      kill(ref.pid, SIGTERM);
      Wait(ref.pid);
    }
    TearDownTestNetwork(&net);
    // Example: a 0.5 ms round trip times 2050 round trips gives 1.025 s. A failed measurement (-1)
    // makes this negative, which is why the result below is written only when `rtt` is positive.
    double lockstep = rtt * roundTrips;
    printf("%s: round trip through the relay %.3f ms, lockstep limit %.3f s\n",
           c.name.c_str(), rtt * 1e3, lockstep);
    char x[32];
    // The x value is the loss in percent: 0.01 prints as "1".
    snprintf(x, sizeof x, "%g", c.loss * 100);
    auto results = [&](const std::string& who, const Stats& s,
                       const std::vector<double>& cpu) {
      for (double t : s.seconds) Result("time", who, x, t);
      for (double t : cpu) Result("CPU", who, x, t);
    };
    results("dux", ours, oursCpu);
    // Baselines are labelled "baseline", then "baseline2", "baseline3" and so on.
    for (size_t i = 0; i < baselines.size(); ++i)
      results("baseline" + (i ? std::to_string(i + 1) : ""), based[i],
              basedCpu[i]);
    for (const Reference& ref : references)
      results(ref.name, ref.stats, ref.cpu);
    if (rtt > 0) Result("time", "lockstep limit", x, lockstep);
    printf("  %-10s %8s %8s %8s %9s %10s  %s\n", "server", "median", "min",
           "max", "CPU med", "/lockstep", "bytes");
    // CPU: the server's (and its transfer child's) during the download.
    auto row = [&](const char* who, const Stats& s,
                   const std::vector<double>& cpu) {
      if (s.seconds.empty()) {
        printf("  %-10s   failed every run\n", who);
        return;
      }
      // Timings are of the complete, byte-exact runs only.
      printf("  %-10s %7.3fs %7.3fs %7.3fs %8.3fs %9.2fx  %d/%d identical\n",
             who, s.Median(),
             *std::min_element(s.seconds.begin(), s.seconds.end()),
             *std::max_element(s.seconds.begin(), s.seconds.end()), Median(cpu),
             s.Median() / lockstep, b.runs - s.mismatches, b.runs);
    };
    row("dux", ours, oursCpu);
    for (size_t i = 0; i < baselines.size(); ++i) {
      std::string label = "baseline" + (i ? std::to_string(i + 1) : "");
      row(label.c_str(), based[i], basedCpu[i]);
    }
    for (const Reference& ref : references) row(ref.name, ref.stats, ref.cpu);
    auto ratio = [&](const std::string& who, const Stats& s,
                     const std::vector<double>& cpu) {
      for (const Reference& ref : references)
        if (!s.seconds.empty() && !ref.stats.seconds.empty())
          printf("  ratio %s/%s: median %.2f, CPU %.2f\n", who.c_str(),
                 ref.name, s.Median() / ref.stats.Median(),
                 Median(cpu) / std::max(1e-9, Median(ref.cpu)));
    };
    ratio("dux", ours, oursCpu);
    for (size_t i = 0; i < baselines.size(); ++i)
      ratio("baseline" + (i ? std::to_string(i + 1) : ""), based[i],
            basedCpu[i]);
    std::string stats = ReadWholeFile(net.relayStats);
    // With no statistics it prints a placeholder; otherwise it prints each line of the relay's
    // file indented below.
    printf("  relay: %s\n", stats.empty() ? "(no statistics)\n" : "");
    std::istringstream lines(stats);
    for (std::string l; std::getline(lines, l);) printf("    %s\n", l.c_str());
  }
  if (!b.haveTftpd) printf("(no tftpd-hpa: not installed, or --dux-only)\n");
  return 0;
}
#endif
}  // namespace

int main(int argc, char** argv) {
  // Line buffering, so each result line appears as soon as it is printed, even when stdout is a
  // pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench b;
  bool compareSleep = false;
  bool flood = false;
  std::vector<std::string> baselines;
  bool segment = false;
  bool fleet = false;
  // Used only in builds with the fleet or the test network.
  [[maybe_unused]] bool runsGiven = false;
  std::vector<int> fleetCounts;
  std::string windows;
  [[maybe_unused]] bool fullImage = false;
  bool duxOnly = false;
  [[maybe_unused]] long delayUs = -1;
  std::vector<double> losses = {0};
  std::string results;
  // Options that take a value are recognised only when a value follows them. Otherwise they fall
  // through to the unknown-option branch and the program exits with status 2.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--compare-sleep") {
      compareSleep = true;
    } else if (a == "--flood") {
      flood = true;
    } else if (a == "--baseline" && i + 1 < argc) {
      baselines.push_back(argv[++i]);
    } else if (a == "--windows" && i + 1 < argc) {
      windows = argv[++i];
    } else if (a == "--segment") {
      segment = true;
    } else if (a == "--atftpd" && i + 1 < argc) {
      b.atftpd = argv[++i];
    } else if (a == "--dux-only") {
      duxOnly = true;
    } else if (a == "--full-image") {
      fullImage = true;
    } else if (a == "--delay-us" && i + 1 < argc) {
      delayUs = atol(argv[++i]);
    } else if (a == "--loss" && i + 1 < argc) {
      // One case for each loss of the list: --loss 0,0.005,0.01.
      losses.clear();
      std::istringstream list(argv[++i]);
      for (std::string p; std::getline(list, p, ',');)
        losses.push_back(atof(p.c_str()));
      // A list that yields no entry falls back to the single case without loss.
      if (losses.empty()) losses.push_back(0);
    } else if (a == "--results" && i + 1 < argc) {
      results = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      b.runs = atoi(argv[++i]);
      runsGiven = true;
    } else if (a == "--fleet") {
      fleet = true;
      // An optional list of counts: --fleet 1,10,50,100.
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
        std::istringstream list(argv[++i]);
        for (std::string n; std::getline(list, n, ',');)
          fleetCounts.push_back(atoi(n.c_str()));
      }
    } else if (a == "--help") {
      printf(
          "usage: dux-bench [--runs N] [--compare-sleep]\n"
          "       dux-bench --flood [--baseline SERVER]\n"
          "       dux-bench --segment [--runs N] [--delay-us N --loss "
          "P[,P...]] "
          "[--full-image] [--atftpd PATH] [--dux-only] [--baseline SERVER]\n"
          "       dux-bench --fleet [N,N,...] [--runs R] [--baseline PROGRAM]\n"
          "                 [--windows EXE]\n"
          "Serves the embedded default image with this program's TFTP "
          "listener\n"
          "and session and with tftpd-hpa, alternating, N runs each (default "
          "7),\nto the simulated device's client and to curl; prints the "
          "timings,\nthe loopback round trip, CPU use and peak memory.\n"
          "--flood: repeats and give-up of the session while its port is\n"
          "flooded, for this build's dux-bench-server and for any other\n"
          "given with --baseline (e.g. built from an earlier commit).\n"
          "--segment: across the test network instead (run it under\n"
          "tests/support/in-netns): a 1 MB image through the frame relay\n"
          "with a 0.5 ms round trip, without loss and with 1%% loss each\n"
          "way, to the simulated device's client in the device's namespace;\n"
          "prints the ratio to tftpd-hpa and to the lockstep limit (round\n"
          "trips x the round trip measured through the relay).\n"
          "--delay-us N --loss P[,P...]: one case with this delay and each\n"
          "loss (a fraction) each way instead; --full-image: the default\n"
          "image instead;\n"
          "--atftpd PATH: also atftpd (retransmit timeout set to 1 s);\n"
          "--dux-only: this program alone (and any --baseline);\n"
          "--baseline SERVER: also another build's dux-bench-server-1mb\n"
          "(dux-bench-server with --full-image), alternating with this\n"
          "build's.\n"
          "--fleet: dux-upgrade-batch (its fast-clock build) upgrades N\n"
          "simulated devices at once, for N = 1, 10, 50, 100 (or the list\n"
          "given), R rounds (default 1); prints the wall time against one\n"
          "device, the CPU and peak memory of each device's process, the\n"
          "CPU of the program and of each simulated device, whether every\n"
          "device received the image byte for byte, the floor of N lockstep\n"
          "transfers on this machine, and the goals. --baseline: the same\n"
          "fleets with another build of the program, in turn. --windows EXE:\n"
          "the same fleets with the Windows program's fast-clock build\n"
          "(dux-upgrade-batch-fastclock.exe) under wine, in a prefix of its\n"
          "own, in turn with this program (N = 1, 10, 20 unless given), and\n"
          "the ratio of the two wall times for each N, and for each program\n"
          "N devices' processes that start and end at once (nothing listens\n"
          "at their addresses), with the wine server's CPU. Run it in a\n"
          "namespace with only loopback (scripts/bench --fleet does); exit\n"
          "status 1 when a device was not upgraded byte-exact.\n"
          "DUX_CLOCK_FACTOR=F: the program's clock F times its pace\n"
          "(default 20: the flash wait of 105 s takes 5.25 s).\n"
          "--results FILE: every mode but --flood also writes its figures\n"
          "to FILE, tab-separated, for scripts/lib/bench-chart.py.\n");
      return 0;
    } else {
      fprintf(stderr, "dux-bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  b.server = DUX_BENCH_SERVER;
  b.sim = DUX_SIM;
  // The results file is opened before any mode runs; when it cannot be opened, the program exits
  // with status 2.
  if (!results.empty() && !OpenResults(results)) {
    perror(("dux-bench: " + results).c_str());
    return 2;
  }
  // The flood bench needs no image or served directory, and returns before they are made. A fresh
  // network namespace starts with loopback down; errors of the ip command are discarded.
  if (flood) {
    system("ip link set lo up 2>/dev/null");
    std::vector<std::string> servers = {b.server};
    servers.insert(servers.end(), baselines.begin(), baselines.end());
    return RunFloodBench(servers);
  }
  b.image = ReadWholeFile(DUX_DEFAULT_IMAGE);
  if (fleet) {
#ifdef DUX_BENCH_FLEET
    FleetOptions f;
    f.batch = DUX_BENCH_BATCH;
    f.sim = b.sim;
    f.image = b.image;
    // The counts come from --fleet's list, else {1, 10, 20} with --windows, else the defaults of
    // FleetOptions. The rounds change only when --runs was given.
    if (!fleetCounts.empty())
      f.counts = fleetCounts;
    else if (!windows.empty())
      f.counts = {1, 10, 20};
    f.windows = windows;
    if (runsGiven) f.runs = b.runs;
    f.baselines = baselines;
    char fleetDir[] = "/tmp/dux-bench-fleet-XXXXXX";
    if (!mkdtemp(fleetDir)) {
      perror("dux-bench: mkdtemp");
      return 2;
    }
    f.dir = fleetDir;
    const int status = RunFleet(f);
    // rmdir removes only an empty directory, so a fleet's leftover logs stay where they were
    // written.
    rmdir(fleetDir);  // only when empty: a fleet that went wrong left its logs
    return status;
#else
    fprintf(stderr,
            "dux-bench: built without the batch program's fast-clock build "
            "(tests off)\n");
    return 2;
#endif
  }
#ifdef DUX_BENCH_SEGMENT
  // The segment mode serves its own server's image unless --full-image asks for the default one.
  if (segment && !fullImage) {
    b.server = DUX_BENCH_SEGMENT_SERVER;
    b.image = ReadWholeFile(DUX_BENCH_SEGMENT_IMAGE);
  }
#else
  if (segment) {
    fprintf(stderr, "dux-bench: built without the test network (tests off)\n");
    return 2;
  }
#endif
  char tmpl[] = "/tmp/dux-bench-XXXXXX";
  b.dir = mkdtemp(tmpl);
  // tftpd-hpa and atftpd serve this directory; it holds the image under the name "/dux.bi1" that
  // Theirs asks for.
  std::string served = b.dir + "/srv";
  mkdir(served.c_str(), 0755);
  {
    std::ofstream f(served + "/dux.bi1", std::ios::binary);
    f << b.image;
  }
  system("ip link set lo up 2>/dev/null");
  // tftpd-hpa takes part only without --dux-only and when its program is executable; --dux-only
  // also drops atftpd.
  b.haveTftpd = !duxOnly && access("/usr/sbin/in.tftpd", X_OK) == 0;
  if (duxOnly) b.atftpd.clear();
#ifdef DUX_BENCH_SEGMENT
  if (segment) return RunSegment(b, served, delayUs, losses, baselines);
#endif
  if (b.haveTftpd) {
    // tftpd-hpa on loopback port 6969, given 300 ms to bind before the first download.
    Child t = Spawn({"/usr/sbin/in.tftpd", "-L", "-u", "root", "-a",
                     "127.0.0.1:" + std::to_string(b.tftpdPort), "-s", served},
                    false);
    b.tftpd = t.pid;
    usleep(300000);
  }
  const double mb = static_cast<double>(b.image.size()) / 1e6;
  if (compareSleep) {
    printf("%-28s %8s %8s %8s\n", "idle pass", "median", "min", "max");
    // Runs this build first as it is, then with --blind-sleep, to the simulated client. Only
    // byte-exact runs count, and a mode in which no run succeeded prints no row.
    for (bool blind : {false, true}) {
      Stats s;
      for (int r = 0; r < b.runs; ++r) {
        bool same = false;
        rusage u{};
        double t = b.Ours("duxsim", &same, &u, blind);
        if (t >= 0 && same) s.seconds.push_back(t);
      }
      if (s.seconds.empty()) continue;
      printf("%-28s %7.3fs %7.3fs %7.3fs  (%zu/%d byte-exact)\n",
             blind ? "blind 1 ms sleep" : "wait until readable", s.Median(),
             *std::min_element(s.seconds.begin(), s.seconds.end()),
             *std::max_element(s.seconds.begin(), s.seconds.end()),
             s.seconds.size(), b.runs);
    }
    return 0;
  }
  const int roundTrips = static_cast<int>(b.image.size() / 512 + 2);
  double rtt = MeasureRoundTrip(10000);
  printf("image: %zu bytes, %d round trips with the option acknowledgement\n",
         b.image.size(), roundTrips);
  printf("loopback round trip (516/4-byte datagrams, 10000 rounds): %.1f us\n",
         rtt * 1e6);
  printf("lockstep limit for the image: %.3f s\n\n", rtt * roundTrips);
  ResultNote("title", "the default image (" + std::to_string(b.image.size()) +
                          " bytes) on loopback, " + std::to_string(b.runs) +
                          " runs");
  ResultNote("x", "client");
  ResultNote("panel", "time\ttime of a download (s)");
  ResultNote("floor", "lockstep limit");
  printf("%-6s %-10s %8s %8s %8s %8s  %s\n", "client", "server", "median",
         "min", "max", "MB/s", "bytes");
  // For each client, each run downloads from this build and then from tftpd-hpa. Here a time is
  // recorded for every run whose client exited 0, and the row shows MISMATCH when any run's file
  // differed.
  for (const std::string client : {"duxsim", "curl"}) {
    Stats ours, theirs;
    for (int r = 0; r < b.runs; ++r) {
      bool same = false;
      rusage u{};
      double t = b.Ours(client, &same, &u);
      if (t >= 0) ours.seconds.push_back(t);
      if (!same) ++ours.mismatches;
      if (b.haveTftpd) {
        t = b.Theirs(client, &same);
        if (t >= 0) theirs.seconds.push_back(t);
        if (!same) ++theirs.mismatches;
      }
    }
    auto row = [&](const char* who, const Stats& s) {
      if (s.seconds.empty()) {
        printf("%-6s %-10s   failed every run\n", client.c_str(), who);
        return;
      }
      double med = s.Median();
      printf("%-6s %-10s %7.3fs %7.3fs %7.3fs %8.1f  %s\n", client.c_str(), who,
             med, *std::min_element(s.seconds.begin(), s.seconds.end()),
             *std::max_element(s.seconds.begin(), s.seconds.end()), mb / med,
             s.mismatches ? "MISMATCH" : "identical");
    };
    row("dux", ours);
    for (double t : ours.seconds) Result("time", "dux", client, t);
    for (double t : theirs.seconds) Result("time", "tftpd-hpa", client, t);
    Result("time", "lockstep limit", client, rtt * roundTrips);
    if (b.haveTftpd) {
      row("tftpd-hpa", theirs);
      if (!theirs.seconds.empty() && !ours.seconds.empty())
        printf("%-6s ratio dux/tftpd-hpa median: %.2f\n", client.c_str(),
               ours.Median() / theirs.Median());
    }
  }
  // Waiting for the read request, side by side: a frontend that draws the
  // waiting dialog's bar (the wizard's) and one that draws none (the batch
  // program's device process); then one transfer, then the peak memory.
  {
    // Two servers wait for a read request at once: one drawing its bar and one started with
    // --no-bars. Their CPU is read before and after a 10 s sleep. The second is then killed; the
    // first serves one curl download and ends on its own, so Wait collects its resource use.
    std::string name = "/duxcafe.bi1";
    Child s = Spawn({b.server, name}, true);
    Child quiet = Spawn({b.server, "/duxbeef.bi1", "--no-bars"}, true);
    char portText[16] = {};
    ssize_t n = read(s.out, portText, sizeof portText - 1);
    close(s.out);
    char quietText[16] = {};
    ssize_t q = read(quiet.out, quietText, sizeof quietText - 1);
    close(quiet.out);
    uint16_t port = static_cast<uint16_t>(n > 0 ? atoi(portText) : 0);
    CpuLook drawn(s.pid), none(quiet.pid);
    double c0 = drawn.Seconds(), q0 = none.Seconds();
    double t0 = Now();
    sleep(10);
    // The share of one core is CPU over wall time: 0.005 s of CPU over 10 s prints 0.050%.
    double waitCpu = drawn.Seconds() - c0, quietCpu = none.Seconds() - q0;
    double waitWall = Now() - t0;
    kill(quiet.pid, SIGKILL);
    Wait(quiet.pid);
    bool same = false;
    b.Download("curl", port, name, &same);
    rusage u{};
    Wait(s.pid, &u);
    printf(
        "\nwhile waiting %.1f s for the read request: %.3f%% of one core "
        "with the bar drawn,\n%.3f%% with no bar drawn (goal: at most "
        "0.1%%)%s\n",
        waitWall, 100.0 * waitCpu / waitWall,
        q > 0 ? 100.0 * quietCpu / waitWall : -1.0,
        q > 0 ? "" : " (the second server did not start)");
    // Subtracts from the process's total CPU its reading at the first look and its CPU during the
    // wait; what remains is the transfer and the process's end.
    printf("one transfer (and the end of the process): %.3f s of CPU\n",
           CpuSeconds(u) - waitCpu - c0);
    // On Linux, ru_maxrss is in kibibytes.
    printf("peak resident memory of the upgrade process: %ld KiB\n",
           u.ru_maxrss);
  }
  if (b.tftpd > 0) {
    kill(b.tftpd, SIGTERM);
    Wait(b.tftpd);
  }
  if (!b.haveTftpd)
    printf("(tftpd-hpa not installed: only this program ran)\n");
  return 0;
}
